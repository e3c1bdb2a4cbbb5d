// nsf render, run as a program: a rich-text item renders with exit 0; a missing database, a path outside
// the data directory, a missing note, a missing item and an item that is not rich text each give a
// nonzero exit and one line with the status number and its text.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/nsf_tool.h"
#include "support/temp_env.h"

namespace {

using Result = qvtest::ToolResult;
using qvtest::Slurp;

class NsfRenderTest : public ::testing::Test {
 protected:
  Result Nsf(const std::string& args, const std::string& input = "") { return qvtest::RunNsf(ini_, args, input); }
  void SetUp() override {
    ASSERT_EQ(Nsf("create r.nsf").rc, 0);
    // A paragraph and a text record "hello!" as the Body; a text item Title.
    Result put = Nsf("put r.nsf", R"({"Title": "x", "Body": {"@cd": "gQKF/w4AAQAACmhlbGxvIQ=="}})");
    ASSERT_EQ(put.rc, 0) << put.err;
    unid_ = put.out.substr(0, 32);
  }

  qvtest::TempNotesIni ini_;
  std::string unid_;
};

TEST_F(NsfRenderTest, RichTextItemRenders) {
  Result r = Nsf("render r.nsf " + unid_);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = Nsf("render r.nsf " + unid_ + " --item Body --type 'XHTML 1.0' --options 'MaxLineLength=76 AddNewlines=Yes'");
  EXPECT_EQ(r.rc, 0) << r.err;
}

TEST_F(NsfRenderTest, ErrorsGiveStatusAndText) {
  struct Row {
    std::string args;
    std::string line;
  } rows[] = {
      {"render missing.nsf " + unid_, "nsf render: missing.nsf: status 12549: File or directory not found\n"},
      {"render ../../etc/passwd " + unid_, "nsf render: ../../etc/passwd: status 12548: Path leads outside its root directory\n"},
      {"render r.nsf 0123456789ABCDEF0123456789ABCDEF",
       "nsf render: 0123456789ABCDEF0123456789ABCDEF: status 1028: Entry not found (note, key, name or argument)\n"},
      {"render r.nsf " + unid_ + " --item Missing", "nsf render: Missing: status 546: No (further) item or record found\n"},
      {"render r.nsf " + unid_ + " --item Title", "nsf render: Title: status 20026: Item is not rich text\n"},
  };
  for (const Row& row : rows) {
    Result r = Nsf(row.args);
    EXPECT_NE(r.rc, 0) << row.args;
    EXPECT_EQ(r.err, row.line) << row.args;
    EXPECT_EQ(r.out, "") << row.args;
  }
}

}  // namespace
