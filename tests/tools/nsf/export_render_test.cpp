// nsf export's rendering formats (html, xhtml, mht, eml), run as a program over a database on disk and
// checked from outside: every local href and src of the written pages names a written file (python),
// XHTML passes xmllint against its DTD, and web and mail archives parse with python's email module
// with every "cid:" matched by a part.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

using Result = qvtest::ToolResult;
namespace fs = std::filesystem;

class NsfExportRenderTest : public ::testing::Test {
 protected:
  Result Nsf(const std::string& args) { return qvtest::RunNsf(ini_, args); }
  void SetUp() override {
    ASSERT_EQ(qvtest::RunNsf(ini_, "create r.nsf").rc, 0);
    // Rich-text bodies ("hello!") and a plain one, with accents that must reach the page.
    for (const char* note : {R"({"Form":"Memo","Subject":"one \u00e9","Body":{"@cd":"gQKF/w4AAQAACmhlbGxvIQ=="}})",
                             R"({"Form":"Memo","Subject":"two","Body":{"@cd":"gQKF/w4AAQAACmhlbGxvIQ=="}})",
                             R"({"Form":"Memo","Subject":"three","Body":"plain \u00fc"})"}) {
      const Result put = qvtest::RunNsf(ini_, "put r.nsf", note);
      ASSERT_EQ(put.rc, 0) << put.err;
    }
    const Result view = qvtest::RunNsf(
        ini_, "view create r.nsf",
        R"({"name":"All","selection":"SELECT Form = \"Memo\"","columns":[{"item":"Subject","sort":"ascending"}]})");
    ASSERT_EQ(view.rc, 0) << view.err;
  }
  static int Check(const std::string& script, const std::string& args) {
    return std::system(("python3 " QUORVEL_SOURCE_DIR "/tests/collection/" + script + " " + args).c_str());
  }
  qvtest::TempNotesIni ini_;
};

TEST_F(NsfExportRenderTest, HtmlPagesLinkToFilesThatExist) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const struct {
    const char* dir;
    const char* options;
  } cases[] = {{"no", "Capsule='No'"},
               {"yes", "Capsule='Yes'"},
               {"absent", "IncludeTOC='Yes'"},
               {"sub", "IncludeTOC='Yes' UseSubdirectory='Yes'"},
               {"prefix", "Capsule='No' CollectionPrefix='doc'"}};
  for (const auto& k : cases) {
    const std::string dir = ini_.File(k.dir);
    fs::create_directories(dir);
    const Result r = Nsf("export r.nsf All --format html --options \"" + std::string(k.options) + "\" --out '" + dir +
                         "/report.html'");
    ASSERT_EQ(r.rc, 0) << k.dir << ": " << r.err;
    int pages = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) pages += entry.path().extension() == ".html";
    EXPECT_GE(pages, 1) << k.dir;
    EXPECT_EQ(Check("check_links.py", dir), 0) << k.dir;
  }
  // One file per document, and the contents beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(ini_.File("no")), fs::directory_iterator()), 3);
  EXPECT_TRUE(fs::is_directory(ini_.File("sub/report")));
  EXPECT_NE(qvtest::Slurp(ini_.File("yes/report.html")).find("hello!"), std::string::npos);
}

// Pages that cannot be written (their folder does not exist) are not a success: each is named on
// standard error, and the export ends with an error line and exit 1.
TEST_F(NsfExportRenderTest, PagesNotWrittenFailTheExport) {
  for (const char* format : {"html", "mht", "eml"}) {
    SCOPED_TRACE(format);
    const Result r = Nsf(std::string("export r.nsf All --format ") + format + " --options \"Capsule='No'\" --out '" +
                         ini_.File("missing/report.") + format + "'");
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_NE(r.err.find("nsf export: r.nsf: All: some documents were not written"), std::string::npos) << r.err;
    // The lines that the error line points to: one for each of the three pages.
    std::size_t named = 0;
    for (std::size_t at = r.err.find(ini_.File("missing/report_")); at != std::string::npos;
         at = r.err.find(ini_.File("missing/report_"), at + 1))
      ++named;
    EXPECT_EQ(named, 3u) << r.err;
  }
}

// A file name from a formula keeps its characters beyond ASCII, in UTF-8 as file names hold them.
TEST_F(NsfExportRenderTest, FileNamesFromFormulasAreUtf8) {
  const std::string dir = ini_.File("named");
  fs::create_directories(dir);
  const Result r = Nsf("export r.nsf All --format html --options \"Capsule='No' UniqueIDFormula='Subject'\" --out '" +
                       dir + "/report.html'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir + "/report_one \xC3\xA9.html")) << r.err;
}

TEST_F(NsfExportRenderTest, XhtmlIsValidAndStandardOutputCarriesThePage) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  const std::string file = ini_.File("all.xhtml");
  const Result r = Nsf("export r.nsf All --format xhtml --options \"Capsule='Yes'\" --out '" + file + "'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + file + "'").c_str()),
            0)
      << qvtest::Slurp(file);
  const Result out = Nsf("export r.nsf All --format html --options \"Capsule='Yes'\"");
  ASSERT_EQ(out.rc, 0) << out.err;
  EXPECT_NE(out.out.find("hello!"), std::string::npos) << out.out;
  EXPECT_TRUE(out.out.find("plain \xC3\xBC") != std::string::npos || out.out.find("plain &uuml;") != std::string::npos)
      << out.out;
  EXPECT_NE(out.out.find("3 / 3"), std::string::npos);
}

TEST_F(NsfExportRenderTest, ArchivesParseAsRelatedMessages) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  for (const char* format : {"mht", "eml"}) {
    const std::string file = ini_.File(std::string("all.") + format);
    const Result r = Nsf(std::string("export r.nsf All --format ") + format + " --options \"Capsule='Yes'\" --out '" +
                         file + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(Check("check_mime.py", "'" + file + "'"), 0) << format;
    const Result out = Nsf(std::string("export r.nsf All --format ") + format + " --options \"Capsule='Yes'\"");
    ASSERT_EQ(out.rc, 0) << out.err;
    std::ofstream(ini_.File("stream.msg"), std::ios::binary) << out.out;
    EXPECT_EQ(Check("check_mime.py", "'" + ini_.File("stream.msg") + "'"), 0) << format << " to standard output";
  }
  // One document a message: standard output carries the messages one after the other, each whole.
  const Result each = Nsf("export r.nsf All --format eml");
  ASSERT_EQ(each.rc, 0) << each.err;
  std::vector<std::string> messages;
  for (std::size_t at = 0; at < each.out.size();) {
    std::size_t next = each.out.find("\nFrom: \"Generated", at + 1);
    next = next == std::string::npos ? each.out.size() : next + 1;
    messages.push_back(each.out.substr(at, next - at));
    at = next;
  }
  ASSERT_EQ(messages.size(), 3u) << each.out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string file = ini_.File("doc" + std::to_string(i) + ".eml");
    std::ofstream(file, std::ios::binary) << messages[i];
    EXPECT_EQ(Check("check_mime.py", "'" + file + "'"), 0) << messages[i];
  }
  // A refused extension is one error line and exit 1.
  const Result bad = Nsf("export r.nsf All --format eml --out '" + ini_.File("x.html") + "'");
  EXPECT_EQ(bad.rc, 1);
  EXPECT_NE(bad.err.find("nsf export"), std::string::npos) << bad.err;
}

}  // namespace
