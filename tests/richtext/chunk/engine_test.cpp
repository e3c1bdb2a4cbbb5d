// The gate, the engine driver and the record actions of locate, the content tests and removal, on real
// databases: the stored bodies after an operation are compared byte for byte with the expected records.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine_fixture.h"
#include "platform/core/host.h"
#include "platform/core/log.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/alterop.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"

using namespace enginetest;

namespace {

// Eight records, numbered from 1 as the engine does: "before" is 1, the table with its frame is 2
// to 7, its cell texts are 4 and 6, and "after" is 8.
std::vector<Bytes> SimpleTable() {
  return {Text("before"), TableBegin(), Cell(0, 0), Text("c1"), Cell(0, 1), Text("c2"), TableEnd(), Text("after")};
}

TEST_F(EngineDb, ExistsStopsAtTheFirstTargetRecord) {
  // 39 text records put the table at 40 to 42, with one more text at 43 that lies outside the
  // range.
  std::vector<Bytes> body(39, Text("t"));
  body.push_back(TableBegin());
  body.push_back(Cell(0, 0));
  body.push_back(TableEnd());
  body.push_back(Text("u"));
  NuvexRTItem* item = Body(body);
  NuvexRTChunk* chunk = Chunk(item, "Table 1");
  EXPECT_EQ(chunk->Exists(), 1);
  EXPECT_EQ(session_->globals->record_range_first, 40u);
  // Zero here shows that the walk ended at the first hit and so did not learn where the range
  // ends.
  EXPECT_EQ(session_->globals->record_range_last, 0u);
  EXPECT_EQ(chunk->last_notes_status, 0);
  // The whole range without stopping.
  chunk->AlterRichText(ALTER_LOCATE, ALTER_LAST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(session_->globals->record_range_first, 40u);
  EXPECT_EQ(session_->globals->record_range_last, 42u);
  NuvexRTChunk* none = Chunk(item, "Table 2");
  EXPECT_EQ(none->Exists(), 0);
}

TEST_F(EngineDb, ContentTests) {
  // Empty texts and paragraph records hold no text, so the text test must leave the counter at 0
  // while the call itself still succeeds.
  NuvexRTItem* item = Body({Text(""), Paragraph(), Text(""), TableBegin(), Cell(0, 0), TableEnd(), Paragraph()});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  auto& counter = session_->globals->alteration_words[kContentCounterWord];
  // The counter is a word of the session, not a result of the call, so it needs a known start
  // value.
  counter = 0;
  chunk->AlterRichText(ALTER_CONTAINS_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(chunk->last_notes_status, 0);
  chunk->AlterRichText(ALTER_CONTAINS_SOMETHING, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(counter, 1);  // the table records count
}

TEST_F(EngineDb, RemoveInsideKeepsTheFrameAndRemoveTableDropsAll) {
  NuvexRTItem* item = Body(SimpleTable());
  // Only the two cell texts go. The frame must survive, because the second removal has to find
  // Table 1 in the body this one stored.
  EXPECT_EQ(Chunk(item, "Inside Table 1")->Remove(), 0);
  EXPECT_EQ(Stored(), rtfix::Records({Text("before"), TableBegin(), Cell(0, 0), Cell(0, 1), TableEnd(), Text("after")}));
  EXPECT_EQ(Chunk(item, "Table 1")->Remove(), 0);
  EXPECT_EQ(Stored(), rtfix::Records({Text("before"), Text("after")}));
  EXPECT_EQ(item->Modified, 1);
}

TEST_F(EngineDb, RemovedDefinitionIsWrittenBeforeTheNextReferenceToIt) {
  // Definition 5 sits inside the table but is also referenced after it. Dropping it with the table
  // would leave that later reference without a definition, so it has to reappear directly before
  // the reference, after the second paragraph record.
  NuvexRTItem* item = Body({PabDef(1), PabRef(1), Text("a"), Paragraph(), TableBegin(), Cell(0, 0), PabDef(5, 720),
                            PabRef(5), Text("in"), TableEnd(), Paragraph(), PabRef(5), Text("b")});
  EXPECT_EQ(Chunk(item, "Table 1")->Remove(), 0);
  EXPECT_EQ(Stored(), rtfix::Records({PabDef(1), PabRef(1), Text("a"), Paragraph(), Paragraph(), PabDef(5, 720),
                                      PabRef(5), Text("b")}));
}

TEST_F(EngineDb, RecordsWhoseLengthTheWriterSetsStayLoadable) {
  // A paragraph reference of 6 bytes and a cell of 20: copied with the lengths their headers get.
  Bytes cell = Cell(0, 0);
  // Byte 1 of this record form is its length, so it has to change together with the size of the
  // buffer.
  cell[1] = 20;
  cell.resize(20, 0);
  NuvexRTItem* item = Body({PabDef(1), Bytes{0x83, 6, 1, 0, 0, 0}, Text("a"), TableBegin(), cell, TableEnd(),
                            Text("b")});
  EXPECT_EQ(Chunk(item, "Text 2")->Remove(), 0);
  Bytes short_cell = Cell(0, 0);
  // The removal only targets "b", yet the reference and the cell before it also come back in their
  // regular lengths, which shows that untouched records pass through the writer too. The body then
  // closes with an empty text.
  EXPECT_EQ(Stored(), rtfix::Records({PabDef(1), PabRef(1), Text("a"), TableBegin(), short_cell, TableEnd(),
                                      [] { Bytes e = Text(""); return e; }()}));
  plat::STATUS status = 0;
  // Loading the stored body again checks that each header's length agrees with the bytes written
  // after it; a mismatch would put the reader out of step at the next record.
  rtbody_info* again = LoadItemRecords(item, 0, nullptr, note_, "Body", &status);
  EXPECT_EQ(status, plat::NOERROR);
  // Two steps in this order: the first still needs the structure that the second gives back to the
  // pool.
  FreeRecordBody(session_.get(), again);
  PoolFree(session_.get(), __LINE__, "test", again);
}

TEST_F(EngineDb, WalkEndingOnANonTextRecordGetsAnEmptyTextRecord) {
  NuvexRTItem* item = Body({Text("a"), Paragraph(), Text("b")});
  EXPECT_EQ(Chunk(item, "Text 2")->Remove(), 0);
  // The empty text carries the font of the last text record the walk saw.
  Bytes b = Text("b");
  // The first 8 bytes of a text record are its header and font, and the characters follow. The
  // length word at offset 2 must then drop to 8 to match the cut record.
  Bytes empty(b.begin(), b.begin() + 8);
  plat::cd::StoreU16(empty.data() + 2, 8);
  EXPECT_EQ(Stored(), rtfix::Records({Text("a"), Paragraph(), empty}));
}

TEST_F(EngineDb, ReadOnlyOperationNeverSavesAndAChangeSavesOnce) {
  NuvexRTItem* item = Body(SimpleTable());
  SaveAndReopen();
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  // With this on, the operation saves the note itself, so the sequence number tells whether and
  // how often it saved.
  item->AutoSave = 1;
  NuvexRTChunk* chunk = Chunk(item, "Table 1");
  const std::uint32_t before = Sequence();
  chunk->AlterRichText(82, 2652, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // a property read
  EXPECT_EQ(chunk->last_notes_status, 0);
  EXPECT_EQ(Sequence(), before);
  EXPECT_EQ(chunk->Remove(), 0);
  // Six records leave the body, yet the number rises by one: the save belongs to the operation,
  // not to the single record.
  EXPECT_EQ(Sequence(), before + 1);
}

TEST_F(EngineDb, CachedRecordsStayInMemoryUntilCommit) {
  NuvexRTItem* item = Body(SimpleTable());
  // Must be set before the removal, which then changes only the records held in memory.
  item->CacheRecords = 1;
  const Bytes stored = Stored();
  EXPECT_EQ(Chunk(item, "Table 1")->Remove(), 0);
  EXPECT_EQ(Stored(), stored);
  NuvexRTChunk* text = Chunk(item, "Text *");
  // Walking the stored body instead would give 1, 4, 6 and 8.
  EXPECT_EQ(Inside(text), (std::vector<std::uint32_t>{1, 2}));  // the cached body is walked
  EXPECT_EQ(item->Commit(), 0);
  EXPECT_EQ(Stored(), rtfix::Records({Text("before"), Text("after")}));
}

TEST(EngineOptions, WikiDelimitersNeedExactlyFourCharacters) {
  struct Case {
    const char* options;
    const char* open;
    const char* close;
  };
  // Four characters split into two and two. Three, five or no options at all give the default
  // pair.
  for (const Case& k : {Case{"WikiDelimiters=[[]]", "[[", "]]"}, Case{"WikiDelimiters=[[]", "((", "))"},
                        Case{"WikiDelimiters=[[]]]", "((", "))"}, Case{nullptr, "((", "))"}}) {
    char open[3] = {}, close[3] = {};
    ReadWikiDelimiters(k.options, open, close);
    EXPECT_STREQ(open, k.open) << (k.options ? k.options : "null");
    EXPECT_STREQ(close, k.close);
  }
  // A value as long as the reader's buffer is cut, not written past it, and is not four characters.
  const std::string long_value = "WikiDelimiters=" + std::string(64, '[');
  char open[3] = {}, close[3] = {};
  ReadWikiDelimiters(long_value.c_str(), open, close);
  EXPECT_STREQ(open, "((");
  EXPECT_STREQ(close, "))");
}

TEST_F(EngineDb, UserBreakIsPolledEveryHundredRecords) {
  std::vector<Bytes> body(250, Text("t"));
  NuvexRTItem* item = Body(body);
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  int polls = 0;
  // The check holds a reference to a local variable, so it must be replaced or cleared before this
  // test returns.
  plat::SetUserBreakCheck([&polls] {
    ++polls;
    return false;
  });
  chunk->AlterRichText(ALTER_LOCATE, ALTER_LAST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(polls, 3);  // records 1, 101 and 201
  polls = 0;
  NuvexRTChunk* first200 = Chunk(item, "Text 200");
  // The range is kept in the session, and the previous walk left its own start there.
  session_->globals->record_range_first = 0;
  // This walk ends at its first hit, record 200, so the poll due at 201 is not reached.
  first200->AlterRichText(ALTER_LOCATE, ALTER_EXISTS, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(polls, 2);  // records 1 and 101, not 100 or 200
  // A break stops a removal with 257 and the stored body stays.
  const Bytes stored = Stored();
  plat::SetUserBreakCheck([] { return true; });
  EXPECT_EQ(Chunk(item, "Text 1")->Remove(), plat::ERR_BAD_ARGUMENT_SYS);
  // The check answers true at the first poll and would also break the walk that Inside makes
  // below.
  plat::SetUserBreakCheck(nullptr);
  EXPECT_EQ(Stored(), stored);
  EXPECT_EQ(Inside(Chunk(item, "Text *")).size(), 250u);
}

TEST_F(EngineDb, InvalidRecordsStopAModifyingWalkAndKeepTheStoredBody) {
  // A stored record of signature 81.
  NuvexRTItem* item = Body({Text("a"), Bytes{81, 2}, Text("b")});
  const Bytes stored = Stored();
  {
    plat::ScopedLogCapture log;
    EXPECT_EQ(Chunk(item, "Text 2")->Remove(), plat::ERR_BAD_ARGUMENT_SYS);
    EXPECT_TRUE(log.Contains("Invalid RT record type of 81"));
    EXPECT_TRUE(log.Contains("Error in note "));
  }
  // Comparing after a save and reopen shows that the failed removal left no partial change in the
  // open note either.
  SaveAndReopen();
  EXPECT_EQ(Stored(), stored);
}

TEST_F(EngineDb, OverlongRecordInMemoryStopsTheWalk) {
  NuvexRTItem* item = Body({Text("a"), Text("b"), Text("c")});
  NuvexRTChunk* chunk = Chunk(item, "Text 3");
  ASSERT_EQ(chunk->Exists(), 1);  // loads the body
  // Damages the second record in memory only; 70000 is more than a 16-bit length word can hold.
  // The target is the third text, so the walk must pass this record.
  item->state->loaded_body->first_record->next->record_length = 70000;
  const Bytes stored = Stored();
  plat::ScopedLogCapture log;
  EXPECT_EQ(chunk->Remove(), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_TRUE(log.Contains("Invalid RT record length of 70000"));
  // The real length goes back before anything else handles the loaded body, since code relying on
  // 70000 would run past the record.
  item->state->loaded_body->first_record->next->record_length = 10;
  SaveAndReopen();
  EXPECT_EQ(Stored(), stored);
}

TEST_F(EngineDb, MissingFieldIsNotConnectedAndSavesNothing) {
  NuvexRTItem* item = Body(SimpleTable());
  SaveAndReopen();
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  item->AutoSave = 1;
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  // The field disappears after the chunk was made, so the operation itself has to notice it.
  ASSERT_EQ(plat::nsf::ItemDelete(note_, "Body"), plat::NOERROR);
  const std::uint32_t before = Sequence();
  chunk->AlterRichText(ALTER_REMOVE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->last_notes_status, kStatusNotConnected);
  EXPECT_EQ(Sequence(), before);
}

TEST_F(EngineDb, FailedSaveIsTheLastStatus) {
  NuvexRTItem* item = Body(SimpleTable());
  item->AutoSave = 1;
  NuvexRTChunk* chunk = Chunk(item, "Table 1");
  ASSERT_EQ(plat::nsf::DbClose(db_), plat::NOERROR);  // the note can no longer be saved
  // Zeroed so that the closed handle is not used again.
  db_ = 0;
  chunk->AlterRichText(ALTER_REMOVE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The same save is tried directly to learn which code it fails with. The check after it is
  // needed because two successes would also be equal.
  EXPECT_EQ(chunk->last_notes_status, plat::nsf::NoteUpdate(note_, plat::nsf::NOTE_UPDATE_FORCE));
  EXPECT_NE(chunk->last_notes_status, 0);
}

TEST_F(EngineDb, FullTableOfDeletedDefinitionsFailsTheRemoval) {
  std::vector<Bytes> body;
  // Each turn adds four records with a new definition id, 4004 records in all. Removed definitions
  // are held back in case a later reference needs them, and 1001 are more than the session's table
  // takes.
  for (std::uint16_t i = 1; i <= 1001; ++i) {
    body.push_back(PabDef(i));
    body.push_back(PabRef(i));
    body.push_back(Text("p"));
    body.push_back(Paragraph());
  }
  // Refers to a definition that lies in the removed range, so it could not simply be dropped.
  body.push_back(PabRef(7));
  body.push_back(Text("after"));
  NuvexRTItem* item = Body(body);
  const Bytes stored = Stored();
  std::string shown;
  plat::SetHostCallback([&shown](std::uint16_t, const char* text, int) { shown = text ? text : ""; });
  NuvexRTChunk* chunk = Chunk(item, "Paragraph 1-4004");
  EXPECT_EQ(chunk->Remove(), plat::ERR_BAD_ARGUMENT_SYS);
  plat::SetHostCallback(nullptr);
  EXPECT_EQ(shown, kMsgDeletedPabsFull);
  EXPECT_EQ(Stored(), stored);
  // The session's table is emptied at the end of every operation.
  EXPECT_EQ(session_->globals->pending_paragraph_count, 0u);
}

TEST_F(EngineDb, LastSignatureSeenBelongsToTheSession) {
  NuvexRTItem* item = Body(SimpleTable());
  LSXLsiSession other;
  other.globals->alteration_words[kLastSignatureWord] = 4242;
  // The walk runs on another thread while the result is read on this one, so a value kept per
  // thread would not be seen below. The join must come before both reads.
  std::thread walker([&] { Chunk(item, "Table 1")->Exists(); });
  walker.join();
  EXPECT_EQ(other.globals->alteration_words[kLastSignatureWord], 4242);
  // The signature of the table's first record, where Exists stops.
  EXPECT_EQ(session_->globals->alteration_words[kLastSignatureWord], 163);
}

}  // namespace
