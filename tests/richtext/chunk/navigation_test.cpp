// Chunk navigation and narrowing on real databases: moving the last node's ranges, the last target,
// counting (one walk and the stepped loop agree), zooming and the finders' chain-shape rule.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "richtext/chunk/alterop.h"

using namespace enginetest;

namespace {

// Builds "start", then n one-column tables, then "end". Table t (counted from 0) gets 2 + t rows
// with one text "c" per cell, so Tables(4) holds tables of 2, 3, 4 and 5 rows. No two tables have
// equal row counts, so a wrong count shows which table was walked.
std::vector<Bytes> Tables(int n) {
  std::vector<Bytes> body{Text("start")};
  for (int t = 0; t < n; ++t) {
    body.push_back(TableBegin());
    for (std::uint8_t row = 0; row < 2 + t; ++row) {
      body.push_back(Cell(row, 0));
      body.push_back(Text("c"));
    }
    body.push_back(TableEnd());
  }
  body.push_back(Text("end"));
  return body;
}

// The tests address each of these hotspots of type 12 as one "Section"; the leading text "s" stays
// outside all of them.
std::vector<Bytes> Sections(int n) {
  std::vector<Bytes> body{Text("s")};
  for (int i = 0; i < n; ++i) {
    body.push_back(HotspotBegin(12));
    body.push_back(Text("in"));
    body.push_back(HotspotEnd());
  }
  return body;
}

TEST_F(EngineDb, NextAndPreviousTarget) {
  NuvexRTItem* item = Body(Tables(5));
  NuvexRTChunk* chunk = Chunk(item, "Table 1");
  EXPECT_EQ(chunk->GetNextTarget(), 1);
  EXPECT_STREQ(chunk->Definition, "Table 2");
  NuvexRTChunk* range = Chunk(item, "Table 2-4");
  // Both ends of the range move up by one, so 2-4 becomes 3-5, which still ends on the last of the
  // five tables.
  EXPECT_EQ(range->GetNextTarget(7), 1);
  EXPECT_STREQ(range->Definition, "Table 3-5");
  NuvexRTChunk* first = Chunk(item, "Table 1");
  EXPECT_EQ(first->GetPreviousTarget(), 0);
  EXPECT_STREQ(first->Definition, "Table 0");
  EXPECT_EQ(first->GetPreviousTarget(), 0);  // stops lowering at 0
  EXPECT_STREQ(first->Definition, "Table 0");
  NuvexRTChunk* every = Chunk(item, "Table *");
  // A definition with "*" has no number to move, so the call reports 0.
  EXPECT_EQ(every->GetNextTarget(), 0);
}

TEST_F(EngineDb, LastTarget) {
  NuvexRTItem* item = Body(Sections(3));
  NuvexRTChunk* chunk = Chunk(item, "Section 1");
  EXPECT_EQ(chunk->GetLastTarget(), 1);
  EXPECT_STREQ(chunk->Definition, "Section 3");
}

TEST_F(EngineDb, LastTargetWithoutAny) {
  NuvexRTItem* item = Body({Text("no sections")});
  NuvexRTChunk* chunk = Chunk(item, "Section 1");
  EXPECT_EQ(chunk->GetLastTarget(), 0);
  // With nothing to find, the number in the definition drops to 0 along with the result, so the
  // chunk no longer says "Section 1".
  EXPECT_STREQ(chunk->Definition, "Section 0");
}

TEST_F(EngineDb, CountOneWalkAgreesWithTheSteppedLoop) {
  NuvexRTItem* item = Body(Tables(4));  // tables of 2, 3, 4 and 5 rows
  struct Case {
    const char* chunk;
    const char* type;
    long count;
  };
  // A list or range is not summed: "Table 1,3" gives 4 rows, those of table 3, not 2 + 4 = 6, and
  // "Table 1-2" gives 3 texts, not 5. "Table *" does run through all tables: 2 + 3 + 4 + 5 = 14
  // texts, and "Everything" adds "start" and "end" for 16.
  for (const Case& k : {Case{"Table 2", "Row", 3}, Case{"Table 4", "Row", 5}, Case{"Everything", "Table", 4},
                        Case{"Everything", "Text", 16}, Case{"Table *", "Text", 14}, Case{"Table 1,3", "Row", 4},
                        Case{"Table 1-2", "Text", 3}, Case{"Table 5", "Row", 0}, Case{"Everything", "Section", 0}}) {
    NuvexRTChunk* chunk = Chunk(item, k.chunk);
    EXPECT_EQ(chunk->GetCount(k.type), k.count) << k.chunk << " / " << k.type;
    // Counting must leave the definition as it was, because the stepped loop below builds its
    // sub-chunks from the same chunk.
    EXPECT_STREQ(chunk->Definition, k.chunk);
    // The stepped loop: "type 1", "type 2" ... until nothing is located.
    long stepped = 0;
    // The bound lies well above the largest expected count, 16, so a probe that always succeeds
    // ends in a failed comparison instead of an endless loop.
    for (long n = 1; n < 40; ++n) {
      const std::string sub = std::string(k.type) + " " + std::to_string(n);
      NuvexRTChunk* probe = chunk->DefineSubChunk(sub.c_str());
      ASSERT_NE(probe, nullptr);
      const int found = probe->Exists();
      // The sub-chunk belongs to the caller and is freed before the break, so the last,
      // unsuccessful probe does not leak.
      delete probe;
      if (!found) break;
      stepped = n;
    }
    EXPECT_EQ(stepped, k.count) << k.chunk << " / " << k.type;
  }
  // An unknown type gives -1, which keeps it apart from a known type that does not occur, such as
  // "Section" above with 0.
  EXPECT_EQ(Chunk(item, "Everything")->GetCount("Nonsense"), -1);
  // A target without occurrence numbers is there once or not at all: the count ends.
  EXPECT_EQ(Chunk(item, "Everything")->GetCount("Everything"), 1);
  EXPECT_EQ(Chunk(item, "Table 2")->GetCount("Everything"), 1);
}

TEST_F(EngineDb, ZoomInTwiceAndOut) {
  NuvexRTItem* item = Body(Tables(2));
  NuvexRTChunk* chunk = Chunk(item, "Table 2");
  EXPECT_EQ(chunk->ZoomIn("Row 2"), 1);
  EXPECT_STREQ(chunk->Definition, "Table 2; Row 2");
  EXPECT_EQ(chunk->ZoomIn("Column 1"), 1);
  EXPECT_STREQ(chunk->Definition, "Table 2; Row 2; Column 1");
  EXPECT_EQ(chunk->TargetType, kTargetColumn);
  EXPECT_EQ(chunk->Exists(), 1);
  EXPECT_EQ(chunk->ZoomIn("Nonsense"), 0);
  // One call undoes both zooms and returns to "Table 2", not to "Table 2; Row 2". The refused zoom
  // just before it must not disturb the saved definition.
  chunk->ZoomOut();
  EXPECT_STREQ(chunk->Definition, "Table 2");
  EXPECT_EQ(chunk->TargetType, kTargetTable);
  EXPECT_EQ(chunk->UnzoomedDefinition, nullptr);
}

// "Table 1,3" puts two ranges in one node and is refused with PC_ARGUMENT, while "Table 1-2" is a
// single range and passes that check. The second half tests only the status, not whether the text
// is found.
TEST_F(EngineDb, FindersNeedOneRangePerNode) {
  NuvexRTItem* item = Body(Tables(3));
  NuvexRTChunk* two = Chunk(item, "Table 1,3");
  EXPECT_EQ(two->FindNamedChunk(1, "Table", "x", 1, "EXACT", ""), 0u);
  EXPECT_EQ(two->last_notes_status, plat::PC_ARGUMENT);
  NuvexRTChunk* one = Chunk(item, "Table 1-2");
  one->last_notes_status = 0;
  one->FindTextChunk(1, "c", 1, "EXACT", "");
  EXPECT_NE(one->last_notes_status, plat::PC_ARGUMENT);
}

}  // namespace
