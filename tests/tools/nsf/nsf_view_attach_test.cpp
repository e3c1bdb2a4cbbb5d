// The nsf tool as a program, on what many users at once and odd files do: parallel puts into one
// database, attaching a directory, a pipe and two files of one name, and view reads by number and time
// keys and below category rows, checked with python's json module.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/file_text.h"
#include "support/temp_env.h"

namespace {

class NsfShellTest : public ::testing::Test {
 protected:
  struct Run {
    int rc = -1;
    std::string out, err;
  };
  // Runs a shell script with NSF naming the tool and the scratch NOTES.INI in effect.
  Run Shell(const std::string& script) {
    const std::string cmd = "cd '" + ini_.dir() + "' && NOTES_INI='" + ini_.IniPath() + "' NSF='" QUORVEL_BINARY_DIR
                            "/tools/nsf' sh -c '" + script + "' >out.txt 2>err.txt";
    Run r;
    const int status = std::system(cmd.c_str());
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Read("out.txt");
    r.err = Read("err.txt");
    return r;
  }
  std::string Read(const std::string& name) { return qvtest::Slurp(ini_.File(name)); }
  qvtest::TempNotesIni ini_;
};

TEST_F(NsfShellTest, FortyParallelPutsAllSucceed) {
  const Run r = Shell(
      "$NSF create p.nsf || exit 9; "
      "for i in $(seq 40); do (echo \"{\\\"N\\\": $i}\" | $NSF put p.nsf >/dev/null 2>>fail.txt || echo $i >>fail.txt) & done; "
      "wait; cat fail.txt 2>/dev/null; $NSF ls p.nsf | wc -l");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "40\n") << r.out;
}

TEST_F(NsfShellTest, AttachRefusesSpecialFilesAndRenamesDuplicates) {
  Run r = Shell("$NSF create a.nsf && echo \"{}\" | $NSF put a.nsf");
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::string unid = r.out.substr(0, 32);
  // A directory and a pipe without a writer: a clear refusal, at once, nothing stored.
  r = Shell("mkdir somedir && mkfifo pipe && $NSF attach a.nsf " + unid + " somedir; echo rc=$?; timeout 10 $NSF attach a.nsf " +
            unid + " pipe; echo rc=$?");
  EXPECT_EQ(r.out, "rc=1\nrc=1\n") << r.err;
  EXPECT_NE(r.err.find("somedir: Not a regular file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pipe: Not a regular file"), std::string::npos) << r.err;

  // Three files under one name (the last in another case): each kept, each reachable by the name printed.
  r = Shell("printf one >1.txt; printf two >2.txt; printf three >3.txt; "
            "$NSF attach a.nsf " + unid + " 1.txt --name Report.txt && $NSF attach a.nsf " + unid +
            " 2.txt --name Report.txt && $NSF attach a.nsf " + unid + " 3.txt --name REPORT.TXT");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "Report.txt\nReport_2.txt\nREPORT_3.TXT\n");
  r = Shell("for n in Report.txt Report_2.txt report_3.txt; do $NSF extract a.nsf " + unid +
            " $n x.txt && cat x.txt && echo; done");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "one\ntwo\nthree\n");
  // A long name gets "attN" and its extension.
  r = Shell("$NSF attach a.nsf " + unid + " 1.txt --name a-name-of-thirty-bytes-xx.pdf && $NSF attach a.nsf " + unid +
            " 2.txt --name a-name-of-thirty-bytes-xx.pdf");
  EXPECT_EQ(r.out, "a-name-of-thirty-bytes-xx.pdf\natt2.pdf\n") << r.err;
}

TEST_F(NsfShellTest, ViewReadByNumberAndTimeKeysAndBelowCategories) {
  Run r = Shell(
      "$NSF create v.nsf || exit 9; "
      "for doc in \"{\\\"Country\\\": \\\"X\\\", \\\"Amount\\\": 2, \\\"Due\\\": {\\\"@time\\\": \\\"2026-12-24\\\"}}\" "
      "\"{\\\"Country\\\": \\\"X\\\", \\\"Amount\\\": 10, \\\"Due\\\": {\\\"@time\\\": \\\"2027-01-02\\\"}}\" "
      "\"{\\\"Country\\\": \\\"Y\\\", \\\"Amount\\\": 2.5, \\\"Due\\\": {\\\"@time\\\": \\\"2026-12-24\\\"}}\"; "
      "do echo \"$doc\" | $NSF put v.nsf >/dev/null || exit 8; done; "
      "echo \"{\\\"name\\\": \\\"ByAmount\\\", \\\"columns\\\": [{\\\"item\\\": \\\"Amount\\\", \\\"sort\\\": \\\"ascending\\\"}]}\" "
      "| $NSF view create v.nsf >/dev/null && "
      "echo \"{\\\"name\\\": \\\"ByDue\\\", \\\"columns\\\": [{\\\"item\\\": \\\"Due\\\", \\\"sort\\\": \\\"ascending\\\"}, "
      "{\\\"item\\\": \\\"Amount\\\"}]}\" | $NSF view create v.nsf >/dev/null && "
      "echo \"{\\\"name\\\": \\\"ByCountry\\\", \\\"columns\\\": [{\\\"item\\\": \\\"Country\\\", \\\"categorized\\\": true}, "
      "{\\\"item\\\": \\\"Amount\\\", \\\"sort\\\": \\\"ascending\\\"}]}\" | $NSF view create v.nsf >/dev/null || exit 7; "
      "$NSF view read v.nsf ByAmount --key 2.5 >amount.json && $NSF view read v.nsf ByAmount --key 10 >>amount.json && "
      "$NSF view read v.nsf ByDue --key 2026-12-24 >due.json && $NSF view read v.nsf ByCountry >all.json && "
      "$NSF ls v.nsf >ls.json");
  ASSERT_EQ(r.rc, 0) << r.err;
  // The category row of X, by the id view read printed for it.
  std::string x_id;
  {
    std::istringstream all(Read("all.json"));
    std::string line;
    while (std::getline(all, line))
      if (line.find("\"category\":true") != std::string::npos && line.find("\"X\"") != std::string::npos) {
        const auto at = line.find("\"noteid\":") + 9;
        x_id = line.substr(at, line.find(',', at) - at);
      }
  }
  ASSERT_FALSE(x_id.empty()) << Read("all.json");
  std::ofstream(ini_.File("check.py")) << R"(
import json
rows = lambda f: [json.loads(l) for l in open(f)]
amount, due, below, all_, ls = (rows(f) for f in ("amount.json", "due.json", "below.json", "all.json", "ls.json"))
assert [e["values"][0] for e in amount] == [2.5, 10], amount
assert sorted(e["values"][1] for e in due) == [2, 2.5], due
assert [e["values"][1] for e in below] == [2, 10], below
assert all(e["noteid"] >= 2**31 for e in all_ if e["category"])
docs = {e["unid"]: e["noteid"] for e in all_ if not e["category"]}
assert docs == {e["unid"]: e["noteid"] for e in ls}, (docs, ls)
print("ok")
)";
  r = Shell("$NSF view read v.nsf ByCountry --descendants-of " + x_id + " >below.json && python3 check.py");
  EXPECT_EQ(r.out, "ok\n") << r.err;
}

}  // namespace
