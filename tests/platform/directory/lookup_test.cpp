// The directory lookups through "$Users" and "($ServersLookup)" with the named items of every matching
// note, and the views' creation in an existing names.nsf.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/directory/users.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "support/temp_env.h"

namespace {

namespace nsf = plat::nsf;
namespace dir = plat::directory;
using plat::NOERROR;

void PutNote(const std::vector<std::pair<std::string, std::vector<std::string>>>& items) {
  nsf::DBHANDLE db = 0;
  ASSERT_EQ(nsf::DbOpen(dir::kDirectoryPath, &db), NOERROR);
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db, &note), NOERROR);
  for (const auto& [name, values] : items) {
    std::vector<std::string_view> views(values.begin(), values.end());
    ASSERT_EQ(nsf::ItemSetTextList(note, name, views), NOERROR);
  }
  ASSERT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
  nsf::NoteClose(note);
  nsf::DbClose(db);
}

TEST(DirectoryLookup, NamedItemsOfEveryMatchingNote) {
  qvtest::TempNotesIni ini;
  std::vector<dir::LookupMatch> matches;
  EXPECT_EQ(dir::DirectoryLookup(dir::kUsersView, "anyone", {"Form"}, &matches), plat::ERR_NOT_FOUND);
  ASSERT_EQ(dir::DirectoryEnsure(), NOERROR);
  PutNote({{"Form", {"Group"}}, {"ListName", {"Sales"}}, {"Members", {"CN=A/O=B", "", "x@y.example"}}});
  PutNote({{"Form", {"Person"}}, {"FullName", {"CN=Sales/O=B"}}, {"ShortName", {"sales"}}});
  ASSERT_EQ(dir::DirectoryLookup(dir::kUsersView, "SALES", {"Form", "Members", "InternetAddress"}, &matches), NOERROR);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].items[0], std::vector<std::string>{"Group"});
  EXPECT_EQ(matches[0].items[1], (std::vector<std::string>{"CN=A/O=B", "", "x@y.example"}));
  EXPECT_TRUE(matches[0].present[1]);
  EXPECT_FALSE(matches[0].present[2]);
  EXPECT_EQ(matches[1].items[0], std::vector<std::string>{"Person"});
  EXPECT_TRUE(matches[1].items[1].empty());
  EXPECT_EQ(dir::DirectoryLookup(dir::kUsersView, "nobody", {"Form"}, &matches), plat::ERR_NOT_FOUND);
  EXPECT_TRUE(matches.empty());
  EXPECT_EQ(dir::DirectoryLookup(dir::kUsersView, "", {"Form"}, &matches), plat::ERR_BAD_PARAM);
}

TEST(DirectoryLookup, ServersByCanonicalOrAbbreviatedName) {
  qvtest::TempNotesIni ini;
  ASSERT_EQ(dir::DirectoryEnsure(), NOERROR);
  PutNote({{"Form", {"Server"}}, {"ServerName", {"CN=Mail1/O=Acme"}}, {"SMTPFullHostDomain", {"mail1.acme.example"}}});
  std::vector<dir::LookupMatch> matches;
  for (const char* key : {"CN=Mail1/O=Acme", "mail1/acme"}) {
    ASSERT_EQ(dir::DirectoryLookup(dir::kServersLookupView, key, {"SMTPFullHostDomain"}, &matches), NOERROR) << key;
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].items[0], std::vector<std::string>{"mail1.acme.example"});
  }
  // Persons are not servers.
  EXPECT_EQ(dir::DirectoryLookup(dir::kUsersView, "mail1/acme", {"Form"}, &matches), plat::ERR_NOT_FOUND);
}

TEST(DirectoryEnsure, AddsTheServerViewToAnOlderDirectory) {
  qvtest::TempNotesIni ini;
  ASSERT_EQ(nsf::DbCreate(dir::kDirectoryPath, "Directory"), NOERROR);
  ASSERT_EQ(dir::DirectoryEnsure(), NOERROR);
  nsf::DBHANDLE db = 0;
  ASSERT_EQ(nsf::DbOpen(dir::kDirectoryPath, &db), NOERROR);
  nsf::NOTEID id = 0;
  EXPECT_EQ(nsf::DesignFindByName(db, dir::kUsersView, nsf::NOTE_CLASS_VIEW, "", &id), NOERROR);
  EXPECT_EQ(nsf::DesignFindByName(db, dir::kServersLookupView, nsf::NOTE_CLASS_VIEW, "", &id), NOERROR);
  nsf::DbClose(db);
}

}  // namespace
