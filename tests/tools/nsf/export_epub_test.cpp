// nsf export --format epub, run as a program over a database on disk: the book written to a file and to
// standard output is checked from outside (unzip -t, python's zipfile with every reference resolved,
// epubcheck), the database keeps no scratch note, and a refused extension is one error line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/epubcheck.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

using Result = qvtest::ToolResult;

class NsfExportEpubTest : public ::testing::Test {
 protected:
  Result Nsf(const std::string& args) { return qvtest::RunNsf(ini_, args); }
  void SetUp() override {
    ASSERT_EQ(Nsf("create e.nsf").rc, 0);
    for (const char* note :
         {R"({"Form":"Memo","Subject":"one \u00e9","Category":"A","Body":{"@cd":"gQKF/w4AAQAACmhlbGxvIQ=="}})",
          R"({"Form":"Memo","Subject":"two & <more>","Category":"B","Body":{"@cd":"gQKF/w4AAQAACmhlbGxvIQ=="}})",
          R"({"Form":"Memo","Subject":"three","Category":"A","Body":"plain \u00fc"})"}) {
      const Result put = qvtest::RunNsf(ini_, "put e.nsf", note);
      ASSERT_EQ(put.rc, 0) << put.err;
    }
    const Result view = qvtest::RunNsf(
        ini_, "view create e.nsf",
        R"({"name":"All","selection":"SELECT Form = \"Memo\"","columns":[{"item":"Subject","sort":"ascending"}]})");
    ASSERT_EQ(view.rc, 0) << view.err;
  }
  // The independent checks of one book.
  static void Check(const std::string& book) {
    EXPECT_EQ(std::system(("unzip -tq '" + book + "' >/dev/null").c_str()), 0);
    EXPECT_EQ(std::system(("python3 " QUORVEL_SOURCE_DIR "/tests/collection/check_epub.py '" + book + "'").c_str()), 0);
    QV_REQUIRE_TOOL(qvtest::HaveTool("epubcheck") && qvtest::HaveTool("java"), "epubcheck");
    const int rc = std::system((qvtest::EpubcheckCommand(book) + " >'" + book + ".log' 2>&1").c_str());
    EXPECT_EQ(rc, 0) << qvtest::Slurp(book + ".log").substr(0, 3000);
  }
  qvtest::TempNotesIni ini_;
};

TEST_F(NsfExportEpubTest, BooksToAFileAndToStandardOutputPassTheChecks) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3") && qvtest::HaveTool("unzip"), "python3 and unzip");
  const Result before = Nsf("ls e.nsf");
  const struct {
    const char* name;
    const char* options;
  } cases[] = {{"plain.epub", "Title='Subject' TitlePage='The book'"},
               {"cats.epub", "Title='Subject' Category1='Category' TOCPositionAfter='2'"},
               {"theme.epub", "Title='Subject' Category1='Category' UseTheme='Blue' TOCTitle='Say \\\"so\\\"'"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string file = ini_.File(k.name);
    const Result r = Nsf("export e.nsf All --format epub --options \"" + std::string(k.options) + "\" --out '" + file + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    Check(file);
  }
  const Result out = Nsf("export e.nsf All --format EPUB");
  ASSERT_EQ(out.rc, 0) << out.err;
  ASSERT_EQ(out.out.compare(30, 28, "mimetypeapplication/epub+zip"), 0);
  std::ofstream(ini_.File("stream.epub"), std::ios::binary) << out.out;
  Check(ini_.File("stream.epub"));
  // The scratch note that received the books was never saved, and the books left no object behind.
  EXPECT_EQ(Nsf("ls e.nsf").out, before.out);
  QV_REQUIRE_TOOL(qvtest::HaveTool("sqlite3"), "sqlite3");
  const std::string count = ini_.File("objects.txt");
  ASSERT_EQ(std::system(("sqlite3 '" + ini_.File("e.nsf") + "' 'SELECT count(*) FROM objects;' >'" + count + "'").c_str()), 0);
  EXPECT_EQ(qvtest::Slurp(count), "0\n");
}

TEST_F(NsfExportEpubTest, ARefusedExtensionIsOneErrorLine) {
  const Result bad = Nsf("export e.nsf All --format epub --out '" + ini_.File("book.html") + "'");
  EXPECT_EQ(bad.rc, 1);
  EXPECT_NE(bad.err.find("nsf export"), std::string::npos) << bad.err;
  EXPECT_TRUE(bad.out.empty());
  EXPECT_FALSE(std::filesystem::exists(ini_.File("book.html")));
}

}  // namespace
