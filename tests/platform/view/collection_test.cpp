// Collections over real databases: design items as written, selection and column formulas, responses,
// freshness after saves and deletions, key lookup and folders.
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/charset/lmbcs.h"
#include "platform/core/ini.h"
#include "platform/nsf/acl.h"
#include "platform/os/files.h"
#include "platform/nsf/design.h"
#include "platform/nsf/nsf_fixture.h"
#include "platform/view/collection.h"
#include "platform/view/design.h"

using namespace plat;
using namespace plat::view;

namespace {

class CollectionTest : public nsftest::StoreTest {
 protected:
  nsf::NOTEID Save(std::initializer_list<std::pair<const char*, const char*>> texts, double amount = 0,
                   const UNIVERSALNOTEID* parent = nullptr, UNIVERSALNOTEID* unid = nullptr) {
    nsf::NOTEHANDLE note;
    EXPECT_EQ(nsf::NoteCreate(db_, &note), NOERROR);
    for (auto& [name, value] : texts) EXPECT_EQ(nsf::ItemSetText(note, name, value), NOERROR);
    EXPECT_EQ(nsf::ItemSetNumber(note, "Amount", amount), NOERROR);
    if (parent) {
      std::vector<std::uint8_t> ref = {1, 0};
      ref.resize(2 + 16);
      std::memcpy(ref.data() + 2, parent, 16);
      EXPECT_EQ(nsf::ItemAppend(note, nsf::ITEM_SUMMARY, "$REF", nsf::TYPE_NOTEREF_LIST, ref), NOERROR);
    }
    EXPECT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
    nsf::NOTEID id = 0;
    nsf::NoteIdGet(note, &id);
    if (unid) nsf::NoteUnidGet(note, unid);
    nsf::NoteClose(note);
    return id;
  }

  void SetText(nsf::NOTEID id, const char* name, const char* value) {
    nsf::NOTEHANDLE note;
    ASSERT_EQ(nsf::NoteOpen(db_, id, 0, &note), NOERROR);
    ASSERT_EQ(nsf::ItemSetText(note, name, value), NOERROR);
    ASSERT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
    nsf::NoteClose(note);
  }

  // Orders view: categorised by Country, sorted by Name, Amount doubled by a column formula.
  nsf::NOTEID WriteOrdersView(const char* selection = "SELECT Form = \"Order\"") {
    ViewDesign d;
    d.title = "Orders|ord";
    d.selection = selection;
    ViewColumn country, name, amount;
    country.flags = kColCategory | kColSorted;
    country.item_name = "Country";
    name.flags = kColSorted;
    name.item_name = "Name";
    name.title = "Name";
    amount.item_name = "Twice";
    amount.title = "Amount";
    d.format.columns = {country, name, amount};
    d.column_formulas = {"", "", "Amount * 2"};
    nsf::NOTEID id = 0;
    EXPECT_EQ(ViewDesignWrite(db_, d, &id, nullptr), NOERROR);
    return id;
  }

  void SetRef(nsf::NOTEID id, const UNIVERSALNOTEID& parent) {
    nsf::NOTEHANDLE note;
    ASSERT_EQ(nsf::NoteOpen(db_, id, 0, &note), NOERROR);
    std::vector<std::uint8_t> ref = {1, 0};
    ref.resize(2 + 16);
    std::memcpy(ref.data() + 2, &parent, 16);
    nsf::ItemDelete(note, "$REF");
    ASSERT_EQ(nsf::ItemAppend(note, nsf::ITEM_SUMMARY, "$REF", nsf::TYPE_NOTEREF_LIST, ref), NOERROR);
    ASSERT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
    nsf::NoteClose(note);
  }

  // Threads view: topics with all their responses, sorted by Name.
  nsf::NOTEID WriteThreadsView(const char* selection = "SELECT Form = \"Topic\" | @AllDescendants") {
    ViewDesign d;
    d.title = "Threads";
    d.selection = selection;
    ViewColumn name;
    name.flags = kColSorted;
    name.item_name = "Name";
    d.format.columns = {name};
    nsf::NOTEID view = 0;
    EXPECT_EQ(ViewDesignWrite(db_, d, &view, nullptr), NOERROR);
    return view;
  }

  // Forgets every stored index, so that the next open builds from scratch.
  void DropIndexFile() {
    for (const char* suffix : {".views", ".views-wal", ".views-shm"}) std::remove(ini_.File(std::string("test.nsf") + suffix).c_str());
  }

  // Every entry of a one-column view as "position:value".
  std::vector<std::string> Outline(nsf::NOTEID view) {
    HCOLLECTION h = 0;
    EXPECT_EQ(CollectionOpen(db_, view, &h), NOERROR);
    CollectionPosition pos = CollectionPosition::First();
    ReadResult r;
    EXPECT_EQ(CollectionRead(h, &pos, Navigate::Next, 0, Navigate::Next, 0xFFFFFFFF, kReadValues | kReadPosition, &r),
              NOERROR);
    CollectionClose(h);
    std::vector<std::string> out;
    for (const auto& e : r.entries)
      out.push_back(e.position.ToText() + ":" + (e.values[0].texts.empty() ? "" : e.values[0].texts[0]));
    return out;
  }

  // Every entry as "position:name" ("position:[category]" for category rows).
  std::vector<std::string> Entries(nsf::NOTEID view) {
    HCOLLECTION h = 0;
    EXPECT_EQ(CollectionOpen(db_, view, &h), NOERROR);
    std::vector<std::string> out;
    CollectionPosition pos = CollectionPosition::First();
    ReadResult r;
    EXPECT_EQ(CollectionRead(h, &pos, Navigate::Next, 0, Navigate::Next, 0xFFFFFFFF,
                             kReadNoteId | kReadValues | kReadPosition, &r),
              NOERROR);
    for (const auto& e : r.entries) {
      std::string text;
      const ColumnValue& v = e.values[e.category ? 0 : 1];
      if (v.kind == ColumnValue::Kind::Text) text = v.texts[0];
      if (e.category) text = "[" + text + "]";
      out.push_back(e.position.ToText() + ":" + text);
    }
    CollectionClose(h);
    return out;
  }
};

}  // namespace

TEST_F(CollectionTest, DesignItemsAsWritten) {
  const nsf::NOTEID view = WriteOrdersView();
  nsf::NOTEID found = 0;
  ASSERT_EQ(ViewFind(db_, "ord", &found), NOERROR);  // by alias
  EXPECT_EQ(found, view);
  ViewDesignInfo info;
  ASSERT_EQ(ViewDesignRead(db_, view, &info), NOERROR);
  EXPECT_EQ(info.title, "Orders|ord");
  ASSERT_EQ(info.format.columns.size(), 3u);
  EXPECT_TRUE(info.format.columns[0].categorized());
  EXPECT_TRUE(info.format.columns[2].formula.size() > 0);
  EXPECT_TRUE(info.format.columns[1].formula.empty());
  EXPECT_FALSE(info.formula.empty());
  EXPECT_FALSE(info.folder());

  nsf::NOTEHANDLE note;
  ASSERT_EQ(nsf::NoteOpen(db_, view, 0, &note), NOERROR);
  struct Want {
    const char* name;
    std::uint16_t type;
  };
  for (const Want& w : {Want{"$Formula", nsf::TYPE_FORMULA}, Want{"$ViewFormat", nsf::TYPE_VIEW_FORMAT},
                        Want{"$Collation", nsf::TYPE_COLLATION}}) {
    nsf::ItemRef ref;
    ASSERT_EQ(nsf::ItemFind(note, w.name, &ref), NOERROR) << w.name;
    EXPECT_EQ(ref.type, w.type) << w.name;
    EXPECT_NE(ref.flags & nsf::ITEM_SUMMARY, 0) << w.name;
  }
  nsf::ItemRef ref;
  std::span<const std::uint8_t> value, rest;
  ASSERT_EQ(nsf::ItemFind(note, "$Collation", &ref), NOERROR);
  ASSERT_EQ(nsf::ItemValue(note, ref.id, &value), NOERROR);
  ASSERT_EQ(SplitTypedValue(value, kTypeCollation, &rest), NOERROR);
  Collation coll;
  ASSERT_EQ(DecodeCollation(rest, &coll), NOERROR);
  ASSERT_EQ(coll.descriptors.size(), 2u);
  EXPECT_EQ(coll.descriptors[0].key_type, kCollateKeyCategory);
  EXPECT_EQ(coll.descriptors[1].item_name, "Name");
  nsf::NoteClose(note);

  // Column formulas kept only in the selection formula's summary items still give the column's values.
  Save({{"Form", "Order"}, {"Name", "n"}}, 7);
  ViewDesign merged;
  merged.title = "Merged";
  merged.formulas_in_format = false;
  ViewColumn tripled;
  tripled.item_name = "Tripled";
  merged.format.columns = {tripled};
  merged.column_formulas = {"Amount * 3"};
  nsf::NOTEID merged_id = 0;
  ASSERT_EQ(ViewDesignWrite(db_, merged, &merged_id, nullptr), NOERROR);
  ASSERT_EQ(ViewDesignRead(db_, merged_id, &info), NOERROR);
  EXPECT_TRUE(info.format.columns[0].formula.empty());
  HCOLLECTION h = 0;
  ASSERT_EQ(CollectionOpen(db_, merged_id, &h), NOERROR);
  CollectionPosition pos = CollectionPosition::First();
  ReadResult r;
  ASSERT_EQ(CollectionRead(h, &pos, Navigate::Next, 0, Navigate::Next, 10, kReadValues, &r), NOERROR);
  ASSERT_EQ(r.entries.size(), 1u);
  ASSERT_EQ(r.entries[0].values[0].kind, ColumnValue::Kind::Number);
  EXPECT_EQ(r.entries[0].values[0].numbers[0], 21);
  CollectionClose(h);

  // A formula that does not compile saves nothing.
  ViewDesign bad;
  bad.title = "Broken";
  bad.selection = "SELECT Form = ";
  EXPECT_NE(ViewDesignWrite(db_, bad, nullptr, nullptr), NOERROR);
  EXPECT_EQ(ViewFind(db_, "Broken", &found), ERR_NOT_FOUND);
}

TEST_F(CollectionTest, SelectionColumnsAndFreshness) {
  const nsf::NOTEID a = Save({{"Form", "Order"}, {"Country", "France"}, {"Name", "bernard"}}, 5);
  Save({{"Form", "Order"}, {"Country", "Spain"}, {"Name", "Zoe"}}, 1);
  const nsf::NOTEID c = Save({{"Form", "Order"}, {"Country", "france"}, {"Name", "Alain"}}, 2);
  Save({{"Form", "Memo"}, {"Country", "France"}, {"Name", "not selected"}});
  const nsf::NOTEID view = WriteOrdersView();

  EXPECT_EQ(Entries(view), (std::vector<std::string>{"1:[france]", "1.1:Alain", "1.2:bernard", "2:[Spain]", "2.1:Zoe"}));

  HCOLLECTION h = 0;
  ASSERT_EQ(CollectionOpen(db_, view, &h), NOERROR);
  CollectionPosition pos = CollectionPosition::First();
  ReadResult r;
  ASSERT_EQ(CollectionRead(h, &pos, Navigate::Next, 1, Navigate::Current, 1, kReadValues | kReadUnid, &r), NOERROR);
  ASSERT_EQ(r.entries.size(), 1u);
  ASSERT_EQ(r.entries[0].values[2].kind, ColumnValue::Kind::Number);
  EXPECT_EQ(r.entries[0].values[2].numbers[0], 4);  // Amount * 2 of Alain
  std::vector<nsf::NOTEID> ids;
  ASSERT_EQ(CollectionDocumentIds(h, &ids), NOERROR);
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], c);
  HIDTABLE table = NULLHANDLE;
  ASSERT_EQ(CollectionIdTable(h, &table), NOERROR);
  EXPECT_EQ(IdEntries(table), 3u);
  EXPECT_TRUE(IdIsPresent(table, a));
  IdDestroyTable(table);
  ASSERT_EQ(CollectionClose(h), NOERROR);
  EXPECT_EQ(CollectionClose(h), ERR_INVALID_HANDLE);

  // Saves, a change that moves a document to another category, a deselection and a deletion all show.
  Save({{"Form", "Order"}, {"Country", "Italy"}, {"Name", "Carla"}});
  SetText(a, "Country", "Spain");
  SetText(c, "Form", "Memo");
  const nsf::NOTEID z = Save({{"Form", "Order"}, {"Country", "Spain"}, {"Name", "Yann"}});
  EXPECT_EQ(Entries(view), (std::vector<std::string>{"1:[Italy]", "1.1:Carla", "2:[Spain]", "2.1:bernard", "2.2:Yann",
                                                     "2.3:Zoe"}));
  ASSERT_EQ(nsf::NoteDelete(db_, z, 0), NOERROR);
  EXPECT_EQ(Entries(view), (std::vector<std::string>{"1:[Italy]", "1.1:Carla", "2:[Spain]", "2.1:bernard", "2.2:Zoe"}));
  // Opening again without changes gives the same.
  EXPECT_EQ(Entries(view), (std::vector<std::string>{"1:[Italy]", "1.1:Carla", "2:[Spain]", "2.1:bernard", "2.2:Zoe"}));
  // A change alone (no document added or deleted) shows as well.
  SetText(a, "Name", "Bernadette");
  EXPECT_EQ(Entries(view),
            (std::vector<std::string>{"1:[Italy]", "1.1:Carla", "2:[Spain]", "2.1:Bernadette", "2.2:Zoe"}));
}

// Columns that show an item read it from the note, unless the selection formula assigned that item:
// then they show the assigned value. Texts are stored as LMBCS and come back as UTF-8.
TEST_F(CollectionTest, ItemColumnsShowStoredOrAssignedValues) {
  const std::string country = charset::Utf8ToLmbcs("\xC3\x89tats-Unis"), name = charset::Utf8ToLmbcs("\xC3\xA9mile");
  Save({{"Form", "Order"}, {"Country", country.c_str()}, {"Name", name.c_str()}}, 3);
  Save({{"Form", "Order"}, {"Country", "Chile"}, {"Name", "Zoe"}}, 1);
  EXPECT_EQ(Entries(WriteOrdersView()),
            (std::vector<std::string>{"1:[Chile]", "1.1:Zoe", "2:[\xC3\x89tats-Unis]", "2.1:\xC3\xA9mile"}));
  EXPECT_EQ(Entries(WriteOrdersView("FIELD Name := \"set \" + Name; SELECT Form = \"Order\"")),
            (std::vector<std::string>{"1:[Chile]", "1.1:set Zoe", "2:[\xC3\x89tats-Unis]", "2.1:set \xC3\xA9mile"}));
}

TEST_F(CollectionTest, ResponsesThroughAllDescendantsAndKeyLookup) {
  UNIVERSALNOTEID main_unid, reply_unid;
  Save({{"Form", "Topic"}, {"Name", "first topic"}}, 0, nullptr, &main_unid);
  Save({{"Form", "Reply"}, {"Name", "a reply"}}, 0, &main_unid, &reply_unid);
  Save({{"Form", "Reply"}, {"Name", "reply to reply"}}, 0, &reply_unid);
  UNIVERSALNOTEID other;
  Save({{"Form", "Other"}, {"Name", "other main"}}, 0, nullptr, &other);
  Save({{"Form", "Reply"}, {"Name", "reply to other"}}, 0, &other);
  Save({{"Form", "Topic"}, {"Name", "Second topic"}});

  const nsf::NOTEID view = WriteThreadsView();

  HCOLLECTION h = 0;
  ASSERT_EQ(CollectionOpen(db_, view, &h), NOERROR);
  CollectionPosition pos = CollectionPosition::First();
  ReadResult r;
  ASSERT_EQ(CollectionRead(h, &pos, Navigate::Next, 0, Navigate::Next, 100, kReadIndent | kReadValues | kReadPosition, &r),
            NOERROR);
  std::vector<std::string> got;
  for (const auto& e : r.entries) got.push_back(e.position.ToText() + ":" + e.values[0].texts[0] + ":" + std::to_string(e.indent));
  EXPECT_EQ(got, (std::vector<std::string>{"1:first topic:0", "1.1:a reply:1", "1.1.1:reply to reply:2",
                                           "2:Second topic:0"}));

  std::uint32_t count = 0;
  ASSERT_EQ(CollectionFindByKey(h, "FIRST TOPIC", &pos, &count), NOERROR);
  EXPECT_EQ(pos.ToText(), "1");
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(CollectionFindByKey(h, "third topic", &pos, &count), ERR_NOT_FOUND);
  CollectionClose(h);
}

TEST_F(CollectionTest, WideningLeavesTextLiteralsAlone) {
  // The function's name inside a text literal is just text: it must still compare as written.
  UNIVERSALNOTEID tagged;
  Save({{"Form", "@AllChildren"}, {"Name", "tagged"}}, 0, nullptr, &tagged);
  Save({{"Form", "Reply"}, {"Name", "its reply"}}, 0, &tagged);
  Save({{"Form", "0"}, {"Name", "zero"}});
  const nsf::NOTEID view = WriteThreadsView("SELECT Form = \"@AllChildren\" | @AllChildren");
  EXPECT_EQ(Outline(view), (std::vector<std::string>{"1:tagged", "1.1:its reply"}));
}

TEST_F(CollectionTest, FoldersHoldWhatIsPutInThem) {
  const nsf::NOTEID a = Save({{"Name", "alpha"}});
  const nsf::NOTEID b = Save({{"Name", "beta"}});
  const nsf::NOTEID c = Save({{"Name", "gamma"}});
  ViewDesign d;
  d.title = "Pinned";
  d.flags = "F";
  ViewColumn mark, name;
  mark.item_name = "Missing";
  name.flags = kColSorted;
  name.item_name = "Name";
  d.format.columns = {mark, name};
  nsf::NOTEID folder = 0;
  ASSERT_EQ(ViewDesignWrite(db_, d, &folder, nullptr), NOERROR);
  EXPECT_TRUE(Entries(folder).empty());

  const nsf::NOTEID add[] = {c, a};
  ASSERT_EQ(FolderAddDocuments(db_, folder, add), NOERROR);
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"1:alpha", "2:gamma"}));
  // A bad id adds nothing at all; removing a non-member is fine.
  const nsf::NOTEID bad[] = {b, 0x7777};
  EXPECT_NE(FolderAddDocuments(db_, folder, bad), NOERROR);
  const nsf::NOTEID remove[] = {a, b};
  ASSERT_EQ(FolderRemoveDocuments(db_, folder, remove), NOERROR);
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"1:gamma"}));
  // A deleted member leaves the folder.
  ASSERT_EQ(nsf::NoteDelete(db_, c, 0), NOERROR);
  EXPECT_TRUE(Entries(folder).empty());

  const nsf::NOTEID view = WriteOrdersView();
  EXPECT_EQ(FolderAddDocuments(db_, view, add), ERR_VIEW_NOT_A_FOLDER);
  HCOLLECTION h = 0;
  EXPECT_EQ(CollectionOpen(db_, a, &h), ERR_VIEW_NOT_A_VIEW);
}

TEST_F(CollectionTest, IndexFileOfAnEarlierDatabaseIsNotReused) {
  const nsf::NOTEID first = Save({{"Form", "Order"}, {"Country", "X"}, {"Name", "old"}});
  const nsf::NOTEID view = WriteOrdersView();
  EXPECT_EQ(Entries(view).size(), 2u);
  // The same path, a new database: same note ids, different documents.
  ASSERT_EQ(nsf::DbClose(db_), NOERROR);
  db_ = 0;
  ASSERT_EQ(nsf::DbDelete("test.nsf"), NOERROR);
  ASSERT_EQ(nsf::DbCreate("test.nsf", "Again"), NOERROR);
  ASSERT_EQ(nsf::DbOpen("test.nsf", &db_), NOERROR);
  EXPECT_EQ(Save({{"Form", "Order"}, {"Country", "Y"}, {"Name", "new"}}), first);
  EXPECT_EQ(WriteOrdersView(), view);
  EXPECT_EQ(Entries(view), (std::vector<std::string>{"1:[Y]", "1.1:new"}));
}

// Each open after a change catches up from the stored index; what it shows must equal a build from scratch.
TEST_F(CollectionTest, CatchingUpMatchesAFullBuild) {
  UNIVERSALNOTEID first, second, reply;
  Save({{"Form", "Topic"}, {"Name", "first topic"}}, 0, nullptr, &first);
  const nsf::NOTEID t2 = Save({{"Form", "Topic"}, {"Name", "second topic"}}, 0, nullptr, &second);
  const nsf::NOTEID r = Save({{"Form", "Reply"}, {"Name", "a reply"}}, 0, &first, &reply);
  Save({{"Form", "Reply"}, {"Name", "reply to reply"}}, 0, &reply);
  const nsf::NOTEID other = Save({{"Form", "Topic"}, {"Name", "other"}});
  const nsf::NOTEID view = WriteThreadsView();

  auto check = [&](const std::vector<std::string>& want) {
    EXPECT_EQ(Outline(view), want) << "caught up";
    DropIndexFile();
    EXPECT_EQ(Outline(view), want) << "built from scratch";
  };
  check({"1:first topic", "1.1:a reply", "1.1.1:reply to reply", "2:other", "3:second topic"});
  // A response that moves to another parent takes its own responses along.
  SetRef(r, second);
  check({"1:first topic", "2:other", "3:second topic", "3.1:a reply", "3.1.1:reply to reply"});
  // A parent that leaves the selection hides its thread; back in it, the thread shows again.
  SetText(t2, "Form", "Memo");
  check({"1:first topic", "2:other"});
  SetText(t2, "Form", "Topic");
  check({"1:first topic", "2:other", "3:second topic", "3.1:a reply", "3.1.1:reply to reply"});
  // Deletions with and without a stub.
  ASSERT_EQ(nsf::NoteDelete(db_, t2, 0), NOERROR);
  check({"1:first topic", "2:other"});
  ASSERT_EQ(nsf::NoteDelete(db_, other, nsf::NOTE_DELETE_NOSTUB), NOERROR);
  check({"1:first topic"});
}

// A few changes in a large view are not written back at once: later opens catch up from the older stored
// index and still see every change since.
TEST_F(CollectionTest, SmallChangesAccumulateOverOpens) {
  ASSERT_EQ(nsf::DbBatchBegin(db_), NOERROR);
  std::vector<nsf::NOTEID> ids;
  for (int i = 0; i < 100; ++i) {
    const std::string n = "name " + std::to_string(100 + i);
    ids.push_back(Save({{"Form", "Order"}, {"Country", "X"}, {"Name", n.c_str()}}));
  }
  ASSERT_EQ(nsf::DbBatchCommit(db_), NOERROR);
  const nsf::NOTEID view = WriteOrdersView();
  ASSERT_EQ(Entries(view).size(), 101u);
  SetText(ids[5], "Name", "aaa first");
  EXPECT_EQ(Entries(view)[1], "1.1:aaa first");
  SetText(ids[6], "Name", "aab second");
  ASSERT_EQ(nsf::NoteDelete(db_, ids[7], 0), NOERROR);
  const auto entries = Entries(view);
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries[1], "1.1:aaa first");
  EXPECT_EQ(entries[2], "1.2:aab second");
}

namespace {

// A view of time- or setting-dependent formulas shows the present state on every open, as a build from
// scratch does, although no note changed.
TEST_F(CollectionTest, VolatileViewsAreEvaluatedOnOpen) {
  Save({{"Form", "Order"}, {"Country", "X"}, {"Name", "alpha"}});
  Save({{"Form", "Order"}, {"Country", "Y"}, {"Name", "beta"}});
  ASSERT_EQ(IniSetString("$QvShow", "alpha"), NOERROR);
  const nsf::NOTEID by_selection = WriteOrdersView("SELECT Name = @Environment(\"QvShow\")");
  ViewDesign d;
  d.title = "Labelled";
  ViewColumn label;
  label.item_name = "Label";
  d.format.columns = {label};
  d.column_formulas = {"@Environment(\"QvShow\") + \" \" + Name"};
  nsf::NOTEID by_column = 0;
  ASSERT_EQ(ViewDesignWrite(db_, d, &by_column, nullptr), NOERROR);

  EXPECT_EQ(Entries(by_selection), (std::vector<std::string>{"1:[X]", "1.1:alpha"}));
  EXPECT_EQ(Outline(by_column), (std::vector<std::string>{"1:alpha alpha", "2:alpha beta"}));
  ASSERT_EQ(IniSetString("$QvShow", "beta"), NOERROR);
  const auto selection = Entries(by_selection);
  const auto column = Outline(by_column);
  EXPECT_EQ(selection, (std::vector<std::string>{"1:[Y]", "1.1:beta"}));
  EXPECT_EQ(column, (std::vector<std::string>{"1:beta alpha", "2:beta beta"}));
  DropIndexFile();
  EXPECT_EQ(Entries(by_selection), selection);
  EXPECT_EQ(Outline(by_column), column);
}

// Reads and writes the stored index row of a view straight in the index file.
class StoredRow {
 public:
  explicit StoredRow(const std::string& file) { sqlite3_open(file.c_str(), &db_); }
  ~StoredRow() { sqlite3_close(db_); }
  std::vector<std::uint8_t> Docs() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT docs FROM view_index", -1, &st, nullptr);
    std::vector<std::uint8_t> out;
    if (sqlite3_step(st) == SQLITE_ROW) {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 0));
      out.assign(p, p + sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }
  void SetDocs(const std::vector<std::uint8_t>& docs) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "UPDATE view_index SET docs = ?", -1, &st, nullptr);
    sqlite3_bind_blob(st, 1, docs.data(), static_cast<int>(docs.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  void Exec(const char* sql) { EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

 private:
  sqlite3* db_ = nullptr;
};

// Damage anywhere in the stored index gives a rebuild or the right entries, never wrong ones: each byte of
// the stored documents flipped in turn, the other stored fields changed, and a sample of the bytes of the
// index file itself flipped.
TEST_F(CollectionTest, DamagedStoredIndexIsNeverTrusted) {
  for (int i = 0; i < 12; ++i) {
    const std::string n = "name " + std::to_string(i), country = i % 3 ? "X" : "Y";
    Save({{"Form", "Order"}, {"Country", country.c_str()}, {"Name", n.c_str()}}, i);
  }
  const nsf::NOTEID view = WriteOrdersView();
  const auto want = Entries(view);
  ASSERT_EQ(want.size(), 14u);
  const std::string index_file = ini_.File("test.nsf.views");
  std::vector<std::uint8_t> docs;
  {
    StoredRow row(index_file);
    docs = row.Docs();
  }
  ASSERT_FALSE(docs.empty());
  // Every byte of the head, then every third.
  for (std::size_t i = 0; i < docs.size(); i += i < 256 ? 1 : 3) {
    auto bad = docs;
    bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
    StoredRow(index_file).SetDocs(bad);
    ASSERT_EQ(Entries(view), want) << "byte " << i << " of " << docs.size();
  }
  for (const char* sql : {"UPDATE view_index SET checksum = checksum + 1", "UPDATE view_index SET counter = counter - 1",
                          "UPDATE view_index SET seen = x'00'", "UPDATE view_index SET docs = x''"}) {
    StoredRow(index_file).Exec(sql);
    EXPECT_EQ(Entries(view), want) << sql;
  }

  std::vector<std::uint8_t> file;
  ASSERT_EQ(os::ReadWholeFile(index_file, &file), NOERROR);
  for (std::size_t i = 0; i < file.size(); i += 61) {
    auto bad = file;
    bad[i] ^= 0x5A;
    ASSERT_EQ(os::WriteWholeFile(index_file, bad), NOERROR);
    ASSERT_EQ(Entries(view), want) << "file byte " << i;
  }
}

// A database restored from an older copy stands behind its stored indexes: they are rebuilt, not caught
// up (catching up from the later counter would keep documents the copy never had).
TEST_F(CollectionTest, StoredIndexAheadOfTheDatabaseIsRebuilt) {
  Save({{"Form", "Order"}, {"Country", "X"}, {"Name", "kept"}});
  const nsf::NOTEID view = WriteOrdersView();
  const auto before = Entries(view);
  ASSERT_EQ(nsf::DbClose(db_), NOERROR);
  db_ = 0;
  std::vector<std::uint8_t> backup;
  ASSERT_EQ(os::ReadWholeFile(ini_.File("test.nsf"), &backup), NOERROR);
  ASSERT_EQ(nsf::DbOpen("test.nsf", &db_), NOERROR);
  Save({{"Form", "Order"}, {"Country", "X"}, {"Name", "later"}});
  Save({{"Form", "Order"}, {"Country", "Z"}, {"Name", "later too"}});
  EXPECT_EQ(Entries(view).size(), 5u);
  ASSERT_EQ(nsf::DbClose(db_), NOERROR);
  db_ = 0;
  ASSERT_EQ(os::WriteWholeFile(ini_.File("test.nsf"), backup), NOERROR);
  ASSERT_EQ(nsf::DbOpen("test.nsf", &db_), NOERROR);
  EXPECT_EQ(Entries(view), before);
}

// Folder memberships are kept in the database: they survive the loss of the index file, and those an
// earlier version kept in the index file are moved into the database.
TEST_F(CollectionTest, FolderMembersLiveInTheDatabase) {
  const nsf::NOTEID a = Save({{"Name", "alpha"}});
  const nsf::NOTEID b = Save({{"Name", "beta"}});
  const nsf::NOTEID c = Save({{"Name", "gamma"}});
  ViewDesign d;
  d.title = "Pinned";
  d.flags = "F";
  ViewColumn mark, name;
  mark.item_name = "Missing";
  name.flags = kColSorted;
  name.item_name = "Name";
  d.format.columns = {mark, name};
  nsf::NOTEID folder = 0;
  UNIVERSALNOTEID folder_unid;
  ASSERT_EQ(ViewDesignWrite(db_, d, &folder, &folder_unid), NOERROR);
  const nsf::NOTEID add[] = {a, c};
  ASSERT_EQ(FolderAddDocuments(db_, folder, add), NOERROR);
  DropIndexFile();
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"1:alpha", "2:gamma"}));

  // An index file of the earlier layout, listing b as a member.
  const nsf::NOTEID gone[] = {a, c};
  ASSERT_EQ(FolderRemoveDocuments(db_, folder, gone), NOERROR);
  DropIndexFile();
  TIMEDATE replica, created;
  ASSERT_EQ(nsf::DbReplicaIdGet(db_, &replica), NOERROR);
  ASSERT_EQ(nsf::DbCreatedGet(db_, &created), NOERROR);
  {
    StoredRow old(ini_.File("test.nsf.views"));
    old.Exec(
        "CREATE TABLE owner (id INTEGER PRIMARY KEY, replica_id BLOB NOT NULL, created BLOB NOT NULL);"
        "CREATE TABLE view_index (view_unid BLOB PRIMARY KEY, signature INTEGER NOT NULL, collator TEXT NOT NULL,"
        " counter INTEGER NOT NULL, docs BLOB NOT NULL, seen BLOB NOT NULL);"
        "CREATE TABLE folder_members (folder_unid BLOB NOT NULL, note_id INTEGER NOT NULL,"
        " PRIMARY KEY (folder_unid, note_id)) WITHOUT ROWID;");
    auto hex = [](const void* p, std::size_t n) {
      std::string out;
      char buf[3];
      for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<const std::uint8_t*>(p)[i]);
        out += buf;
      }
      return out;
    };
    old.Exec(("INSERT INTO owner VALUES (1, x'" + hex(&replica, 8) + "', x'" + hex(&created, 8) + "');" +
              "INSERT INTO folder_members VALUES (x'" + hex(&folder_unid, 16) + "', " + std::to_string(b) + ");")
                 .c_str());
  }
  // The first to open it may be a reader: the members move in all the same, though the reader changes none.
  nsf::Acl acl;
  ASSERT_EQ(nsf::AclRead(db_, &acl), NOERROR);
  if (nsf::AclEntry* entry = acl.Find(nsf::kAclDefaultEntry)) entry->level = nsf::ACL_LEVEL_READER;
  else acl.entries.push_back(nsf::AclEntry{nsf::kAclDefaultEntry, nsf::ACL_LEVEL_READER, false, false});
  ASSERT_EQ(nsf::AclWrite(db_, acl), NOERROR);
  const nsf::DBHANDLE plain = db_;
  ASSERT_EQ(nsf::DbOpenAsUser("test.nsf", "CN=Clerk/O=Test", &db_), NOERROR);
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"1:beta"}));
  const nsf::NOTEID refused[] = {b};
  EXPECT_EQ(FolderRemoveDocuments(db_, folder, refused), ERR_ACL_NO_UPDATE);
  EXPECT_EQ(FolderAddDocuments(db_, folder, gone), ERR_ACL_NO_UPDATE);
  nsf::DbClose(db_);
  db_ = plain;
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"1:beta"}));
  EXPECT_EQ(Sqlite(ini_.File("test.nsf"), "SELECT note_id FROM folder_members;"), std::to_string(b) + "\n");
  EXPECT_EQ(Sqlite(ini_.File("test.nsf.views"), ".tables").find("folder_members"), std::string::npos);
  // Moved once: taking it out now sticks.
  const nsf::NOTEID out[] = {b};
  ASSERT_EQ(FolderRemoveDocuments(db_, folder, out), NOERROR);
  EXPECT_TRUE(Entries(folder).empty());
}

// Kept indexes: with the switch on, a view no note changed since is shared, never stale. Every kind of
// change between two opens is seen by the second: a save (through another handle), a new document, a
// deletion, a changed design, a database made anew at the same path; a reader who may not see a document
// gets a copy without it, and the shared index keeps it for the others.
TEST_F(CollectionTest, KeptIndexesFollowEveryChange) {
  CollectionKeepIndexes(true);
  struct Off {
    ~Off() { CollectionKeepIndexes(false); }
  } off;
  const nsf::NOTEID a = Save({{"Form", "Order"}, {"Country", "X"}, {"Name", "alpha"}});
  const nsf::NOTEID b = Save({{"Form", "Order"}, {"Country", "X"}, {"Name", "beta"}});
  nsf::NOTEID view = WriteOrdersView();
  using Rows = std::vector<std::string>;
  ASSERT_EQ(Entries(view), (Rows{"1:[X]", "1.1:alpha", "1.2:beta"}));
  EXPECT_EQ(Entries(view), (Rows{"1:[X]", "1.1:alpha", "1.2:beta"}));  // from the kept index

  nsf::DBHANDLE other = NULLHANDLE;
  ASSERT_EQ(nsf::DbOpen("test.nsf", &other), NOERROR);
  {
    nsf::NOTEHANDLE note;
    ASSERT_EQ(nsf::NoteOpen(other, a, 0, &note), NOERROR);
    ASSERT_EQ(nsf::ItemSetText(note, "Name", "alpha two"), NOERROR);
    ASSERT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
    nsf::NoteClose(note);
  }
  ASSERT_EQ(nsf::DbClose(other), NOERROR);
  EXPECT_EQ(Entries(view), (Rows{"1:[X]", "1.1:alpha two", "1.2:beta"}));
  Save({{"Form", "Order"}, {"Country", "Y"}, {"Name", "gamma"}});
  EXPECT_EQ(Entries(view), (Rows{"1:[X]", "1.1:alpha two", "1.2:beta", "2:[Y]", "2.1:gamma"}));
  ASSERT_EQ(nsf::NoteDelete(db_, b, 0), NOERROR);
  EXPECT_EQ(Entries(view), (Rows{"1:[X]", "1.1:alpha two", "2:[Y]", "2.1:gamma"}));

  // The design changed: Name now descending.
  ViewDesignInfo design;
  ASSERT_EQ(ViewDesignRead(db_, view, &design), NOERROR);
  {
    ViewDesign d;
    d.title = "Orders|ord";
    d.selection = "SELECT Form = \"Order\"";
    ViewColumn country, name;
    country.flags = kColCategory | kColSorted;
    country.item_name = "Country";
    name.flags = kColSorted | kColDescending;
    name.item_name = "Name";
    d.format.columns = {country, name};
    ASSERT_EQ(nsf::NoteDelete(db_, view, 0), NOERROR);
    ASSERT_EQ(ViewDesignWrite(db_, d, &view, nullptr), NOERROR);
  }
  EXPECT_EQ(Entries(view), (Rows{"1:[X]", "1.1:alpha two", "2:[Y]", "2.1:gamma"}));
  Save({{"Form", "Order"}, {"Country", "X"}, {"Name", "zeta"}});
  EXPECT_EQ(Entries(view), (Rows{"1:[X]", "1.1:zeta", "1.2:alpha two", "2:[Y]", "2.1:gamma"}));

  // A reader who may not see zeta, between two plain opens that see it.
  nsf::NOTEID hidden_id = 0;
  {
    nsf::NOTEHANDLE note;
    ASSERT_EQ(nsf::NoteCreate(db_, &note), NOERROR);
    ASSERT_EQ(nsf::ItemSetText(note, "Form", "Order"), NOERROR);
    ASSERT_EQ(nsf::ItemSetText(note, "Country", "Y"), NOERROR);
    ASSERT_EQ(nsf::ItemSetText(note, "Name", "secret"), NOERROR);
    ASSERT_EQ(nsf::ItemSetText(note, "Readers", "CN=Boss/O=Test"), NOERROR);
    nsf::ItemRef ref;
    ASSERT_EQ(nsf::ItemFind(note, "Readers", &ref), NOERROR);
    ASSERT_EQ(nsf::ItemFlagsSet(note, ref.id, ref.flags | nsf::ITEM_READERS | nsf::ITEM_NAMES), NOERROR);
    ASSERT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
    nsf::NoteIdGet(note, &hidden_id);
    nsf::NoteClose(note);
  }
  nsf::Acl acl;
  ASSERT_EQ(nsf::AclRead(db_, &acl), NOERROR);
  if (nsf::AclEntry* entry = acl.Find(nsf::kAclDefaultEntry)) entry->level = nsf::ACL_LEVEL_READER;
  else acl.entries.push_back(nsf::AclEntry{nsf::kAclDefaultEntry, nsf::ACL_LEVEL_READER, false, false});
  ASSERT_EQ(nsf::AclWrite(db_, acl), NOERROR);
  const Rows all = {"1:[X]", "1.1:zeta", "1.2:alpha two", "2:[Y]", "2.1:secret", "2.2:gamma"};
  EXPECT_EQ(Entries(view), all);
  const Rows clerk = {"1:[X]", "1.1:zeta", "1.2:alpha two", "2:[Y]", "2.1:gamma"};
  const nsf::DBHANDLE plain = db_;
  auto as_user = [&](const char* user) {
    EXPECT_EQ(nsf::DbOpenAsUser("test.nsf", user, &db_), NOERROR);
    Rows rows = Entries(view);
    nsf::DbClose(db_);
    db_ = plain;
    return rows;
  };
  for (int round = 0; round < 2; ++round) {  // the second from what was kept for each
    EXPECT_EQ(as_user("CN=Clerk/O=Test"), clerk);
    EXPECT_EQ(as_user("CN=Boss/O=Test"), all);
    EXPECT_EQ(Entries(view), all);
  }
  // The clerk is named in the readers item now.
  {
    nsf::NOTEHANDLE note;
    ASSERT_EQ(nsf::NoteOpen(db_, hidden_id, 0, &note), NOERROR);
    ASSERT_EQ(nsf::ItemSetText(note, "Readers", "CN=Clerk/O=Test"), NOERROR);
    nsf::ItemRef ref;
    ASSERT_EQ(nsf::ItemFind(note, "Readers", &ref), NOERROR);
    ASSERT_EQ(nsf::ItemFlagsSet(note, ref.id, ref.flags | nsf::ITEM_READERS | nsf::ITEM_NAMES), NOERROR);
    ASSERT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
    nsf::NoteClose(note);
  }
  EXPECT_EQ(as_user("CN=Clerk/O=Test"), all);
  EXPECT_EQ(as_user("CN=Boss/O=Test"), clerk);

  // The database deleted and made anew at its path, with another document.
  ASSERT_EQ(nsf::DbClose(db_), NOERROR);
  ASSERT_EQ(nsf::DbDelete("test.nsf"), NOERROR);
  ASSERT_EQ(nsf::DbCreate("test.nsf", "Again"), NOERROR);
  ASSERT_EQ(nsf::DbOpen("test.nsf", &db_), NOERROR);
  Save({{"Form", "Order"}, {"Country", "W"}, {"Name", "new"}});
  view = WriteOrdersView();
  EXPECT_EQ(Entries(view), (Rows{"1:[W]", "1.1:new"}));
}

// Kept indexes across threads: readers open and read the view on handles of their own while a writer
// adds documents; each read sees a whole state (every document in order, none twice) and the last
// reads see the writer's last document. Run under the thread sanitizer too.
TEST_F(CollectionTest, KeptIndexesAreSharedSafelyBetweenThreads) {
  CollectionKeepIndexes(true);
  struct Off {
    ~Off() { CollectionKeepIndexes(false); }
  } off;
  for (int i = 0; i < 20; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%03d", i);
    Save({{"Form", "Order"}, {"Country", "X"}, {"Name", name}});
  }
  const nsf::NOTEID view = WriteOrdersView();
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  auto reader = [&] {
    nsf::DBHANDLE db = NULLHANDLE;
    if (nsf::DbOpen("test.nsf", &db) != NOERROR) {
      ++failures;
      return;
    }
    for (int round = 0; round < 30 || writing; ++round) {
      HCOLLECTION h = 0;
      if (CollectionOpen(db, view, &h) != NOERROR) {
        ++failures;
        break;
      }
      CollectionPosition pos = CollectionPosition::First();
      ReadResult r;
      const STATUS s = CollectionRead(h, &pos, Navigate::Next, 0, Navigate::Next, 0xFFFFFFFF, kReadValues, &r);
      CollectionClose(h);
      // One category, then the names in order: n000 ... n0NN.
      bool whole = s == NOERROR && r.entries.size() >= 21 && r.entries[0].category;
      for (std::size_t i = 1; whole && i < r.entries.size(); ++i) {
        char want[32];
        std::snprintf(want, sizeof want, "n%03zu", i - 1);
        whole = !r.entries[i].values[1].texts.empty() && r.entries[i].values[1].texts[0] == want;
      }
      if (!whole) ++failures;
    }
    nsf::DbClose(db);
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader);
  for (int i = 20; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%03d", i);
    Save({{"Form", "Order"}, {"Country", "X"}, {"Name", name}});
  }
  writing = false;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Entries(view).size(), 41u);
}

}  // namespace
