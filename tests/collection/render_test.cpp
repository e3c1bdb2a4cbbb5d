// The collection's HTML, web archive and mail archive exports: extension checks, output names, the
// capsule layouts with their markers, the tables of contents, the log and the catch-all, the attach
// variants, and the rendering census. Written pages are checked by python (links resolve, MIME parses)
// and xmllint (XHTML against its DTD).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <regex>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/item/rtitem.h"
#include "support/file_text.h"
#include "support/form_design.h"

namespace colltest {
namespace {

namespace fs = std::filesystem;
using enginetest::Bytes;

std::string g_text;
std::uint16_t Collect(NuvexCollection*, const char* text, std::uint16_t length) {
  g_text.append(text, length);
  return 0;
}

constexpr char kUtf8Html[] = "Content-type: text/html; charset=\"UTF-8\"";

bool g_throw = false;
int g_results = 0;
void ThrowOnSecond(NuvexCollection*, NuvexRTItem*) {
  if (g_throw && ++g_results == 2) throw std::runtime_error("render failure");
}

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Runs a python check script of this folder; the test is skipped when python3 is not there.
int RunCheck(const std::string& script, const std::string& args) {
  const std::string command = "python3 " + std::string(QUORVEL_SOURCE_DIR) + "/tests/collection/" + script + " " + args;
  return std::system(command.c_str());
}

class RenderTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    out_ = ini_.File("out");
    fs::create_directories(out_);
    plat::SetLogCapture([this](std::string_view line) { log_.emplace_back(line); });
    g_text.clear();
    g_throw = false;
    g_results = 0;
  }
  void TearDown() override {
    plat::ClearLogCapture();
    CollectionTest::TearDown();
  }
  // A document with a "Body" of one paragraph of text.
  Doc SaveBody(int db, const std::string& subject, const std::string& text, const char* form = "Memo") {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(db_[db], &note), plat::NOERROR);
    nsf::ItemSetText(note, "Form", form);
    nsf::ItemSetText(note, "Subject", plat::charset::Utf8ToLmbcs(subject));
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE,
                    rtfix::Records({enginetest::PabDef(1), enginetest::PabRef(1),
                                    enginetest::Text(plat::charset::Utf8ToLmbcs(text)), enginetest::Paragraph()}));
    return Saved(note);
  }
  std::vector<Doc> Three(NuvexCollection& c) {
    std::vector<Doc> docs = {SaveBody(0, "One", "first body & more"), SaveBody(0, "Two", "second body"),
                             SaveBody(0, "Three", "third body")};
    for (const Doc& d : docs) EXPECT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
    return docs;
  }
  bool Logged(const std::string& needle) const {
    for (const auto& line : log_)
      if (line.find(needle) != std::string::npos) return true;
    return false;
  }
  std::string out_;
  std::vector<std::string> log_;
};

TEST_F(RenderTest, RefusedExtensionsNameTheTextFromTheLastDot) {
  NuvexCollection c(session_.get());
  struct Case {
    const char* name;
    int member;  // 0 HTML, 1 mail archive, 2 web archive
    bool refused;
    const char* message;
  };
  const Case cases[] = {
      {"report.MHT", 0, true, "ZALTO: Invalid extension '.MHT' for HTML file."},
      {"report.html.bak", 0, false, nullptr},
      {"report", 0, false, nullptr},
      {"a.html", 1, true, "ZALTO: Invalid extension '.html' for Mail Archive file. Should be '.eml'"},
      {"a.mht", 1, true, "ZALTO: Invalid extension '.mht' for Mail Archive file. Should be '.eml'"},
      {"a.txt", 1, false, nullptr},
      {"a.eml", 2, true, "ZALTO: Invalid extension '.eml' for Web Archive file. Should be '.mht'"},
      {"a.mht", 2, false, nullptr},
  };
  for (const Case& k : cases) {
    messages_.clear();
    c.last_error = c.extended_error = 0;
    const std::string name = "c:\\out\\" + std::string(k.name);
    const int r = k.member == 0 ? c.ExportToHTML(name.c_str(), "HTML", "", 0)
                  : k.member == 1
                      ? c.ExportToMailArchive(name.c_str(), nullptr, "HTML", nullptr, 0, "", 0, nullptr, nullptr, nullptr)
                      : c.ExportToWebArchive(name.c_str(), nullptr, "HTML", nullptr, 0, "", 0, nullptr, nullptr, nullptr);
    if (k.refused) {
      EXPECT_EQ(r, 0) << k.name;
      EXPECT_EQ(c.last_error, 1028) << k.name;
      EXPECT_EQ(c.extended_error, 20017) << k.name;
      ASSERT_FALSE(messages_.empty()) << k.name;
      EXPECT_EQ(messages_.back(), k.message);
    } else {
      // An empty collection: nothing written, status pair as it was (cleared), so 1.
      EXPECT_EQ(r, 1) << k.name;
    }
  }
}

TEST_F(RenderTest, NoCapsuleWritesOneFilePerDocumentWhoseLinksResolve) {
  NuvexCollection c(session_.get());
  const auto docs = Three(c);
  c.last_error = 999;  // an earlier failure does not make this export fail
  const char options[] = "Capsule='No' Logging='All'";
  ASSERT_EQ(c.ExportToHTML("c:\\out\\report.html", "HTML", options, 0), 1);
  EXPECT_STREQ(options, "Capsule='No' Logging='All'");
  for (const Doc& d : docs) {
    const std::string page = qvtest::Slurp(out_ + "/report_" + d.Text() + ".html");
    EXPECT_NE(page.find("body"), std::string::npos) << d.Text();
  }
  EXPECT_NE(qvtest::Slurp(out_ + "/report_" + docs[0].Text() + ".html").find("first body &amp; more"),
            std::string::npos);
  const std::string log = qvtest::Slurp(out_ + "/report.log");
  EXPECT_NE(log.find("Opened log file '"), std::string::npos) << log;
  EXPECT_EQ(Count(log, ": processed"), 3) << log;
  EXPECT_NE(log.find("Completed processing"), std::string::npos) << log;
  EXPECT_EQ(c.entries_processed, 3u);
  EXPECT_EQ(RunCheck("check_links.py", out_), 0);
}


TEST_F(RenderTest, SubdirectoryAndCollectionPrefixPlaceTheDocumentsAndTheirLinks) {
  NuvexCollection c(session_.get());
  const auto docs = Three(c);
  // Without Capsule= the documents are written one by one after the contents, whose links reach them.
  ASSERT_EQ(c.ExportToHTML("c:\\out\\report.html", "HTML", "UseSubdirectory='Yes' IncludeTOC='Yes'", 0), 1);
  for (const Doc& d : docs) EXPECT_TRUE(fs::exists(out_ + "/report/" + d.Text() + ".html")) << d.Text();
  const std::string contents = qvtest::Slurp(out_ + "/report.html");
  EXPECT_NE(contents.find("Table of Contents"), std::string::npos) << contents;
  EXPECT_NE(contents.find("report/" + docs[1].Text() + ".html"), std::string::npos) << contents;
  EXPECT_EQ(RunCheck("check_links.py", out_ + " " + out_ + "/report.html"), 0);

  fs::remove_all(out_);
  fs::create_directories(out_);
  ASSERT_EQ(c.ExportToHTML("c:\\out\\report.html", "HTML", "CollectionPrefix='doc' IncludeTOC='Yes'", 0), 1);
  for (const Doc& d : docs) EXPECT_TRUE(fs::exists(out_ + "/doc_" + d.Text() + ".html")) << d.Text();
  EXPECT_NE(qvtest::Slurp(out_ + "/report.html").find("doc_" + docs[2].Text() + ".html"), std::string::npos);
  EXPECT_EQ(RunCheck("check_links.py", out_), 0);

  // A prefix that tries to leave the directory names a file beside the output.
  fs::remove_all(out_);
  fs::create_directories(out_);
  ASSERT_EQ(c.ExportToHTML("c:\\out\\report.html", "HTML", "Capsule='No' CollectionPrefix='..\\..\\evil'", 0), 1);
  for (const Doc& d : docs) EXPECT_TRUE(fs::exists(out_ + "/evil_" + d.Text() + ".html")) << d.Text();

  // A bare file name lies in the current folder: the prefix names the documents there as beside a
  // named folder, and no folder is made of the output's name.
  const struct {
    const char* options;
    std::string first;  // the first document's file, below the output folder
  } bare[] = {
      {"Capsule='No' CollectionPrefix='doc'", "doc_" + docs[0].Text() + ".html"},
      {"Capsule='No' CollectionPrefix=''", docs[0].Text() + ".html"},
      {"Capsule='No' CollectionPrefix='doc' UseSubdirectory='Yes'", "doc/" + docs[0].Text() + ".html"},
  };
  const fs::path was = fs::current_path();
  for (const auto& k : bare) {
    fs::remove_all(out_);
    fs::create_directories(out_);
    fs::current_path(out_);
    const int done = c.ExportToHTML("report.html", "HTML", k.options, 0);
    fs::current_path(was);
    ASSERT_EQ(done, 1) << k.options;
    EXPECT_TRUE(fs::exists(out_ + "/" + k.first)) << k.options;
    EXPECT_FALSE(fs::exists(out_ + "/report.html_" + docs[0].Text() + ".html")) << k.options;
    EXPECT_FALSE(fs::is_directory(out_ + "/report.html")) << k.options;
  }
}

// A document link from one exported document to another names the file the export wrote for it, in
// every layout that writes one file per document.
TEST_F(RenderTest, LinksBetweenExportedDocumentsReachTheirFiles) {
  NuvexCollection c(session_.get());
  const Doc target = SaveBody(0, "Target", "the linked body");
  // The linking document: a paragraph with a stored document link (replica, view UNID, note UNID, then
  // comment, server and anchor texts) to the target.
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  nsf::ItemSetText(note, "Form", "Memo");
  Bytes link = rtfix::WordRecord(0xFF92, 4 + 40 + 3, 0);
  std::memcpy(link.data() + 4 + 24, &target.unid, sizeof target.unid);
  nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE,
                  rtfix::Records({enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("see "), link,
                                  enginetest::Paragraph()}));
  ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
  Doc source;
  nsf::NoteUnidGet(note, &source.unid);
  nsf::NoteClose(note);
  ASSERT_TRUE(c.AddDoc("", kNames[0], target.Text().c_str()));
  ASSERT_TRUE(c.AddDoc("", kNames[0], source.Text().c_str()));
  const struct {
    const char* options;
    std::string source_page;  // below the output directory
    std::string href;         // the link to the target, as the source page writes it
  } cases[] = {
      {"Capsule='No'", "report_" + source.Text() + ".html", "report_" + target.Text() + ".html"},
      {"", "report_" + source.Text() + ".html", "report_" + target.Text() + ".html"},
      {"Capsule='No' CollectionPrefix='doc'", "doc_" + source.Text() + ".html", "doc_" + target.Text() + ".html"},
      {"Capsule='No' UseSubdirectory='Yes'", "report/" + source.Text() + ".html", target.Text() + ".html"},
      // One page holds every document: the link jumps to the target's place in it.
      {"Capsule='Yes'", "report.html", "#capsuleDoc1"},
  };
  for (const auto& k : cases) {
    fs::remove_all(out_);
    fs::create_directories(out_);
    ASSERT_EQ(c.ExportToHTML("c:\\out\\report.html", "HTML", k.options, 0), 1) << k.options;
    const std::string page = qvtest::Slurp(out_ + "/" + k.source_page);
    EXPECT_NE(page.find("href=\"" + k.href + "\" style=\"text-decoration:none;\""), std::string::npos)
        << k.options << "\n" << page;
    EXPECT_EQ(RunCheck("check_links.py", out_), 0) << k.options << "\n" << page;
  }
}

// Documents go into the export as their forms show them; one whose form is not in the database shows its
// stored body. The combined output starts with the header and ends with the footer.
TEST_F(RenderTest, DocumentsAreRenderedThroughTheirFormsBetweenHeaderAndFooter) {
  ASSERT_NE(qvtest::SaveForm(db_[0], "Memo", {qvtest::FormFieldSpec("Subject")}), 0u);
  NuvexCollection c(session_.get());
  const auto docs = Three(c);
  const Doc formless = SaveBody(0, "Four", "fourth body", "NoSuchForm");
  ASSERT_TRUE(c.AddDoc("", kNames[0], formless.Text().c_str()));
  const Doc header_doc = SaveBody(0, "H", "the header text"), footer_doc = SaveBody(0, "F", "the footer text");
  nsf::NOTEHANDLE header_note = 0, footer_note = 0;
  ASSERT_EQ(nsf::NoteOpen(db_[0], header_doc.id, 0, &header_note), plat::NOERROR);
  ASSERT_EQ(nsf::NoteOpen(db_[0], footer_doc.id, 0, &footer_note), plat::NOERROR);
  {
    NuvexRTItem header(session_.get()), footer(session_.get());
    ASSERT_EQ(header.ConnectBackend(header_note, "Body", 0), plat::NOERROR);
    ASSERT_EQ(footer.ConnectBackend(footer_note, "Body", 0), plat::NOERROR);
    c.GenerateHTML("HTML", "Capsule='Yes'", 0, nullptr, nullptr, nullptr, Collect, &header, &footer);
    EXPECT_EQ(c.last_error, 0);
    const std::string& page = g_text;
    const std::size_t head = page.find("the header text"), one = page.find(">One<"),
                      four = page.find("fourth body"), foot = page.find("the footer text");
    ASSERT_NE(one, std::string::npos) << page;
    EXPECT_NE(page.find(">Subject: <"), std::string::npos);
    EXPECT_NE(page.find(">Three<"), std::string::npos);
    EXPECT_EQ(page.find("first body"), std::string::npos);  // the form has no field for the body
    ASSERT_NE(head, std::string::npos);
    ASSERT_NE(four, std::string::npos);
    ASSERT_NE(foot, std::string::npos);
    EXPECT_LT(head, one);
    EXPECT_LT(four, foot);
  }
  nsf::NoteClose(header_note);
  nsf::NoteClose(footer_note);
  ASSERT_EQ(c.ExportToHTML("c:\\out\\report.html", "HTML", "Capsule='No'", 0), 1);
  EXPECT_NE(qvtest::Slurp(out_ + "/report_" + docs[1].Text() + ".html").find(">Two<"), std::string::npos);
  EXPECT_NE(qvtest::Slurp(out_ + "/report_" + formless.Text() + ".html").find("fourth body"), std::string::npos);
}

TEST_F(RenderTest, CapsuleOneComposesEveryDocumentWithItsNavigationBar) {
  NuvexCollection c(session_.get());
  const auto docs = Three(c);
  c.GenerateHTML("XHTML", "Capsule='Yes'", 0, nullptr, nullptr, nullptr, Collect, nullptr, nullptr);
  EXPECT_EQ(c.last_error, 0);
  const std::string& page = g_text;
  for (const char* body : {"first body &amp; more", "second body", "third body"})
    EXPECT_NE(page.find(body), std::string::npos) << body << "\n" << page;
  EXPECT_EQ(Count(page, "<hr width='100%' />"), 2) << page;
  EXPECT_NE(page.find("2 / 3"), std::string::npos);
  EXPECT_NE(page.find("<a name='capsuleDoc3'></a>"), std::string::npos);
  // The second document's previous and next areas; the first's previous and the last's next.
  EXPECT_NE(page.find("alt=\"#1\" href=\"#capsuleDoc1\" />"), std::string::npos);
  EXPECT_NE(page.find("alt=\"#3\" href=\"#capsuleDoc3\" />"), std::string::npos);
  EXPECT_NE(page.find("src=\"capsulenavbar.jpg\""), std::string::npos);
  EXPECT_EQ(page.find("data:image/jpeg"), std::string::npos);
  EXPECT_NE(page.find("<!--capsuleDoc3-->"), std::string::npos);

  g_text.clear();
  c.GenerateHTML("HTML", "Capsule='Yes' DataImages='Yes'", 0, nullptr, nullptr, nullptr, Collect, nullptr, nullptr);
  EXPECT_NE(g_text.find("src=\"data:image/jpeg;base64,"), std::string::npos);
  EXPECT_EQ(Count(g_text, "<hr width='100%'>"), 2);
  g_text.clear();
  c.GenerateHTML("HTML", "Capsule='Yes' DataImages='1000'", 0, nullptr, nullptr, nullptr, Collect, nullptr, nullptr);
  EXPECT_EQ(g_text.find("data:image/jpeg"), std::string::npos);
}

// A combined page far longer than the export's buffer reaches the callback whole; the same page into a
// caller's buffer of that size, with no callback to hand it to, is the export's failure.
TEST_F(RenderTest, ACapsuleLongerThanTheBufferReachesTheCallbackWhole) {
  NuvexCollection c(session_.get()), without_callback(session_.get());
  constexpr int kDocs = 150;
  const std::string filler(400, 'w');
  for (int i = 0; i < kDocs; ++i) {
    const Doc d = SaveBody(0, "S" + std::to_string(i), "body" + std::to_string(i) + "-end " + filler);
    ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
    ASSERT_TRUE(without_callback.AddDoc("", kNames[0], d.Text().c_str()));
  }
  c.GenerateHTML("HTML", "Capsule='Yes'", 0, nullptr, nullptr, nullptr, Collect, nullptr, nullptr);
  EXPECT_EQ(c.last_error, 0);
  ASSERT_GT(g_text.size(), 65536u);
  for (int i = 0; i < kDocs; ++i)
    EXPECT_EQ(Count(g_text, "body" + std::to_string(i) + "-end "), 1) << i;
  EXPECT_NE(g_text.find(std::to_string(kDocs) + " / " + std::to_string(kDocs)), std::string::npos);
  EXPECT_NE(g_text.find("<!--capsuleDoc" + std::to_string(kDocs) + "-->"), std::string::npos);

  std::vector<char> buffer(65536, '\0');
  std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
  without_callback.GenerateHTML("HTML", "Capsule='Yes'", 0, buffer.data(), &length, nullptr, nullptr, nullptr);
  EXPECT_NE(without_callback.last_error, 0);
}

TEST_F(RenderTest, CapsuleOneFileIsValidXhtml) {
  NuvexCollection c(session_.get());
  Three(c);
  ASSERT_EQ(c.ExportToHTML("c:\\out\\all.xhtml", "XHTML", "Capsule='Yes'", 0), 1);
  const std::string file = out_ + "/all.xhtml";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(qvtest::Slurp(file).find("third body"), std::string::npos);
  const std::string command =
      "XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + file + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << qvtest::Slurp(file);
}

TEST_F(RenderTest, AFailureWhileOneDocumentIsWrittenMarksItAndTheExportGoesOn) {
  NuvexCollection c(session_.get());
  const auto docs = Three(c);
  c.act_on_result = ThrowOnSecond;
  g_throw = true;
  ASSERT_EQ(c.ExportToHTML("c:\\out\\r.html", "HTML", "Capsule='No' Logging='Yes'", 0), 1);
  EXPECT_TRUE(Logged("Catastrophic error while generating HTML for rendered document. Operation aborted."));
  EXPECT_TRUE(Logged("[INF]UNID: " + docs[1].Text()));
  EXPECT_EQ(c.export_state, 42u);
  EXPECT_TRUE(fs::exists(out_ + "/r_" + docs[0].Text() + ".html"));
  EXPECT_FALSE(fs::exists(out_ + "/r_" + docs[1].Text() + ".html"));
  EXPECT_TRUE(fs::exists(out_ + "/r_" + docs[2].Text() + ".html"));
  const std::string log = qvtest::Slurp(out_ + "/r.log");
  EXPECT_NE(log.find(docs[1].Text() + ": Catastrophic error while rendering HTML."), std::string::npos) << log;
  EXPECT_NE(log.find(docs[2].Text() + " ("), std::string::npos) << log;
  EXPECT_NE(log.find("processed with errors"), std::string::npos) << log;
  // The temporary note was never saved: the database holds the three documents only.
  std::vector<nsf::NOTEID> ids;
  nsf::NoteIdsGet(db_[0], nsf::NOTE_CLASS_DOCUMENT, &ids);
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(session_->quiet_lookup, 0);
}

// A document whose file cannot be written (a directory stands at its name) is marked in the log and
// the export goes on with the others.
TEST_F(RenderTest, ADocumentThatCannotBeWrittenIsMarkedAndTheExportGoesOn) {
  NuvexCollection c(session_.get());
  const auto docs = Three(c);
  fs::create_directories(out_ + "/r_" + docs[1].Text() + ".html");
  ASSERT_EQ(c.ExportToHTML("c:\\out\\r.html", "HTML", "Capsule='No' Logging='Yes'", 0), 1);
  EXPECT_EQ(c.export_state, 42u);
  EXPECT_TRUE(Logged("rendering '"));
  EXPECT_TRUE(fs::is_directory(out_ + "/r_" + docs[1].Text() + ".html"));
  for (const Doc& d : {docs[0], docs[2]}) EXPECT_TRUE(fs::is_regular_file(out_ + "/r_" + d.Text() + ".html"));
  const std::string log = qvtest::Slurp(out_ + "/r.log");
  EXPECT_NE(log.find(docs[1].Text() + " ("), std::string::npos) << log;
  EXPECT_NE(log.find("processed with errors"), std::string::npos) << log;
}

TEST_F(RenderTest, CategoryPagesAndMasterContents) {
  const Doc a = SaveBody(0, "Apple", "about apples");
  const Doc x = SaveBody(0, "Xeno", "about x");
  const Doc y = SaveBody(0, "Yak", "about y");
  for (auto [d, c1, c2] : {std::tuple{a, "A", ""}, std::tuple{x, "B", "x"}, std::tuple{y, "B", "y"}}) {
    nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(nsf::NoteOpen(db_[0], d.id, 0, &note), plat::NOERROR);
    nsf::ItemSetText(note, "C1", c1);
    nsf::ItemSetText(note, "C2", c2);
    nsf::NoteUpdate(note, 0);
    nsf::NoteClose(note);
  }
  NuvexCollection c(session_.get());
  for (const Doc& d : {a, x, y}) ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  c.SetTitleAndCats("Subject", "C1", "C2", "");
  ASSERT_NE(c.first_category, nullptr);
  ASSERT_EQ(c.ExportToHTML("c:\\out\\report.html", "HTML", "Capsule='2' IncludeTOC='Yes'", 0), 1);
  const std::string master = qvtest::Slurp(out_ + "/report.html");
  EXPECT_NE(master.find("Table of Contents"), std::string::npos) << master;
  // Each category links its page; the link's text may sit in the run's own span.
  EXPECT_TRUE(std::regex_search(master, std::regex("href=\"report_toc1\\.html\">(<span[^>]*>)?A<"))) << master;
  EXPECT_TRUE(std::regex_search(master, std::regex("href=\"report_toc3\\.html\">(<span[^>]*>)?y<"))) << master;
  EXPECT_EQ(master.find(">B</a>"), std::string::npos) << master;
  const std::string page3 = qvtest::Slurp(out_ + "/report_toc3.html");
  EXPECT_NE(page3.find("Contents - B / y"), std::string::npos) << page3;
  EXPECT_NE(page3.find("report_" + y.Text() + ".html"), std::string::npos) << page3;
  EXPECT_EQ(RunCheck("check_links.py", out_), 0);
}

TEST_F(RenderTest, MailAndWebArchivesParseAsRelatedMessages) {
  NuvexCollection c(session_.get());
  Three(c);
  ASSERT_EQ(c.ExportToMailArchive("c:\\out\\all.eml", kUtf8Html, "HTML", nullptr, 0, "Capsule='Yes'", 0, nullptr,
                                  nullptr, nullptr),
            1);
  ASSERT_EQ(c.ExportToWebArchive("c:\\out\\all.mht", kUtf8Html, "HTML", nullptr, 0, "Capsule='Yes'", 0, nullptr,
                                 nullptr, nullptr),
            1);
  EXPECT_EQ(RunCheck("check_mime.py", out_ + "/all.eml " + out_ + "/all.mht"), 0);
}

// The output of a check script run through the shell, and its exit status.
int CheckOutput(const std::string& script, const std::string& args, std::string* out) {
  const std::string command =
      "python3 " + std::string(QUORVEL_SOURCE_DIR) + "/tests/collection/" + script + " " + args + " 2>&1";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out->append(buffer, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : bytes) out += {kDigits[ch >> 4], kDigits[ch & 15]};
  return out;
}

// Table cells with background pictures in documents of two databases: every "cid:" of the archive's
// HTML has its part, each picture read from a database of the collection, the document's own first.
TEST_F(RenderTest, CellBackgroundsOfTwoDatabasesAreArchiveParts) {
  SaveResource(0, "a.gif", Gif('\x51'));
  SaveResource(1, "b.gif", Gif('\x52'));
  SaveResource(0, "both.gif", Gif('\x53'));
  SaveResource(1, "both.gif", Gif('\x54'));
  auto body = [](const char* cell, const char* other) {
    std::vector<rtfix::Bytes> records = {enginetest::Text("before the table"), enginetest::Paragraph()};
    for (rtfix::Bytes& r : CellWithBackground(cell, "in a cell")) records.push_back(r);
    for (rtfix::Bytes& r : CellWithBackground(other, "in another")) records.push_back(r);
    return records;
  };
  const Doc first = SaveRecords(0, "First", body("a.gif", "b.gif"));
  const Doc second = SaveRecords(1, "Second", body("both.gif", "a.gif"));
  struct Case {
    const char* file;
    const char* options;
    std::string written;  // the file the export writes, below the output directory
    std::vector<std::pair<int, Doc>> documents;
    std::vector<std::string> parts;  // "name hex" of the pictures the archive must carry
  } cases[] = {
      {"all.eml", "Capsule='Yes'", "all.eml", {{0, first}, {1, second}},
       {"a.gif " + Hex(Gif('\x51')), "b.gif " + Hex(Gif('\x52'))}},
      {"all.mht", "Capsule='Yes'", "all.mht", {{0, first}, {1, second}},
       {"a.gif " + Hex(Gif('\x51')), "b.gif " + Hex(Gif('\x52'))}},
      // Each document in a file of its own: the second's holds its own database's "both.gif" and the
      // other database's "a.gif".
      {"second.eml", "Capsule='No'", "second_" + second.Text() + ".eml", {{0, first}, {1, second}},
       {"both.gif " + Hex(Gif('\x54')), "a.gif " + Hex(Gif('\x51'))}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    NuvexCollection c(session_.get());
    for (const auto& [db, d] : k.documents) ASSERT_TRUE(c.AddDoc("", kNames[db], d.Text().c_str()));
    const std::string path = std::string("c:\\out\\") + k.file;
    const bool web = std::string(k.file).ends_with(".mht");
    const int r = web ? c.ExportToWebArchive(path.c_str(), kUtf8Html, "HTML", nullptr, 0, k.options, 0, nullptr,
                                             nullptr, nullptr)
                      : c.ExportToMailArchive(path.c_str(), kUtf8Html, "HTML", nullptr, 0, k.options, 0, nullptr,
                                              nullptr, nullptr);
    ASSERT_EQ(r, 1) << c.last_error;
    std::string out;
    EXPECT_EQ(CheckOutput("check_mime.py", "--show " + out_ + "/" + k.written, &out), 0) << out;
    for (const std::string& part : k.parts)
      EXPECT_NE(out.find("PART " + part + "\n"), std::string::npos) << part << "\n" << out;
  }
}

TEST_F(RenderTest, AttachVariantsNeedOpenHandlesOfOneDatabase) {
  NuvexCollection c(session_.get());
  Three(c);
  // No handle options: exported into the buffer, "failed to attach", 0.
  EXPECT_EQ(c.ExportToHTMLAttachment("page.html", "HTML", "Capsule='No'", 0, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(Logged("failed to attach file 'page.html'"));
  nsf::NOTEHANDLE target = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[1], &target), plat::NOERROR);
  // A note handle that is not open (a stale one) is refused.
  const std::string stale = "Capsule='No' AttachDBHandle='" + std::to_string(db_[1]) + "' AttachNoteHandle='999999'";
  EXPECT_EQ(c.ExportToHTMLAttachment("page.html", "HTML", stale.c_str(), 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(c.last_error, 1028);
  // A note of another database than the one named is refused too.
  const std::string other = "Capsule='No' AttachDBHandle='" + std::to_string(db_[0]) + "' AttachNoteHandle='" +
                            std::to_string(target) + "'";
  EXPECT_EQ(c.ExportToHTMLAttachment("page.html", "HTML", other.c_str(), 0, nullptr, nullptr, nullptr), 0);
  const std::string good = "Capsule='No' AttachDBHandle='" + std::to_string(db_[1]) + "' AttachNoteHandle='" +
                           std::to_string(target) + "'";
  log_.clear();
  EXPECT_EQ(c.ExportToHTMLAttachment("page.html", "HTML", good.c_str(), 0, nullptr, nullptr, nullptr), 1);
  EXPECT_TRUE(Logged("attached file 'page.html' with length"));
  EXPECT_TRUE(nsf::ItemIsPresent(target, "$FILE"));
  nsf::NoteClose(target);
}

TEST_F(RenderTest, CensusCountsOncePerDocumentOrEveryOccurrence) {
  // Two 0xFFC9 records (position 3) in each of two documents, and a "$Body" item (position 4) in one.
  const Bytes census = {0xC9, 0xFF, 0x06, 0x00, 0, 0};
  std::vector<Doc> docs;
  for (int i = 0; i < 3; ++i) {
    nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
    std::vector<Bytes> records = {enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("t")};
    if (i < 2) records.insert(records.end(), {census, census});
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, rtfix::Records(records));
    if (i == 0) nsf::ItemSetText(note, "$Body", "x");
    nsf::NoteUpdate(note, 0);
    Doc d;
    nsf::NoteUnidGet(note, &d.unid);
    nsf::NoteClose(note);
    docs.push_back(d);
  }
  NuvexCollection c(session_.get());
  for (const Doc& d : docs) ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  std::uint32_t counters[25] = {};
  std::uint32_t with = 0, examined = 0;
  EXPECT_EQ(c.RenderingImproved(std::string(25, 'Y').c_str(), counters, 1, &with, &examined), 1);
  EXPECT_EQ(counters[3], 2u);
  EXPECT_EQ(counters[4], 1u);
  EXPECT_EQ(with, 2u);
  EXPECT_EQ(examined, 3u);
  std::uint32_t every[25] = {};
  c.RenderingImproved(std::string(25, 'Y').c_str(), every, 0, nullptr, nullptr);
  EXPECT_EQ(every[3], 4u);
  // The short member: Filter= switches positions off (five N: 0 to 4); the counters add up.
  std::uint32_t p[25] = {};
  auto run = [&](const char* options) {
    return c.RenderingImproved(options, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8], &p[9], &p[10],
                               &p[11], &p[12], &p[13], &p[14], &p[15], &p[16], &p[17], &p[18], &p[19], &p[20],
                               &p[21], &p[22], &p[23], &p[24]);
  };
  EXPECT_EQ(run(""), 2u);
  EXPECT_EQ(run(""), 2u);
  EXPECT_EQ(p[3], 4u);
  EXPECT_EQ(run("Filter='NNNNN'"), 0u);
  EXPECT_EQ(p[3], 4u);  // untouched when nothing was found
  EXPECT_EQ(run("Filter='NNNYNYYYYYYYYYYYYYYYYYYYYNNNN'"), 2u);
  EXPECT_EQ(p[3], 6u);
  EXPECT_EQ(p[4], 2u);
}

TEST_F(RenderTest, AForgedCapsuleMarkerInADocumentStaysText) {
  NuvexCollection c(session_.get());
  const Doc secret = SaveBody(1, "Secret", "secret body");
  const std::string forged = "[<!--$hDB=" + std::to_string(db_[1]) + "$unid=" + secret.Text() + "-->]";
  const Doc d = SaveBody(0, "Forger", forged + " visible");
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  c.GenerateHTML("HTML", "Capsule='No'", 0, nullptr, nullptr, nullptr, Collect, nullptr, nullptr);
  EXPECT_NE(g_text.find("visible"), std::string::npos) << g_text;
  EXPECT_EQ(g_text.find("secret body"), std::string::npos) << g_text;
}


TEST_F(RenderTest, ExclusionResumeUniqueNamesAndProgress) {
  NuvexCollection c(session_.get());
  const auto docs = Three(c);
  const Doc odd = SaveBody(0, "a/b\\c", "named by formula");
  ASSERT_TRUE(c.AddDoc("", kNames[0], odd.Text().c_str()));
  const std::string options = "Capsule='No' ReportInterval='2' UniqueIDFormula='Subject' ExcludeUNIDs='" +
                              docs[0].Text() + ",not-a-unid' ResumeAfterUNID='" + docs[1].Text() + "'";
  messages_.clear();
  ASSERT_EQ(c.ExportToHTML("c:\\out\\r.html", "HTML", options.c_str(), 0), 1);
  // The first is excluded, the second is the resume point: the third and the fourth are written, the
  // fourth under the last component of its subject.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(out_)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"r_Three.html", "r_c.html"}));
  EXPECT_EQ(c.entries_processed, 2u);
  // Progress after the second document taken up, and the summary.
  EXPECT_NE(std::find_if(messages_.begin(), messages_.end(),
                         [](const std::string& m) { return m.rfind("2 of 4 documents rendered to HTML after", 0) == 0; }),
            messages_.end());
  EXPECT_NE(std::find(messages_.begin(), messages_.end(), "2 of 4 documents rendered to HTML"), messages_.end());
  EXPECT_EQ(session_->quiet_lookup, 0);
}

TEST_F(RenderTest, AnEmptyCollectionWritesNothingAndKeepsItsStatus) {
  NuvexCollection c(session_.get());
  c.last_error = 0;
  EXPECT_EQ(c.ExportToHTML("c:\\out\\r.html", "HTML", "Capsule='No' Logging='Yes'", 0), 1);
  for (const auto& e : fs::directory_iterator(out_)) EXPECT_EQ(e.path().filename(), "r.log");
  EXPECT_EQ(qvtest::Slurp(out_ + "/r.log").find("Completed processing"), std::string::npos);
}

}  // namespace
}  // namespace colltest
