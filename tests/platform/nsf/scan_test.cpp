// Notes changed since a counter value and bulk scans: what each lists after saves, changes, deletions
// with and without stubs, the scan's filters, and files of the earlier schema brought up to date.
#include <cstring>
#include <map>

#include "nsf_fixture.h"
#include "platform/nsf/design.h"
#include "platform/nsf/scan.h"
#include "platform/nsf/schema.h"

using namespace plat;
using namespace plat::nsf;

namespace {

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
  // The first schema: no change counter per note, no record of deletions without stubs, no folders.
  const std::string file = ini_.File("test.nsf");
  Sqlite(file,
         "DROP TABLE folder_members; DROP INDEX notes_changed; DROP INDEX purged_changed; DROP TABLE purged; "
         "ALTER TABLE notes DROP COLUMN changed; PRAGMA user_version=1;");
  ASSERT_EQ(Sqlite(file, "PRAGMA user_version;"), "1\n");

  ASSERT_EQ(DbOpen("test.nsf", &db_), NOERROR);
  EXPECT_EQ(Sqlite(file, "PRAGMA user_version;"), std::to_string(schema::kVersion) + "\n");
  EXPECT_EQ(IntegrityCheck(file), "ok\n");
  EXPECT_EQ(Sqlite(file, "SELECT count(*) FROM folder_members;"), "0\n");
  // A reader that knew an earlier counter looks at every note again; one that is up to date, at none.
  EXPECT_EQ(Changes(counter - 1), (std::map<NOTEID, bool>{{a, false}, {b, false}}));
  EXPECT_TRUE(Changes(counter).empty());
  ASSERT_EQ(NoteDelete(db_, a, NOTE_DELETE_NOSTUB), NOERROR);
  EXPECT_EQ(Changes(counter), (std::map<NOTEID, bool>{{a, true}}));
}

}  // namespace
