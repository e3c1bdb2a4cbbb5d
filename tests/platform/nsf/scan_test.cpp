// Notes changed since a counter value and bulk scans: what each lists after saves, changes, deletions
// with and without stubs, the scan's filters, and files of the earlier schema brought up to date.
#include <sqlite3.h>

#include <cstring>
#include <map>

#include "nsf_fixture.h"
#include "platform/core/identity.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/design.h"
#include "platform/nsf/scan.h"
#include "platform/nsf/schema.h"

using namespace plat;
using namespace plat::nsf;

namespace {

// An item row of the schema before version 4 (one row per item).
struct ItemRow {
  std::int64_t note_id, seq;
  std::string name;
  std::uint16_t type, flags;
  std::string value;
};

// Runs `sql` on a database file with the sqlite3 library, then inserts `rows` into its items table
// (which only a file before version 4 has).
bool WriteItemRows(const std::string& file, const std::vector<ItemRow>& rows, const std::string& sql = "") {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  ok = ok && (rows.empty() ||
              sqlite3_prepare_v2(db, "INSERT INTO items VALUES (?, ?, ?, ?, ?, ?)", -1, &st, nullptr) == SQLITE_OK);
  for (const ItemRow& r : rows) {
    if (!ok) break;
    sqlite3_bind_int64(st, 1, r.note_id);
    sqlite3_bind_int64(st, 2, r.seq);
    sqlite3_bind_blob(st, 3, r.name.data(), static_cast<int>(r.name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, r.type);
    sqlite3_bind_int64(st, 5, r.flags);
    sqlite3_bind_blob(st, 6, r.value.data(), static_cast<int>(r.value.size()), SQLITE_TRANSIENT);
    ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

class ScanTest : public nsftest::StoreTest {
 protected:
  std::uint64_t Counter() {
    std::uint64_t c = 0;
    EXPECT_EQ(DbModCounterGet(db_, &c), NOERROR);
    return c;
  }
  // note id -> deleted, for the changes since `since`.
  std::map<NOTEID, bool> Changes(std::uint64_t since, std::vector<NoteChange>* all = nullptr) {
    std::vector<NoteChange> changes;
    std::uint64_t now = 0;
    EXPECT_EQ(NoteChangesSince(db_, since, &changes, &now), NOERROR);
    EXPECT_EQ(now, Counter());
    std::map<NOTEID, bool> out;
    for (const auto& c : changes) {
      EXPECT_GT(c.changed, since);
      EXPECT_LE(c.changed, now);
      out[c.head.note_id] = c.deleted;
    }
    if (all) *all = changes;
    return out;
  }
  void SetRef(NOTEID id, const UNIVERSALNOTEID& parent) {
    NOTEHANDLE note;
    ASSERT_EQ(NoteOpen(db_, id, 0, &note), NOERROR);
    std::vector<std::uint8_t> ref = {1, 0};
    ref.resize(18);
    std::memcpy(ref.data() + 2, &parent, 16);
    ItemDelete(note, "$REF");
    ASSERT_EQ(ItemAppend(note, ITEM_SUMMARY, "$REF", TYPE_NOTEREF_LIST, ref), NOERROR);
    ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
    NoteClose(note);
  }
};

TEST_F(ScanTest, ChangesSinceListSavesAndDeletionsOnce) {
  UNIVERSALNOTEID a_unid;
  const NOTEID a = SaveDoc({{"Subject", "a"}}, &a_unid);
  const NOTEID b = SaveDoc({{"Subject", "b"}});
  const NOTEID gone = SaveDoc({{"Subject", "purged"}});
  const NOTEID untouched = SaveDoc({{"Subject", "untouched"}});
  const std::uint64_t before = Counter();
  EXPECT_TRUE(Changes(before).empty());

  SetRef(b, a_unid);                                // b becomes a response of a
  ASSERT_EQ(NoteDelete(db_, a, 0), NOERROR);        // a leaves a stub
  ASSERT_EQ(NoteDelete(db_, gone, NOTE_DELETE_NOSTUB), NOERROR);  // no row is left
  const NOTEID c = SaveDoc({{"Subject", "c"}});
  std::vector<NoteChange> all;
  EXPECT_EQ(Changes(before, &all), (std::map<NOTEID, bool>{{a, true}, {b, false}, {gone, true}, {c, false}}));
  EXPECT_EQ(Changes(0).count(untouched), 1u);
  for (const auto& ch : all) {
    if (ch.head.note_id != b) continue;
    EXPECT_TRUE(ch.head.has_parent);
    EXPECT_EQ(ch.head.parent, a_unid);
    EXPECT_EQ(ch.head.parent_id, a);  // the parent is a stub now, under the same note id
    EXPECT_EQ(ch.head.note_class, NOTE_CLASS_DOCUMENT);
  }
  // Asking again from the counter the last call gave lists only what came after.
  const std::uint64_t mid = Counter();
  SetRef(c, UNIVERSALNOTEID{});
  EXPECT_EQ(Changes(mid), (std::map<NOTEID, bool>{{c, false}}));
  // A note saved again under the id of one deleted without a stub counts as live.
  NOTEHANDLE note;
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  ASSERT_EQ(NoteHeaderSet(note, NOTE_HDR_ID, &gone), NOERROR);
  ASSERT_EQ(NoteUpdate(note, NOTE_UPDATE_FORCE), NOERROR);
  NoteClose(note);
  EXPECT_EQ(Changes(before).at(gone), false);
  // A failed save changes nothing and lists nothing.
  const std::uint64_t last = Counter();
  ASSERT_EQ(NoteOpen(db_, c, 0, &note), NOERROR);
  SetRef(c, a_unid);  // someone else saves c meanwhile
  const std::uint64_t after_other = Counter();
  EXPECT_EQ(NoteUpdate(note, 0), ERR_NSF_CONFLICT);
  NoteClose(note);
  EXPECT_EQ(Counter(), after_other);
  EXPECT_EQ(Changes(last), (std::map<NOTEID, bool>{{c, false}}));
  std::uint64_t now;
  std::vector<NoteChange> changes;
  EXPECT_EQ(NoteChangesSince(db_, 0, nullptr, &now), ERR_BAD_PARAM);
  EXPECT_EQ(NoteChangesSince(0xEEEE, 0, &changes, &now), ERR_INVALID_HANDLE);
}

TEST_F(ScanTest, BatchRaisesTheCounterPerSaveAndKeepsItOnlyWhenCommitted) {
  const std::uint64_t start = Counter();
  ASSERT_EQ(DbBatchBegin(db_), NOERROR);
  const NOTEID a = SaveDoc({{"Subject", "a"}});
  const NOTEID b = SaveDoc({{"Subject", "b"}});
  EXPECT_EQ(Counter(), start + 2);  // seen inside the batch
  EXPECT_EQ(Changes(start), (std::map<NOTEID, bool>{{a, false}, {b, false}}));
  ASSERT_EQ(DbBatchCommit(db_), NOERROR);
  ASSERT_EQ(DbClose(db_), NOERROR);
  ASSERT_EQ(DbOpen("test.nsf", &db_), NOERROR);
  EXPECT_EQ(Counter(), start + 2);  // stored with the batch
  EXPECT_EQ(Changes(start).size(), 2u);

  ASSERT_EQ(DbBatchBegin(db_), NOERROR);
  SaveDoc({{"Subject", "rolled back"}});
  ASSERT_EQ(DbBatchRollback(db_), NOERROR);
  EXPECT_EQ(Counter(), start + 2);
  const NOTEID c = SaveDoc({{"Subject", "after"}});
  EXPECT_EQ(Counter(), start + 3);
  EXPECT_EQ(Changes(start + 2), (std::map<NOTEID, bool>{{c, false}}));
}

TEST_F(ScanTest, ScanHandsOverItemsWithFilters) {
  UNIVERSALNOTEID parent_unid;
  const NOTEID parent = SaveDoc({{"Subject", "parent"}, {"Body", "first"}}, &parent_unid);
  const NOTEID child = SaveDoc({{"Subject", "child"}});
  SetRef(child, parent_unid);
  const NOTEID deleted = SaveDoc({{"Subject", "deleted"}});
  ASSERT_EQ(NoteDelete(db_, deleted, 0), NOERROR);
  // A non-summary item and two items of one name, in order.
  NOTEHANDLE note;
  ASSERT_EQ(NoteOpen(db_, parent, 0, &note), NOERROR);
  const std::string_view second = "second";
  ASSERT_EQ(ItemAppend(note, 0, "Body", TYPE_TEXT, std::span(reinterpret_cast<const std::uint8_t*>(second.data()),
                                                              second.size())),
            NOERROR);
  ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
  NoteClose(note);
  // A design note is not a document.
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  ASSERT_EQ(NoteClassSet(note, NOTE_CLASS_FORM), NOERROR);
  ASSERT_EQ(ItemSetText(note, "$TITLE", "Form"), NOERROR);
  ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
  NoteClose(note);

  struct Seen {
    NOTEID id, parent_id;
    std::vector<std::string> items;  // "name=value" (texts) or "name"
  };
  auto scan = [&](const NoteScanOptions& options) {
    std::vector<Seen> out;
    std::uint64_t counter = 0;
    EXPECT_EQ(NoteScan(db_, options,
                       [&](const ScannedNote& n) {
                         Seen s{n.head.note_id, n.head.parent_id, {}};
                         for (const auto& item : n.items) {
                           std::string text(item.name);
                           if (item.type == TYPE_TEXT)
                             text += "=" + std::string(reinterpret_cast<const char*>(item.value.data()), item.value.size());
                           s.items.push_back(text);
                         }
                         out.push_back(std::move(s));
                         return NOERROR;
                       },
                       &counter),
              NOERROR);
    EXPECT_EQ(counter, Counter());
    return out;
  };

  auto all = scan({});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, parent);
  EXPECT_EQ(all[0].items, (std::vector<std::string>{"Subject=parent", "Body=first", "Body=second"}));
  EXPECT_EQ(all[1].id, child);
  EXPECT_EQ(all[1].parent_id, parent);
  EXPECT_EQ(all[1].items, (std::vector<std::string>{"Subject=child", "$REF"}));

  NoteScanOptions summary;
  summary.summary_only = true;
  EXPECT_EQ(scan(summary)[0].items, (std::vector<std::string>{"Subject=parent", "Body=first"}));
  NoteScanOptions named;
  named.item_names = {"body", "$ref"};
  auto some = scan(named);
  EXPECT_EQ(some[0].items, (std::vector<std::string>{"Body=first", "Body=second"}));
  EXPECT_EQ(some[1].items, (std::vector<std::string>{"$REF"}));
  NoteScanOptions design;
  design.class_mask = NOTE_CLASS_FORM;
  ASSERT_EQ(scan(design).size(), 1u);

  // Listed notes in the order given; stubs and missing ids are passed over.
  const NOTEID listed[] = {child, deleted, 0x7777, parent};
  NoteScanOptions only;
  only.only_listed = true;
  only.note_ids = listed;
  auto got = scan(only);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, child);
  EXPECT_EQ(got[1].id, parent);
  only.note_ids = {};
  EXPECT_TRUE(scan(only).empty());

  // The visitor's status stops the scan.
  int calls = 0;
  EXPECT_EQ(NoteScan(db_, {}, [&](const ScannedNote&) { return ++calls == 1 ? ERR_NOT_FOUND : NOERROR; }),
            ERR_NOT_FOUND);
  EXPECT_EQ(calls, 1);
}

TEST_F(ScanTest, FileOfTheEarlierSchemaIsBroughtUpToDate) {
  const NOTEID a = SaveDoc({{"Subject", "a"}});
  const NOTEID b = SaveDoc({{"Subject", "b"}});
  const std::uint64_t counter = Counter();
  ASSERT_EQ(DbClose(db_), NOERROR);
  db_ = 0;
  // The first schema: no change counter per note, no record of deletions without stubs, no folders, and
  // one row per item (written again here, as the packed items go with their columns).
  const std::string file = ini_.File("test.nsf");
  Sqlite(file,
         "DROP TABLE folder_members; DROP INDEX notes_changed; DROP INDEX purged_changed; DROP TABLE purged; "
         "ALTER TABLE notes DROP COLUMN changed; ALTER TABLE notes DROP COLUMN items; "
         "ALTER TABLE notes DROP COLUMN item_flags; CREATE TABLE items (note_id INTEGER NOT NULL, "
         "seq INTEGER NOT NULL, name BLOB NOT NULL, type INTEGER NOT NULL, flags INTEGER NOT NULL, "
         "value BLOB NOT NULL, PRIMARY KEY (note_id, seq)) WITHOUT ROWID; PRAGMA user_version=1;");
  ASSERT_TRUE(WriteItemRows(file, {{a, 0, "Subject", TYPE_TEXT, ITEM_SUMMARY, "a"}}));
  ASSERT_EQ(Sqlite(file, "PRAGMA user_version;"), "1\n");

  ASSERT_EQ(DbOpen("test.nsf", &db_), NOERROR);
  EXPECT_EQ(Sqlite(file, "PRAGMA user_version;"), std::to_string(schema::kVersion) + "\n");
  EXPECT_EQ(IntegrityCheck(file), "ok\n");
  EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM folder_members;"), "0\n");
  NOTEHANDLE note;
  ASSERT_EQ(NoteOpen(db_, a, 0, &note), NOERROR);
  std::string subject;
  EXPECT_EQ(ItemGetText(note, "Subject", &subject), NOERROR);
  EXPECT_EQ(subject, "a");
  NoteClose(note);
  // A reader that knew an earlier counter looks at every note again; one that is up to date, at none.
  EXPECT_EQ(Changes(counter - 1), (std::map<NOTEID, bool>{{a, false}, {b, false}}));
  EXPECT_TRUE(Changes(counter).empty());
  ASSERT_EQ(NoteDelete(db_, a, NOTE_DELETE_NOSTUB), NOERROR);
  EXPECT_EQ(Changes(counter), (std::map<NOTEID, bool>{{a, true}}));
}

// "name|type|flags|value" for each item, in order.
using ItemLines = std::vector<std::string>;
std::string ItemLine(std::string_view name, std::uint16_t type, std::uint16_t flags, std::span<const std::uint8_t> value) {
  return std::string(name) + "|" + std::to_string(type) + "|" + std::to_string(flags) + "|" +
         std::string(reinterpret_cast<const char*>(value.data()), value.size());
}

TEST_F(ScanTest, FileOfVersion3HasEveryItemReadBackUnchanged) {
  // A file made with the SQL of version 3: one row per item, written here out of their order.
  const std::string file = ini_.File("v3.nsf");
  const std::string make =
      std::string(schema::kCreateSql) + schema::kUpgrade1To2Sql + schema::kUpgrade2To3Sql +
      "PRAGMA application_id=" + std::to_string(schema::kApplicationId) +
      "; INSERT INTO database (id, title, replica_id, created) VALUES (1, CAST('v3' AS BLOB), randomblob(8), "
      "zeroblob(8)); INSERT INTO notes (note_id, unid, sequence, sequence_time, class, modified, deleted, changed) "
      "VALUES (1, randomblob(16), 1, zeroblob(8), 1, zeroblob(8), 0, 1), "
      "(2, randomblob(16), 1, zeroblob(8), 1, zeroblob(8), 0, 1), "
      "(3, randomblob(16), 2, zeroblob(8), 1, zeroblob(8), 1, 1), "
      "(4, randomblob(16), 1, zeroblob(8), 1, zeroblob(8), 0, 1);";
  const double two_and_a_half = 2.5;
  const std::string amount(reinterpret_cast<const char*>(&two_and_a_half), sizeof two_and_a_half);
  const std::vector<ItemRow> rows = {
      {1, 2, "Body", TYPE_TEXT, 0, "second"},
      {1, 0, "Subject", TYPE_TEXT, ITEM_SUMMARY, "hello"},
      {1, 1, "Body", TYPE_TEXT, ITEM_SUMMARY, "first"},
      {1, 3, "Amount", TYPE_NUMBER, ITEM_SUMMARY, amount},
      {1, 4, "Empty", TYPE_TEXT, ITEM_SUMMARY, ""},
      {1, 5, "Caf\x82", TYPE_TEXT, ITEM_SUMMARY | ITEM_PROTECTED, std::string("a\0b", 3)},
      {4, 1, "DocReaders", TYPE_TEXT, ITEM_SUMMARY | ITEM_READERS, "CN=Nobody/O=Elsewhere"},
      {4, 0, "Subject", TYPE_TEXT, ITEM_SUMMARY, "secret"},
  };
  ASSERT_TRUE(WriteItemRows(file, rows, make));
  auto expected = [&](std::int64_t id) {
    std::map<std::int64_t, std::string> by_seq;
    for (const ItemRow& r : rows)
      if (r.note_id == id)
        by_seq[r.seq] = ItemLine(r.name, r.type, r.flags,
                                 std::span(reinterpret_cast<const std::uint8_t*>(r.value.data()), r.value.size()));
    ItemLines lines;
    for (const auto& [seq, line] : by_seq) lines.push_back(line);
    return lines;
  };

  DBHANDLE db = 0;
  ASSERT_EQ(DbOpen("v3.nsf", &db), NOERROR);
  EXPECT_EQ(Sqlite(file, "PRAGMA user_version;"), std::to_string(schema::kVersion) + "\n");
  EXPECT_EQ(IntegrityCheck(file), "ok\n");
  EXPECT_EQ(Sqlite(file, ".tables").find("items"), std::string::npos);

  // Each note opened, and all of them scanned, give back every item as it was.
  for (NOTEID id : {1u, 2u, 4u}) {
    NOTEHANDLE note;
    ASSERT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
    ItemLines opened;
    EXPECT_EQ(ItemScan(note,
                       [&](const ItemView& item) {
                         opened.push_back(ItemLine(item.name, item.type, item.flags, item.value.subspan(2)));
                         return NOERROR;
                       }),
              NOERROR);
    NoteClose(note);
    EXPECT_EQ(opened, expected(id)) << id;
  }
  NOTEHANDLE stub;
  EXPECT_EQ(NoteOpen(db, 3, 0, &stub), ERR_NOTE_DELETED);
  std::map<NOTEID, ItemLines> scanned;
  ASSERT_EQ(NoteScan(db, {},
                     [&](const ScannedNote& n) {
                       ItemLines& lines = scanned[n.head.note_id];
                       for (const auto& item : n.items) lines.push_back(ItemLine(item.name, item.type, item.flags, item.value));
                       return NOERROR;
                     }),
            NOERROR);
  EXPECT_EQ(scanned, (std::map<NOTEID, ItemLines>{{1, expected(1)}, {2, {}}, {4, expected(4)}}));

  // The readers item still hides its document from a user it does not name.
  {
    NamesListScope names(ServerName(), {ServerName()});
    DBHANDLE user = 0;
    ASSERT_EQ(DbOpenAsUser("v3.nsf", ServerName(), &user), NOERROR);
    bool all = true;
    std::vector<NOTEID> hidden;
    EXPECT_EQ(DbHiddenDocuments(user, &all, &hidden), NOERROR);
    EXPECT_FALSE(all);
    EXPECT_EQ(hidden, std::vector<NOTEID>{4});
    NOTEHANDLE note;
    EXPECT_EQ(NoteOpen(user, 4, 0, &note), ERR_NOT_FOUND);
    DbClose(user);
  }
  DbClose(db);
}

TEST_F(ScanTest, MalformedPackedItemsAreRefused) {
  const NOTEID bad = SaveDoc({{"Subject", "a"}});
  const NOTEID good = SaveDoc({{"Subject", "b"}});
  ASSERT_EQ(DbClose(db_), NOERROR);
  db_ = 0;
  const std::string file = ini_.File("test.nsf");
  // The stored blob of {"Subject", "a"}: name length, flags, value length, name, type word, value.
  const std::string whole = "0700" "0400" "01000000" "5375626A656374" "0005" "61";
  ASSERT_EQ(Sqlite(file, "SELECT hex(items) FROM notes WHERE note_id = " + std::to_string(bad) + ";"), whole + "\n");
  const struct {
    const char* what;
    std::string hex;
  } cases[] = {
      {"head cut short", "0700"},
      {"name past the end", "0700" "0400" "01000000" "5375626A65"},
      {"value past the end", "0700" "0400" "05000000" "5375626A656374" "0005" "61"},
      {"no type word", "0000" "0400" "00000000" "00"},
      {"bytes after the last item", whole + "00"},
      {"value length near 2^32", "0700" "0400" "FFFFFFFF" "5375626A656374" "0005" "61"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteItemRows(file, {}, "UPDATE notes SET items = X'" + c.hex + "' WHERE note_id = " + std::to_string(bad)))
        << c.what;
    ASSERT_EQ(DbOpen("test.nsf", &db_), NOERROR);
    NOTEHANDLE note = 0;
    EXPECT_EQ(NoteOpen(db_, bad, 0, &note), ERR_NSF_DB_IO) << c.what;
    EXPECT_EQ(note, NULLHANDLE);
    EXPECT_EQ(NoteScan(db_, {}, [](const ScannedNote&) { return NOERROR; }), ERR_NSF_DB_IO) << c.what;
    // The other notes read as before; the damaged one is neither saved over nor deleted.
    ASSERT_EQ(NoteOpen(db_, good, 0, &note), NOERROR);
    EXPECT_EQ(NoteDelete(db_, bad, 0), ERR_NSF_DB_IO) << c.what;
    NOTEID id = bad;
    ASSERT_EQ(NoteHeaderSet(note, NOTE_HDR_ID, &id), NOERROR);
    EXPECT_EQ(NoteUpdate(note, NOTE_UPDATE_FORCE), ERR_NSF_DB_IO) << c.what;
    NoteClose(note);
    ASSERT_EQ(DbClose(db_), NOERROR);
    db_ = 0;
  }
}

}  // namespace
