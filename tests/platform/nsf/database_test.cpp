// Databases: network paths, create/open/close/delete, information, refusal of foreign, newer and
// out-of-tree files, replica lookup, names lists and batches.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "nsf_fixture.h"
#include "platform/core/identity.h"
#include "platform/core/ini.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/schema.h"
#include "platform/nsf/store.h"

using namespace plat;
using namespace plat::nsf;

namespace {

class DatabaseTest : public nsftest::StoreTest {};

TEST(NetPath, BuildAndSplit) {
  std::string out, server, path;
  EXPECT_EQ(NetPathBuild("CN=Srv/O=Org", "mail\\a.nsf", &out), NOERROR);
  EXPECT_EQ(out, "CN=Srv/O=Org!!mail\\a.nsf");
  EXPECT_EQ(NetPathBuild(" Srv", "a.nsf", &out), NOERROR);  // a leading blank means no server
  EXPECT_EQ(out, "a.nsf");
  EXPECT_EQ(NetPathSplit("Srv/Org!!dir/a.nsf", &server, &path), NOERROR);
  EXPECT_EQ(server, "Srv/Org");
  EXPECT_EQ(path, "dir/a.nsf");
  EXPECT_EQ(NetPathSplit("a.nsf", &server, &path), NOERROR);
  EXPECT_EQ(server, "");
  EXPECT_EQ(NetPathSplit("Srv!!", &server, &path), ERR_NSF_BAD_NETPATH);
}

TEST_F(DatabaseTest, InformationAndPaths) {
  std::string title, canonical, absolute;
  EXPECT_EQ(DbTitleGet(db_, &title), NOERROR);
  EXPECT_EQ(title, "Test database");
  EXPECT_EQ(DbTitleSet(db_, "Renamed"), NOERROR);
  EXPECT_EQ(DbTitleGet(db_, &title), NOERROR);
  EXPECT_EQ(title, "Renamed");
  EXPECT_EQ(DbPathGet(db_, &canonical, &absolute), NOERROR);
  EXPECT_EQ(canonical, "test.nsf");
  EXPECT_EQ(absolute, ini_.File("test.nsf"));
  TIMEDATE replica, created;
  EXPECT_EQ(DbReplicaIdGet(db_, &replica), NOERROR);
  EXPECT_EQ(DbCreatedGet(db_, &created), NOERROR);
  EXPECT_NE(replica, TIMEDATE{});
  std::uint16_t mode = 9;
  EXPECT_EQ(DbOpenModeGet(db_, &mode), NOERROR);
  EXPECT_EQ(mode, DB_OPEN_PLAIN);

  std::uint64_t before, after;
  EXPECT_EQ(DbModCounterGet(db_, &before), NOERROR);
  SaveDoc({{"Subject", "x"}});
  EXPECT_EQ(DbModCounterGet(db_, &after), NOERROR);
  EXPECT_GT(after, before);

  std::vector<std::uint8_t> acl{1, 2, 3}, back;
  EXPECT_EQ(DbAclSet(db_, acl), NOERROR);
  EXPECT_EQ(DbAclGet(db_, &back), NOERROR);
  EXPECT_EQ(back, acl);
}

TEST_F(DatabaseTest, OpenByServerNameAndCaseInsensitivePath) {
  DBHANDLE h;
  std::string local = ServerName();
  for (const std::string& name : {local + "!!test.nsf", AbbreviateName(local) + "!!TEST.NSF", std::string("TeSt.nsf")}) {
    ASSERT_EQ(DbOpen(name, &h), NOERROR) << name;
    DbClose(h);
  }
  EXPECT_EQ(DbOpen("CN=Elsewhere/O=Other!!test.nsf", &h), ERR_NSF_REMOTE_SERVER);
  EXPECT_EQ(h, NULLHANDLE);
}

TEST_F(DatabaseTest, RefusesBadFiles) {
  DBHANDLE h;
  struct Case {
    const char* path;
    STATUS expected;
  } cases[] = {
      {"missing.nsf", ERR_FILE_NOT_FOUND},
      {"../outside.nsf", ERR_PATH_ESCAPES},
      {"", ERR_NSF_BAD_NETPATH},
  };
  for (const auto& c : cases) EXPECT_EQ(DbOpen(c.path, &h), c.expected) << c.path;

  // A text file and a foreign SQLite file are not databases of the store.
  std::ofstream(ini_.File("text.nsf")) << "not a database at all, just some text that is long enough";
  EXPECT_EQ(DbOpen("text.nsf", &h), ERR_NSF_NOT_A_DATABASE);
  sqlite3* raw;
  ASSERT_EQ(sqlite3_open(ini_.File("foreign.nsf").c_str(), &raw), SQLITE_OK);
  sqlite3_exec(raw, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  EXPECT_EQ(DbOpen("foreign.nsf", &h), ERR_NSF_NOT_A_DATABASE);

  // A file of a newer schema version is refused, and left as it was.
  ASSERT_EQ(DbCreate("newer.nsf", "n"), NOERROR);
  ASSERT_EQ(sqlite3_open(ini_.File("newer.nsf").c_str(), &raw), SQLITE_OK);
  std::string bump = "PRAGMA user_version=" + std::to_string(schema::kVersion + 1);
  sqlite3_exec(raw, bump.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  EXPECT_EQ(DbOpen("newer.nsf", &h), ERR_NSF_SCHEMA_NEWER);
}

TEST_F(DatabaseTest, CreateRefusesExistingAndDeleteRemoves) {
  EXPECT_EQ(DbCreate("test.nsf", "again"), ERR_FILE_EXISTS);
  EXPECT_EQ(DbCreate("../x.nsf", "out"), ERR_PATH_ESCAPES);
  ASSERT_EQ(DbCreate("sub/dir/new.nsf", "Nested"), NOERROR);
  DBHANDLE h;
  ASSERT_EQ(DbOpen("sub\\dir\\new.nsf", &h), NOERROR);
  EXPECT_EQ(DbClose(h), NOERROR);
  EXPECT_EQ(DbClose(h), ERR_INVALID_HANDLE);
  EXPECT_EQ(DbDelete("sub/dir/new.nsf"), NOERROR);
  EXPECT_EQ(DbOpen("sub/dir/new.nsf", &h), ERR_FILE_NOT_FOUND);
  EXPECT_EQ(DbDelete("sub/dir/new.nsf"), ERR_FILE_NOT_FOUND);
}

TEST_F(DatabaseTest, LocateByReplicaId) {
  ASSERT_EQ(DbCreate("apps/other.nsf", "Other"), NOERROR);
  DBHANDLE other;
  ASSERT_EQ(DbOpen("apps/other.nsf", &other), NOERROR);
  TIMEDATE a, b;
  DbReplicaIdGet(db_, &a);
  DbReplicaIdGet(other, &b);
  DbClose(other);
  EXPECT_NE(a, b);
  std::string path;
  EXPECT_EQ(DbLocateByReplicaId(b, &path), NOERROR);
  EXPECT_EQ(path, "apps/other.nsf");
  EXPECT_EQ(DbLocateByReplicaId(TIMEDATE{{1, 2}}, &path), ERR_NOT_FOUND);
}

TEST_F(DatabaseTest, OpenAsUserBuildsNamesListFromDirectory) {
  ASSERT_EQ(DbCreate("names.nsf", "Directory"), NOERROR);
  DBHANDLE dir;
  ASSERT_EQ(DbOpen("names.nsf", &dir), NOERROR);
  auto group = [&](const char* list_name, std::vector<std::string_view> members) {
    NOTEHANDLE n;
    ASSERT_EQ(NoteCreate(dir, &n), NOERROR);
    ItemSetText(n, "Form", "Group");
    ItemSetText(n, "ListName", list_name);
    ItemSetTextList(n, "Members", members);
    ASSERT_EQ(NoteUpdate(n, 0), NOERROR);
    NoteClose(n);
  };
  group("Editors", {"CN=Jane Doe/O=Acme", "Other One"});
  group("Readers", {"Jane Doe/Acme"});  // abbreviated form matches too
  group("Admins", {"Somebody Else"});
  DbClose(dir);
  // A new database lets nobody but this server in: open it to everyone as Reader.
  Acl acl = AclDefault();
  acl.Find(kAclDefaultEntry)->level = ACL_LEVEL_READER;
  ASSERT_EQ(AclWrite(db_, acl), NOERROR);

  DBHANDLE h;
  ASSERT_EQ(DbOpenAsUser("test.nsf", "CN=Jane Doe/O=Acme", &h), NOERROR);
  std::vector<std::string> names;
  std::uint16_t mode;
  EXPECT_EQ(DbNamesGet(h, &names), NOERROR);
  EXPECT_EQ(names, (std::vector<std::string>{"CN=Jane Doe/O=Acme", "*", "Editors", "Readers"}));
  EXPECT_EQ(DbOpenModeGet(h, &mode), NOERROR);
  EXPECT_EQ(mode, DB_OPEN_AS_USER);
  DbClose(h);
}

TEST_F(DatabaseTest, BatchCommitsTogetherAndRollbackDiscards) {
  ASSERT_EQ(DbBatchBegin(db_), NOERROR);
  NOTEID kept = SaveDoc({{"A", "1"}});
  ASSERT_EQ(DbBatchCommit(db_), NOERROR);
  ASSERT_EQ(DbBatchBegin(db_), NOERROR);
  NOTEID dropped = SaveDoc({{"A", "2"}});
  ASSERT_EQ(DbBatchRollback(db_), NOERROR);
  EXPECT_EQ(DbBatchCommit(db_), ERR_NSF_NOT_IN_BATCH);

  NOTEHANDLE n;
  EXPECT_EQ(NoteOpen(db_, kept, 0, &n), NOERROR);
  NoteClose(n);
  EXPECT_EQ(NoteOpen(db_, dropped, 0, &n), ERR_NOT_FOUND);
  std::uint32_t docs = 0, design = 0;
  EXPECT_EQ(DbNoteCounts(db_, &docs, &design), NOERROR);
  EXPECT_EQ(docs, 1u);
  EXPECT_EQ(design, 0u);
}

}  // namespace

namespace {

// Writers in separate processes, all at once, on one database: each waits for the others instead of
// failing with "Database is busy"; with the wait switched off (setting 0) some are turned away.
int ParallelWriters(int writers) {
  std::vector<pid_t> children;
  for (int i = 0; i < writers; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      DBHANDLE db = NULLHANDLE;
      NOTEHANDLE note = NULLHANDLE;
      STATUS s = DbOpen("test.nsf", &db);
      if (s == NOERROR) s = NoteCreate(db, &note);
      if (s == NOERROR) s = ItemSetText(note, "Subject", "parallel");
      if (s == NOERROR) s = NoteUpdate(note, 0);
      ::_exit(s == NOERROR ? 0 : 1);
    }
    children.push_back(pid);
  }
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  return failed;
}

TEST_F(DatabaseTest, ParallelWritersWaitForEachOther) {
  ASSERT_EQ(DbClose(db_), NOERROR);
  db_ = 0;
  EXPECT_EQ(ParallelWriters(40), 0);
  ASSERT_EQ(DbOpen("test.nsf", &db_), NOERROR);
  std::uint32_t documents = 0, design = 0;
  ASSERT_EQ(DbNoteCounts(db_, &documents, &design), NOERROR);
  EXPECT_EQ(documents, 40u);
  EXPECT_EQ(detail::BusyTimeoutMs(), 10000);
  IniOverride("QuorvelDbBusyTimeout", "0");
  EXPECT_EQ(detail::BusyTimeoutMs(), 0);
  IniOverride("QuorvelDbBusyTimeout", "99999999");
  EXPECT_EQ(detail::BusyTimeoutMs(), 300000);
}

// Statements are cached by what they say: new text at an old address is prepared anew, and one text at
// two addresses is prepared once.
TEST_F(DatabaseTest, StatementCacheIsKeyedByText) {
  detail::Database* d = detail::Databases().Get(db_);
  ASSERT_NE(d, nullptr);
  char sql[32];
  auto run = [&]() {
    detail::Stmt st(*d, sql);
    EXPECT_TRUE(st.ok());
    return st.Step() == SQLITE_ROW ? st.Int(0) : -1;
  };
  std::snprintf(sql, sizeof sql, "SELECT 1");
  EXPECT_EQ(run(), 1);
  std::snprintf(sql, sizeof sql, "SELECT 2");
  EXPECT_EQ(run(), 2);
  const std::size_t cached = d->statements.size();
  const std::string copy = "SELECT 2";
  detail::Stmt again(*d, copy.c_str());
  EXPECT_EQ(d->statements.size(), cached);
}

}  // namespace

namespace {

// Closing keeps the connection for the next open of the file; a file put in its place by other means
// is opened for what it is, and its write-ahead log is left alone by the kept connection's close.
TEST_F(DatabaseTest, KeptConnectionsFollowTheFileAtThePath) {
  DbKeepConnections(true);
  struct Off {
    ~Off() { DbKeepConnections(false); }
  } off;
  ASSERT_EQ(DbCreate("kept.nsf", "One"), NOERROR);
  DBHANDLE db = NULLHANDLE;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(DbOpen("kept.nsf", &db), NOERROR);
    std::string title;
    ASSERT_EQ(DbTitleGet(db, &title), NOERROR);
    EXPECT_EQ(title, "One");
    ASSERT_EQ(DbClose(db), NOERROR);
  }
  // Deleted and made anew behind the store's back.
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove(ini_.File(std::string("kept.nsf") + suffix).c_str());
  ASSERT_EQ(DbCreate("kept.nsf", "Two"), NOERROR);
  DBHANDLE writer = NULLHANDLE;
  ASSERT_EQ(DbOpen("kept.nsf", &writer), NOERROR);  // the new file's log is in use from here on
  NOTEHANDLE note = NULLHANDLE;
  ASSERT_EQ(NoteCreate(writer, &note), NOERROR);
  ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
  NoteClose(note);
  ASSERT_EQ(DbOpen("kept.nsf", &db), NOERROR);  // closes the stale connection on the way
  std::string title;
  ASSERT_EQ(DbTitleGet(db, &title), NOERROR);
  EXPECT_EQ(title, "Two");
  ASSERT_EQ(DbClose(db), NOERROR);
  ASSERT_EQ(DbClose(writer), NOERROR);
  std::uint32_t documents = 0, design = 0;
  ASSERT_EQ(DbOpen("kept.nsf", &db), NOERROR);
  ASSERT_EQ(DbNoteCounts(db, &documents, &design), NOERROR);
  EXPECT_EQ(documents, 1u);
  ASSERT_EQ(DbClose(db), NOERROR);

  // The rights of a user open are worked out on each open, kept connection or not.
  ASSERT_EQ(DbOpen("kept.nsf", &db), NOERROR);
  Acl acl;
  ASSERT_EQ(AclRead(db, &acl), NOERROR);
  for (AclEntry& entry : acl.entries) entry.level = ACL_LEVEL_NOACCESS;
  if (!acl.Find(kAclDefaultEntry)) acl.entries.push_back(AclEntry{kAclDefaultEntry, ACL_LEVEL_NOACCESS, false, false});
  ASSERT_EQ(AclWrite(db, acl), NOERROR);
  ASSERT_EQ(DbClose(db), NOERROR);
  EXPECT_EQ(DbOpenAsUser("kept.nsf", "CN=Nobody/O=Test", &db), ERR_ACL_NO_ACCESS);
}

}  // namespace

namespace {

// A kept connection reads the file as it is now: a schema changed in place by another program is
// refused as on a fresh open, and rights changed through another connection apply to the next user open.
TEST_F(DatabaseTest, KeptConnectionsSeeChangesMadeThroughOtherConnections) {
  DbKeepConnections(true);
  struct Off {
    ~Off() { DbKeepConnections(false); }
  } off;
  ASSERT_EQ(DbCreate("shared.nsf", "Shared"), NOERROR);
  DBHANDLE db = NULLHANDLE;
  auto set_default_level = [&](DBHANDLE h, std::uint16_t level) {
    Acl acl;
    ASSERT_EQ(AclRead(h, &acl), NOERROR);
    if (AclEntry* entry = acl.Find(kAclDefaultEntry)) entry->level = level;
    else acl.entries.push_back(AclEntry{kAclDefaultEntry, level, false, false});
    ASSERT_EQ(AclWrite(h, acl), NOERROR);
  };
  ASSERT_EQ(DbOpen("shared.nsf", &db), NOERROR);
  set_default_level(db, ACL_LEVEL_READER);
  ASSERT_EQ(DbClose(db), NOERROR);
  ASSERT_EQ(DbOpenAsUser("shared.nsf", "CN=Reader/O=Test", &db), NOERROR);
  ASSERT_EQ(DbClose(db), NOERROR);  // its connection is kept from here on

  // The header changed by another program, then put back: each open sees the state of the moment.
  auto set_header = [&](const char* sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(ini_.File("shared.nsf").c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(other);
  };
  const std::string current = "PRAGMA user_version=" + std::to_string(schema::kVersion);
  const std::string newer = "PRAGMA user_version=" + std::to_string(schema::kVersion + 1);
  const std::string own_id = "PRAGMA application_id=" + std::to_string(schema::kApplicationId);
  struct Case {
    std::string sql;
    STATUS open;
  } cases[] = {
      {newer, ERR_NSF_SCHEMA_NEWER},
      {current, NOERROR},
      {"PRAGMA application_id=7", ERR_NSF_NOT_A_DATABASE},
      {own_id, NOERROR},
  };
  for (const Case& c : cases) {
    set_header(c.sql.c_str());
    for (bool as_user : {false, true}) {
      db = NULLHANDLE;
      const STATUS s = as_user ? DbOpenAsUser("shared.nsf", "CN=Reader/O=Test", &db) : DbOpen("shared.nsf", &db);
      EXPECT_EQ(s, c.open) << c.sql << (as_user ? " as a user" : "");
      if (s == NOERROR) DbClose(db);
    }
  }

  // Two connections: one is kept while the other takes the user's access away.
  DBHANDLE first = NULLHANDLE, second = NULLHANDLE;
  ASSERT_EQ(DbOpen("shared.nsf", &first), NOERROR);
  ASSERT_EQ(DbOpen("shared.nsf", &second), NOERROR);
  ASSERT_EQ(DbClose(first), NOERROR);
  set_default_level(second, ACL_LEVEL_NOACCESS);
  EXPECT_EQ(DbOpenAsUser("shared.nsf", "CN=Reader/O=Test", &db), ERR_ACL_NO_ACCESS);  // the kept one
  ASSERT_EQ(DbClose(second), NOERROR);
  EXPECT_EQ(DbOpenAsUser("shared.nsf", "CN=Reader/O=Test", &db), ERR_ACL_NO_ACCESS);
  EXPECT_EQ(DbOpen("shared.nsf", &db), NOERROR);  // the server's own open is not bound by the ACL
  DbClose(db);
}

}  // namespace
