// nsf rt's ID argument: a note id in hexadecimal ("NT" prefix allowed) or a universal id, hexadecimal
// throughout; text after the digits ("1.5", "1 ") or before them is refused with exit 1 and one line, not
// read as note 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/nsf_tool.h"
#include "support/temp_env.h"

namespace {

TEST(NsfRtIdTest, IdIsWhollyANoteIdOrAUniversalId) {
  qvtest::TempNotesIni ini;
  ASSERT_EQ(qvtest::RunNsf(ini, "create i.nsf").rc, 0);
  const qvtest::ToolResult put = qvtest::RunNsf(ini, "put i.nsf", R"({"Body": {"@cd": "gQKF/w4AAQAACmhlbGxvIQ=="}})");
  ASSERT_EQ(put.rc, 0) << put.err;
  const std::string unid = put.out.substr(0, 32);
  for (const std::string& id : {std::string("1"), std::string("NT00000001"), std::string("0000000000000001"), unid}) {
    const qvtest::ToolResult r = qvtest::RunNsf(ini, "rt i.nsf '" + id + "' Body dump");
    EXPECT_EQ(r.rc, 0) << id << ": " << r.out << r.err;
  }
  for (const std::string& id : {std::string("1.5"), std::string("1 "), std::string(" 1"), std::string("NX1"),
                                std::string("0x1"), std::string(""), unid.substr(1) + "g"}) {
    for (const char* method : {"dump", "AppendText x --save"}) {
      const qvtest::ToolResult r = qvtest::RunNsf(ini, "rt i.nsf '" + id + "' Body " + method);
      EXPECT_EQ(r.rc, 1) << id;
      EXPECT_EQ(r.out, "") << id;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << id << ": " << r.err;
      EXPECT_NE(r.err.find("nsf rt: ID '" + id + "' is neither"), std::string::npos) << r.err;
    }
  }
  // The note was not changed through a malformed id.
  const qvtest::ToolResult dump = qvtest::RunNsf(ini, "rt i.nsf 1 Body dump");
  EXPECT_EQ(dump.out.find("\"x\""), std::string::npos) << dump.out;
}

}  // namespace
