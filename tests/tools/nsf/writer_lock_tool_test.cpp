// The nsf commands that change notes and the database's writer lock that the web host holds around its
// writes: this test plays the host (it takes the lock, reads the note, changes and saves it) while a
// command runs as a separate program. A command must wait for the lock and then build on the host's save,
// so that neither change is lost; a command that never gets the lock must fail with one error line and
// change nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/writerlock.h"
#include "support/nsf_tool.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
using qvtest::ToolResult;
namespace nsf = plat::nsf;

constexpr char kDb[] = "w.nsf";
// Text "Body" rich text of one paragraph, as nsf put takes it.
constexpr char kNote[] = R"({"Subject": "as made", "Body": {"@cd": "gQKF/w0AAAAAAHRoZXJlAA=="}})";

class WriterLockToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qvtest::RunNsf(ini_, std::string("create ") + kDb).rc, 0);
    const ToolResult put = qvtest::RunNsf(ini_, std::string("put ") + kDb, kNote);
    ASSERT_EQ(put.rc, 0) << put.err;
    unid_ = put.out.substr(0, 32);
    std::ofstream(ini_.File("tool.txt")) << "attached by the tool\n";
    ASSERT_EQ(nsf::DbOpen(kDb, &db_), plat::NOERROR);
  }
  void TearDown() override { nsf::DbClose(db_); }

  // Starts "nsf ARGS" (with `input` on standard input) as a program of its own; `tag` keeps the files of
  // commands that run at once apart.
  std::future<ToolResult> Start(const std::string& args, const std::string& tag, const std::string& input = "") {
    std::ofstream(ini_.File(tag + ".in"), std::ios::binary) << input;
    const std::string cmd = "NOTES_INI='" + ini_.IniPath() + "' '" QUORVEL_BINARY_DIR "/tools/nsf' " + args + " <'" +
                            ini_.File(tag + ".in") + "' >'" + ini_.File(tag + ".out") + "' 2>'" +
                            ini_.File(tag + ".err") + "'";
    return std::async(std::launch::async, [this, cmd, tag] {
      ToolResult r;
      const int status = std::system(cmd.c_str());
      r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      r.out = qvtest::Slurp(ini_.File(tag + ".out"));
      r.err = qvtest::Slurp(ini_.File(tag + ".err"));
      return r;
    });
  }

  nsf::NOTEHANDLE OpenNote() {
    plat::UNIVERSALNOTEID unid{};
    EXPECT_EQ(plat::TextToUnid(unid_, &unid), plat::NOERROR);
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteOpenByUnid(db_, unid, 0, &note), plat::NOERROR);
    return note;
  }
  std::string Text(const char* item) {
    std::string text;
    if (nsf::NOTEHANDLE note = OpenNote()) {
      nsf::ItemGetText(note, item, &text);
      nsf::NoteClose(note);
    }
    return text;
  }

  qvtest::TempNotesIni ini_;
  std::string unid_;
  nsf::DBHANDLE db_ = 0;
};

TEST_F(WriterLockToolTest, CommandWaitsForTheHostAndKeepsBothChanges) {
  struct Case {
    const char* name;
    std::string args;
    // The command's own change, read back after both writers are done.
    std::function<bool()> kept;
  };
  const std::vector<Case> cases = {
      {"eval --save", std::string("eval ") + kDb + " 'FIELD ToolField := \"tool\"; 1' --save --unid " + unid_,
       [this] { return Text("ToolField") == "tool"; }},
      {"attach", std::string("attach ") + kDb + " " + unid_ + " '" + ini_.File("tool.txt") + "'",
       [this] { return qvtest::RunNsf(ini_, std::string("get ") + kDb + " " + unid_).out.find("tool.txt") != std::string::npos; }},
      {"rt --save", std::string("rt ") + kDb + " " + unid_ + " Body AppendText 'tool text' @null --save",
       [this] {
         return qvtest::RunNsf(ini_, std::string("rt ") + kDb + " " + unid_ + " Body dump").out.find("tool text") !=
                std::string::npos;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host_value = std::string("host before ") + c.name;
    // The host: holds the lock, reads the note, then (while the command waits) changes and saves it.
    nsf::DbWriterLock host;
    ASSERT_EQ(host.Acquire(db_, 0ms), nsf::DbWriterLock::Result::kHeld);
    nsf::NOTEHANDLE note = OpenNote();
    ASSERT_NE(note, 0u);
    std::future<ToolResult> tool = Start(c.args, "tool");
    // Time enough for a command that does not wait to read, change and save the note.
    EXPECT_EQ(tool.wait_for(1500ms), std::future_status::timeout) << "the command did not wait for the host";
    ASSERT_EQ(nsf::ItemSetText(note, "HostField", host_value), plat::NOERROR);
    EXPECT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    nsf::NoteClose(note);
    host.Release();
    const ToolResult r = tool.get();
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(Text("HostField"), host_value) << "the command saved over the host's change";
    EXPECT_TRUE(c.kept()) << "the host's save lost the command's change";
  }
}

TEST_F(WriterLockToolTest, CommandThatNeverGetsTheLockFailsAndChangesNothing) {
  ASSERT_EQ(qvtest::RunNsf(ini_, std::string("view create ") + kDb, R"({"name": "F", "folder": true})").rc, 0);
  const std::string before = qvtest::RunNsf(ini_, std::string("get ") + kDb + " " + unid_).out;
  const std::string acl_before = qvtest::RunNsf(ini_, std::string("info ") + kDb).out;
  nsf::DbWriterLock host;
  ASSERT_EQ(host.Acquire(db_, 0ms), nsf::DbWriterLock::Result::kHeld);
  const std::string db = kDb;
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"put", "put " + db + " --unid " + unid_ + " --replace"},
      {"attach", "attach " + db + " " + unid_ + " '" + ini_.File("tool.txt") + "'"},
      {"rm", "rm " + db + " " + unid_},
      {"eval", "eval " + db + " 'FIELD Subject := \"changed\"; 1' --save --unid " + unid_},
      {"folder", "folder add " + db + " F " + unid_},
      {"acl", "acl set " + db + " 'CN=Someone/O=Org' editor"},
      {"rt", "rt " + db + " " + unid_ + " Body AppendText 'tool text' @null --save"},
      {"convert", "rt " + db + " " + unid_ + " Subject convert"},
  };
  // All at once: each waits the whole bound.
  std::vector<std::future<ToolResult>> runs;
  for (const auto& [tag, args] : commands) runs.push_back(Start(args, tag, R"({"Subject": "replaced"})"));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i].second);
    const ToolResult r = runs[i].get();
    EXPECT_EQ(r.rc, 1) << r.out << r.err;
    if (commands[i].first == "rt") {
      // rt answers in its JSON envelope.
      EXPECT_NE(r.out.find("\"message\""), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("nothing was changed"), std::string::npos) << r.out;
    } else {
      const std::string command = commands[i].first == "convert" ? "rt" : commands[i].first;
      EXPECT_EQ(r.err, "nsf " + command + ": " + db +
                           ": Database is busy (another writer held it for 7.5 seconds); nothing was changed\n");
    }
  }
  host.Release();
  EXPECT_EQ(qvtest::RunNsf(ini_, std::string("get ") + kDb + " " + unid_).out, before);
  EXPECT_EQ(qvtest::RunNsf(ini_, std::string("info ") + kDb).out, acl_before);
  EXPECT_EQ(qvtest::RunNsf(ini_, std::string("view read ") + kDb + " F").out, "");
}

}  // namespace
