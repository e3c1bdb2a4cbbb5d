// Notes: save and reopen by id and universal id, header fields, stubs, conflicts, copies, responses.
#include <atomic>
#include <cstring>
#include <thread>

#include "nsf_fixture.h"
#include "platform/nsf/folders.h"
#include "platform/time/time.h"

using namespace plat;
using namespace plat::nsf;

namespace {

// Follows notes through their life in a store: created in memory, saved, reopened by note id or
// universal id, changed, copied and deleted. The fixture supplies the open database db_ and
// SaveDoc, which stores a small document and returns its id. A note gets its id at the first
// NoteUpdate, and what is done to an open note reaches the store only through that call, so the
// tests close and reopen notes to see what was kept. The last tests cover a note that outlives its
// database handle and several threads saving at once.
class NoteTest : public nsftest::StoreTest {};

TEST_F(NoteTest, SaveAndReopenByIdAndUnid) {
  NOTEHANDLE note;
  ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
  // Starts at 99 so that the 0 below can only have been written by NoteIdGet.
  NOTEID id = 99;
  EXPECT_EQ(NoteIdGet(note, &id), NOERROR);
  EXPECT_EQ(id, 0u);  // not saved yet
  ItemSetText(note, "Subject", "Hello");
  ItemSetNumber(note, "Count", 42);
  ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
  ORIGINATORID oid;
  EXPECT_EQ(NoteHeaderGet(note, NOTE_HDR_OID, &oid), NOERROR);
  EXPECT_EQ(oid.Sequence, 1u);
  EXPECT_EQ(NoteIdGet(note, &id), NOERROR);
  EXPECT_NE(id, 0u);
  // The id of a saved document must have the kNoteIdCategory bits clear.
  EXPECT_EQ(id & kNoteIdCategory, 0u);
  UNIVERSALNOTEID unid;
  NoteUnidGet(note, &unid);
  NoteClose(note);

  // The note part of the universal id is the creation time: a time of today.
  TimeFields created, now;
  ASSERT_EQ(TimeGMToFields(unid.Note, &created), NOERROR);
  ASSERT_EQ(TimeGMToFields(TimeNow(), &now), NOERROR);
  EXPECT_EQ(created.year, now.year);

  NOTEHANDLE by_id, by_unid;
  ASSERT_EQ(NoteOpen(db_, id, 0, &by_id), NOERROR);
  ASSERT_EQ(NoteOpenByUnid(db_, unid, 0xFFFF /* unknown flags are ignored */, &by_unid), NOERROR);
  // Both ways of opening must lead to the same note. The lower-case "subject" also relies on item
  // names matching without regard to case, and the default -1 would show a missing "Count".
  for (NOTEHANDLE h : {by_id, by_unid}) {
    std::string subject;
    EXPECT_EQ(ItemGetText(h, "subject", &subject), NOERROR);
    EXPECT_EQ(subject, "Hello");
    EXPECT_EQ(ItemGetNumber(h, "Count", -1), 42);
    DBHANDLE owner = 0;
    std::uint16_t cls = 0;
    EXPECT_EQ(NoteHeaderGet(h, NOTE_HDR_DB, &owner), NOERROR);
    EXPECT_EQ(owner, db_);
    EXPECT_EQ(NoteHeaderGet(h, NOTE_HDR_CLASS, &cls), NOERROR);
    EXPECT_EQ(cls, NOTE_CLASS_DOCUMENT);
  }
  // The two ids must convert into each other without a note being opened.
  NOTEID found;
  std::uint16_t cls;
  EXPECT_EQ(NoteIdFromUnid(db_, unid, &found, &cls), NOERROR);
  EXPECT_EQ(found, id);
  UNIVERSALNOTEID back;
  EXPECT_EQ(NoteUnidFromId(db_, id, &back), NOERROR);
  EXPECT_EQ(back, unid);

  // A second save rewrites the note and raises its sequence.
  ItemSetText(by_id, "Subject", "Changed");
  ASSERT_EQ(NoteUpdate(by_id, 0), NOERROR);
  EXPECT_EQ(NoteHeaderGet(by_id, NOTE_HDR_OID, &oid), NOERROR);
  EXPECT_EQ(oid.Sequence, 2u);
  NoteClose(by_id);
  NoteClose(by_unid);
  // Still one document after two saves, so the second save rewrote the note and did not add
  // another.
  std::uint32_t docs = 0;
  DbNoteCounts(db_, &docs, nullptr);
  EXPECT_EQ(docs, 1u);
}

// Notes opened one after another (as a long walk opens them) each hold exactly their own items and
// header, whatever the note opened and closed before them held; a note changed in memory and closed
// unsaved reads as stored at its next open.
TEST_F(NoteTest, NotesOpenedInTurnHoldOnlyTheirOwnItems) {
  // Stores a note and returns its id. It uses EXPECT throughout because the ASSERT macros return
  // without a value and so cannot stand in a lambda that returns one.
  const auto save = [&](std::uint16_t note_class, const std::vector<std::pair<std::string, std::string>>& items) {
    NOTEHANDLE h = 0;
    EXPECT_EQ(NoteCreate(db_, &h), NOERROR);
    EXPECT_EQ(NoteClassSet(h, note_class), NOERROR);
    for (const auto& [name, text] : items) EXPECT_EQ(ItemSetText(h, name, text), NOERROR);
    EXPECT_EQ(NoteUpdate(h, 0), NOERROR);
    NOTEID id = 0;
    NoteIdGet(h, &id);
    NoteClose(h);
    return id;
  };
  const std::string big(5000, 'x');
  const NOTEID many = save(NOTE_CLASS_DOCUMENT, {{"A", "1"}, {"B", big}, {"C", "3"}, {"Dee", "long name value"}});
  const NOTEID few = save(NOTE_CLASS_FORM, {{"Z", "z"}});
  const NOTEID none = save(NOTE_CLASS_DOCUMENT, {});
  for (int round = 0; round < 3; ++round) {
    // The large note comes before a small one and an empty one, so items left over from it would
    // show up in their scans. As the list also ends with it, the next round opens it directly
    // after itself.
    for (const NOTEID id : {many, few, none, many}) {
      NOTEHANDLE h = 0;
      ASSERT_EQ(NoteOpen(db_, id, 0, &h), NOERROR);
      std::vector<std::string> seen;
      ItemScan(h, [&](const ItemView& item) {
        seen.push_back(std::string(item.name) + "=" + std::to_string(item.value.size()));
        return NOERROR;
      });
      std::uint16_t cls = 0;
      NoteClassGet(h, &cls);
      NOTEID got = 0;
      NoteIdGet(h, &got);
      EXPECT_EQ(got, id);
      if (id == many) {
        // The sizes include the two bytes of the type word: "1" gives 3, the 5000 characters give
        // 5002 and the 15 of "long name value" give 17.
        EXPECT_EQ(seen, (std::vector<std::string>{"A=3", "B=5002", "C=3", "Dee=17"}));
        EXPECT_EQ(cls, NOTE_CLASS_DOCUMENT);
        std::string b;
        ItemGetText(h, "B", &b);
        EXPECT_EQ(b, big);
        // Changed in memory only: the next open reads the stored note.
        ItemSetText(h, "A", "changed");
        // An added item as well as a changed one: had either leaked into the next open, the list
        // of names and sizes checked above would differ.
        ItemSetText(h, "New", "n");
      } else if (id == few) {
        EXPECT_EQ(seen, (std::vector<std::string>{"Z=3"}));
        EXPECT_EQ(cls, NOTE_CLASS_FORM);
      } else {
        EXPECT_TRUE(seen.empty());
      }
      NoteClose(h);
    }
  }
}

TEST_F(NoteTest, ConcurrentChangeIsRefusedUnlessForced) {
  NOTEID id = SaveDoc({{"A", "1"}});
  NOTEHANDLE first, second;
  // Both handles are opened before either saves, so each starts from the same stored state. The
  // first save makes the second handle out of date, its plain update is refused, and only
  // NOTE_UPDATE_FORCE lets it overwrite.
  ASSERT_EQ(NoteOpen(db_, id, 0, &first), NOERROR);
  ASSERT_EQ(NoteOpen(db_, id, 0, &second), NOERROR);
  ItemSetText(first, "A", "first");
  ASSERT_EQ(NoteUpdate(first, 0), NOERROR);
  ItemSetText(second, "A", "second");
  EXPECT_EQ(NoteUpdate(second, 0), ERR_NSF_CONFLICT);
  EXPECT_EQ(NoteUpdate(second, NOTE_UPDATE_FORCE), NOERROR);
  NoteClose(first);
  NoteClose(second);
  // Read through a new handle, so that the result is the stored text and not what the second
  // handle held in memory.
  NOTEHANDLE n;
  NoteOpen(db_, id, 0, &n);
  std::string a;
  ItemGetText(n, "A", &a);
  EXPECT_EQ(a, "second");
  NoteClose(n);
}

TEST_F(NoteTest, DeleteWithAndWithoutStub) {
  UNIVERSALNOTEID stubbed_unid, gone_unid;
  NOTEID stubbed = SaveDoc({{"A", "1"}}, &stubbed_unid);
  NOTEID gone = SaveDoc({{"A", "2"}}, &gone_unid);
  // A plain delete leaves a stub, so later calls can answer ERR_NOTE_DELETED. With
  // NOTE_DELETE_NOSTUB no trace stays, and the same calls answer ERR_NOT_FOUND.
  EXPECT_EQ(NoteDelete(db_, stubbed, 0), NOERROR);
  EXPECT_EQ(NoteDelete(db_, gone, NOTE_DELETE_NOSTUB), NOERROR);

  NOTEHANDLE n;
  NOTEID id;
  EXPECT_EQ(NoteOpenByUnid(db_, stubbed_unid, 0, &n), ERR_NOTE_DELETED);
  EXPECT_EQ(ERR_NOTE_DELETED, 0x225);
  EXPECT_EQ(NoteIdFromUnid(db_, stubbed_unid, &id), ERR_NOTE_DELETED);
  EXPECT_EQ(NoteOpen(db_, stubbed, 0, &n), ERR_NOTE_DELETED);
  EXPECT_EQ(NoteOpenByUnid(db_, gone_unid, 0, &n), ERR_NOT_FOUND);
  EXPECT_EQ(ERR_NOT_FOUND, 1028);
  EXPECT_EQ(NoteOpen(db_, gone, 0, &n), ERR_NOT_FOUND);
  // Deleting again is an error in both cases, and the status still tells a stub from a note that
  // is gone.
  EXPECT_EQ(NoteDelete(db_, stubbed, 0), ERR_NOTE_DELETED);
  EXPECT_EQ(NoteDelete(db_, gone, 0), ERR_NOT_FOUND);
  std::vector<NOTEID> ids;
  // The stub still answers to its ids but must not be listed among the notes.
  EXPECT_EQ(NoteIdsGet(db_, 0xFFFF, &ids), NOERROR);
  EXPECT_TRUE(ids.empty());
  // Note ids are never given out again.
  EXPECT_GT(SaveDoc({{"A", "3"}}), gone);
}

// A deleted (or purged) note leaves no folder rows behind, and a deleted folder note takes its members'
// rows with it.
TEST_F(NoteTest, DeletionRemovesFolderRows) {
  UNIVERSALNOTEID folder_unid, other_unid;
  const NOTEID folder = SaveDoc({{"$Title", "F"}}, &folder_unid);
  const NOTEID stubbed = SaveDoc({{"A", "1"}});
  const NOTEID gone = SaveDoc({{"A", "2"}});
  const NOTEID kept = SaveDoc({{"A", "3"}});
  SaveDoc({{"$Title", "G"}}, &other_unid);
  // The same three notes go into both folders. The second folder is never deleted, so it shows
  // that removing the first one takes only that folder's rows.
  const std::vector<NOTEID> members = {stubbed, gone, kept};
  ASSERT_EQ(FolderMembersChange(db_, folder_unid, members, true), NOERROR);
  ASSERT_EQ(FolderMembersChange(db_, other_unid, members, true), NOERROR);
  ASSERT_EQ(NoteDelete(db_, stubbed, 0), NOERROR);
  ASSERT_EQ(NoteDelete(db_, gone, NOTE_DELETE_NOSTUB), NOERROR);
  std::vector<NOTEID> ids;
  ASSERT_EQ(FolderMembersGet(db_, folder_unid, &ids), NOERROR);
  EXPECT_EQ(ids, std::vector<NOTEID>{kept});
  ASSERT_EQ(NoteDelete(db_, folder, NOTE_DELETE_NOSTUB), NOERROR);
  // Asking for the members of a deleted folder is not an error; the list is simply empty.
  ASSERT_EQ(FolderMembersGet(db_, folder_unid, &ids), NOERROR);
  EXPECT_TRUE(ids.empty());
  ASSERT_EQ(FolderMembersGet(db_, other_unid, &ids), NOERROR);
  EXPECT_EQ(ids, std::vector<NOTEID>{kept});
}

TEST_F(NoteTest, NewNoteWithKnownUnidReplacesStoredNoteOrStub) {
  UNIVERSALNOTEID unid;
  NOTEID id = SaveDoc({{"A", "old"}, {"B", "old"}}, &unid);
  NOTEHANDLE n;
  ASSERT_EQ(NoteCreate(db_, &n), NOERROR);
  // Both halves of the stored note's universal id go into the new note, and this is what makes the
  // update find the old note and keep its note id.
  ORIGINATORID oid{unid.File, unid.Note, 0, unid.Note};
  ASSERT_EQ(NoteHeaderSet(n, NOTE_HDR_OID, &oid), NOERROR);
  ItemSetText(n, "A", "new");
  ASSERT_EQ(NoteUpdate(n, 0), NOERROR);
  NOTEID got;
  NoteIdGet(n, &got);
  EXPECT_EQ(got, id);
  NoteClose(n);
  ASSERT_EQ(NoteOpen(db_, id, 0, &n), NOERROR);
  // The replacement is complete: "B" existed only in the old note and must not be merged into the
  // new one.
  EXPECT_FALSE(ItemIsPresent(n, "B"));
  NoteClose(n);

  ASSERT_EQ(NoteDelete(db_, id, 0), NOERROR);  // a stub is taken over too
  ASSERT_EQ(NoteCreate(db_, &n), NOERROR);
  NoteHeaderSet(n, NOTE_HDR_OID, &oid);
  ASSERT_EQ(NoteUpdate(n, 0), NOERROR);
  NoteClose(n);
  // The universal id now leads to a live note again, where it would have given ERR_NOTE_DELETED,
  // and the note id is still the first one.
  EXPECT_EQ(NoteIdFromUnid(db_, unid, &got), NOERROR);
  EXPECT_EQ(got, id);
}

TEST_F(NoteTest, CopiesInMemoryAndToAnotherDatabase) {
  NOTEID id = SaveDoc({{"Subject", "Original"}});
  NOTEHANDLE src, copy;
  ASSERT_EQ(NoteOpen(db_, id, 0, &src), NOERROR);
  ASSERT_EQ(NoteCopy(src, &copy), NOERROR);
  ItemSetText(copy, "Subject", "Copy");
  std::string text;
  ItemGetText(src, "Subject", &text);
  EXPECT_EQ(text, "Original");  // independent of the source

  // Saved as a new note: note id 0 and a fresh originator id.
  NOTEID zero = 0;
  ORIGINATORID fresh;
  ASSERT_EQ(DbNewOriginatorId(db_, &fresh), NOERROR);
  // Both ids are replaced before the update so that the copy is stored as a note of its own and
  // does not stand for the source.
  NoteHeaderSet(copy, NOTE_HDR_ID, &zero);
  NoteHeaderSet(copy, NOTE_HDR_OID, &fresh);
  ASSERT_EQ(NoteUpdate(copy, 0), NOERROR);
  NOTEID copy_id;
  NoteIdGet(copy, &copy_id);
  EXPECT_NE(copy_id, id);
  NoteClose(copy);

  ASSERT_EQ(DbCreate("target.nsf", "T"), NOERROR);
  DBHANDLE target;
  ASSERT_EQ(DbOpen("target.nsf", &target), NOERROR);
  // Unlike the copy above, this one keeps the universal id, so the note can be found under the
  // same id in both databases.
  ASSERT_EQ(NoteCopyToDatabase(src, target, &copy), NOERROR);
  ASSERT_EQ(NoteUpdate(copy, 0), NOERROR);
  EXPECT_EQ(NoteDb(copy), target);
  UNIVERSALNOTEID a, b;
  NoteUnidGet(src, &a);
  NoteUnidGet(copy, &b);
  EXPECT_EQ(a, b);
  NoteClose(copy);
  NoteClose(src);
  NOTEHANDLE there;
  ASSERT_EQ(NoteOpenByUnid(target, a, 0, &there), NOERROR);
  ItemGetText(there, "Subject", &text);
  EXPECT_EQ(text, "Original");
  // The notes of the target are closed before the target itself.
  NoteClose(there);
  DbClose(target);
}

TEST_F(NoteTest, ResponsesAndClasses) {
  UNIVERSALNOTEID parent_unid;
  NOTEID parent = SaveDoc({{"Subject", "Parent"}}, &parent_unid);
  std::vector<NOTEID> children;
  for (int i = 0; i < 2; ++i) {
    NOTEHANDLE r;
    ASSERT_EQ(NoteCreate(db_, &r), NOERROR);
    // A reference list with one entry: the count word, then the parent's universal id at offset 2.
    std::vector<std::uint8_t> ref{1, 0};
    ref.resize(2 + 16);
    std::memcpy(ref.data() + 2, &parent_unid, 16);
    ASSERT_EQ(ItemAppend(r, ITEM_SUMMARY, "$REF", TYPE_NOTEREF_LIST, ref), NOERROR);
    ASSERT_EQ(NoteUpdate(r, 0), NOERROR);
    NOTEID id;
    NoteIdGet(r, &id);
    children.push_back(id);
    NoteClose(r);
  }
  NOTEHANDLE p;
  ASSERT_EQ(NoteOpen(db_, parent, 0, &p), NOERROR);
  std::vector<NOTEID> responses;
  EXPECT_EQ(NoteHeaderGet(p, NOTE_HDR_RESPONSES, &responses), NOERROR);
  // Nothing was written to the parent. Its responses are found from the $REF items of the
  // children, and they come in the order in which the children were saved.
  EXPECT_EQ(responses, children);
  EXPECT_EQ(NoteHeaderGet(p, 77, &responses), ERR_NSF_SELECTOR);
  // Exactly one class bit; the private and default flags may be added.
  EXPECT_EQ(NoteClassSet(p, NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT), NOERROR);
  EXPECT_EQ(NoteClassSet(p, NOTE_CLASS_FORM | NOTE_CLASS_VIEW), ERR_NSF_NOTE_CLASS);
  EXPECT_EQ(NoteClassSet(p, 0), ERR_NSF_NOTE_CLASS);
  NoteClose(p);
  // A closed handle is recognised and refused when it is closed again.
  EXPECT_EQ(NoteClose(p), ERR_INVALID_HANDLE);
}

}  // namespace

namespace {

// Covers handles whose database has been closed and handles used from several threads, with the
// same fixture as NoteTest.
class NoteHandleTest : public nsftest::StoreTest {};

TEST_F(NoteHandleTest, NoteOfAClosedDatabaseIsNotSavedIntoAnother) {
  NOTEHANDLE n;
  ASSERT_EQ(NoteCreate(db_, &n), NOERROR);
  ItemSetText(n, "A", "1");
  // The note stays open while its database goes. It must remember which database it came from, not
  // just the number of the handle, or the update below could land in the newly opened one.
  DbClose(db_);
  ASSERT_EQ(DbCreate("other.nsf", "O"), NOERROR);
  DBHANDLE other;
  ASSERT_EQ(DbOpen("other.nsf", &other), NOERROR);  // may reuse the closed handle's number
  // db_ must not go on holding a handle that is already closed.
  db_ = other;
  EXPECT_EQ(NoteUpdate(n, 0), ERR_INVALID_HANDLE);
  NoteClose(n);
  // Starts at 9 so that a count of 0 is known to come from the call.
  std::uint32_t docs = 9;
  DbNoteCounts(other, &docs, nullptr);
  EXPECT_EQ(docs, 0u);
}

TEST_F(NoteHandleTest, WritersOnSeveralThreadsAllSucceed) {
  constexpr int kThreads = 4, kSaves = 60;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run. Each thread opens its own database handle, and failures are counted in an atomic and
    // checked after the join.
    threads.emplace_back([&, t] {
      DBHANDLE db;
      if (DbOpen("test.nsf", &db) != NOERROR) {
        ++failures;
        return;
      }
      for (int i = 0; i < kSaves; ++i) {
        NOTEHANDLE n;
        NoteCreate(db, &n);
        ItemSetNumber(n, "Thread", t);
        if (NoteUpdate(n, 0) != NOERROR) ++failures;
        NoteClose(n);
      }
      DbClose(db);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::uint32_t docs = 0;
  DbNoteCounts(db_, &docs, nullptr);
  // 4 threads with 60 saves each make 240 documents, all of which must be visible through the
  // fixture's own handle. A lost save would lower the count even if every call had reported
  // success.
  EXPECT_EQ(docs, static_cast<std::uint32_t>(kThreads * kSaves));
}

}  // namespace
