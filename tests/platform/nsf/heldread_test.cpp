// The note store's reads keep one read transaction open between them (NoteIdFromUnid, NoteOpen,
// NoteUnidFromId): a write committed by another connection, another process or the reading connection
// itself between two reads is seen by the next read, and a connection left idle lets the write-ahead
// log be checkpointed and emptied.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nsf_fixture.h"

using namespace plat;
using namespace plat::nsf;

namespace {

class HeldReadTest : public nsftest::StoreTest {
 protected:
  // The Subject of the note as the reading connection opens it by its universal id ("" when it cannot).
  std::string SubjectOf(DBHANDLE db, const UNIVERSALNOTEID& unid, STATUS* status = nullptr) {
    NOTEID id = 0;
    STATUS s = NoteIdFromUnid(db, unid, &id);
    NOTEHANDLE note = 0;
    if (s == NOERROR) s = NoteOpen(db, id, 0, &note);
    if (status) *status = s;
    if (s != NOERROR) return "";
    std::string text;
    ItemGetText(note, "Subject", &text);
    NoteClose(note);
    return text;
  }
  // The text of each item of an open note, in stored order.
  static std::vector<std::string> ItemTexts(NOTEHANDLE note) {
    std::vector<std::string> seen;
    ItemScan(note, [&](const ItemView& item) -> STATUS {
      std::string text;
      ValueToText(item.value, ",", &text);
      seen.push_back(text);
      return NOERROR;
    });
    return seen;
  }
  void SetSubject(DBHANDLE db, NOTEID id, const char* text) {
    NOTEHANDLE note;
    ASSERT_EQ(NoteOpen(db, id, 0, &note), NOERROR);
    ASSERT_EQ(ItemSetText(note, "Subject", text), NOERROR);
    ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
    NoteClose(note);
  }
};

TEST_F(HeldReadTest, EveryReadSeesWhatWasCommittedBeforeIt) {
  UNIVERSALNOTEID a{}, b{};
  const NOTEID a_id = SaveDoc({{"Subject", "one"}}, &a);
  DBHANDLE other = 0;  // a second connection to the same file
  ASSERT_EQ(DbOpen("test.nsf", &other), NOERROR);

  // Each step writes, then the reading connection (which read just before) reads again at once.
  EXPECT_EQ(SubjectOf(db_, a), "one");
  SetSubject(other, a_id, "two");
  EXPECT_EQ(SubjectOf(db_, a), "two");
  EXPECT_EQ(SubjectOf(db_, a), "two");

  NOTEHANDLE created;
  ASSERT_EQ(NoteCreate(other, &created), NOERROR);
  ASSERT_EQ(ItemSetText(created, "Subject", "new"), NOERROR);
  ASSERT_EQ(NoteUpdate(created, 0), NOERROR);
  NoteUnidGet(created, &b);
  NOTEID b_id = 0;
  NoteIdGet(created, &b_id);
  NoteClose(created);
  EXPECT_EQ(SubjectOf(db_, b), "new");
  UNIVERSALNOTEID back{};
  ASSERT_EQ(NoteUnidFromId(db_, b_id, &back), NOERROR);
  EXPECT_EQ(UnidToText(back), UnidToText(b));

  // The reading connection's own writes, alone and in a batch, between its reads.
  SetSubject(db_, a_id, "three");
  EXPECT_EQ(SubjectOf(db_, a), "three");
  ASSERT_EQ(DbBatchBegin(db_), NOERROR);
  SetSubject(db_, a_id, "four");
  EXPECT_EQ(SubjectOf(db_, a), "four");
  ASSERT_EQ(DbBatchCommit(db_), NOERROR);
  EXPECT_EQ(SubjectOf(other, a), "four");
  EXPECT_EQ(SubjectOf(db_, a), "four");

  // A deletion by the other connection.
  ASSERT_EQ(NoteDelete(other, a_id, 0), NOERROR);
  STATUS s = NOERROR;
  SubjectOf(db_, a, &s);
  EXPECT_EQ(s, ERR_NOTE_DELETED);
  NOTEHANDLE gone = 0;
  EXPECT_EQ(NoteOpen(db_, a_id, 0, &gone), ERR_NOTE_DELETED);

  // Another process: the sqlite3 tool marks b deleted behind the note store's back.
  EXPECT_EQ(SubjectOf(db_, b), "new");
  EXPECT_EQ(Sqlite(ini_.File("test.nsf"), "UPDATE notes SET deleted = 1 WHERE note_id = " + std::to_string(b_id) +
                                               "; SELECT changes();"),
            "1\n");
  SubjectOf(db_, b, &s);
  EXPECT_EQ(s, ERR_NOTE_DELETED);
  EXPECT_EQ(NoteUnidFromId(db_, b_id, &back), ERR_NOTE_DELETED);

  // Between two reads on one thread, a write on another thread (with its own connection).
  const NOTEID c_id = SaveDoc({{"Subject", "five"}});
  UNIVERSALNOTEID c{};
  ASSERT_EQ(NoteUnidFromId(db_, c_id, &c), NOERROR);
  EXPECT_EQ(SubjectOf(db_, c), "five");
  std::thread([&] {
    DBHANDLE mine = 0;
    ASSERT_EQ(DbOpen("test.nsf", &mine), NOERROR);
    SetSubject(mine, c_id, "six");
    DbClose(mine);
  }).join();
  EXPECT_EQ(SubjectOf(db_, c), "six");
  DbClose(other);
}

// The notes row that a lookup by universal id reads is kept for the open that follows it; a write that
// lands between the two (by another connection, or by the reader itself) must still be seen by the open.
TEST_F(HeldReadTest, AWriteBetweenLookupAndOpenIsSeenByTheOpen) {
  UNIVERSALNOTEID a{};
  const NOTEID a_id = SaveDoc({{"Subject", "one"}}, &a);
  DBHANDLE other = 0;
  ASSERT_EQ(DbOpen("test.nsf", &other), NOERROR);
  const auto sequence_of = [](NOTEHANDLE note) {
    ORIGINATORID oid{};
    NoteHeaderGet(note, NOTE_HDR_OID, &oid);
    return oid.Sequence;
  };
  struct Case {
    const char* name;
    std::function<void()> write;
    const char* subject;  // nullptr: the open fails with ERR_NOTE_DELETED
  };
  const Case cases[] = {
      {"an update by another connection", [&] { SetSubject(other, a_id, "two"); }, "two"},
      {"the reader's own update", [&] { SetSubject(db_, a_id, "three"); }, "three"},
      {"a deletion by another connection", [&] { ASSERT_EQ(NoteDelete(other, a_id, 0), NOERROR); }, nullptr},
  };
  for (const Case& c : cases) {
    NOTEID id = 0;
    ASSERT_EQ(NoteIdFromUnid(db_, a, &id), NOERROR) << c.name;
    NOTEHANDLE before = 0;
    ASSERT_EQ(NoteOpen(other, a_id, 0, &before), NOERROR) << c.name;
    const std::uint32_t old_sequence = sequence_of(before);
    NoteClose(before);
    c.write();
    NOTEHANDLE note = 0;
    const STATUS s = NoteOpen(db_, id, 0, &note);
    if (!c.subject) {
      EXPECT_EQ(s, ERR_NOTE_DELETED) << c.name;
      continue;
    }
    ASSERT_EQ(s, NOERROR) << c.name;
    std::string text;
    ItemGetText(note, "Subject", &text);
    EXPECT_EQ(text, c.subject) << c.name;
    EXPECT_GT(sequence_of(note), old_sequence) << c.name;
    NoteClose(note);
  }
  DbClose(other);
}

// Readers on their own threads and connections, with pauses that let the reaper end their held
// transactions while a writer saves: every read sees a value at least as new as the last one the writer
// had committed before the read began. (Run under the thread sanitizer too.)
TEST_F(HeldReadTest, ReadersWriterAndReaperOnSeveralThreads) {
  UNIVERSALNOTEID a{};
  const NOTEID a_id = SaveDoc({{"Subject", "0"}}, &a);
  std::atomic<int> committed{0};
  std::atomic<bool> stop{false};
  std::atomic<int> stale{0}, failed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      DBHANDLE mine = 0;
      if (DbOpen("test.nsf", &mine) != NOERROR) {
        ++failed;
        return;
      }
      for (int i = 0; !stop; ++i) {
        const int floor = committed.load();
        STATUS s = NOERROR;
        const std::string text = SubjectOf(mine, a, &s);
        if (s != NOERROR) ++failed;
        else if (std::stoi(text) < floor) ++stale;
        if ((i + t) % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(12));
      }
      DbClose(mine);
    });
  }
  DBHANDLE writer = 0;
  ASSERT_EQ(DbOpen("test.nsf", &writer), NOERROR);
  for (int v = 1; v <= 60; ++v) {
    SetSubject(writer, a_id, std::to_string(v).c_str());
    committed = v;
    if (v % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  stop = true;
  for (std::thread& r : readers) r.join();
  DbClose(writer);
  EXPECT_EQ(stale.load(), 0);
  EXPECT_EQ(failed.load(), 0);
}

TEST_F(HeldReadTest, AnIdleReaderLetsTheLogBeEmptied) {
  UNIVERSALNOTEID a{};
  const NOTEID a_id = SaveDoc({{"Subject", "one"}}, &a);
  DBHANDLE other = 0;
  ASSERT_EQ(DbOpen("test.nsf", &other), NOERROR);
  EXPECT_EQ(SubjectOf(db_, a), "one");  // the reading connection now holds a read transaction
  for (int i = 0; i < 20; ++i) SetSubject(other, a_id, ("v" + std::to_string(i)).c_str());
  // Left idle, the held transaction ends on its own, and a full checkpoint that truncates the log
  // (which waits for no reader and fails while one holds an older state) succeeds: "busy|frames|done".
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Sqlite(ini_.File("test.nsf"), "PRAGMA wal_checkpoint(TRUNCATE);"), "0|0|0\n");
  EXPECT_EQ(SubjectOf(db_, a), "v19");
  DbClose(other);
}

}  // namespace

// Notes looked up and opened one after another read each note's own rows, whatever the order: forward
// (the order a collection walk reads), backward, repeated, skipping, with notes without items and
// deletion stubs between them, and with changes made between two reads by another connection and by
// the reading connection itself.
TEST_F(HeldReadTest, ReadsInAnyOrderGiveEachNoteItsOwnItems) {
  struct Doc {
    UNIVERSALNOTEID unid{};
    NOTEID id = 0;
    std::vector<std::string> subjects;  // one text item "Subject<i>" each; empty for a note without items
    bool stub = false;
  };
  std::vector<Doc> docs(12);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    NOTEHANDLE note;
    ASSERT_EQ(NoteCreate(db_, &note), NOERROR);
    for (std::size_t k = 0; k < i % 4; ++k) {
      docs[i].subjects.push_back("doc " + std::to_string(i) + " item " + std::to_string(k));
      ASSERT_EQ(ItemSetText(note, "Subject" + std::to_string(k), docs[i].subjects.back()), NOERROR);
    }
    ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
    NoteIdGet(note, &docs[i].id);
    NoteUnidGet(note, &docs[i].unid);
    NoteClose(note);
  }
  ASSERT_EQ(NoteDelete(db_, docs[5].id, 0), NOERROR);
  docs[5].stub = true;

  const auto read = [&](std::size_t i) {
    SCOPED_TRACE("document " + std::to_string(i));
    NOTEID id = 0;
    const STATUS s = NoteIdFromUnid(db_, docs[i].unid, &id);
    EXPECT_EQ(id, docs[i].id);
    if (docs[i].stub) {
      EXPECT_EQ(s, ERR_NOTE_DELETED);
      return;
    }
    ASSERT_EQ(s, NOERROR);
    NOTEHANDLE note = 0;
    ASSERT_EQ(NoteOpen(db_, id, 0, &note), NOERROR);
    const std::vector<std::string> seen = ItemTexts(note);
    NoteClose(note);
    EXPECT_EQ(seen, docs[i].subjects);
  };
  const std::vector<std::vector<std::size_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
      {0, 0, 1, 1, 3, 3, 2, 2}, {0, 2, 4, 6, 8, 10, 1, 3, 5, 7, 9, 11}, {7, 3, 11, 0, 9, 4, 6, 1, 2, 8, 10, 5}};
  for (const auto& order : orders)
    for (std::size_t i : order) read(i);

  // Between the reads of two neighbours the next one changes: on another connection, then on this one.
  DBHANDLE other = 0;
  ASSERT_EQ(DbOpen("test.nsf", &other), NOERROR);
  for (DBHANDLE writer : {other, db_}) {
    for (std::size_t i = 0; i + 1 < docs.size(); ++i) {
      read(i);
      if (docs[i + 1].stub) continue;
      NOTEHANDLE note;
      ASSERT_EQ(NoteOpen(writer, docs[i + 1].id, 0, &note), NOERROR);
      docs[i + 1].subjects.push_back("added " + std::to_string(i + 1));
      ASSERT_EQ(ItemSetText(note, "Added" + std::to_string(docs[i + 1].subjects.size()), docs[i + 1].subjects.back()),
                NOERROR);
      ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
      NoteClose(note);
    }
    read(docs.size() - 1);
  }
  DbClose(other);
}

// Notes opened by note id alone (as an export opens the entries of a sorted collection) give each note's
// own header and items and the same errors, whatever the order: ascending runs with jumps back between
// them, descending, repeated, across a deletion stub, a removed note and ids never used; and when notes
// are changed, added or deleted between two opens, by another connection or by the reading one, with two
// connections reading in turn.
TEST_F(HeldReadTest, OpensByNoteIdInAnyOrderGiveEachNoteAndEachError) {
  struct Doc {
    NOTEID id = 0;
    UNIVERSALNOTEID unid{};
    std::vector<std::string> subjects;  // one text item each; empty for a note without items
    STATUS expected = NOERROR;
  };
  std::vector<Doc> docs(24);
  const auto make = [&](DBHANDLE db, Doc* doc, std::size_t items, const std::string& tag) {
    NOTEHANDLE note;
    ASSERT_EQ(NoteCreate(db, &note), NOERROR);
    for (std::size_t k = 0; k < items; ++k) {
      doc->subjects.push_back(tag + " item " + std::to_string(k));
      ASSERT_EQ(ItemSetText(note, "Subject" + std::to_string(k), doc->subjects.back()), NOERROR);
    }
    ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
    NoteIdGet(note, &doc->id);
    NoteUnidGet(note, &doc->unid);
    NoteClose(note);
  };
  for (std::size_t i = 0; i < docs.size(); ++i) make(db_, &docs[i], i % 3, "doc " + std::to_string(i));
  ASSERT_EQ(NoteDelete(db_, docs[5].id, 0), NOERROR);
  docs[5].expected = ERR_NOTE_DELETED;
  ASSERT_EQ(NoteDelete(db_, docs[9].id, NOTE_DELETE_NOSTUB), NOERROR);
  docs[9].expected = ERR_NOT_FOUND;
  Doc never;  // an id past every note
  never.id = docs.back().id + 100;
  never.expected = ERR_NOT_FOUND;

  const auto open = [&](DBHANDLE db, const Doc& doc) {
    SCOPED_TRACE("note id " + std::to_string(doc.id));
    NOTEHANDLE note = 0;
    const STATUS s = NoteOpen(db, doc.id, 0, &note);
    ASSERT_EQ(s, doc.expected);
    if (s != NOERROR) {
      EXPECT_EQ(note, NULLHANDLE);
      return;
    }
    UNIVERSALNOTEID unid{};
    NOTEID id = 0;
    NoteUnidGet(note, &unid);
    NoteIdGet(note, &id);
    EXPECT_EQ(id, doc.id);
    EXPECT_EQ(std::memcmp(&unid, &doc.unid, sizeof unid), 0);
    const std::vector<std::string> seen = ItemTexts(note);
    NoteClose(note);
    EXPECT_EQ(seen, doc.subjects);
  };
  // Ascending runs with jumps back (a collection sorted by text: 1, 10, 11, ..., 19, 2, 20, 21, ...),
  // descending, repeated, and jumps forward over the stub, the removed note and past the last note.
  std::vector<std::size_t> collated;
  for (std::size_t first = 1; first < 3; ++first) {
    collated.push_back(first);
    for (std::size_t i = first * 10; i < first * 10 + 10 && i < docs.size(); ++i) collated.push_back(i);
  }
  for (std::size_t i = 3; i < 10; ++i) collated.push_back(i);
  collated.push_back(0);
  std::vector<std::size_t> descending;
  for (std::size_t i = docs.size(); i-- > 0;) descending.push_back(i);
  const std::vector<std::vector<std::size_t>> orders = {
      collated, descending, {0, 0, 1, 1, 4, 4, 5, 5, 6, 6}, {3, 4, 5, 6, 8, 9, 10, 12, 23, 22, 4, 5}};
  for (const auto& order : orders) {
    for (std::size_t i : order) open(db_, docs[i]);
    open(db_, never);
  }

  // Between two opens in note id order the next note changes, a note is added past the last one and the
  // one after is deleted: by another connection, then by the reading one. Two connections read in turn.
  DBHANDLE other = 0;
  ASSERT_EQ(DbOpen("test.nsf", &other), NOERROR);
  for (DBHANDLE writer : {other, db_}) {
    for (std::size_t i = 10; i + 2 < docs.size(); ++i) {
      open(db_, docs[i]);
      if (docs[i + 1].expected == NOERROR) {
        NOTEHANDLE note;
        ASSERT_EQ(NoteOpen(writer, docs[i + 1].id, 0, &note), NOERROR);
        docs[i + 1].subjects.push_back("changed " + std::to_string(i + 1));
        ASSERT_EQ(ItemSetText(note, "Changed" + std::to_string(docs[i + 1].subjects.size()),
                              docs[i + 1].subjects.back()),
                  NOERROR);
        ASSERT_EQ(NoteUpdate(note, 0), NOERROR);
        NoteClose(note);
      }
      open(db_, docs[i + 1]);
      if (i % 4 == 0 && docs[i + 2].expected == NOERROR) {
        ASSERT_EQ(NoteDelete(writer, docs[i + 2].id, 0), NOERROR);
        docs[i + 2].expected = ERR_NOTE_DELETED;
        docs.push_back({});
        make(writer, &docs.back(), 2, "added " + std::to_string(i));
        open(db_, docs.back());
      }
    }
    for (std::size_t i = 0; i < docs.size(); ++i) {
      open(i % 2 ? other : db_, docs[i]);
      open(i % 2 ? db_ : other, docs[docs.size() - 1 - i]);
    }
  }
  DbClose(other);
}
