// The collection's EPUB export: the extension check and the receiving note, books checked by independent
// tools (unzip -t, python's zipfile with every reference resolved, xmllint, epubcheck), the options that
// shape the package and navigation, and the texts of the navigation writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"
#include "collection/epub.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/object.h"
#include "render/graphics_records.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/ops/graphic_records.h"
#include "richtext/item/rtitem.h"
#include "session/base64.h"
#include "support/epubcheck.h"
#include "support/form_design.h"
#include "support/required_tool.h"

namespace colltest {
namespace {

namespace fs = std::filesystem;

// Standard output of a shell command, and its exit status.
int Shell(const std::string& command, std::string* out = nullptr) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
    if (out) out->append(buffer, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class EpubTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    ASSERT_EQ(nsf::NoteCreate(db_[2], &receiver_), plat::NOERROR);
  }
  void TearDown() override {
    if (receiver_) nsf::NoteClose(receiver_);
    CollectionTest::TearDown();
  }
  // A document with text items and a body of one paragraph ("BodyEpub" too when given).
  Doc SaveDoc(int db, std::initializer_list<std::pair<const char*, const char*>> texts, const std::string& body,
              const std::string& body_epub = "") {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(db_[db], &note), plat::NOERROR);
    for (auto& [name, value] : texts) nsf::ItemSetText(note, name, plat::charset::Utf8ToLmbcs(value));
    const auto records = [](const std::string& text) {
      return rtfix::Records({enginetest::PabDef(1), enginetest::PabRef(1),
                             enginetest::Text(plat::charset::Utf8ToLmbcs(text)), enginetest::Paragraph()});
    };
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, records(body));
    if (!body_epub.empty()) nsf::ItemAppend(note, 0, "BodyEpub", nsf::TYPE_COMPOSITE, records(body_epub));
    return Saved(note);
  }
  std::vector<Doc> Add(NuvexCollection& c, int n, const char* subject = "Chapter") {
    std::vector<Doc> docs;
    for (int i = 1; i <= n; ++i) {
      const std::string s = std::string(subject) + " " + std::to_string(i);
      docs.push_back(SaveDoc(0, {{"Form", "Memo"}, {"Subject", s.c_str()}, {"Category", i % 2 ? "Odd" : "Even"}},
                             "Text of " + s + " & more"));
      EXPECT_TRUE(c.AddDoc("", kNames[0], docs.back().Text().c_str()));
    }
    return docs;
  }
  std::string Receiver() const {
    return " AttachDBHandle='" + std::to_string(db_[2]) + "' AttachNoteHandle='" + std::to_string(receiver_) + "' ";
  }
  // Exports into the receiver and writes the attached book to a file: its path, or "" when none came.
  std::string Export(NuvexCollection& c, const std::string& options, const char* name = "book.epub",
                     NuvexRTItem* front = nullptr, NuvexRTItem* end = nullptr) {
    const std::string all = options + Receiver();
    if (!c.ExportToEPub(name, "XHTML", all.c_str(), 0, nullptr, front, end)) return "";
    nsf::AttachmentInfo info;
    if (nsf::AttachmentFind(receiver_, name, &info) != plat::NOERROR) return "";
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(nsf::AttachmentRead(receiver_, info.item, &bytes), plat::NOERROR);
    nsf::AttachmentDetach(receiver_, info.item);
    const std::string path = ini_.File("out" + std::to_string(++books_) + ".epub");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::string Entry(const std::string& book, const std::string& entry) {
    std::string out;
    Shell("unzip -p '" + book + "' '" + entry + "'", &out);
    return out;
  }
  // Every independent check of a finished book.
  void CheckBook(const std::string& book) {
    std::string out;
    EXPECT_EQ(Shell("unzip -t '" + book + "' 2>&1", &out), 0) << out;
    out.clear();
    EXPECT_EQ(Shell("python3 " + std::string(QUORVEL_SOURCE_DIR) + "/tests/collection/check_epub.py '" + book + "' 2>&1",
                    &out),
              0)
        << out;
    const std::string dir = book + ".d";
    fs::create_directories(dir);
    ASSERT_EQ(Shell("unzip -qo '" + book + "' -d '" + dir + "'"), 0);
    for (const auto& f : fs::recursive_directory_iterator(dir)) {
      const std::string ext = f.path().extension().string();
      if (ext != ".xhtml" && ext != ".opf" && ext != ".ncx" && ext != ".xml") continue;
      out.clear();
      EXPECT_EQ(Shell("xmllint --noout '" + f.path().string() + "' 2>&1", &out), 0) << f.path() << out;
    }
    QV_REQUIRE_TOOL(qvtest::HaveTool("epubcheck") && qvtest::HaveTool("java"), "epubcheck");
    out.clear();
    const int rc = Shell(qvtest::EpubcheckCommand(book) + " 2>&1", &out);
    // The checker's lines list every allowed attribute: the start of each says enough.
    std::string brief;
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = std::min(out.find('\n', at), out.size());
      brief += out.substr(at, std::min<std::size_t>(end - at, 240)) + "\n";
      at = end + 1;
    }
    EXPECT_EQ(rc, 0) << brief;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << brief;
  }
  nsf::NOTEHANDLE receiver_ = 0;
  int books_ = 0;
};

TEST_F(EpubTest, ExtensionIsCheckedFromTheLastDot) {
  NuvexCollection c(session_.get());
  Add(c, 1);
  struct Case {
    const char* name;
    bool refused;
  } cases[] = {{"book.HTML", true}, {"book.Eml", true}, {"book.csv", true}, {"book.txt", false},
               {"book", false},     {"a.html.epub", false}};
  for (const Case& k : cases) {
    messages_.clear();
    const std::string all = Receiver();
    const int rc = c.ExportToEPub(k.name, all.c_str(), 0);
    EXPECT_EQ(rc, k.refused ? 0 : 1) << k.name;
    if (k.refused) {
      const std::string dot = std::string(k.name).substr(std::string(k.name).rfind('.'));
      EXPECT_TRUE(Said("ZALTO: Invalid extension '" + dot + "' for EPUB file. Should be '.epub'")) << k.name;
      EXPECT_EQ(c.last_error, 1028);
      EXPECT_EQ(c.extended_error, 20017);
    } else {
      nsf::AttachmentInfo info;
      EXPECT_EQ(nsf::AttachmentFind(receiver_, k.name, &info), plat::NOERROR) << k.name;
    }
  }
}

TEST_F(EpubTest, WithoutAReceiverOrADatabaseNothingIsBuilt) {
  NuvexCollection c(session_.get());
  Add(c, 2);
  // No handles, a stale note handle, a note of another database.
  const std::string stale = "AttachDBHandle='" + std::to_string(db_[2]) + "' AttachNoteHandle='999999'";
  const std::string other = "AttachDBHandle='" + std::to_string(db_[0]) + "' AttachNoteHandle='" +
                            std::to_string(receiver_) + "'";
  for (const std::string& options : {std::string(), stale, other}) {
    EXPECT_EQ(c.ExportToEPub("book.epub", options.c_str(), 0), 0) << options;
    EXPECT_EQ(c.last_error, 546) << options;
    EXPECT_EQ(c.extended_error, 20017);
  }
  // A collection whose only database is gone.
  NuvexCollection gone(session_.get());
  Add(gone, 1);
  nsf::DbClose(db_[0]);
  db_[0] = 0;
  ASSERT_EQ(nsf::DbDelete(kNames[0]), plat::NOERROR);
  EXPECT_EQ(gone.ExportToEPub("book.epub", Receiver().c_str(), 0), 0);
  EXPECT_EQ(gone.last_error, 546);
  std::vector<nsf::AttachmentInfo> list;
  nsf::AttachmentList(receiver_, &list);
  EXPECT_TRUE(list.empty());
}

TEST_F(EpubTest, BooksPassTheIndependentChecks) {
  struct Case {
    const char* what;
    std::string options;
    bool front_and_end;
  } cases[] = {
      {"plain, categories, contents first, title page", "Category1='Category' TitlePage='A <Title> & more'", false},
      {"themed, categories, contents after 2", "Category1='Category' UseTheme='Blue' TOCPositionAfter='2'", true},
      {"categories of two names", "Category1='Category' Category2='Subject'", false},
      {"themed, no categories, contents after the end", "UseTheme='Blue' TOCPositionAfter='9' Threadmap='Yes'", false},
      {"no contents", "IncludeTOC='No' TitlePage='T'", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    NuvexCollection c(session_.get());
    Add(c, 5);
    std::unique_ptr<NuvexRTItem> front, end;
    if (k.front_and_end) {
      const Doc f = SaveDoc(1, {{"Subject", "front"}}, "Front matter");
      const Doc e = SaveDoc(1, {{"Subject", "end"}}, "End matter");
      nsf::NOTEHANDLE fn = 0, en = 0;
      ASSERT_EQ(nsf::NoteOpen(db_[1], f.id, 0, &fn), plat::NOERROR);
      ASSERT_EQ(nsf::NoteOpen(db_[1], e.id, 0, &en), plat::NOERROR);
      front = std::make_unique<NuvexRTItem>(session_.get());
      end = std::make_unique<NuvexRTItem>(session_.get());
      ASSERT_EQ(front->ConnectBackend(fn, "Body", 0), plat::NOERROR);
      ASSERT_EQ(end->ConnectBackend(en, "Body", 0), plat::NOERROR);
    }
    const std::string book = Export(c, k.options, "book.epub", front.get(), end.get());
    ASSERT_FALSE(book.empty()) << c.last_error;
    CheckBook(book);
    if (k.front_and_end) {
      const std::string opf = Entry(book, "EPUB/content.opf");
      for (const char* id : {"frontpages", "endpages"}) {
        EXPECT_EQ(Count(opf, std::string("id=\"") + id + "\""), 1) << id;
        EXPECT_EQ(Count(opf, std::string("idref=\"") + id + "\""), 1) << id;
      }
      EXPECT_NE(opf.find("href=\"xhtml/FrontPages.xhtml\" type=\"title-page\""), std::string::npos);
      EXPECT_NE(opf.find("href=\"xhtml/EndPages.xhtml\" type=\"epigraph\""), std::string::npos);
    }
    front.reset();
    end.reset();
  }
}

// The theme's two pictures are pictures of their own: python's PIL reads each as a JPEG; the title bar
// is a strip with a darker foot, the gradient fades from the theme's blue at the top to white.
TEST_F(EpubTest, ThemeImagesAreATitleBarAndAGradient) {
  // The first python that has PIL (the system's may have it where the one first on the path has not).
  std::string python;
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    std::string probe;
    if (Shell(std::string(candidate) + " -c 'import PIL' 2>&1", &probe) == 0) {
      python = candidate;
      break;
    }
  }
  QV_REQUIRE_TOOL(!python.empty(), "python3 with PIL");
  NuvexCollection c(session_.get());
  Add(c, 1);
  const std::string book = Export(c, "UseTheme='Blue'");
  ASSERT_FALSE(book.empty()) << c.last_error;
  const std::string dir = book + ".theme";
  fs::create_directories(dir);
  ASSERT_EQ(Shell("unzip -qo '" + book + "' 'EPUB/icons/*.jpg' -d '" + dir + "'"), 0);
  const std::string script = R"PY(
import sys
from PIL import Image
bar, gradient = (Image.open(sys.argv[1] + '/EPUB/icons/' + n) for n in ('titlebarLeft.jpg', 'GradientTitleBar.jpg'))
assert bar.format == gradient.format == 'JPEG', (bar.format, gradient.format)
bar, gradient = bar.convert('RGB'), gradient.convert('RGB')
assert bar.tobytes() != gradient.tobytes()
top, foot = bar.getpixel((0, 0)), bar.getpixel((0, bar.height - 1))
assert top[2] > top[0] + 20 and sum(foot) < sum(top) - 100, (top, foot)
top, foot = gradient.getpixel((0, 0)), gradient.getpixel((0, gradient.height - 1))
assert top[2] > top[0] + 20 and min(foot) >= 245, (top, foot)
)PY";
  std::ofstream(dir + "/check.py") << script;
  std::string out;
  EXPECT_EQ(Shell(python + " '" + dir + "/check.py' '" + dir + "' 2>&1", &out), 0) << out;
}

// A chapter's pictures are in the book under the names its page gives them, and the checks of every
// reference in the book (python, epubcheck) find them. The picture is a GIF of 1 x 1 pixel.
TEST_F(EpubTest, ChapterPicturesAreStoredWhereThePagesNameThem) {
  const grtest::Bytes gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
                             0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  std::vector<rtfix::Bytes> records = {enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("A picture: "),
                                       grtest::Graphic(1, 1), grtest::ImageResourceRecords(gif)};
  records.push_back(enginetest::Paragraph());
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  nsf::ItemSetText(note, "Form", "Memo");
  nsf::ItemSetText(note, "Subject", "Pictured");
  nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, rtfix::Records(records));
  ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
  Doc d;
  nsf::NoteUnidGet(note, &d.unid);
  nsf::NoteClose(note);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string book = Export(c, "");
  ASSERT_FALSE(book.empty()) << c.last_error;
  const std::string page = Entry(book, "EPUB/xhtml/" + d.Text() + ".xhtml");
  const std::string key = "src=\"../images/";
  const std::size_t at = page.find(key);
  ASSERT_NE(at, std::string::npos) << page;
  const std::string name = page.substr(at + key.size(), page.find('"', at + key.size()) - at - key.size());
  EXPECT_EQ(name.rfind(d.Text() + "-Body", 0), 0u) << name;
  const std::string stored = Entry(book, "EPUB/images/" + name);
  EXPECT_EQ(stored, std::string(gif.begin(), gif.end())) << name;
  EXPECT_NE(Entry(book, "EPUB/content.opf").find("href=\"images/" + name + "\""), std::string::npos);
  CheckBook(book);
}

// Front and end pages are pages of the book like the chapters: their pictures and the placeholders of
// their attachments are stored where the pages name them, once also when the page is a chapter too.
TEST_F(EpubTest, FrontAndEndPagesKeepTheirPicturesAndAttachments) {
  const grtest::Bytes gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
                             0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  std::unique_ptr<NuvexRTItem> pages[2];
  nsf::NOTEHANDLE notes[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(nsf::NoteCreate(db_[1], &notes[i]), plat::NOERROR);
    nsf::ItemSetText(notes[i], "Subject", i ? "end" : "front");
    nsf::ItemAppend(notes[i], 0, "Body", nsf::TYPE_COMPOSITE,
                    rtfix::Records({enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("Matter "),
                                    graphicrecords::FileHotspot(i ? "end.pdf" : "front.pdf"), enginetest::HotspotEnd(),
                                    enginetest::Text(" and "), grtest::Graphic(1, 1),
                                    grtest::ImageResourceRecords(gif), enginetest::Paragraph()}));
    ASSERT_EQ(nsf::NoteUpdate(notes[i], 0), plat::NOERROR);
    pages[i] = std::make_unique<NuvexRTItem>(session_.get());
    ASSERT_EQ(pages[i]->ConnectBackend(notes[i], "Body", 0), plat::NOERROR);
  }
  NuvexCollection c(session_.get());
  Add(c, 1);
  // The front page's document is a chapter as well: its pictures and placeholders are stored once.
  plat::UNIVERSALNOTEID front_unid{};
  nsf::NoteUnidGet(notes[0], &front_unid);
  ASSERT_TRUE(c.AddDoc("", kNames[1], plat::UnidToText(front_unid).c_str()));
  const std::string book = Export(c, "RenderWithForm='No'", "book.epub", pages[0].get(), pages[1].get());
  ASSERT_FALSE(book.empty()) << c.last_error;
  for (const char* page : {"FrontPages", "EndPages"}) {
    const std::string text = Entry(book, std::string("EPUB/xhtml/") + page + ".xhtml");
    EXPECT_NE(text.find("src=\"../images/"), std::string::npos) << text;
    EXPECT_NE(text.find(".pdf\""), std::string::npos) << text;  // the placeholder's caption
  }
  CheckBook(book);
  for (auto& page : pages) page.reset();
  for (nsf::NOTEHANDLE note : notes) nsf::NoteClose(note);
}

// Chapters from two databases: each database's image resources (pictures and cell backgrounds) stand in
// a folder of their own, with that database's bytes where two share a name; a document link to a
// chapter of the book opens the chapter, one to a document outside the book does not name a page.
TEST_F(EpubTest, ResourcesOfTwoDatabasesAndLinksInsideAndOutsideTheBook) {
  const std::string gif0 = Gif('\x51'), gif1 = Gif('\x52'), cell = Gif('\x53');
  SaveResource(0, "logo.gif", gif0);
  SaveResource(1, "logo.gif", gif1);
  SaveResource(1, "cell.gif", cell);
  const Doc outside = SaveRecords(0, "Outside", {enginetest::Text("not in the book"), enginetest::Paragraph()});
  const Doc second = SaveRecords(1, "Second", {});  // its links are filled below, once the first exists
  std::vector<rtfix::Bytes> first_body = {enginetest::Text("logo "), grtest::Graphic(), grtest::ResourceRef("logo.gif"),
                                          enginetest::Text(" to the second "), DocLink(second),
                                          enginetest::Text(" and outside "), DocLink(outside),
                                          enginetest::Paragraph()};
  const Doc first = SaveRecords(0, "First", first_body);
  {
    nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(nsf::NoteOpen(db_[1], second.id, 0, &note), plat::NOERROR);
    nsf::ItemDelete(note, "Body");
    std::vector<rtfix::Bytes> records = {enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("logo "),
                                         grtest::Graphic(), grtest::ResourceRef("logo.gif"), enginetest::Text(" back "),
                                         DocLink(first), enginetest::Paragraph()};
    for (rtfix::Bytes& r : CellWithBackground("cell.gif", "in a cell")) records.push_back(r);
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, rtfix::Records(records));
    ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    nsf::NoteClose(note);
  }
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], first.Text().c_str()));
  ASSERT_TRUE(c.AddDoc("", kNames[1], second.Text().c_str()));
  for (const char* options : {"RenderWithForm='No'", ""}) {
    SCOPED_TRACE(options);
    const std::string book = Export(c, options);
    ASSERT_FALSE(book.empty()) << c.last_error;
    const std::string page1 = Entry(book, "EPUB/xhtml/" + first.Text() + ".xhtml");
    const std::string page2 = Entry(book, "EPUB/xhtml/" + second.Text() + ".xhtml");
    EXPECT_NE(page1.find("src=\"imageres/db1/logo.gif\""), std::string::npos) << page1;
    EXPECT_NE(page2.find("src=\"imageres/db2/logo.gif\""), std::string::npos) << page2;
    EXPECT_EQ(Entry(book, "EPUB/xhtml/imageres/db1/logo.gif"), gif0);
    EXPECT_EQ(Entry(book, "EPUB/xhtml/imageres/db2/logo.gif"), gif1);
    EXPECT_NE(page2.find("url(imageres/db2/cell.gif)"), std::string::npos) << page2;
    EXPECT_EQ(Entry(book, "EPUB/xhtml/imageres/db2/cell.gif"), cell);
    EXPECT_NE(page1.find("href=\"" + second.Text() + ".xhtml\""), std::string::npos) << page1;
    EXPECT_NE(page2.find("href=\"" + first.Text() + ".xhtml\""), std::string::npos) << page2;
    EXPECT_EQ(page1.find(outside.Text()), std::string::npos) << page1;
    EXPECT_NE(page1.find("href=\"javascript:alert('Linked%20document%20not%20included%20in%20collection');\""),
              std::string::npos);
    CheckBook(book);
  }
}

// The spine order as "id id ..." from the package document.
std::string Spine(const std::string& opf) {
  std::string out;
  const std::string key = "<itemref idref=\"";
  for (std::size_t at = opf.find(key); at != std::string::npos; at = opf.find(key, at + 1)) {
    const std::size_t start = at + key.size();
    out += (out.empty() ? "" : " ") + opf.substr(start, opf.find('"', start) - start);
  }
  return out;
}

TEST_F(EpubTest, OptionsShapeThePackageAndTheNavigation) {
  struct Case {
    const char* what;
    int documents;
    std::string options;
    std::string spine;
  } cases[] = {
      {"contents after 2 of 5", 5, "Category1='Category' TOCPositionAfter='2'",
       "html1 html2 html_toc html_toc1 html_toc2 html3 html4 html5"},
      {"contents after 9 of 5", 5, "TOCPositionAfter='9'", "html1 html2 html3 html4 html5 html_toc"},
      {"IncludeTOC=5 on 3 entries", 3, "IncludeTOC='5'", "html1 html2 html3"},
      {"IncludeTOC=3 on 3 entries", 3, "IncludeTOC='3'", "html_toc html1 html2 html3"},
      {"title page", 2, "TitlePage='Front'", "titlepage html_toc html1 html2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    NuvexCollection c(session_.get());
    Add(c, k.documents);
    const std::string book = Export(c, k.options);
    ASSERT_FALSE(book.empty());
    const std::string opf = Entry(book, "EPUB/content.opf");
    EXPECT_EQ(Spine(opf), k.spine);
    const bool title_page = k.options.find("TitlePage=") != std::string::npos;
    EXPECT_EQ(opf.find("titlepage") != std::string::npos, title_page);
    EXPECT_EQ(Entry(book, "EPUB/xhtml/titlepage.xhtml").empty(), !title_page);
    // The guide names the contents only when the book has them.
    EXPECT_EQ(opf.find("type=\"toc\"") != std::string::npos, k.spine.find("html_toc") != std::string::npos);
    EXPECT_EQ(Count(opf, "<dc:title>Untitled collection</dc:title>"), 1);
  }
}

TEST_F(EpubTest, TitlesAndIdentifierComeFromTheEntries) {
  NuvexCollection one(session_.get());
  const std::vector<Doc> docs = Add(one, 1, "Fish & <Chips>");
  const std::string book = Export(one, "Title='Subject' TOCTitle='Say \"hi\"' dc:creator='A & B' Charset='UTF-8'");
  ASSERT_FALSE(book.empty());
  const std::string opf = Entry(book, "EPUB/content.opf");
  // Escaped once, also when a Charset= leaves the titles plain.
  EXPECT_NE(opf.find("<dc:title>Fish &amp; &lt;Chips&gt; 1</dc:title>"), std::string::npos) << opf;
  EXPECT_NE(opf.find("<dc:creator id=\"author\">A &amp; B</dc:creator>"), std::string::npos);
  const std::string id = docs[0].Text();
  const std::string uuid = id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) +
                           "-" + id.substr(20);
  EXPECT_NE(opf.find("<dc:identifier id=\"uuid_id\">" + uuid + "</dc:identifier>"), std::string::npos);
  const std::string ncx = Entry(book, "EPUB/toc.ncx");
  EXPECT_NE(ncx.find("<meta content=\"" + uuid + "\" name=\"dtb:uid\"/>"), std::string::npos);
  EXPECT_NE(ncx.find("<text>Say &quot;hi&quot;</text>"), std::string::npos);
  EXPECT_NE(Entry(book, "EPUB/xhtml/nav.xhtml").find("<h1>Say &quot;hi&quot;</h1>"), std::string::npos);
  // Lines end in CR LF.
  EXPECT_EQ(Count(opf, "\n"), Count(opf, "\r\n"));
  CheckBook(book);
}

// The navigation shows the titles and categories as the documents hold them, escaped exactly once, also
// when the collection was titled by an earlier call with other options than the export's, or when the
// export names a character set that is not known (the titles are then stored escaped).
TEST_F(EpubTest, TitlesAreEscapedOnceWhateverTitledThem) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const std::string title = "A & B <c> \"d\"";
  constexpr char kTexts[] = R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
book = zipfile.ZipFile(sys.argv[1])
for name in ('EPUB/xhtml/nav.xhtml', 'EPUB/toc.ncx', 'EPUB/content.opf'):
    root = ET.fromstring(book.read(name))
    texts = sorted(set(t.strip() for e in root.iter() for t in (e.text,) if t and '<' in t))
    print(name.split('/')[-1] + ': ' + ' | '.join(texts))
)PY";
  std::ofstream(ini_.File("texts.py")) << kTexts;
  const Doc d = SaveDoc(0, {{"Form", "Memo"}, {"Subject", title.c_str()}, {"C1", title.c_str()}}, "text");
  struct Case {
    const char* what;
    const char* earlier;  // options of a SortCollection before the export, or null
    const char* options;
  };
  const Case cases[] = {
      {"unknown character set", nullptr, "Title='Subject' Category1='C1' Charset='Bogus'"},
      {"titled plain before", "Title='Subject' Category1='C1' Charset='UTF-8'", ""},
      {"titled escaped before, exported with a Charset=", "Title='Subject' Category1='C1'", "Charset='UTF-8'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    NuvexCollection c(session_.get());
    ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
    if (k.earlier) {
      ASSERT_EQ(c.SortCollection(nullptr, nullptr, nullptr, k.earlier), 1);
    }
    const std::string book = Export(c, k.options);
    ASSERT_FALSE(book.empty());
    std::string out;
    EXPECT_EQ(Shell("python3 '" + ini_.File("texts.py") + "' '" + book + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "nav.xhtml: " + title + "\ntoc.ncx: " + title + "\ncontent.opf: " + title + "\n");
  }
}

TEST_F(EpubTest, StoredRichTextPrefersBodyEpub) {
  NuvexCollection c(session_.get());
  const Doc d = SaveDoc(0, {{"Subject", "x"}}, "the web body", "the book body");
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string chapter = "EPUB/xhtml/" + d.Text() + ".xhtml";
  const std::string no_form = Export(c, "RenderWithForm='No'");
  ASSERT_FALSE(no_form.empty());
  EXPECT_NE(Entry(no_form, chapter).find("the book body"), std::string::npos);
  const std::string by_form = Export(c, "");
  EXPECT_NE(Entry(by_form, chapter).find("the web body"), std::string::npos);
}

// A book's pages must each have a title (epubcheck refuses an empty one). A document with neither a
// "Title" nor a "Subject" item is named by its entry: its collection title, else "Document" and its
// place; front and end pages without one are named as the guide names them.
TEST_F(EpubTest, PagesOfUntitledDocumentsStillHaveATitle) {
  NuvexCollection c(session_.get());
  std::vector<Doc> docs;
  for (const char* text : {"first", "second"}) {
    docs.push_back(SaveDoc(0, {{"Form", "Memo"}}, text));
    ASSERT_TRUE(c.AddDoc("", kNames[0], docs.back().Text().c_str()));
  }
  const Doc f = SaveDoc(1, {}, "Front matter");
  nsf::NOTEHANDLE fn = 0;
  ASSERT_EQ(nsf::NoteOpen(db_[1], f.id, 0, &fn), plat::NOERROR);
  auto front = std::make_unique<NuvexRTItem>(session_.get());
  ASSERT_EQ(front->ConnectBackend(fn, "Body", 0), plat::NOERROR);
  const std::string book = Export(c, "", "book.epub", front.get());
  ASSERT_FALSE(book.empty()) << c.last_error;
  EXPECT_NE(Entry(book, "EPUB/xhtml/" + docs[0].Text() + ".xhtml").find("<title>Document 1</title>"),
            std::string::npos);
  EXPECT_NE(Entry(book, "EPUB/xhtml/" + docs[1].Text() + ".xhtml").find("<title>Document 2</title>"),
            std::string::npos);
  EXPECT_NE(Entry(book, "EPUB/xhtml/FrontPages.xhtml").find("<title>Title page</title>"), std::string::npos);
  CheckBook(book);
  front.reset();
}

// Attachments cannot travel in a book: each becomes a captioned placeholder picture in the chapter's
// folder, where its page looks for it, listed in the package manifest relative to the package document.
TEST_F(EpubTest, AttachmentsBecomePlaceholderPicturesThePagesFind) {
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  nsf::ItemSetText(note, "Subject", "With files");
  nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE,
                  rtfix::Records({enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("See "),
                                  graphicrecords::FileHotspot("report.pdf"), enginetest::HotspotEnd(),
                                  enginetest::Text(" and "), graphicrecords::FileHotspot("ATT1XYZ", "notes.txt"),
                                  enginetest::HotspotEnd(), enginetest::Paragraph()}));
  ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
  Doc d;
  nsf::NoteIdGet(note, &d.id);
  nsf::NoteUnidGet(note, &d.unid);
  nsf::NoteClose(note);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  for (const char* with_form : {"RenderWithForm='No'", ""}) {
    SCOPED_TRACE(with_form);
    const std::string book = Export(c, with_form);
    ASSERT_FALSE(book.empty());
    const std::string page = Entry(book, "EPUB/xhtml/" + d.Text() + ".xhtml");
    EXPECT_NE(page.find("src=\"" + d.Text() + "/report.gif\""), std::string::npos) << page;
    EXPECT_NE(page.find("src=\"" + d.Text() + "/ATT1XYZ.gif\""), std::string::npos) << page;
    const std::string opf = Entry(book, "EPUB/content.opf");
    EXPECT_NE(opf.find("<item href=\"xhtml/" + d.Text() + "/report.gif\""), std::string::npos) << opf;
    EXPECT_FALSE(Entry(book, "EPUB/xhtml/" + d.Text() + "/ATT1XYZ.gif").empty());
    CheckBook(book);  // epubcheck finds every picture the page names, and each one listed
  }
}

// Each placeholder has an id of its own that is a name, and a file name the page names it by: two
// chapters with an attachment of the same long name, and names with an '&', blanks, characters no
// package file may hold and letters beyond ASCII, still make a book the checkers take.
TEST_F(EpubTest, PlaceholderIdsAreNamesAndUnique) {
  NuvexCollection c(session_.get());
  std::vector<Doc> docs;
  for (const char* file : {"quarterly-financial-report-2024.pdf", "quarterly-financial-report-2024.pdf", "R&D.pdf",
                           "plan <draft> #2.pdf", "Übersicht März.pdf"}) {
    nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
    nsf::ItemSetText(note, "Subject", file);
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE,
                    rtfix::Records({enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("File "),
                                    graphicrecords::FileHotspot(plat::charset::Utf8ToLmbcs(file)),
                                    enginetest::HotspotEnd(), enginetest::Paragraph()}));
    ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    Doc d;
    nsf::NoteIdGet(note, &d.id);
    nsf::NoteUnidGet(note, &d.unid);
    nsf::NoteClose(note);
    ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
    docs.push_back(d);
  }
  const std::string book = Export(c, "RenderWithForm='No'");
  ASSERT_FALSE(book.empty());
  const std::string opf = Entry(book, "EPUB/content.opf");
  for (const Doc& d : docs) EXPECT_EQ(Count(opf, "<item href=\"xhtml/" + d.Text() + "/"), 1) << opf;
  EXPECT_NE(opf.find("/plan__draft___2.gif\""), std::string::npos) << opf;
  EXPECT_NE(opf.find("/Übersicht_März.gif\""), std::string::npos) << opf;
  CheckBook(book);
}

// With form rendering a chapter is the document as its form shows it: the form's label and field, not
// the stored body the form has no field for; the page keeps the document's title.
TEST_F(EpubTest, ChaptersAreRenderedThroughTheirForms) {
  ASSERT_NE(qvtest::SaveForm(db_[0], "Memo", {qvtest::FormFieldSpec("Subject")}), 0u);
  NuvexCollection c(session_.get());
  const Doc d = SaveDoc(0, {{"Form", "Memo"}, {"Subject", "Quarterly figures"}}, "the stored body");
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string chapter = "EPUB/xhtml/" + d.Text() + ".xhtml";
  const std::string by_form = Export(c, "");
  ASSERT_FALSE(by_form.empty());
  const std::string page = Entry(by_form, chapter);
  EXPECT_NE(page.find(">Subject: <"), std::string::npos) << page;
  EXPECT_NE(page.find("<title>Quarterly figures</title>"), std::string::npos) << page;
  EXPECT_EQ(page.find("the stored body"), std::string::npos) << page;
  CheckBook(by_form);
  const std::string stored = Export(c, "RenderWithForm='No'");
  EXPECT_NE(Entry(stored, chapter).find("the stored body"), std::string::npos);
}

TEST_F(EpubTest, ExpandListsOnlyTheFirstLevels) {
  NuvexCollection c(session_.get());
  Add(c, 4);
  // Levels 0, 1, 2, 0.
  const std::uint16_t levels[] = {0, 1, 2, 0};
  int i = 0;
  for (nuvex_collection* e = c.first_entry; e; e = e->next) e->indent = levels[i++];
  for (const auto& [expand, listed] : {std::pair{"1", 2}, {"0", 2}, {"3", 4}}) {
    SCOPED_TRACE(expand);
    const std::string book = Export(c, std::string("Expand='") + expand + "'");
    ASSERT_FALSE(book.empty());
    const std::string nav = Entry(book, "EPUB/xhtml/nav.xhtml");
    EXPECT_EQ(Count(nav, "<li>"), listed);
    EXPECT_EQ(Count(Entry(book, "EPUB/toc.ncx"), "<navPoint "), listed + 1);  // and the contents point
    CheckBook(book);
  }
}

TEST_F(EpubTest, CoverIsAPictureFromTheDataDirectory) {
  // A 1 x 1 PNG in the data directory, a text file with a picture's name, and a file outside.
  static constexpr char kPng[] =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  std::vector<std::uint8_t> png(64);
  png.resize(DecodeBase64(kPng, png));
  std::ofstream(ini_.File("cover.png"), std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                static_cast<std::streamsize>(png.size()));
  std::ofstream(ini_.File("fake.jpg")) << "not a picture";
  const fs::path outside = fs::path(ini_.File("")).parent_path().parent_path() / "outside.png";
  std::ofstream(outside, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                 static_cast<std::streamsize>(png.size()));
  struct Case {
    std::string value;
    bool stored;
  } cases[] = {{"cover.png", true}, {"fake.jpg", false}, {outside.string(), false}, {"../outside.png", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    NuvexCollection c(session_.get());
    Add(c, 1);
    const std::string book = Export(c, "TitlePage='With cover' CoverImg='" + k.value + "'");
    ASSERT_FALSE(book.empty());
    const std::string opf = Entry(book, "EPUB/content.opf");
    EXPECT_EQ(opf.find("<meta name=\"cover\" content=\"cover\"/>") != std::string::npos, k.stored);
    EXPECT_EQ(Entry(book, "EPUB/images/cover.png").size(), k.stored ? png.size() : 0u);
    EXPECT_EQ(Entry(book, "EPUB/xhtml/titlepage.xhtml").find("<img src=\"../images/cover.png\"") != std::string::npos,
              k.stored);
    if (k.stored) CheckBook(book);
  }
  fs::remove(outside);
}

// The writers alone: texts of entries and categories.
TEST(EpubWriters, EntryTextsAndCategoryNames) {
  EpubEntry e;
  e.title = std::string(80, 'x');
  EXPECT_EQ(EpubEntryText(e, false), std::string(70, 'x') + "&#8230;");
  e.title = std::string(66, 'x') + "&amp;yyyyyy";  // the cut would split the entity
  EXPECT_EQ(EpubEntryText(e, false), std::string(66, 'x') + "&#8230;");
  e.title = "short";
  e.linked = true;
  EXPECT_EQ(EpubEntryText(e, false), "Link: short");
  e.linked = false;
  e.indent = 2;
  EXPECT_EQ(EpubEntryText(e, true), "&#160;&#160;&#160;&#160;&#160;&#160;short");

  EpubBook book;
  book.toc = true;
  book.identifier = "x";
  book.title = "t";
  book.entries.push_back(e);
  book.entries.back().written = true;
  book.categories.push_back({"", "Second", {&book.entries.back()}});
  EpubText page(nullptr, "");
  EpubContentsPage(&page, book, book.categories[0]);
  page.Finish();
  EXPECT_NE(page.Text().find("<h2>Contents - [n/a] / Second</h2>"), std::string::npos);
  EpubText ncx(nullptr, "");
  EpubNcxText(&ncx, book);
  ncx.Finish();
  EXPECT_NE(ncx.Text().find("<text>n/a</text>"), std::string::npos);
  // An image resource whose name has no extension keeps its stored name and is listed as a GIF.
  book.images.push_back({"xhtml/imageres/db1/logo", "image/gif", true});
  EpubText opf(nullptr, "");
  EpubPackageText(&opf, book);
  opf.Finish();
  EXPECT_NE(opf.Text().find("<item href=\"xhtml/imageres/db1/logo\" id=\"imgres1\" media-type=\"image/gif\"/>"),
            std::string::npos);
}

}  // namespace
}  // namespace colltest
