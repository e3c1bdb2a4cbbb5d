// Numbers through nsf put and get: every double must come back as the same double, both when python's
// json module reads what get printed and when put reads it in again; a number no double holds is named.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/nsf_tool.h"
#include "support/temp_env.h"

namespace {

using Result = qvtest::ToolResult;

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(NsfNumberTextTest, GetPrintsEveryDoubleExactlyAndPutReadsItBack) {
  qvtest::TempNotesIni ini;
  const auto nsf = [&](const std::string& args, const std::string& input = "") {
    return qvtest::RunNsf(ini, args, input);
  };
  ASSERT_EQ(nsf("create n.nsf").rc, 0);
  // Values that fifteen significant digits change: 2^53 + 2, DBL_MAX (which would read as infinity), the
  // smallest subnormal, and decimals that need all seventeen digits; plus plain values that must stay short.
  const std::string numbers = R"({
    "Big": 9007199254740994, "Max": 1.7976931348623157e308, "Tiny": 5e-324, "Third": 0.3333333333333333,
    "Pi": 3.141592653589793, "Neg": -123456789.12345678, "Plain": 2.5, "Whole": 42, "Zero": 0,
    "List": [0.1, 9007199254740993, 1.7976931348623157e308, -1e-7]
  })";
  const std::string unid = Trim(nsf("put n.nsf", numbers).out);
  ASSERT_EQ(unid.size(), 32u);
  const Result first = nsf("get n.nsf " + unid);
  ASSERT_EQ(first.rc, 0) << first.err;
  std::ofstream(ini.File("want.json")) << numbers;
  std::ofstream(ini.File("got.json")) << first.out;
  const std::string program = R"(
import json, sys
want = json.load(open(sys.argv[1]), parse_int=float)
got = json.load(open(sys.argv[2]), parse_int=float)
for k, v in want.items():
    assert got.get(k) == v, (k, got.get(k), v)
text = open(sys.argv[2]).read()
for short in ('"Plain":\t2.5', '"Whole":\t42', '"Zero":\t0', '0.1'):
    assert short in text, (short, text)
)";
  std::ofstream(ini.File("check.py")) << program;
  const std::string cmd = "python3 '" + ini.File("check.py") + "' '" + ini.File("want.json") + "' '" +
                          ini.File("got.json") + "' >'" + ini.File("py.txt") + "' 2>&1";
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qvtest::Slurp(ini.File("py.txt")) << first.out;

  // What get printed, put back over the note, prints the same items again (the note's sequence and time
  // change): put read every number exactly.
  const Result replaced = nsf("put n.nsf --unid " + unid + " --replace", first.out);
  ASSERT_EQ(replaced.rc, 0) << replaced.err;
  const auto items = [](const std::string& out) { return out.substr(std::min(out.find("\"Big\""), out.size())); };
  EXPECT_EQ(items(nsf("get n.nsf " + unid).out), items(first.out));
}

// A number too large for a double is refused by its own text, as the web API names it; texts that look
// like numbers are not taken for one.
TEST(NsfNumberTextTest, PutNamesTheNumberThatIsNotFinite) {
  qvtest::TempNotesIni ini;
  ASSERT_EQ(qvtest::RunNsf(ini, "create n.nsf").rc, 0);
  const struct Row {
    const char* input;
    const char* error;
  } rows[] = {
      {R"({"A": [1, -1e400]})", "A: numbers must be finite (-1e400 is too large)"},
      {R"({"T": "9e999 \" 8e999", "B": {"@items": [2, 3E+999]}})", "B: numbers must be finite (3E+999 is too large)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    const Result put = qvtest::RunNsf(ini, "put n.nsf", row.input);
    EXPECT_EQ(put.rc, 1);
    EXPECT_NE(put.err.find(row.error), std::string::npos) << put.err;
  }
}

}  // namespace
