// Attachment hotspots on real notes with real attachments (attached by the nsf tool): the server link
// with the inline icon, the image trailer, EPUB icon names, NAME and REF forms, DISK mode extraction
// (checked with cmp) with its naming forms, confinement and refusals, the names event of a collection,
// and URI mode (the data decoded by base64 -d). Pages are read back by xmllint, tidy and html.parser.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "collection/colli.h"
#include "render/graphics_records.h"
#include "render/page_fixture.h"
#include "render/rendercontext.h"
#include "session/zipstor.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using rendertest::PageTest;
namespace fs = std::filesystem;

// A paragraph with an attachment hotspot (its run holds the stored icon) between two texts.
void AddAttachmentRun(qvtest::CdRecords* r, const std::string& name, const std::string& display) {
  r->Whole(grtest::AttachmentHotspotBegin(name, display));
  r->Whole(grtest::Graphic(480, 480, true)).Whole(grtest::ImageHeader(1, 32, 32, 60));
  grtest::Bytes picture(60);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 5 + 1);
  for (const auto& s : grtest::Segments(picture)) r->Whole(s);
  r->Whole(grtest::Rec(170, 2));
}

class AttachmentTest : public PageTest {
 protected:
  // A note whose body holds one attachment hotspot per (name, display) pair, each name attached from a
  // file of that content by the nsf tool; the chunk over its body.
  bool MakeNote(const std::vector<std::pair<std::string, std::string>>& attachments,
                const std::string& content = "file content\n\x01\x02\xff the end") {
    qvtest::CdRecords r;
    r.PabDefinition(1).PabReference(1).Paragraph().Text("before ");
    for (const auto& [name, display] : attachments) AddAttachmentRun(&r, name, display);
    r.Text(" after").Paragraph();
    unid_ = qvtest::StoreRichTextNote(db_, r);
    original_ = ini_.File("original.bin");
    std::ofstream(original_, std::ios::binary) << content;
    for (const auto& [name, display] : attachments) {
      if (!Attach(original_, name)) return false;
    }
    return Reopen() != nullptr;
  }

  // The text of the first attribute `name` after `from` in the page.
  static std::string Attribute(const std::string& page, const std::string& name, std::size_t from = 0) {
    const std::size_t at = page.find(name + "=\"", from);
    if (at == std::string::npos) return "";
    const std::size_t start = at + name.size() + 2;
    return page.substr(start, page.find('"', start) - start);
  }

  // Decodes base64 text with the base64 tool into a file; its path.
  std::string Decode(const std::string& text, const std::string& name) {
    std::ofstream(ini_.File(name + ".b64")) << text;
    const std::string out = ini_.File(name);
    EXPECT_EQ(std::system(("base64 -d '" + ini_.File(name + ".b64") + "' >'" + out + "'").c_str()), 0);
    return out;
  }

  bool Same(const std::string& a, const std::string& b) {
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
  }

  std::string original_;
};

TEST_F(AttachmentTest, DefaultModeLinksTheServerFileWithTheIconInline) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("base64"), "base64");
  ASSERT_TRUE(MakeNote({{"report.pdf", "Report.pdf"}}));
  for (const char* type : {"XHTML 1.0", "HTML"}) {
    const std::string page = Render(type, "");
    const std::string body = Body(page);
    const std::size_t link = body.find("<a href=\"/page.nsf/0/");
    ASSERT_NE(link, std::string::npos) << body;
    EXPECT_EQ(Attribute(body, "href", link), "/page.nsf/0/" + unid_ + "/$FILE/report.pdf") << body;
    EXPECT_EQ(Attribute(body, "title", link), "Report.pdf");
    const std::string src = Attribute(body, "src", link);
    ASSERT_EQ(src.rfind("data:image/gif;base64,", 0), 0u) << body;
    const std::string icon = Decode(src.substr(22), "icon.gif");
    // A GIF that an independent image library (Debian's python3-pil) reads through.
    EXPECT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image; i = Image.open('" + icon +
                           "'); assert i.format == 'GIF'; i.load()\"").c_str()),
              0);
    // The generated icon stands for the run's own: one image, and the texts around it.
    EXPECT_EQ(body.find("<img", body.find("<img") + 1), std::string::npos) << body;
    EXPECT_NE(body.find("before"), std::string::npos);
    EXPECT_NE(body.find(" after"), std::string::npos);
    if (std::string(type) == "XHTML 1.0") Check(page, type);
  }
}

TEST_F(AttachmentTest, ModesAndTheirForms) {
  ASSERT_TRUE(MakeNote({{"pic.png", "pic.png"}}));
  struct Case {
    const char* options;
    std::vector<std::string> expected;
  } cases[] = {
      {"ImageAttachmentsAtBottom=Yes",
       {"<a href=\"#pic-png\" id=\"pic-png-icon\"", "<h2>Attached images</h2>", "<a id=\"pic-png\"></a>",
        "<a href=\"#pic-png-icon\"><img src=\"/page.nsf/0/" + unid_ + "/$FILE/pic.png\""}},
      {"AttachmentHandling=NAME", {"<div id=\"pic.png\"></div>"}},
      {"AttachmentHandling=NAME VarnLinks=Yes", {"<i>(See attached file: 'pic.png')</i>"}},
      {"AttachmentHandling=REF", {"<i>(Attached file: 'pic.png')</i>"}},
      {"AttachmentHandling=NAME VarnLinks=Yes SeeAttachedMsg='Look: '", {"<i>(Look: 'pic.png')</i>"}},
      {"AttachmentHandling=REF VarnLinks=Yes AttachmentLinks=Yes",
       {"<a href=\"pic.png\" title=\"pic.png\">", "src=\"ATTIMG_1.gif\""}},
      {"AttachmentHandling=REF VarnLinks=Yes AttachmentLinks=Yes ICS=Yes ICSImages=No", {"src=\"cid:ATTIMG_1\""}},
      {"UseAttachCaption=Fig", {"<figure class=\"RTAttach\"", "<figcaption>pic.png</figcaption></a></figure>"}},
      {"UseAttachCaption=Yes", {"<table class=\"RTAttach\"", "</a></td></tr></table>"}},
  };
  for (const Case& k : cases) {
    std::string page = Render("XHTML 1.0", k.options);
    // iCalendar output folds its lines.
    for (std::size_t fold; (fold = page.find("\r\n ")) != std::string::npos;) page.erase(fold, 3);
    for (const std::string& e : k.expected) EXPECT_NE(page.find(e), std::string::npos) << k.options << "\n" << e << "\n" << page;
    // The VarnLinks preset writes a fragment of its own kind (no document type): whole pages only.
    if (std::string(k.options).find("Varn") == std::string::npos) Check(page, k.options);
  }
}

TEST_F(AttachmentTest, EpubIconFileNames) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("unzip"), "unzip");
  ASSERT_TRUE(MakeNote({{"a.gif", "a.gif"}, {"b.doc", "b.doc"}, {"c", "c.txt"}}));
  zipstorage archive(session_.get());
  ASSERT_EQ(OpenZipForWrite(&archive, 0, nullptr), 0);
  chunk_->GenerateHTMLToEPub(&archive, "OEBPS/p.xhtml", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, 0);
  ASSERT_EQ(CloseZipWriter(&archive), 0);
  const std::string path = ini_.File("e.zip");
  ASSERT_EQ(WriteZipToFile(&archive, path.c_str()), 0);
  ASSERT_EQ(std::system(("unzip -p '" + path + "' OEBPS/p.xhtml >'" + ini_.File("p.xhtml") + "'").c_str()), 0);
  const std::string page = qvtest::Slurp(ini_.File("p.xhtml"));
  for (const std::string file : {"a.gif.gif", "b.gif", "c.gif"})
    EXPECT_NE(page.find("<img src=\"" + unid_ + "/" + file + "\""), std::string::npos) << file << "\n" << page;
}

// The keys and entry points around the modes: the file-name list item, the in-place URL directory, MIME
// renderings to a caller file (the attachment left to the message) or to memory, the XPage download form
// and the improvement counts the MIME entry point hands back. Six attachments: each one is counted.
TEST_F(AttachmentTest, KeysAndMimeRenderings) {
  std::vector<std::pair<std::string, std::string>> six;
  for (int i = 1; i <= 6; ++i) six.push_back({"f" + std::to_string(i) + ".pdf", "F" + std::to_string(i) + ".pdf"});
  ASSERT_TRUE(MakeNote(six));
  enum Entry { kPage, kMimeMemory, kMimeFile };
  struct Row {
    const char* what;
    Entry entry;
    std::string options;
    std::vector<std::string> present, absent;
    std::uint32_t counted, counted_over_five;  // the MIME entry point's first two counters
  };
  const std::string unid = unid_;
  const Row rows[] = {
      {"names item", kPage, "FileNamesFld=Names", {"<a href=\"/page.nsf/0/" + unid + "/$FILE/f6.pdf\""}, {}, 0, 0},
      {"in-place directory", kPage, "InPlaceAttachmentURLDirectory=/inplace/files",
       {"<a href=\"/inplace/files/0/" + unid + "/$FILE/f1.pdf\""}, {"/page.nsf/"}, 0, 0},
      {"MIME to a file, default mode", kMimeFile, "VarnLinks=Yes LogImprovements=Yes", {"before", " after"},
       {"f1.pdf", "F1.pdf", "<img", "<a "}, 0, 0},
      {"MIME to a file, NAME mode", kMimeFile, "AttachmentHandling=NAME VarnLinks=Yes LogImprovements=Yes",
       {"<i>(See attached file: 'F1.pdf')</i>", "<i>(See attached file: 'F6.pdf')</i>"}, {"$FILE"}, 1, 1},
      {"MIME, REF without links", kMimeMemory, "VarnLinks=Yes LogImprovements=Yes",
       {"<i>(Attached file: 'F1.pdf')</i>"}, {"<a ", "ATTIMG"}, 1, 1},
      {"MIME, REF, not logged", kMimeMemory, "VarnLinks=Yes", {"<i>(Attached file: 'F1.pdf')</i>"}, {}, 0, 0},
      {"XPage", kMimeMemory, "XPage=Yes AttachmentLinks=Yes",
       {"<a href=\"xsp/.ibmmodres/domino/OpenAttachment/page.nsf/" + unid +
            "/Body/f1.pdf\" title=\"F1.pdf\" class=\"xspLinkFileDownload\"><img border=\"0\" alt=\"F1.pdf\" "
            "src=\"data:image/gif;base64,"},
       {"Attached file"}, 0, 0},
      {"XPage under VarnLinks", kMimeMemory, "VarnLinks=Yes XPage=Yes AttachmentLinks=Yes LogImprovements=Yes",
       {"<a href=\"f1.pdf\" title=\"F1.pdf\">"}, {"OpenAttachment", "Attached file"}, 1, 1},
  };
  for (const Row& row : rows) {
    std::string page;
    std::uint32_t counters[4] = {};
    if (row.entry == kPage) {
      page = Render("XHTML 1.0", row.options);
    } else {
      std::vector<char> buffer(kRenderBufferSize);
      std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
      char part[256] = "";
      std::uint32_t fifth = 0;
      const std::string path = ini_.File("part.html");
      std::FILE* file = row.entry == kMimeFile ? std::fopen(path.c_str(), "wb") : nullptr;
      chunk_->GenerateHTMLToMime(0, 1, "HTML", row.options.c_str(), 0, buffer.data(), &length, 1, part, file, nullptr,
                                 nullptr, nullptr, nullptr, counters, &fifth, nullptr, nullptr, 0);
      if (file) {
        std::fclose(file);
        page = qvtest::Slurp(path);
      } else {
        page.assign(buffer.data(), std::min<std::size_t>(length, buffer.size()));
      }
      // MIME text breaks its lines before blanks.
      std::erase(page, '\r');
      std::erase(page, '\n');
    }
    for (const std::string& p : row.present) EXPECT_NE(page.find(p), std::string::npos) << row.what << "\n" << p << "\n" << page;
    for (const std::string& a : row.absent) EXPECT_EQ(page.find(a), std::string::npos) << row.what << "\n" << a << "\n" << page;
    if (row.entry != kPage) {
      EXPECT_EQ(counters[0], row.counted) << row.what;
      EXPECT_EQ(counters[1], row.counted_over_five) << row.what;
    }
  }
  // The names item of the note holds every attachment's name, in the order of the body.
  ASSERT_EQ(plat::nsf::ItemGetTextListCount(note_, "Names"), 6u);
  for (std::uint16_t i = 0; i < 6; ++i) {
    std::string entry;
    EXPECT_EQ(plat::nsf::ItemGetTextListEntry(note_, "Names", i, &entry), plat::NOERROR);
    EXPECT_EQ(entry, six[i].first);
  }
}

TEST_F(AttachmentTest, DiskModeExtractsTheFileInsideTheDirectory) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("cmp"), "cmp");
  ASSERT_TRUE(MakeNote({{"data.bin", "Data.bin"}, {"../../escape.bin", "x"}, {"/tmp/abs.bin", "y"}}));
  const std::string dir = ini_.File("att");
  struct Case {
    std::string options;
    std::string file;  // below the directory
    std::string href;
  } cases[] = {
      {"", "data.bin", "./data.bin"},
      {"AttachmentUNIDAsPrefix=Yes", unid_ + "_data.bin", "./" + unid_ + "_data.bin"},
      {"AttachmentUNIDAsFolder=Yes", unid_ + "/data.bin", "./" + unid_ + "/data.bin"},
      {"AttachmentURLDirectory=/files", "data.bin", "/files/data.bin"},
  };
  for (const Case& k : cases) {
    fs::remove_all(dir);
    const std::string page = Render("XHTML 1.0", "AttachmentHandling=DISK AttachmentDirectory=" + dir + " " + k.options);
    EXPECT_TRUE(Same(original_, dir + "/" + k.file)) << k.options << "\n" << page;
    EXPECT_NE(page.find("<a href=\"" + k.href + "\">"), std::string::npos) << k.options << "\n" << page;
    // Names that point elsewhere are saved under their last component, inside the directory.
    EXPECT_TRUE(Same(original_, dir + "/" + (k.file.find('/') != std::string::npos ? unid_ + "/" : k.options.find("Prefix") != std::string::npos ? unid_ + "_" : "") + "escape.bin")) << k.options;
    EXPECT_FALSE(fs::exists(ini_.File("escape.bin")));
    EXPECT_FALSE(fs::exists(fs::path(ini_.dir()).parent_path() / "escape.bin"));
    Check(page, k.options);
  }
  EXPECT_FALSE(fs::exists("/tmp/abs.bin.unexpected"));

  // With the file reference form the file is saved and only the note written.
  fs::remove_all(dir);
  std::string page = Render("XHTML 1.0", "AttachmentHandling=DISK UseFileReference=Yes AttachmentDirectory=" + dir);
  EXPECT_TRUE(Same(original_, dir + "/data.bin"));
  EXPECT_NE(page.find("<i>(Attached file: 'Data.bin')</i>"), std::string::npos) << page;

  // Inside a web run no file is written; a directory path too long for its block writes nothing.
  fs::remove_all(dir);
  {
    WebRunScope web(session_.get());
    page = Render("XHTML 1.0", "AttachmentHandling=DISK AttachmentDirectory=" + dir);
  }
  EXPECT_FALSE(fs::exists(dir + "/data.bin"));
  EXPECT_NE(page.find("<a href=\"./data.bin\">"), std::string::npos) << page;
  const std::string deep = dir + "/" + std::string(520, 'd');
  page = Render("XHTML 1.0", "AttachmentHandling=DISK AttachmentDirectory=" + deep);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(page.find("data.bin"), std::string::npos) << page;
}

TEST_F(AttachmentTest, NamesEventRepliesRenameTheFileAndTheLink) {
  ASSERT_TRUE(MakeNote({{"data.bin", "Shown.bin"}}));
  const std::string dir = ini_.File("att");
  static std::vector<std::string> kinds;
  static std::string reply_file;
  kinds.clear();
  NuvexCollection collection(session_.get());
  collection.query_export_names = [](NuvexCollection* c, const char* kind, char*, const char*) {
    kinds.push_back(kind);
    c->answer_texts[0] = new char[reply_file.size() + 1];
    std::strcpy(c->answer_texts[0], reply_file.c_str());
    c->answer_texts[1] = new char[32];
    std::strcpy(c->answer_texts[1], "http://x/renamed.bin");
  };
  const std::string options = "AttachmentHandling=DISK RaiseNamesEvent=Files AttachmentDirectory=" + dir;
  for (const std::string& reply : {dir + "\\sub\\renamed.bin", std::string("..\\..\\outside.bin")}) {
    fs::remove_all(dir);
    reply_file = reply;
    char* text = chunk_->GenerateHTML("Everything", "XHTML 1.0", options.c_str(), 0, &collection, nullptr, nullptr,
                                      nullptr, nullptr);
    const std::string page = text ? text : "";
    if (text) PoolFree(session_.get(), __LINE__, "test", text);
    EXPECT_NE(page.find("<a href=\"http://x/renamed.bin\">"), std::string::npos) << page;
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), "File,bin,Shown.bin");
    if (reply == reply_file && reply.find("outside") == std::string::npos) {
      EXPECT_TRUE(Same(original_, dir + "/sub/renamed.bin"));
    } else {
      EXPECT_FALSE(fs::exists(fs::path(ini_.dir()).parent_path() / "outside.bin"));
      EXPECT_FALSE(fs::exists(ini_.File("outside.bin")));
    }
  }
}

// Without a collection the chunk's own names event renames the extracted file and its link; the reply
// is the callback's event return strings 1 and 2.
TEST_F(AttachmentTest, ChunkNamesEventRenamesTheFileAndTheLink) {
  ASSERT_TRUE(MakeNote({{"data.bin", "Shown.bin"}}));
  const std::string dir = ini_.File("att");
  static std::vector<std::string> kinds;
  static std::string reply_file;
  kinds.clear();
  reply_file = dir + "\\sub\\renamed.bin";
  const ChunkQueryExportNamesFn callback = [](NuvexRTChunk* chunk, const char* kind, const char*, const char*) {
    kinds.push_back(kind);
    chunk->SetEventRetString(1, reply_file.c_str(), static_cast<std::uint16_t>(reply_file.size()));
    chunk->SetEventRetString(2, "http://x/renamed.bin", 20);
  };
  const std::string options = "AttachmentHandling=DISK RaiseNamesEvent=Files AttachmentDirectory=" + dir;
  char* text = chunk_->GenerateHTML("Everything", "XHTML 1.0", options.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                                    reinterpret_cast<void*>(callback));
  const std::string page = text ? text : "";
  if (text) PoolFree(session_.get(), __LINE__, "test", text);
  EXPECT_NE(page.find("<a href=\"http://x/renamed.bin\">"), std::string::npos) << page;
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0], "File,bin,Shown.bin");
  EXPECT_TRUE(Same(original_, dir + "/sub/renamed.bin"));
}

TEST_F(AttachmentTest, UriModeCarriesTheFileInline) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("base64"), "base64");
  std::string content;
  for (int i = 0; i < 30000; ++i) content += static_cast<char>(i * 31 % 251);
  ASSERT_TRUE(MakeNote({{"big.bin", "big.bin"}}, content));
  const std::string page = Render("XHTML 1.0", "AttachmentHandling=URI");
  const std::size_t link = page.find("<a download=\"big.bin\" href=\"data:application/octet-stream;base64,");
  ASSERT_NE(link, std::string::npos) << page.substr(0, 2000);
  const std::string data = Attribute(page, "href", link).substr(std::string("data:application/octet-stream;base64,").size());
  EXPECT_TRUE(Same(original_, Decode(data, "big.out")));
  EXPECT_EQ(chunk_->last_notes_status, 0);
  Check(page, "URI");

  // A file whose base64 text passes the size of a page kept in memory (no flush size): the rendering
  // stops with the output-full status, and the page it leaves is not closed.
  content.clear();
  for (int i = 0; i < 60000; ++i) content += static_cast<char>(i * 31 % 251);
  ASSERT_TRUE(MakeNote({{"big.bin", "big.bin"}}, content));
  const std::string cut = Render("XHTML 1.0", "AttachmentHandling=URI");
  EXPECT_EQ(chunk_->last_notes_status, kRenderStatusNoRoom);
  EXPECT_NE(cut.find("<a download=\"big.bin\" href=\"data:"), std::string::npos) << cut.substr(0, 2000);
  EXPECT_EQ(cut.find("</html>"), std::string::npos);
}

TEST_F(AttachmentTest, UriModeToACallerFileHoldsALargeFileWhole) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("base64"), "base64");
  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 7 % 253);
  ASSERT_TRUE(MakeNote({{"large.bin", "large.bin"}}, content));
  const std::string path = ini_.File("page.out");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  Render("XHTML 1.0", "AttachmentHandling=URI", file);
  std::fclose(file);
  const std::string page = qvtest::Slurp(path);
  const std::size_t link = page.find("href=\"data:application/octet-stream;base64,");
  ASSERT_NE(link, std::string::npos) << page.substr(0, 2000);
  const std::string data = Attribute(page, "href", link).substr(std::string("data:application/octet-stream;base64,").size());
  EXPECT_TRUE(Same(original_, Decode(data, "large.out")));
  Check(page, "URI to a file");
}

TEST_F(AttachmentTest, HostileNamesInjectNothing) {
  const std::string hostile = "x\"><script>alert(1)</script><b onclick=\"y.png";
  ASSERT_TRUE(MakeNote({{"a.png", hostile}}));
  for (const char* options : {"", "ImageAttachmentsAtBottom=Yes", "AttachmentHandling=NAME AttachmentTextInLink=Yes",
                              "AttachmentHandling=REF", "AttachmentHandling=URI", "UseAttachCaption=Fig"}) {
    const std::string page = Render("XHTML 1.0", options);
    std::string elements;
    ReadBack(page, &elements);
    EXPECT_EQ(elements.find("script"), std::string::npos) << options << "\n" << elements;
    EXPECT_EQ(elements.find("b("), std::string::npos) << options << "\n" << elements;
    EXPECT_EQ(elements.find("onclick"), std::string::npos) << options << "\n" << elements;
    Check(page, options);
  }
}

TEST_F(AttachmentTest, TrailerKeepsWholeEntriesWithinItsSize) {
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "image-number-" + std::to_string(i) + std::string(60, 'n') + ".png";
    many.push_back({name, name});
  }
  ASSERT_TRUE(MakeNote(many));
  const std::string page = Render("XHTML 1.0", "ImageAttachmentsAtBottom=Yes");
  const std::size_t start = page.find("<h2>Attached images</h2>");
  ASSERT_NE(start, std::string::npos) << page;
  const std::size_t end = page.find("</body>", start);
  EXPECT_LT(end - start, 2136u);
  // Every entry is whole: as many entry anchors as image links back.
  std::size_t anchors = 0, links = 0;
  for (std::size_t at = start; (at = page.find("<i>Click on attached image", at)) < end; ++at) ++anchors;
  for (std::size_t at = start; (at = page.find("<a href=\"#image-number-", at)) < end; ++at) ++links;
  EXPECT_GT(anchors, 0u);
  EXPECT_LT(anchors, 12u);
  EXPECT_EQ(anchors, links);
  Check(page, "trailer");
}

}  // namespace
