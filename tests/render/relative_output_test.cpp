// Pages written under a bare output file name (no folder) lie in the current folder, and so do the files
// they link to: nsf export run in a scratch folder, its links checked from outside (python).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

// The current folder for the lifetime of the object.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : kept_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(kept_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path kept_;
};

TEST(RelativeOutputTest, CapsulePageUnderABareNameWritesItsImageBesideIt) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  qvtest::TempNotesIni ini;
  ASSERT_EQ(qvtest::RunNsf(ini, "create r.nsf").rc, 0);
  for (const char* note : {R"({"Form":"Memo","Subject":"one","Body":{"@cd":"gQKF/w4AAQAACmhlbGxvIQ=="}})",
                           R"({"Form":"Memo","Subject":"two","Body":{"@cd":"gQKF/w4AAQAACmhlbGxvIQ=="}})"}) {
    const qvtest::ToolResult put = qvtest::RunNsf(ini, "put r.nsf", note);
    ASSERT_EQ(put.rc, 0) << put.err;
  }
  for (const char* format : {"html", "xhtml"}) {
    SCOPED_TRACE(format);
    const fs::path dir = fs::path(ini.File("out")) / format;
    fs::create_directories(dir);
    qvtest::ToolResult r;
    {
      const InFolder here(dir);
      r = qvtest::RunNsf(ini, std::string("export r.nsf 'SELECT @All' --format ") + format +
                                  " --options \"Capsule='Yes'\" --out page." + format);
    }
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err.find("inaccessible"), std::string::npos) << r.err;
    const std::string page = qvtest::Slurp((dir / ("page." + std::string(format))).string());
    EXPECT_NE(page.find("capsulenavbar.jpg"), std::string::npos) << page;
    EXPECT_TRUE(fs::is_regular_file(dir / "capsulenavbar.jpg"));
    EXPECT_FALSE(fs::exists(dir / "capsulenavbar.jpg" / "capsulenavbar.jpg"));
    const std::string check = "python3 " QUORVEL_SOURCE_DIR "/tests/collection/check_links.py '" + dir.string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
  }
}

}  // namespace
