// The nsf admin tool, run as a program: create/info, put/get round trip checked by python's json module,
// ls, rm with and without stub, attach/extract checked with cmp, failures (message and exit status), bad
// input that must store nothing, output that must stay valid UTF-8 JSON, and the help.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "support/nsf_tool.h"
#include "support/temp_env.h"

namespace {

using Result = qvtest::ToolResult;
using qvtest::Slurp;

class NsfToolTest : public ::testing::Test {
 protected:
  // Runs "nsf ARGS" with the scratch NOTES.INI, feeding `input` on standard input.
  Result Nsf(const std::string& args, const std::string& input = "") { return qvtest::RunNsf(ini_, args, input); }
  // Runs a python3 program with the given file as argv[1]; gives its exit status and output.
  Result Python(const std::string& program, const std::string& file) {
    std::ofstream(ini_.File("check.py")) << program;
    Result r;
    std::string cmd = "python3 '" + ini_.File("check.py") + "' '" + file + "' >'" + ini_.File("py.txt") + "' 2>&1";
    int status = std::system(cmd.c_str());
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(ini_.File("py.txt"));
    return r;
  }
  static std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  qvtest::TempNotesIni ini_;
};

TEST_F(NsfToolTest, CreatePutGetRoundTrip) {
  ASSERT_EQ(Nsf("create db/demo.nsf --title 'Démo'").rc, 0);
  std::ofstream(ini_.File("hello.txt")) << "hello attachment\n";
  std::string note = R"({
    "Subject": "Grüße €",
    "Count": 3.5,
    "Tags": ["a", "b"],
    "Nums": [1, 2.25],
    "When": {"@time": "2026-12-12T17:24:58.50+01:00"},
    "Day": {"@time": "2026-12-24"},
    "Times": [{"@time": "2026-01-01T00:00:00Z"}],
    "Body": {"@items": [{"@cd": "gQKF/w0AAAAAAHRoZXJlAA=="}, {"@cd": "gQI="}]},
    "Raw": {"@type": 2, "base64": "AQID"},
    "Authors": {"@flags": ["summary", "authors"], "value": ["CN=A/O=B"]},
    "Plain": {"@flags": [], "value": "no flags"},
    "$FILE": {"@file": ")" + ini_.File("hello.txt") + R"("}
  })";
  Result put = Nsf("put db/demo.nsf", note);
  ASSERT_EQ(put.rc, 0) << put.err;
  std::string unid = Trim(put.out);
  ASSERT_EQ(unid.size(), 32u);

  Result get = Nsf("get db/demo.nsf " + unid);
  ASSERT_EQ(get.rc, 0) << get.err;
  std::ofstream(ini_.File("note.json")) << note;
  std::ofstream(ini_.File("got.json")) << get.out;
  // An independent reader compares every item of the input with what came back.
  Result check = Python(R"(
import json, sys, os
got = json.load(open(sys.argv[1]))
want = json.load(open(os.path.join(os.path.dirname(sys.argv[1]), "note.json")))
want["When"] = {"@time": "2026-12-12T16:24:58.50Z"}
want["Day"] = {"@time": "2026-12-24"}
want["Times"] = [{"@time": "2026-01-01T00:00:00.00Z"}]
want["$FILE"] = {"@file": "hello.txt", "size": 17, "compression": 0}  # deflate would not shrink it
for k, v in want.items():
    assert got.get(k) == v, (k, got.get(k), v)
assert got["@unid"] == open(sys.argv[1]).read().split('"@unid":')[1].split('"')[1]
assert got["@class"] == 1 and got["@sequence"] == 1 and got["@noteid"] > 0
print("ok")
)",
                        ini_.File("got.json"));
  EXPECT_EQ(check.rc, 0) << check.out;

  // The output without its attachment, fed back, replaces the note with the same items.
  Result strip = Python(R"(
import json, sys
n = json.load(open(sys.argv[1]))
del n["$FILE"]
json.dump(n, open(sys.argv[1] + ".in", "w"))
)",
                        ini_.File("got.json"));
  ASSERT_EQ(strip.rc, 0) << strip.out;
  Result again = Nsf("put db/demo.nsf --replace --unid " + unid, Slurp(ini_.File("got.json.in")));
  ASSERT_EQ(again.rc, 0) << again.err;
  EXPECT_EQ(Trim(again.out), unid);
  std::ofstream(ini_.File("again.json")) << Nsf("get db/demo.nsf " + unid).out;
  Result same = Python(R"(
import json, sys
a = json.load(open(sys.argv[1]))
b = json.load(open(sys.argv[1].replace("again.json", "got.json.in")))
items = lambda n: {k: v for k, v in n.items() if not k.startswith("@")}
assert items(a) == items(b), (items(a), items(b))
assert "$FILE" not in a and a["@sequence"] == 2
print("ok")
)",
                       ini_.File("again.json"));
  EXPECT_EQ(same.rc, 0) << same.out;

  Result info = Nsf("info db/demo.nsf");
  ASSERT_EQ(info.rc, 0);
  std::ofstream(ini_.File("info.json")) << info.out;
  Result info_check = Python(R"(
import json, sys
i = json.load(open(sys.argv[1]))
assert i["title"] == "Démo", i
assert i["documents"] == 1 and i["design"] == 0, i
assert len(i["replicaid"]) == 16
int(i["replicaid"], 16)
print("ok")
)",
                             ini_.File("info.json"));
  EXPECT_EQ(info_check.rc, 0) << info_check.out;
}

TEST_F(NsfToolTest, LsRmAndDesign) {
  ASSERT_EQ(Nsf("create a.nsf").rc, 0);
  std::string doc = Trim(Nsf("put a.nsf", R"({"Subject": "one"})").out);
  std::string form = Trim(Nsf("put a.nsf --class 4", R"({"$TITLE": "Memo|memo", "$Flags": ""})").out);
  ASSERT_EQ(doc.size(), 32u);
  ASSERT_EQ(form.size(), 32u);
  Result ls = Nsf("ls a.nsf");
  EXPECT_NE(ls.out.find(doc), std::string::npos);
  EXPECT_EQ(ls.out.find(form), std::string::npos);
  Result design = Nsf("ls a.nsf --design");
  EXPECT_NE(design.out.find(form), std::string::npos);
  EXPECT_NE(design.out.find("\"title\":\"Memo|memo\""), std::string::npos) << design.out;

  // With a stub, a later put of the same universal id brings the note back.
  ASSERT_EQ(Nsf("rm a.nsf " + doc).rc, 0);
  Result gone = Nsf("get a.nsf " + doc);
  EXPECT_EQ(gone.rc, 1);
  EXPECT_NE(gone.err.find("Note has been deleted"), std::string::npos) << gone.err;
  ASSERT_EQ(Nsf("rm a.nsf " + doc + " --no-stub").rc, 0);  // purges the stub
  gone = Nsf("get a.nsf " + doc);
  EXPECT_NE(gone.err.find("Entry not found"), std::string::npos) << gone.err;
  std::string back = Trim(Nsf("put a.nsf --unid " + doc, R"({"Subject": "again"})").out);
  EXPECT_EQ(back, doc);
}

TEST_F(NsfToolTest, AttachAndExtractWithCmp) {
  ASSERT_EQ(Nsf("create files.nsf").rc, 0);
  std::string unid = Trim(Nsf("put files.nsf", R"({"Subject": "with file"})").out);
  {
    std::ofstream bin(ini_.File("data.bin"), std::ios::binary);
    for (int i = 0; i < 200000; ++i) bin.put(static_cast<char>((i * 7919) % 251));
  }
  ASSERT_EQ(Nsf("attach files.nsf " + unid + " '" + ini_.File("data.bin") + "' --name Report.bin").rc, 0);
  Result ex = Nsf("extract files.nsf " + unid + " report.BIN '" + ini_.File("back.bin") + "'");
  ASSERT_EQ(ex.rc, 0) << ex.err;
  EXPECT_EQ(std::system(("cmp -s '" + ini_.File("data.bin") + "' '" + ini_.File("back.bin") + "'").c_str()), 0);
  Result missing = Nsf("extract files.nsf " + unid + " nothing.bin '" + ini_.File("x.bin") + "'");
  EXPECT_EQ(missing.rc, 1);
  EXPECT_NE(missing.err.find("nothing.bin"), std::string::npos);
}

TEST_F(NsfToolTest, FailuresGiveOneLineAndNonzeroExit) {
  ASSERT_EQ(Nsf("create ok.nsf").rc, 0);
  struct Case {
    std::string args, input, fragment;
  } cases[] = {
      {"create ok.nsf", "", "File already exists"},
      {"info ../outside.nsf", "", "outside its root directory (the data directory is " + ini_.dir() + ")"},
      {"info none.nsf", "", "File or directory not found"},
      {"put ok.nsf", "not json", "not JSON"},
      {"put ok.nsf", R"({"N": true})", "N: true, false and null"},
      {"put ok.nsf", R"({"T": {"@time": "yesterday"}})", "T: not an ISO 8601 time"},
      {"put ok.nsf", R"({"Big": ")" + std::string(70000, 'x') + R"("})", "Item value is larger"},
      {"put ok.nsf --class 3", R"({"A": "b"})", "Note class is not valid"},
      {"get ok.nsf 1234", "", "Invalid parameter"},
      {"get ok.nsf 00000000000000000000000000000001", "", "Entry not found"},
      {"info Other/Server!!ok.nsf", "", "remote databases"},
  };
  for (const auto& c : cases) {
    Result r = Nsf(c.args, c.input);
    EXPECT_EQ(r.rc, 1) << c.args;
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
  }
  // A refused put leaves the database as it was.
  Result info = Nsf("info ok.nsf");
  EXPECT_NE(info.out.find("\"documents\":\t0"), std::string::npos) << info.out;
  EXPECT_EQ(Nsf("frobnicate").rc, 2);
  EXPECT_EQ(Nsf("create").rc, 2);
  EXPECT_EQ(Nsf("ls ok.nsf --bogus").rc, 2);
}

// A put with the universal id of a stored note would drop its items and attachments: it needs --replace.
TEST_F(NsfToolTest, PutOverAStoredNoteNeedsReplace) {
  ASSERT_EQ(Nsf("create r.nsf").rc, 0);
  std::ofstream(ini_.File("keep.txt")) << "keep me\n";
  const std::string unid =
      Trim(Nsf("put r.nsf", R"({"Subject": "first", "$FILE": {"@file": ")" + ini_.File("keep.txt") + R"("}})").out);
  ASSERT_EQ(unid.size(), 32u);
  Result refused = Nsf("put r.nsf --unid " + unid, R"({"Subject": "second"})");
  EXPECT_EQ(refused.rc, 1);
  EXPECT_NE(refused.err.find("--replace"), std::string::npos) << refused.err;
  Result kept = Nsf("get r.nsf " + unid);
  EXPECT_NE(kept.out.find("\"first\""), std::string::npos) << kept.out;
  EXPECT_NE(kept.out.find("keep.txt"), std::string::npos) << kept.out;

  Result replaced = Nsf("put r.nsf --unid " + unid + " --replace", R"({"Subject": "second"})");
  ASSERT_EQ(replaced.rc, 0) << replaced.err;
  Result now = Nsf("get r.nsf " + unid);
  EXPECT_NE(now.out.find("\"second\""), std::string::npos) << now.out;
  EXPECT_EQ(now.out.find("keep.txt"), std::string::npos) << now.out;
  EXPECT_EQ(Nsf("put r.nsf --replace", "{}").rc, 1);  // --replace names no note
  EXPECT_NE(Nsf("put --help").out.find("--replace"), std::string::npos);
}

// Input the tool cannot store faithfully is refused with one line, and nothing reaches the database.
TEST_F(NsfToolTest, BadInputStoresNothing) {
  ASSERT_EQ(Nsf("create bad.nsf").rc, 0);
  const std::string existing = Trim(Nsf("put bad.nsf", R"({"Subject": "old"})").out);
  struct Case {
    std::string args, input, fragment;
  } cases[] = {
      {"put bad.nsf", R"({"A": "b"} {"C": "d"})", "text after the JSON value"},
      {"put bad.nsf", R"({"A": "b"}x)", "text after the JSON value"},
      {"put bad.nsf", "{\"A\": \"caf\xE9\"}", "not valid UTF-8"},         // Latin-1, not UTF-8
      {"put bad.nsf", "{\"A\": \"\xED\xA0\x80\"}", "not valid UTF-8"},    // an encoded surrogate
      {"put bad.nsf", "{\"A\": \"\xC0\xAF\"}", "not valid UTF-8"},        // overlong
      {"put bad.nsf", R"({"Na\u0000me": "x"})", "NUL"},
      {"put bad.nsf", R"({"A": "x\u0000y"})", "NUL"},
      {"put bad.nsf", std::string("{\"A\": \"x\0y\"}", 12), "NUL"},
      {"put bad.nsf", R"({"A": 1e999})", "A: numbers must be finite"},
      {"put bad.nsf", R"({"A": [1, -1e999]})", "A: numbers must be finite"},
      {"put bad.nsf", R"({"A": {"@flags": ["summary"], "value": {"@items": [2, 1e400]}}})", "must be finite"},
      {"put bad.nsf --unid " + existing + " --replace", R"({"Subject": "new"} trailing)", "after the JSON value"},
      {"eval bad.nsf 'FIELD Subject := \"new\"' --save", "", "--save needs --unid"},
  };
  for (const auto& c : cases) {
    Result r = Nsf(c.args, c.input);
    EXPECT_EQ(r.rc, 1) << c.input;
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << c.input << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.input << ": " << r.err;
  }
  EXPECT_NE(Nsf("info bad.nsf").out.find("\"documents\":\t1"), std::string::npos);
  EXPECT_NE(Nsf("get bad.nsf " + existing).out.find("\"old\""), std::string::npos);
  // Escapes that are fine stay fine: a backslash before "u0000" text, and white space after the value.
  Result fine = Nsf("put bad.nsf", "{\"A\": \"\\\\u0000\"}\n \t\n");
  EXPECT_EQ(fine.rc, 0) << fine.err;
}

// Whatever is stored, get and eval print valid UTF-8 JSON: a text that does not convert comes out in its
// stored form (and goes back in unchanged), a damaged item name as U+FFFD, and each says so on stderr.
TEST_F(NsfToolTest, OutputIsValidUtf8Json) {
  ASSERT_EQ(Nsf("create out.nsf").rc, 0);
  std::string unid;
  {
    using namespace plat::nsf;
    DBHANDLE db;
    ASSERT_EQ(DbOpen("out.nsf", &db), plat::NOERROR);
    NOTEHANDLE note;
    ASSERT_EQ(NoteCreate(db, &note), plat::NOERROR);
    const std::string text_with_break("line\0next", 9);            // NUL: the LMBCS line break
    const std::string damaged("a\x14\xD8\x3D" "b", 5);              // a lone surrogate half
    const std::string damaged_name("N\x14\xDC\x01", 4);
    auto bytes = [](const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
    ASSERT_EQ(ItemAppend(note, ITEM_SUMMARY, "Break", TYPE_TEXT, bytes(text_with_break)), plat::NOERROR);
    ASSERT_EQ(ItemAppend(note, ITEM_SUMMARY, "Damaged", TYPE_TEXT, bytes(damaged)), plat::NOERROR);
    ASSERT_EQ(ItemAppend(note, ITEM_SUMMARY, damaged_name, TYPE_TEXT, bytes(std::string("v"))), plat::NOERROR);
    ASSERT_EQ(NoteUpdate(note, 0), plat::NOERROR);
    plat::UNIVERSALNOTEID u;
    NoteUnidGet(note, &u);
    unid = plat::UnidToText(u);
    NoteClose(note);
    DbClose(db);
  }
  Result get = Nsf("get out.nsf " + unid);
  ASSERT_EQ(get.rc, 0) << get.err;
  EXPECT_NE(get.err.find("item Break"), std::string::npos) << get.err;
  EXPECT_NE(get.err.find("item Damaged"), std::string::npos) << get.err;
  EXPECT_NE(get.err.find("item name"), std::string::npos) << get.err;
  std::ofstream(ini_.File("out.json"), std::ios::binary) << get.out;
  // python reads the bytes as strict UTF-8 and the JSON with its own parser.
  Result check = Python(R"(
import base64, json, sys
n = json.loads(open(sys.argv[1], "rb").read().decode("utf-8", "strict"))
assert base64.b64decode(n["Break"]["value"]["base64"]) == b"line\x00next", n
assert base64.b64decode(n["Damaged"]["value"]["base64"]) == b"a\x14\xd8\x3db", n
assert n["N\ufffd"] == "v", n
del n["N\ufffd"]
json.dump(n, open(sys.argv[1] + ".in", "w"))
print("ok")
)",
                        ini_.File("out.json"));
  ASSERT_EQ(check.rc, 0) << check.out << get.out;
  // The stored form goes back in as the same bytes.
  ASSERT_EQ(Nsf("put out.nsf --replace --unid " + unid, Slurp(ini_.File("out.json.in"))).rc, 0);
  std::ofstream(ini_.File("again.json"), std::ios::binary) << Nsf("get out.nsf " + unid).out;
  Result same = Python(R"(
import json, sys
a = json.load(open(sys.argv[1]))
b = json.load(open(sys.argv[1].replace("again.json", "out.json.in")))
assert a["Break"] == b["Break"] and a["Damaged"] == b["Damaged"], (a, b)
print("ok")
)",
                       ini_.File("again.json"));
  EXPECT_EQ(same.rc, 0) << same.out;

  // eval: a NUL stays a character, a number that is not finite is an error value, never null.
  Result eval = Nsf("eval out.nsf '\"\xC3\xA9\" : @Char(0)'");
  ASSERT_EQ(eval.rc, 0) << eval.err;
  Result infinite = Nsf("eval out.nsf '1e308 * 10'");
  ASSERT_EQ(infinite.rc, 0) << infinite.err;
  std::ofstream(ini_.File("eval.json"), std::ios::binary) << eval.out << infinite.out;
  Result values = Python(R"(
import json, sys
lines = open(sys.argv[1], "rb").read().decode("utf-8", "strict").splitlines()
assert json.loads(lines[0]) == ["\u00e9", "\x00"], lines
v = json.loads(lines[1])
assert isinstance(v, dict) and "@error" in v and v["@error"], lines
print("ok")
)",
                         ini_.File("eval.json"));
  EXPECT_EQ(values.rc, 0) << values.out;
}

// A database whose file is named beyond ASCII: @DbName gives its path as the file is named.
TEST_F(NsfToolTest, DbNameOfAFileNamedBeyondAscii) {
  ASSERT_EQ(Nsf("create 'B\xC3\xBC" "cher.nsf'").rc, 0);
  const Result put = Nsf("put 'B\xC3\xBC" "cher.nsf'", R"({"Form": "Memo"})");
  ASSERT_EQ(put.rc, 0) << put.err;
  std::string unid = put.out;
  unid.erase(unid.find_last_not_of("\n") + 1);
  const Result name = Nsf("eval 'B\xC3\xBC" "cher.nsf' '@Subset(@DbName; -1)' --unid " + unid);
  EXPECT_EQ(name.out, "\"B\xC3\xBC" "cher.nsf\"\n") << name.err;
}

// nsf help and nsf CMD --help print to stdout, from what each command registered: every command with its
// arguments and options described, the JSON forms and the data directory rule with the directory in use.
TEST_F(NsfToolTest, HelpDescribesEveryCommand) {
  Result all = Nsf("help");
  ASSERT_EQ(all.rc, 0);
  EXPECT_TRUE(all.err.empty()) << all.err;
  for (const char* topic : {"Notes as JSON", "Views as JSON", "data directory", "{\"@time\"", "\"columns\""})
    EXPECT_NE(all.out.find(topic), std::string::npos) << topic;
  EXPECT_NE(all.out.find("The data directory now: " + ini_.dir()), std::string::npos);
  EXPECT_EQ(all.out.find("(no description)"), std::string::npos) << all.out;
  // Every command of the short usage list has its own help.
  Result usage = Nsf("");
  EXPECT_EQ(usage.rc, 2);
  std::istringstream lines(usage.err);
  std::string line;
  int commands = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("  nsf ", 0) != 0) continue;
    const std::string name = line.substr(6, line.find(' ', 6) - 6);
    ++commands;
    Result one = Nsf(name + " --help");
    EXPECT_EQ(one.rc, 0) << name;
    EXPECT_EQ(one.out.rfind("nsf " + name, 0), 0u) << name << ": " << one.out;
    EXPECT_EQ(one.out, Nsf("help " + name).out) << name;
    if (line.find(" DB") != std::string::npos) {
      EXPECT_NE(one.out.find("The data directory now"), std::string::npos) << name << ": list \"data\" in its topics";
    }
    EXPECT_EQ(one.out.find("(no description)"), std::string::npos)
        << name << ": register a summary and a row for every argument and option with the command\n" << one.out;
    EXPECT_NE(all.out.find("nsf " + name + " "), std::string::npos) << name;
  }
  EXPECT_GE(commands, 12);
  EXPECT_NE(Nsf("help notes").out.find("\"@items\""), std::string::npos);
  EXPECT_EQ(Nsf("help nothing").rc, 2);
}

}  // namespace
