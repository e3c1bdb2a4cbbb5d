// The host's login against a real names.nsf: stored Argon2id passwords, lookups by each name through
// "$Users", two matching persons refused, the cache of verified logins and its drop when names.nsf
// changes, refusals that take as long for unknown names as for known ones; and the Basic credentials
// decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/basic_auth.h"
#include "host/directory_login.h"
#include "platform/directory/password.h"
#include "platform/directory/users.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "support/temp_env.h"

namespace {

using namespace plat;

TEST(BasicCredentials, DecoderRows) {
  struct Row {
    const char* header;
    bool ok;
    const char* login;
    const char* password;
  } rows[] = {
      {"Basic ZGVtbzpkZW1v", true, "demo", "demo"},
      {"basic   ZGVtbzpkZW1v  ", true, "demo", "demo"},             // scheme without regard to case
      {"Basic ZGVtbzphOmI=", true, "demo", "a:b"},                    // the first colon splits
      {"Basic ZGVtbzo=", true, "demo", ""},                           // empty password
      {"Basic w6lsw6g6cMOkc3M=", true, "\xc3\xa9l\xc3\xa8", "p\xc3\xa4ss"},  // UTF-8
      {"Basic OnB3", false, "", ""},                                  // empty login
      {"Basic ZGVtbw==", false, "", ""},                              // no colon
      {"Basic ZGVtbzpkZW1v!", false, "", ""},                         // not base64
      {"Basic /w==", false, "", ""},                                  // not UTF-8
      {"Basic ZGUKbW86eA==", false, "", ""},                          // a control character
      {"Bearer ZGVtbzpkZW1v", false, "", ""},
      {"Basic", false, "", ""},
  };
  for (const Row& row : rows) {
    auto credentials = qvhost::DecodeBasic(row.header);
    ASSERT_EQ(credentials.has_value(), row.ok) << row.header;
    if (!row.ok) continue;
    EXPECT_EQ(credentials->login, row.login) << row.header;
    EXPECT_EQ(credentials->password, row.password) << row.header;
  }
}

class LoginTest : public ::testing::Test {
 protected:
  qvtest::TempNotesIni ini_;
};

TEST_F(LoginTest, PasswordsAreStoredAsArgon2idAndChecked) {
  UNIVERSALNOTEID unid;
  ASSERT_EQ(directory::DirectoryAddPerson("CN=Jane Doe/O=Acme", "jane", "jane@acme.example", "s3cret", &unid), NOERROR);
  directory::Person person;
  ASSERT_EQ(directory::DirectoryFindPerson("JANE", &person), NOERROR);
  EXPECT_EQ(person.canonical, "CN=Jane Doe/O=Acme");
  EXPECT_EQ(person.password_hash.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(directory::PasswordVerify(person.password_hash, "s3cret"));
  EXPECT_FALSE(directory::PasswordVerify(person.password_hash, "s3cret "));
  EXPECT_FALSE(directory::PasswordVerify("plain text", "plain text"));
  for (const char* login : {"CN=Jane Doe/O=Acme", "jane doe/acme", "Jane@Acme.Example"}) {
    EXPECT_EQ(directory::DirectoryFindPerson(login, &person), NOERROR) << login;
  }
  EXPECT_EQ(directory::DirectoryFindPerson("nobody", &person), ERR_NOT_FOUND);
  EXPECT_EQ(directory::DirectoryAddPerson("CN=Other/O=Acme", "JANE", "", "x", &unid), ERR_DIR_USER_EXISTS);
}

TEST_F(LoginTest, TwoMatchingPersonsFail) {
  UNIVERSALNOTEID unid;
  ASSERT_EQ(directory::DirectoryAddPerson("CN=Sam One/O=Acme", "sam1", "", "a", &unid), NOERROR);
  ASSERT_EQ(directory::DirectoryAddPerson("CN=Sam Two/O=Acme", "sam2", "", "b", &unid), NOERROR);
  // A second person who also answers to "sam1" (written directly: the tool refuses it).
  nsf::DBHANDLE db;
  ASSERT_EQ(nsf::DbOpen(directory::kDirectoryPath, &db), NOERROR);
  nsf::NOTEHANDLE n;
  ASSERT_EQ(nsf::NoteOpenByUnid(db, unid, 0, &n), NOERROR);
  nsf::ItemSetText(n, "InternetAddress", "sam1");
  ASSERT_EQ(nsf::NoteUpdate(n, 0), NOERROR);
  nsf::NoteClose(n);
  nsf::DbClose(db);
  directory::Person person;
  EXPECT_EQ(directory::DirectoryFindPerson("sam1", &person), ERR_DIR_AMBIGUOUS);
  qvhost::DirectoryAuthenticator auth;
  std::string canonical;
  EXPECT_EQ(auth.Verify("sam1", "a", &canonical), qvhost::LoginOutcome::Refused);
  EXPECT_EQ(auth.Verify("sam2", "b", &canonical), qvhost::LoginOutcome::Accepted);
}

TEST_F(LoginTest, VerifiedLoginsAreCachedUntilTheDirectoryChanges) {
  UNIVERSALNOTEID unid;
  ASSERT_EQ(directory::DirectoryAddPerson("CN=Demo/O=Quorvel", "demo", "", "demo", &unid), NOERROR);
  qvhost::DirectoryAuthenticator auth;
  std::string canonical;
  EXPECT_FALSE(auth.CacheLookup("demo", "demo", &canonical));
  EXPECT_EQ(auth.Verify("demo", "wrong", &canonical), qvhost::LoginOutcome::Refused);
  EXPECT_FALSE(auth.CacheLookup("demo", "wrong", &canonical));
  ASSERT_EQ(auth.Verify("demo", "demo", &canonical), qvhost::LoginOutcome::Accepted);
  EXPECT_EQ(canonical, "CN=Demo/O=Quorvel");
  canonical.clear();
  EXPECT_TRUE(auth.CacheLookup("demo", "demo", &canonical));
  EXPECT_EQ(canonical, "CN=Demo/O=Quorvel");
  EXPECT_FALSE(auth.CacheLookup("demo", "demo2", &canonical));
  EXPECT_FALSE(auth.CacheLookup("demod", "emo", &canonical));

  // A new password: the cached login goes, the old password fails and the new one holds.
  nsf::DBHANDLE db;
  ASSERT_EQ(nsf::DbOpen(directory::kDirectoryPath, &db), NOERROR);
  nsf::NOTEHANDLE n;
  ASSERT_EQ(nsf::NoteOpenByUnid(db, unid, 0, &n), NOERROR);
  std::string hash;
  ASSERT_EQ(directory::PasswordHash("fresh", &hash), NOERROR);
  nsf::ItemSetText(n, "HTTPPassword", hash);
  ASSERT_EQ(nsf::NoteUpdate(n, 0), NOERROR);
  nsf::NoteClose(n);
  nsf::DbClose(db);
  EXPECT_FALSE(auth.CacheLookup("demo", "demo", &canonical));
  EXPECT_EQ(auth.Verify("demo", "demo", &canonical), qvhost::LoginOutcome::Refused);
  EXPECT_EQ(auth.Verify("demo", "fresh", &canonical), qvhost::LoginOutcome::Accepted);

  // Expired entries are not used.
  qvhost::DirectoryAuthenticator short_lived(std::chrono::seconds(0));
  ASSERT_EQ(short_lived.Verify("demo", "fresh", &canonical), qvhost::LoginOutcome::Accepted);
  EXPECT_FALSE(short_lived.CacheLookup("demo", "fresh", &canonical));
}

TEST_F(LoginTest, DirectoryStampFollowsSavesNotReads) {
  UNIVERSALNOTEID unid;
  ASSERT_EQ(directory::DirectoryAddPerson("CN=Demo/O=Quorvel", "demo", "", "demo", &unid), NOERROR);
  qvhost::DirectoryAuthenticator auth;
  std::string canonical;
  ASSERT_EQ(auth.Verify("demo", "demo", &canonical), qvhost::LoginOutcome::Accepted);
  const std::string stamp = directory::DirectoryChangeStamp();
  // Readers come and go (the write-ahead log file with them): the stamp and the cached login stay.
  for (int i = 0; i < 5; ++i) {
    directory::Person person;
    ASSERT_EQ(directory::DirectoryFindPerson("demo", &person), NOERROR);
    nsf::DBHANDLE db;
    ASSERT_EQ(nsf::DbOpen(directory::kDirectoryPath, &db), NOERROR);
    nsf::DbClose(db);
    EXPECT_EQ(directory::DirectoryChangeStamp(), stamp);
    EXPECT_TRUE(auth.CacheLookup("demo", "demo", &canonical));
  }
  // A save through another connection changes it.
  nsf::DBHANDLE db;
  ASSERT_EQ(nsf::DbOpen(directory::kDirectoryPath, &db), NOERROR);
  nsf::NOTEHANDLE n;
  ASSERT_EQ(nsf::NoteOpenByUnid(db, unid, 0, &n), NOERROR);
  nsf::ItemSetText(n, "ShortName", "demo");
  ASSERT_EQ(nsf::NoteUpdate(n, 0), NOERROR);
  nsf::NoteClose(n);
  nsf::DbClose(db);
  const std::string saved = directory::DirectoryChangeStamp();
  EXPECT_NE(saved, stamp);
  EXPECT_FALSE(auth.CacheLookup("demo", "demo", &canonical));
  // So does a new file in its place, even one whose counter happens to match.
  std::filesystem::rename(ini_.File("names.nsf"), ini_.File("old.nsf"));
  EXPECT_EQ(directory::DirectoryChangeStamp(), "-");
  std::filesystem::copy_file(ini_.File("old.nsf"), ini_.File("names.nsf"));
  const std::string copied = directory::DirectoryChangeStamp();
  EXPECT_NE(copied, saved);
  EXPECT_NE(copied, "-");
}

TEST_F(LoginTest, NamesListsAreCachedUntilTheDirectoryChanges) {
  UNIVERSALNOTEID unid;
  ASSERT_EQ(directory::DirectoryAddPerson("CN=Demo/O=Quorvel", "demo", "", "demo", &unid), NOERROR);
  qvhost::DirectoryAuthenticator auth;
  std::vector<std::string> names;
  ASSERT_TRUE(auth.NamesList("CN=Demo/O=Quorvel", &names));
  auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  EXPECT_FALSE(has("Sales"));
  // A new group that lists the user: the next names list has it.
  nsf::DBHANDLE db;
  ASSERT_EQ(nsf::DbOpen(directory::kDirectoryPath, &db), NOERROR);
  nsf::NOTEHANDLE n;
  ASSERT_EQ(nsf::NoteCreate(db, &n), NOERROR);
  nsf::ItemSetText(n, "Form", "Group");
  nsf::ItemSetText(n, "ListName", "Sales");
  nsf::ItemSetText(n, "Members", "CN=Demo/O=Quorvel");
  ASSERT_EQ(nsf::NoteUpdate(n, 0), NOERROR);
  nsf::NoteClose(n);
  nsf::DbClose(db);
  std::vector<std::string> built;
  ASSERT_EQ(nsf::NamesListBuild("CN=Demo/O=Quorvel", &built), NOERROR);
  ASSERT_TRUE(auth.NamesList("CN=Demo/O=Quorvel", &names));
  EXPECT_EQ(names, built);
  EXPECT_TRUE(has("Sales"));
}

// A request looks at the directory once, at its start: a change made while it runs reaches the next
// request, bracketed or not, on this thread and on others.
TEST_F(LoginTest, EachRequestLooksAtTheDirectoryAgain) {
  UNIVERSALNOTEID unid;
  ASSERT_EQ(directory::DirectoryAddPerson("CN=Demo/O=Quorvel", "demo", "", "demo", &unid), NOERROR);
  qvhost::DirectoryAuthenticator auth;
  std::string canonical;
  ASSERT_EQ(auth.Verify("demo", "demo", &canonical), qvhost::LoginOutcome::Accepted);
  auto add_group = [](const char* name) {
    nsf::DBHANDLE db;
    ASSERT_EQ(nsf::DbOpen(directory::kDirectoryPath, &db), NOERROR);
    nsf::NOTEHANDLE n;
    ASSERT_EQ(nsf::NoteCreate(db, &n), NOERROR);
    nsf::ItemSetText(n, "Form", "Group");
    nsf::ItemSetText(n, "ListName", name);
    nsf::ItemSetText(n, "Members", "CN=Demo/O=Quorvel");
    ASSERT_EQ(nsf::NoteUpdate(n, 0), NOERROR);
    nsf::NoteClose(n);
    nsf::DbClose(db);
  };
  auto names_have = [&](const char* group) {
    std::vector<std::string> names;
    EXPECT_TRUE(auth.NamesList("CN=Demo/O=Quorvel", &names));
    return std::find(names.begin(), names.end(), group) != names.end();
  };
  {
    const qvhost::RequestLookups request(&auth);
    EXPECT_TRUE(auth.CacheLookup("demo", "demo", &canonical));
    EXPECT_FALSE(names_have("Sales"));
    add_group("Sales");
  }
  {
    const qvhost::RequestLookups request(&auth);
    EXPECT_FALSE(auth.CacheLookup("demo", "demo", &canonical));  // dropped with the change
    EXPECT_TRUE(names_have("Sales"));
  }
  ASSERT_EQ(auth.Verify("demo", "demo", &canonical), qvhost::LoginOutcome::Accepted);
  // Outside a request every lookup looks for itself.
  add_group("Support");
  EXPECT_FALSE(auth.CacheLookup("demo", "demo", &canonical));
  EXPECT_TRUE(names_have("Support"));
  // A request on another thread looks for itself too.
  ASSERT_EQ(auth.Verify("demo", "demo", &canonical), qvhost::LoginOutcome::Accepted);
  const qvhost::RequestLookups request(&auth);
  add_group("Billing");
  bool cached = true, billing = false;
  std::thread([&] {
    const qvhost::RequestLookups other(&auth);
    cached = auth.CacheLookup("demo", "demo", &canonical);
    billing = names_have("Billing");
  }).join();
  EXPECT_FALSE(cached);
  EXPECT_TRUE(billing);
}

}  // namespace

// A refused login takes as long for a name nobody has as for a known name with a wrong password (an
// unknown name costs one verification of a fixed dummy hash), so that timing does not tell which names
// exist. Medians of 20 attempts each, within a factor of two.
TEST_F(LoginTest, UnknownAndKnownNamesAreRefusedInTheSameTime) {
  UNIVERSALNOTEID unid;
  ASSERT_EQ(directory::DirectoryAddPerson("CN=Jane Doe/O=Acme", "jane", "", "s3cret", &unid), NOERROR);
  qvhost::DirectoryAuthenticator login;
  // The attempts alternate between the two names, so that a change in the machine's load falls on both.
  std::vector<double> known_times, unknown_times;
  for (int i = 0; i < 40; ++i) {
    const bool is_known = i % 2 == 0;
    std::string canonical;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(login.Verify(is_known ? "jane" : "nobody-of-that-name", "wrong password", &canonical),
              qvhost::LoginOutcome::Refused);
    (is_known ? known_times : unknown_times)
        .push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  const auto median = [](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return (times[9] + times[10]) / 2;
  };
  const double known = median(known_times);
  const double unknown = median(unknown_times);
  RecordProperty("known_ms", std::to_string(known));
  RecordProperty("unknown_ms", std::to_string(unknown));
  EXPECT_LT(unknown, known * 2) << "unknown " << unknown << " ms, known " << known << " ms";
  EXPECT_LT(known, unknown * 2) << "unknown " << unknown << " ms, known " << known << " ms";
}
