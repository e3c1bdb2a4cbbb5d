// Access control on real databases: the stored list, how a names list (by name, group, nested group,
// "-Default-", Anonymous) resolves to a level, what each level may do on a user open (open, read, view
// read, search, create, update, delete, design change, list change), readers items hiding a document
// everywhere, and an authors item letting an Author update.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/formula/search.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/values.h"
#include "platform/view/collection.h"
#include "platform/view/design.h"
#include "support/temp_env.h"

namespace {

using namespace plat;
using namespace plat::nsf;

constexpr const char* kAnn = "CN=Ann/O=T";      // named in the list
constexpr const char* kGrace = "CN=Grace/O=T";  // a member of "Staff", which is a member of "All"
constexpr const char* kNobody = "CN=Nobody/O=T";

class AclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("names.nsf", "Directory"), NOERROR);
    DBHANDLE dir;
    ASSERT_EQ(DbOpen("names.nsf", &dir), NOERROR);
    Group(dir, "Staff", {"Grace/T"});
    Group(dir, "All", {"Staff"});
    Group(dir, "Loop", {"All", "Loop"});  // a cycle must not hang the build
    DbClose(dir);

    ASSERT_EQ(DbCreate("app.nsf", "App"), NOERROR);
    ASSERT_EQ(DbOpen("app.nsf", &db_), NOERROR);
    open_doc_ = SaveDoc("Open", {}, {});
    hidden_doc_ = SaveDoc("Hidden", {"Somebody Else"}, {});
    ann_doc_ = SaveDoc("Ann's", {"Staff"}, {"Ann/T"});  // readers: a group; authors: Ann (abbreviated)
    view::ViewDesign design;
    design.title = "ByCategory";
    view::ViewColumn column;
    column.item_name = "Category";
    column.flags = view::kColSorted | view::kColCategory;
    design.format.columns.push_back(column);
    design.column_formulas.push_back("");
    ASSERT_EQ(view::ViewDesignWrite(db_, design, &view_id_, nullptr), NOERROR);
  }
  void TearDown() override {
    if (db_) DbClose(db_);
  }

  static void Group(DBHANDLE dir, const char* name, std::vector<std::string_view> members) {
    NOTEHANDLE n;
    ASSERT_EQ(NoteCreate(dir, &n), NOERROR);
    ItemSetText(n, "Form", "Group");
    ItemSetText(n, "ListName", name);
    ItemSetTextList(n, "Members", members);
    ASSERT_EQ(NoteUpdate(n, 0), NOERROR);
    NoteClose(n);
  }

  static void Names(NOTEHANDLE n, const char* item, std::uint16_t flag, const std::vector<std::string_view>& names) {
    if (names.empty()) return;
    const auto value = TextListBuild(names);
    ASSERT_EQ(ItemAppend(n, flag | ITEM_SUMMARY, item, TYPE_TEXT_LIST, value), NOERROR);
  }

  NOTEID SaveDoc(const char* category, std::vector<std::string_view> readers, std::vector<std::string_view> authors) {
    NOTEHANDLE n;
    EXPECT_EQ(NoteCreate(db_, &n), NOERROR);
    ItemSetText(n, "Category", category);
    Names(n, "DocReaders", ITEM_READERS, readers);
    Names(n, "DocAuthors", ITEM_AUTHORS, authors);
    EXPECT_EQ(NoteUpdate(n, 0), NOERROR);
    NOTEID id = 0;
    NoteIdGet(n, &id);
    NoteClose(n);
    return id;
  }

  void SetAcl(std::vector<AclEntry> entries) {
    Acl acl = AclDefault();
    for (auto& e : entries) {
      if (AclEntry* existing = acl.Find(e.name)) *existing = e;
      else acl.entries.push_back(e);
    }
    ASSERT_EQ(AclWrite(db_, acl), NOERROR);
  }

  // Documents the user sees through the view, in entry order (category rows as "#name").
  static std::vector<std::string> ViewRows(DBHANDLE db, NOTEID view_id) {
    std::vector<std::string> rows;
    view::HCOLLECTION c = 0;
    if (view::CollectionOpen(db, view_id, &c) != NOERROR) return {"open failed"};
    view::CollectionPosition pos = view::CollectionPosition::First();
    view::ReadResult result;
    view::CollectionRead(c, &pos, view::Navigate::Current, 0, view::Navigate::Next, 1000,
                         view::kReadNoteId | view::kReadValues, &result);
    for (const auto& e : result.entries)
      rows.push_back(e.category ? "#" + e.values[0].texts.at(0) : std::to_string(e.note_id));
    view::CollectionClose(c);
    return rows;
  }

  static int SearchCount(DBHANDLE db) {
    int n = 0;
    SearchDatabase(db, {}, [&](const SearchMatch&) {
      ++n;
      return NOERROR;
    });
    return n;
  }

  qvtest::TempNotesIni ini_;
  DBHANDLE db_ = NULLHANDLE;
  NOTEID open_doc_ = 0, hidden_doc_ = 0, ann_doc_ = 0, view_id_ = 0;
};

TEST_F(AclTest, StoredListRoundTripsAndDamageIsRefused) {
  Acl acl = AclDefault();
  acl.entries.push_back({"All", ACL_LEVEL_AUTHOR, true, false});
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(AclEncode(acl, &bytes), NOERROR);
  Acl back;
  ASSERT_EQ(AclDecode(bytes, &back), NOERROR);
  EXPECT_EQ(back.entries, acl.entries);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_EQ(AclDecode(std::span(bytes).first(cut), &back), ERR_ACL_DAMAGED) << cut;
  }
  bytes.push_back(0);
  EXPECT_EQ(AclDecode(bytes, &back), ERR_ACL_DAMAGED);
  EXPECT_EQ(AclEncode(Acl{{{"", 2, false, false}}}, &bytes), ERR_ACL_BAD_ENTRY);
  EXPECT_EQ(AclEncode(Acl{{{"x", 7, false, false}}}, &bytes), ERR_ACL_BAD_ENTRY);

  // A database without a stored list: this server Manager, everyone else out.
  ASSERT_EQ(AclRead(db_, &back), NOERROR);
  EXPECT_EQ(back.entries, AclDefault().entries);
  DBHANDLE h = NULLHANDLE;
  EXPECT_EQ(DbOpenAsUser("app.nsf", kAnn, &h), ERR_ACL_NO_ACCESS);
  EXPECT_EQ(DbOpenAsUser("app.nsf", "Anonymous", &h), ERR_ACL_NO_ACCESS);
}

TEST_F(AclTest, NamesListsFollowNestedGroupsOnce) {
  std::vector<std::string> names;
  ASSERT_EQ(NamesListBuild(kGrace, &names), NOERROR);
  EXPECT_EQ(names, (std::vector<std::string>{kGrace, "*", "Staff", "All", "Loop"}));
  ASSERT_EQ(NamesListBuild("anonymous", &names), NOERROR);
  EXPECT_EQ(names, (std::vector<std::string>{"Anonymous"}));
}

TEST_F(AclTest, EachSubjectResolvesToItsEntry) {
  // Ann has her own entry below the group's; Grace reaches "All" through "Staff".
  SetAcl({{kAnn, ACL_LEVEL_READER, false, false},
          {"All", ACL_LEVEL_EDITOR, true, false},
          {"Staff", ACL_LEVEL_AUTHOR, false, true},
          {kAclDefaultEntry, ACL_LEVEL_DEPOSITOR, false, false},
          {kAnonymous, ACL_LEVEL_READER, false, false}});
  struct Row {
    const char* user;
    std::uint16_t level;
    bool can_delete, can_create;
  } rows[] = {
      {kAnn, ACL_LEVEL_READER, false, false},        // own entry wins over anything higher
      {"Ann/T", ACL_LEVEL_READER, false, false},     // abbreviated form of the same name
      {kGrace, ACL_LEVEL_EDITOR, true, false},       // highest group, through the nested one
      {kNobody, ACL_LEVEL_DEPOSITOR, false, false},  // "-Default-"
      {"Anonymous", ACL_LEVEL_READER, false, false},
  };
  for (const Row& row : rows) {
    DBHANDLE h = NULLHANDLE;
    ASSERT_EQ(DbOpenAsUser("app.nsf", row.user, &h), NOERROR) << row.user;
    AclAccess access;
    ASSERT_EQ(DbAccessGet(h, &access), NOERROR);
    EXPECT_EQ(access.level, row.level) << row.user;
    EXPECT_EQ(access.can_delete, row.can_delete) << row.user;
    EXPECT_EQ(access.can_create, row.can_create) << row.user;
    DbClose(h);
  }
  // Without an "Anonymous" entry, Anonymous falls to "-Default-".
  Acl acl;
  ASSERT_EQ(AclRead(db_, &acl), NOERROR);
  std::erase_if(acl.entries, [](const AclEntry& e) { return e.name == kAnonymous; });
  ASSERT_EQ(AclWrite(db_, acl), NOERROR);
  DBHANDLE h = NULLHANDLE;
  ASSERT_EQ(DbOpenAsUser("app.nsf", "", &h), NOERROR);
  AclAccess access;
  DbAccessGet(h, &access);
  EXPECT_EQ(access.level, ACL_LEVEL_DEPOSITOR);
  DbClose(h);
}

TEST_F(AclTest, LevelByOperationTable) {
  const STATUS ok = NOERROR;
  struct Row {
    std::uint16_t level;
    STATUS open, read, create, update, erase, design, acl;
    std::size_t view_rows;
    int found;
  } rows[] = {
      // level                 open  read           create             update             delete                  design             acl                  view search
      {ACL_LEVEL_NOACCESS, ERR_ACL_NO_ACCESS, 0, 0, 0, 0, 0, 0, 0, 0},
      {ACL_LEVEL_DEPOSITOR, ok, ERR_NOT_FOUND, ok, ERR_NOT_FOUND, ERR_NOT_FOUND, ERR_ACL_NO_UPDATE, ERR_ACL_NOT_MANAGER, 0, 0},
      {ACL_LEVEL_READER, ok, ok, ERR_ACL_NO_CREATE, ERR_ACL_NO_UPDATE, ERR_NOTE_DELETE_ACCESS, ERR_ACL_NO_UPDATE, ERR_ACL_NOT_MANAGER, 4, 2},
      {ACL_LEVEL_AUTHOR, ok, ok, ERR_ACL_NO_CREATE, ERR_ACL_NO_UPDATE, ERR_NOTE_DELETE_ACCESS, ERR_ACL_NO_UPDATE, ERR_ACL_NOT_MANAGER, 4, 2},
      {ACL_LEVEL_EDITOR, ok, ok, ok, ok, ok, ERR_ACL_NO_UPDATE, ERR_ACL_NOT_MANAGER, 4, 2},
      {ACL_LEVEL_DESIGNER, ok, ok, ok, ok, ok, ok, ERR_ACL_NOT_MANAGER, 4, 2},
      {ACL_LEVEL_MANAGER, ok, ok, ok, ok, ok, ok, ok, 4, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(AclLevelName(row.level));
    // Nobody (by "-Default-") holds the level with the delete flag and without the create flag.
    SetAcl({{kAclDefaultEntry, row.level, true, false}});
    const NOTEID victim = SaveDoc("Victim", {"Ann/T"}, {});  // its readers name Ann only
    const NOTEID target = SaveDoc("Target", {}, {});
    DBHANDLE h = NULLHANDLE;
    ASSERT_EQ(DbOpenAsUser("app.nsf", kNobody, &h), row.open);
    if (row.open != ok) {
      NoteDelete(db_, victim, 0);
      NoteDelete(db_, target, 0);
      continue;
    }
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NoteOpen(h, open_doc_, 0, &n), row.read);
    if (n) NoteClose(n);
    EXPECT_EQ(ViewRows(h, view_id_).size(), row.view_rows);  // "#Open", "#Target" and their documents
    EXPECT_EQ(SearchCount(h), row.found);
    EXPECT_EQ(NoteOpen(h, victim, 0, &n), ERR_NOT_FOUND);  // its readers name Ann only, whatever the level

    NOTEHANDLE created = NULLHANDLE;
    ASSERT_EQ(NoteCreate(h, &created), NOERROR);
    ItemSetText(created, "Category", "New");
    EXPECT_EQ(NoteUpdate(created, 0), row.create);
    NOTEID created_id = 0;
    NoteIdGet(created, &created_id);
    NoteClose(created);

    NOTEHANDLE doc = NULLHANDLE;
    STATUS update = NoteOpen(h, target, 0, &doc);
    if (update == ok) {
      ItemSetText(doc, "Changed", "yes");
      update = NoteUpdate(doc, 0);
      NoteClose(doc);
    }
    EXPECT_EQ(update, row.update);
    EXPECT_EQ(NoteDelete(h, target, 0), row.erase);

    NOTEHANDLE view_note = NULLHANDLE;
    ASSERT_EQ(NoteOpen(h, view_id_, 0, &view_note), NOERROR);  // design notes are readable
    EXPECT_EQ(NoteUpdate(view_note, 0), row.design);
    NoteClose(view_note);

    Acl acl;
    ASSERT_EQ(AclRead(h, &acl), NOERROR);
    EXPECT_EQ(AclWrite(h, acl), row.acl);
    DbClose(h);
    NoteDelete(db_, victim, 0);
    NoteDelete(db_, target, 0);
    if (created_id) NoteDelete(db_, created_id, 0);
  }
}

TEST_F(AclTest, ReadersItemsHideADocumentEverywhere) {
  SetAcl({{kAnn, ACL_LEVEL_EDITOR, true, true}, {kGrace, ACL_LEVEL_MANAGER, true, true}});
  DBHANDLE ann = NULLHANDLE, grace = NULLHANDLE;
  ASSERT_EQ(DbOpenAsUser("app.nsf", kAnn, &ann), NOERROR);
  ASSERT_EQ(DbOpenAsUser("app.nsf", kGrace, &grace), NOERROR);
  // Ann is not in "Staff", the readers of her document, but its authors item names her, and authors
  // count as readers; the hidden document shows to nobody, and its category is left out.
  const std::vector<std::string> rows{"#Ann's", std::to_string(ann_doc_), "#Open", std::to_string(open_doc_)};
  EXPECT_EQ(ViewRows(ann, view_id_), rows);
  EXPECT_EQ(ViewRows(grace, view_id_), rows);
  // Plain opens keep server rights.
  EXPECT_EQ(ViewRows(db_, view_id_).size(), 6u);

  NOTEHANDLE n = NULLHANDLE;
  EXPECT_EQ(NoteOpen(ann, hidden_doc_, 0, &n), ERR_NOT_FOUND);
  UNIVERSALNOTEID unid;
  ASSERT_EQ(NoteUnidFromId(db_, hidden_doc_, &unid), NOERROR);
  EXPECT_EQ(NoteOpenByUnid(ann, unid, 0, &n), ERR_NOT_FOUND);
  EXPECT_EQ(NoteDelete(ann, hidden_doc_, 0), ERR_NOT_FOUND);
  EXPECT_EQ(SearchCount(ann), 2);
  EXPECT_EQ(SearchCount(grace), 2);

  view::HCOLLECTION c = 0;
  ASSERT_EQ(view::CollectionOpen(ann, view_id_, &c), NOERROR);
  view::CollectionPosition pos;
  std::uint32_t count = 0;
  EXPECT_EQ(view::CollectionFindByKey(c, "Hidden", &pos, &count), ERR_NOT_FOUND);
  EXPECT_EQ(view::CollectionFindByKey(c, "Open", &pos, &count), NOERROR);
  view::CollectionClose(c);
  DbClose(ann);
  DbClose(grace);
}

TEST_F(AclTest, AnAuthorsItemLetsAnAuthorUpdate) {
  SetAcl({{kAnn, ACL_LEVEL_AUTHOR, false, true}, {kAclDefaultEntry, ACL_LEVEL_READER, false, false}});
  const NOTEID mine = SaveDoc("Mine", {}, {"CN=Ann/O=T"});
  DBHANDLE h = NULLHANDLE;
  ASSERT_EQ(DbOpenAsUser("app.nsf", kAnn, &h), NOERROR);
  auto update = [&](NOTEID id, bool claim) {
    NOTEHANDLE n = NULLHANDLE;
    STATUS s = NoteOpen(h, id, 0, &n);
    if (s) return s;
    ItemSetText(n, "Changed", "yes");
    if (claim) Names(n, "Claim", ITEM_AUTHORS, {"CN=Ann/O=T"});  // naming oneself in the copy counts for nothing
    s = NoteUpdate(n, 0);
    NoteClose(n);
    return s;
  };
  EXPECT_EQ(update(mine, false), NOERROR);
  EXPECT_EQ(update(open_doc_, false), ERR_ACL_NO_UPDATE);
  EXPECT_EQ(update(open_doc_, true), ERR_ACL_NO_UPDATE);
  // The create flag lets the Author add documents.
  NOTEHANDLE n = NULLHANDLE;
  ASSERT_EQ(NoteCreate(h, &n), NOERROR);
  EXPECT_EQ(NoteUpdate(n, 0), NOERROR);
  NoteClose(n);
  // Without the delete flag the Author's own document stays.
  EXPECT_EQ(NoteDelete(h, mine, 0), ERR_NOTE_DELETE_ACCESS);
  DbClose(h);
}

TEST_F(AclTest, AnOpenWhoseNamesListCannotBeBuiltFails) {
  SetAcl({{kAclDefaultEntry, ACL_LEVEL_READER, false, false}});
  // A directory that is no database of the store: no names list, and no fallback to server rights.
  ASSERT_EQ(DbDelete("names.nsf"), NOERROR);
  { std::ofstream(ini_.File("names.nsf")) << "not a database"; }
  DBHANDLE h = NULLHANDLE;
  EXPECT_EQ(DbOpenAsUser("app.nsf", kAnn, &h), ERR_DIR_NAMES_LIST);
  EXPECT_EQ(h, NULLHANDLE);
}

}  // namespace
