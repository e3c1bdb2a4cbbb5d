// The field's EPUB book attached to its note: the finished archive checked by independent tools (zipinfo
// for the first entry, unzip -t, python's zipfile with every reference resolved, xmllint with the XHTML
// 1.1 DTD, python's ElementTree for the metadata texts, epubcheck), the metadata rows, the icons only a
// field with links gets, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "render/graphics_records.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/epubout.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/graphic_records.h"
#include "support/epubcheck.h"
#include "support/required_tool.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
namespace nsf = plat::nsf;
using enginetest::Bytes;

// A GIF of 1 x 1 pixel.
const Bytes kGif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
                    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

class ItemEpub : public enginetest::EngineDb {
 protected:
  // An image resource of the database named `name`.
  void StoreImageResource(const std::string& name) {
    nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(nsf::NoteCreate(db_, &note), plat::NOERROR);
    nsf::NoteClassSet(note, nsf::NOTE_CLASS_FORM);
    nsf::ItemSetText(note, "$TITLE", name.c_str());
    nsf::ItemSetText(note, "$Flags", "i");
    ASSERT_EQ(nsf::ItemAppend(note, 0, "$ImageData", nsf::TYPE_COMPOSITE, grtest::ImageResourceRecords(kGif)),
              plat::NOERROR);
    ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    nsf::NoteClose(note);
  }
  // Exports the item and writes the book the note now holds to a file: its path, or "" when none came.
  std::string Export(NuvexRTItem* item, const std::string& options) {
    ExportToEPub(item, "", "XHTML", options.c_str(), 0, nullptr);
    if (item->last_notes_status) return "";
    nsf::AttachmentInfo info;
    if (nsf::AttachmentFind(note_, "Serivane.epub", &info) != plat::NOERROR) return "";
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(nsf::AttachmentRead(note_, info.item, &bytes), plat::NOERROR);
    nsf::AttachmentDetach(note_, info.item);
    const std::string path = ini_.File("book" + std::to_string(++books_) + ".epub");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::string Entry(const std::string& book, const std::string& entry) {
    return qvtest::Shell("unzip -p '" + book + "' '" + entry + "'");
  }
  static std::vector<std::string> Names(const std::string& book) {
    std::vector<std::string> names;
    const std::string out = qvtest::Shell("zipinfo -1 '" + book + "'");
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = std::min(out.find('\n', at), out.size());
      if (end > at) names.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }
  // The text of the first element of the tag (namespace ignored) in the XML entry, as python reads it.
  std::string XmlText(const std::string& book, const std::string& entry, const std::string& tag) {
    const std::string script =
        "import sys,zipfile,xml.etree.ElementTree as E\n"
        "r=E.fromstring(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))\n"
        "print(next((e.text for e in r.iter() if e.tag.split('}')[-1]==sys.argv[3]),'(none)'),end='')\n";
    const std::string file = ini_.File("xmltext.py");
    std::ofstream(file) << script;
    return qvtest::Shell("python3 '" + file + "' '" + book + "' '" + entry + "' '" + tag + "'");
  }

  // Every independent check of a finished book.
  void CheckBook(const std::string& book) {
    int rc = 0;
    std::string out = qvtest::Shell("unzip -t '" + book + "'", &rc);
    EXPECT_EQ(rc, 0) << out;
    // "mimetype" first, stored, 20 bytes.
    out = qvtest::Shell("zipinfo '" + book + "' | sed -n 3p");
    EXPECT_NE(out.find(" 20 "), std::string::npos) << out;
    EXPECT_NE(out.find(" stor "), std::string::npos) << out;
    EXPECT_NE(out.find(" mimetype"), std::string::npos) << out;
    out = qvtest::Shell("python3 '" + std::string(QUORVEL_SOURCE_DIR) + "/tests/collection/check_epub.py' '" + book +
                            "'",
                        &rc);
    EXPECT_EQ(rc, 0) << out;
    const std::string dir = book + ".d";
    fs::create_directories(dir);
    ASSERT_EQ(qvtest::Shell("unzip -qo '" + book + "' -d '" + dir + "'", &rc), "");
    for (const char* entry : {"content.opf", "META-INF/container.xml", "toc.ncx"}) {
      out = qvtest::Shell("xmllint --noout '" + dir + "/" + entry + "'", &rc);
      EXPECT_EQ(rc, 0) << entry << out;
    }
    out = qvtest::Shell("xmllint --noout --nonet --valid '" + dir + "/titlepage.xhtml'", &rc);
    EXPECT_EQ(rc, 0) << out;
    QV_REQUIRE_TOOL(qvtest::HaveTool("epubcheck") && qvtest::HaveTool("java"), "epubcheck");
    out = qvtest::Shell(qvtest::EpubcheckCommand(book), &rc);
    EXPECT_EQ(rc, 0) << out.substr(0, 4000);
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out.substr(0, 4000);
  }
  int books_ = 0;
};

// A field with a picture, an image resource, an attachment and a document link: each stored where the
// chapter names it and listed in the package, and the whole book accepted by the checkers. The title
// given holds the characters XML must escape.
TEST_F(ItemEpub, AFieldWithEveryKindOfFileMakesABookTheCheckersAccept) {
  StoreImageResource("logo.gif");
  NuvexRTItem* item =
      Body({enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("A picture: "), grtest::Graphic(1, 1),
            grtest::ImageResourceRecords(kGif), enginetest::Text(" a resource: "), grtest::Graphic(),
            grtest::ResourceRef("logo.gif"), enginetest::Text(" a file: "), graphicrecords::FileHotspot("report.pdf"),
            enginetest::HotspotEnd(), enginetest::Paragraph()});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  ASSERT_EQ(chunk->AppendLink("see it", 6, "85255E01001356A8", "", "", "", 0, "", 0, "", 0), 0);
  const std::string book = Export(item, "dc:title='Tom & <Jerry>' dc:creator='A \"B\" & C' dc:description='x<y'");
  ASSERT_FALSE(book.empty()) << item->last_notes_status;
  plat::UNIVERSALNOTEID unid{};
  nsf::NoteUnidGet(note_, &unid);
  const std::string id = plat::UnidToText(unid);
  const std::string chapter = "xhtml/" + id + ".html";
  const std::vector<std::string> names = Names(book);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "mimetype");
  // The fixed documents before the chapter; the package document, listing what was stored, and the
  // table of contents last.
  const auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at("META-INF/container.xml"), at("stylesheet.css"));
  EXPECT_LT(at("stylesheet.css"), at("titlepage.xhtml"));
  EXPECT_LT(at("titlepage.xhtml"), at(chapter));
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "content.opf");
  EXPECT_EQ(names.back(), "toc.ncx");
  const auto has = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  for (const std::string& name : {std::string("META-INF/container.xml"), std::string("stylesheet.css"),
                                  std::string("titlepage.xhtml"), chapter, std::string("content.opf"),
                                  std::string("toc.ncx"), std::string("xhtml/icons/doclink.gif"),
                                  std::string("xhtml/imageres/logo.gif")})
    EXPECT_TRUE(has(name)) << name;
  const std::string page = Entry(book, chapter);
  const std::string opf = Entry(book, "content.opf");
  // The picture by the name the page gives it, the same bytes.
  const std::string key = "src=\"../images/";
  const std::size_t src = page.find(key);
  ASSERT_NE(src, std::string::npos) << page;
  const std::string picture = page.substr(src + key.size(), page.find('"', src + key.size()) - src - key.size());
  EXPECT_EQ(Entry(book, "images/" + picture), std::string(kGif.begin(), kGif.end()));
  EXPECT_NE(opf.find("href=\"images/" + picture + "\""), std::string::npos) << opf;
  EXPECT_NE(page.find("src=\"" + id + "/report.gif\""), std::string::npos) << page;
  EXPECT_NE(opf.find("href=\"xhtml/" + id + "/report.gif\""), std::string::npos) << opf;
  EXPECT_NE(opf.find("href=\"xhtml/icons/doclink.gif\""), std::string::npos) << opf;
  // The texts come back as they were given.
  EXPECT_EQ(XmlText(book, "content.opf", "title"), "Tom & <Jerry>");
  EXPECT_EQ(XmlText(book, "content.opf", "creator"), "A \"B\" & C");
  EXPECT_EQ(XmlText(book, "content.opf", "description"), "x<y");
  EXPECT_EQ(XmlText(book, "toc.ncx", "text"), "Tom & <Jerry>");
  CheckBook(book);
}

// The title's sources in order, the language's default, the optional lines; a field without links or
// sections gets no icon.
TEST_F(ItemEpub, MetadataRowsAndNoIconsWithoutLinks) {
  const std::string long_title(70, 'T');
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> items;
    std::string options;
    std::string title;
    std::string language;
    bool description;
    bool producer;
  } cases[] = {
      {"nothing", {}, "", "Document 1", "en", false, false},
      {"empty language", {{"Subject", "Sub"}}, "dc:language=''", "Sub", "en", false, false},
      {"Title before Subject", {{"Subject", "Sub"}, {"Title", "Tit\xc3\xa9"}}, "dc:language='de'", "Tit\xc3\xa9", "de",
       false, false},
      {"Title cut to 60 bytes", {{"Title", long_title}}, "", std::string(60, 'T'), "en", false, false},
      {"options first", {{"Title", "Tit"}}, "dc:title='Given' dc:description='D' BookProducedBy='P'", "Given", "en",
       true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (const char* name : {"Title", "Subject"}) nsf::ItemDelete(note_, name);
    for (const auto& [name, value] : k.items) nsf::ItemSetText(note_, name, plat::charset::Utf8ToLmbcs(value));
    nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body({enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("plain"),
                              enginetest::Paragraph()});
    const std::string book = Export(item, k.options);
    ASSERT_FALSE(book.empty()) << item->last_notes_status;
    EXPECT_EQ(XmlText(book, "content.opf", "title"), k.title);
    EXPECT_EQ(XmlText(book, "toc.ncx", "text"), k.title);
    EXPECT_EQ(XmlText(book, "content.opf", "language"), k.language);
    EXPECT_EQ(XmlText(book, "content.opf", "description") != "(none)", k.description);
    EXPECT_EQ(XmlText(book, "content.opf", "contributor") != "(none)", k.producer);
    for (const std::string& name : Names(book)) EXPECT_EQ(name.find("icons/"), std::string::npos) << name;
    if (k.description) CheckBook(book);
  }
}

// A bad evaluation handle and a field that cannot be read: the item's status says so and the note gets
// no book.
TEST_F(ItemEpub, RefusalsAttachNothing) {
  NuvexRTItem* item = Body({enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("x")});
  ExportToEPub(item, "", "XHTML", "EvalHandle='99999'", 0, nullptr);
  EXPECT_NE(item->last_notes_status, 0);
  EXPECT_NE(item->last_program_code, 0);
  NuvexRTItem unconnected(session_.get());
  ExportToEPub(&unconnected, "book.epub", "XHTML", "", 0, nullptr);
  EXPECT_NE(unconnected.last_notes_status, 0);
  nsf::AttachmentInfo info;
  EXPECT_NE(nsf::AttachmentFind(note_, "Serivane.epub", &info), plat::NOERROR);
}

}  // namespace
