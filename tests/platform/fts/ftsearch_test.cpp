// The full-text search over real databases: words, phrases, AND/OR/NOT, prefixes, rich text, the index
// caught up after saves and deletions, FTS5 syntax characters taken as text, malformed queries, a
// document hidden by its readers, the side file made anew when damaged or left by another database, and
// a data directory where it cannot be made.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/fts/ftsearch.h"
#include "platform/idtable/idtable.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "support/temp_env.h"

using namespace plat;
namespace nsf = plat::nsf;

namespace {

class FtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nsf::DbCreate("ft.nsf", "Full text"), NOERROR);
    ASSERT_EQ(nsf::DbOpen("ft.nsf", &db_), NOERROR);
  }
  void TearDown() override {
    if (db_) nsf::DbClose(db_);
  }
  nsf::NOTEID Save(std::initializer_list<std::pair<const char*, const char*>> texts, nsf::NOTEID id = 0) {
    nsf::NOTEHANDLE note = 0;
    if (id) EXPECT_EQ(nsf::NoteOpen(db_, id, 0, &note), NOERROR);
    else EXPECT_EQ(nsf::NoteCreate(db_, &note), NOERROR);
    for (auto& [name, value] : texts) EXPECT_EQ(nsf::ItemSetText(note, name, value), NOERROR);
    EXPECT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
    nsf::NoteIdGet(note, &id);
    nsf::NoteClose(note);
    return id;
  }
  std::set<nsf::NOTEID> Find(const std::string& query, STATUS* status = nullptr, nsf::DBHANDLE db = 0) {
    HIDTABLE table = 0;
    const STATUS s = fts::Search(db ? db : db_, query, &table);
    if (status) *status = s;
    else EXPECT_EQ(s, NOERROR) << query;
    std::set<nsf::NOTEID> ids;
    std::uint32_t id = 0;
    for (bool more = IdScan(table, true, &id); more; more = IdScan(table, false, &id)) ids.insert(id);
    if (table) IdDestroyTable(table);
    return ids;
  }
  qvtest::TempNotesIni ini_;
  nsf::DBHANDLE db_ = 0;
};

TEST(FtQuery, TranslatesToQuotedStrings) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"apple", "\"apple\""},
      {"apple pear", "\"apple\" AND \"pear\""},
      {"apple or pear", "\"apple\" OR \"pear\""},
      {"apple NOT pear", "\"apple\" NOT \"pear\""},
      {"\"red apple\" pie*", "\"red apple\" AND \"pie\"*"},
      {"a(b) c:d ^e", "\"a(b)\" AND \"c:d\" AND \"^e\""},
      {"say\"\"", ""},  // an empty phrase
      {"NEAR(a b)", "\"NEAR(a\" AND \"b)\""},
  };
  for (const auto& [query, expected] : rows) {
    std::string out;
    const STATUS s = fts::TranslateQuery(query, &out);
    if (expected.empty()) EXPECT_EQ(s, ERR_FT_QUERY) << query;
    else EXPECT_EQ(out, expected) << query;
  }
  for (const char* bad : {"", "   ", "AND apple", "apple OR", "NOT apple", "apple AND OR pear", "\"open", "*"}) {
    std::string out;
    EXPECT_EQ(fts::TranslateQuery(bad, &out), ERR_FT_QUERY) << bad;
  }
}

TEST_F(FtTest, WordsPhrasesOperatorsAndPrefixes) {
  const auto a = Save({{"Subject", "Red apples and green pears"}});
  const auto b = Save({{"Subject", "Green apples"}, {"Body", "picked in autumn"}});
  const auto c = Save({{"Subject", "Plums"}, {"Notes", "apple-pie (recipe) with \"quotes\""}});
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_, &note), NOERROR);
  ASSERT_EQ(nsf::ItemSetTextList(note, "Tags", {"alpha", "omega"}), NOERROR);
  ASSERT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
  nsf::NOTEID d = 0;
  nsf::NoteIdGet(note, &d);
  nsf::NoteClose(note);

  const std::vector<std::pair<std::string, std::set<nsf::NOTEID>>> rows = {
      {"apples", {a, b}},
      {"APPLES", {a, b}},
      {"green apples", {a, b}},
      {"\"green apples\"", {b}},
      {"\"red apples\" OR plums", {a, c}},
      {"apples NOT red", {b}},
      {"appl*", {a, b, c}},
      {"autumn", {b}},
      {"omega", {d}},
      {"(recipe)", {c}},
      {"apple-pie", {c}},
      {"\"quotes\"", {c}},
      {"NEAR(apples", {}},
      {"col:umn", {}},
      {"bananas", {}},
  };
  for (const auto& [query, expected] : rows) EXPECT_EQ(Find(query), expected) << query;

  STATUS s = NOERROR;
  EXPECT_TRUE(Find("apples AND", &s).empty());
  EXPECT_EQ(s, ERR_FT_QUERY);
}

TEST_F(FtTest, CaughtUpAfterSavesAndDeletions) {
  const auto a = Save({{"Subject", "first kiwi"}});
  EXPECT_EQ(Find("kiwi"), (std::set<nsf::NOTEID>{a}));
  const auto b = Save({{"Subject", "second kiwi"}});
  EXPECT_EQ(Find("kiwi"), (std::set<nsf::NOTEID>{a, b}));
  Save({{"Subject", "now a mango"}}, a);
  EXPECT_EQ(Find("kiwi"), (std::set<nsf::NOTEID>{b}));
  EXPECT_EQ(Find("mango"), (std::set<nsf::NOTEID>{a}));
  ASSERT_EQ(nsf::NoteDelete(db_, b, 0), NOERROR);
  EXPECT_TRUE(Find("kiwi").empty());
  // Design notes are not documents.
  nsf::NOTEHANDLE form = 0;
  ASSERT_EQ(nsf::NoteCreate(db_, &form), NOERROR);
  nsf::NoteClassSet(form, nsf::NOTE_CLASS_FORM);
  nsf::ItemSetText(form, "$TITLE", "mango form");
  ASSERT_EQ(nsf::NoteUpdate(form, 0), NOERROR);
  nsf::NoteClose(form);
  EXPECT_EQ(Find("mango"), (std::set<nsf::NOTEID>{a}));
}

TEST_F(FtTest, RichTextRunsAreSearched) {
  // Two text runs of one word in different fonts, a paragraph, then a second word.
  std::vector<std::uint8_t> rt;
  auto text_record = [&](const std::string& t) {
    const std::uint16_t length = static_cast<std::uint16_t>(8 + t.size());
    rt.insert(rt.end(), {0x85, 0xFF, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 0, 0, 0, 0});
    rt.insert(rt.end(), t.begin(), t.end());
    if (length % 2) rt.push_back(0);
  };
  text_record("Water");
  text_record("melon");
  rt.insert(rt.end(), {129, 2});  // paragraph
  text_record("seeds");
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_, &note), NOERROR);
  ASSERT_EQ(nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, rt), NOERROR);
  ASSERT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
  nsf::NOTEID id = 0;
  nsf::NoteIdGet(note, &id);
  nsf::NoteClose(note);
  EXPECT_EQ(Find("watermelon"), (std::set<nsf::NOTEID>{id}));
  EXPECT_EQ(Find("\"watermelon seeds\""), (std::set<nsf::NOTEID>{id}));
}

TEST_F(FtTest, ReadersHideDocumentsFromOtherUsers) {
  const auto open = Save({{"Subject", "secret plans"}});
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_, &note), NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "Subject", "secret budget"), NOERROR);
  const std::string reader = "CN=Boss/O=Org";
  ASSERT_EQ(nsf::ItemAppend(note, nsf::ITEM_SUMMARY | nsf::ITEM_READERS, "DocReaders", nsf::TYPE_TEXT,
                            std::span(reinterpret_cast<const std::uint8_t*>(reader.data()), reader.size())),
            NOERROR);
  ASSERT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
  nsf::NOTEID hidden = 0;
  nsf::NoteIdGet(note, &hidden);
  nsf::NoteClose(note);
  nsf::Acl acl;
  ASSERT_EQ(nsf::AclRead(db_, &acl), NOERROR);
  acl.Find(nsf::kAclDefaultEntry)->level = nsf::ACL_LEVEL_READER;
  ASSERT_EQ(nsf::AclWrite(db_, acl), NOERROR);

  EXPECT_EQ(Find("secret"), (std::set<nsf::NOTEID>{open, hidden}));  // a plain open sees everything
  for (const char* user : {"CN=Clerk/O=Org", "CN=Boss/O=Org"}) {
    nsf::NamesListScope scope(user, {user, "*"});
    nsf::DBHANDLE as_user = 0;
    ASSERT_EQ(nsf::DbOpenAsUser("ft.nsf", user, &as_user), NOERROR);
    const auto found = Find("secret", nullptr, as_user);
    if (std::string(user) == reader) EXPECT_EQ(found, (std::set<nsf::NOTEID>{open, hidden}));
    else EXPECT_EQ(found, (std::set<nsf::NOTEID>{open})) << user;
    nsf::DbClose(as_user);
  }
}

TEST_F(FtTest, SideFileRebuiltWhenDamagedOrForeign) {
  const auto a = Save({{"Subject", "durian"}});
  EXPECT_EQ(Find("durian"), (std::set<nsf::NOTEID>{a}));
  const std::string side = ini_.File("ft.nsf.ft");
  ASSERT_EQ(::access(side.c_str(), F_OK), 0);
  // Damaged: overwritten with noise.
  nsf::DbClose(db_);
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((side + suffix).c_str());
  std::ofstream(side) << std::string(4096, 'x');
  ASSERT_EQ(nsf::DbOpen("ft.nsf", &db_), NOERROR);
  EXPECT_EQ(Find("durian"), (std::set<nsf::NOTEID>{a}));
  // Foreign: a new database made at the same path finds nothing of the old one.
  nsf::DbClose(db_);
  db_ = 0;
  ASSERT_EQ(nsf::DbDelete("ft.nsf"), NOERROR);
  ASSERT_EQ(nsf::DbCreate("ft.nsf", "Again"), NOERROR);
  ASSERT_EQ(nsf::DbOpen("ft.nsf", &db_), NOERROR);
  EXPECT_TRUE(Find("durian").empty());
  const auto b = Save({{"Subject", "durian again"}});
  EXPECT_EQ(Find("durian"), (std::set<nsf::NOTEID>{b}));
}

TEST_F(FtTest, IndexThatCannotBeMadeAnswersAStatus) {
  // A folder (with something in it) where the side file belongs: it can be neither opened nor made anew,
  // even for root.
  Save({{"Subject", "lychee"}});
  const std::string side = ini_.File("ft.nsf.ft");
  ASSERT_EQ(::mkdir(side.c_str(), 0755), 0);
  std::ofstream(side + "/keep") << "x";
  STATUS s = NOERROR;
  EXPECT_TRUE(Find("lychee", &s).empty());
  EXPECT_EQ(s, ERR_FT_INDEX);
  std::remove((side + "/keep").c_str());
  ::rmdir(side.c_str());
  EXPECT_EQ(Find("lychee").size(), 1u);
}

}  // namespace
