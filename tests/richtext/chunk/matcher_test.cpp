// Target matching on real databases: each row is a body, a definition and the record numbers that lie
// inside the chunk's targets; and the lookups of the target type tables.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/targettypes.h"

using namespace enginetest;

namespace {

using Numbers = std::vector<std::uint32_t>;

// A nested table inside the first table, then a second table of three rows of two cells.
std::vector<Bytes> TablesWithNested() {
  // The trailing numbers count records from 1, as the expected lists do. The nested cells reuse
  // the outer row and column numbers, so a matcher that ignored depth would go wrong: "Table 2"
  // has to pass over the nested table at 4 and open at 10. Its row 3, column 1 is the cell at 16
  // with the text at 17, ending before the next cell at 18.
  return {Text("x"),                                                        // 1
          TableBegin(), Cell(0, 0),                                         // 2 3
          TableBegin(), Cell(0, 0), Cell(1, 0), TableEnd(),                 // 4-7 nested
          Cell(1, 0), TableEnd(),                                           // 8 9
          TableBegin(), Cell(0, 0), Text("a"), Cell(0, 1), Cell(1, 0),      // 10-14
          Cell(1, 1), Cell(2, 0), Text("target"), Cell(2, 1), Text("z"),    // 15-19
          TableEnd(), Text("end")};                                         // 20 21
}

// "Text 'abc' 1" compares the whole text without regard to case. Record 1 merely contains abc,
// record 2 is the first equal one, and record 3 is equal too but comes after the one asked for.
std::vector<Bytes> Texts() { return {Text("xabc"), Text("ABC"), Text("abc"), Paragraph(), Text("abx")}; }
// Record 2 fails because its ab is not at the front, while record 3 passes in capitals, which
// leaves 1, 3 and 5 for the star.
std::vector<Bytes> StartsWith() { return {Text("abx"), Text("xab"), Text("AB"), Paragraph(), Text("ab")}; }
// Shows where an inner count restarts. "Table 1" holds a single text, at 4, so its "Text 2" finds
// nothing. Under "Table *" the count runs on into the second table, where record 8 is the second
// text after record 4.
std::vector<Bytes> TwoTables() {
  return {Text("t0"), TableBegin(), Cell(0, 0), Text("a"), TableEnd(),             // 1-5
          TableBegin(), Cell(0, 0), Text("b"), Text("c"), TableEnd(), Text("e")};  // 6-11
}
// Three records to a section, begin and end included, so section 2 covers records 4 to 6.
std::vector<Bytes> Sections() {
  return {HotspotBegin(12), Text("s1"), HotspotEnd(), HotspotBegin(12), Text("s2"), HotspotEnd(),
          HotspotBegin(12), Text("s3"), HotspotEnd()};
}
// The 125 and 124 records belong to the 153 record before them, so the graphic runs from 2 to 5
// and stops at the text.
std::vector<Bytes> Graphic() {
  return {Text("a"), LongRecord(153, 30), LongRecord(125, 28), LongRecord(124, 16), LongRecord(124, 16), Text("b")};
}
// A paragraph record opens the paragraph after it instead of closing the one before: paragraph 2
// is records 4 to 6. Paragraph 1 begins at record 1, so "Before Paragraph 1" is empty.
std::vector<Bytes> Paragraphs() {
  return {PabDef(1), PabRef(1), Text("p1"), Paragraph(), PabRef(1), Text("p2"), Paragraph(), PabRef(1), Text("p3")};
}

struct Row {
  const char* name;
  // A function pointer, so the records are built when the test runs and not when the table of rows
  // is set up.
  std::vector<Bytes> (*body)();
  const char* definition;
  Numbers inside;
};

class MatcherTable : public EngineDb, public ::testing::WithParamInterface<Row> {};

TEST_P(MatcherTable, RecordsInsideTargets) {
  const Row& row = GetParam();
  NuvexRTItem* item = Body(row.body());
  NuvexRTChunk* chunk = Chunk(item, row.definition);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(Inside(chunk), row.inside) << row.definition;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MatcherTable,
    ::testing::Values(
        // Cells of the table nested in the first table are neither tables nor rows of their own.
        Row{"CellOfSecondTopLevelTable", TablesWithNested, "Table 2; Row 3; Column 1", {16, 17}},
        Row{"SecondTopLevelTable", TablesWithNested, "Table 2", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        Row{"NestedTable", TablesWithNested, "Table 1; Table 1", {4, 5, 6, 7}},
        Row{"TextExactAnyCase", Texts, "Text 'abc' 1", {2}},
        Row{"TextStartsEvery", StartsWith, "Text Starts 'ab' *", {1, 3, 5}},
        Row{"BeforeFirstParagraph", Paragraphs, "Before Paragraph 1", {}},
        Row{"SecondTextOfFirstTable", TwoTables, "Table 1; Text 2", {}},
        Row{"SecondTextOverAllTables", TwoTables, "Table *; Text 2", {8}},
        Row{"SecondSection", Sections, "Section 2", {4, 5, 6}},
        Row{"GraphicKeepsImageRecords", Graphic, "Graphic 1", {2, 3, 4, 5}},
        Row{"EveryParagraph", Paragraphs, "Paragraph *", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        Row{"SecondParagraph", Paragraphs, "Paragraph 2", {4, 5, 6}},
        Row{"Everything", Texts, "Everything", {1, 2, 3, 4, 5}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(EngineDb, SingleTargetChunkStopsMatchingAfterItsTarget) {
  // Each section's records reach the action once; a single-target chunk stops after the second.
  NuvexRTItem* item = Body(Sections());
  NuvexRTChunk* chunk = Chunk(item, "Section 2");
  // One entry for each of the nine records, indexed from 0: entry 3 is record 4, where section 2
  // opens, and entry 6 is record 7, where section 3 opens. The matched record carries target
  // number 1, not its section number, and 0 means outside a target.
  const std::vector<std::uint32_t> ordinals = ChunkTargetOrdinals(chunk);
  ASSERT_EQ(ordinals.size(), 9u);
  EXPECT_EQ(ordinals[3], 1u);
  EXPECT_EQ(ordinals[6], 0u);
  NuvexRTChunk* every = Chunk(item, "Section *");
  EXPECT_EQ(Inside(every).size(), 9u);
}

TEST(TargetTypes, LookupsAndTableRows) {
  // A miss does not have one fixed value: for the table type an unknown name and an empty one both
  // give 29, while types without names give 0. Callers can't test for 0 alone.
  EXPECT_EQ(TargetSubPropertyIndex(kTargetTable, "NoSuchName"), 29);
  EXPECT_EQ(TargetSubPropertyIndex(kTargetTable, "tablename"), 18);
  EXPECT_EQ(TargetSubPropertyIndex(kTargetTable, ""), 29);
  EXPECT_EQ(TargetSubPropertyIndex(19, "Anything"), 0);   // Field: an empty list
  EXPECT_EQ(TargetSubPropertyIndex(9, "Anything"), 0);    // Text: none
  EXPECT_EQ(TargetSubPropertyIndex(15, "GraphicHTMLName"), 7);
  EXPECT_EQ(TargetSubPropertyCount(15), 17);
  // The numbering may have gaps: 9 lies below the count of 17 for this type and still has no name.
  EXPECT_EQ(TargetSubPropertyName(15, 9), nullptr);
  EXPECT_STREQ(TargetSubPropertyName(29, 16), "Height");
  EXPECT_EQ(FindTargetType("section"), 4);
  EXPECT_EQ(FindTargetType("Sections"), 0);
  // The prefix lookup takes a longer word that begins with a type name, where the exact lookup
  // above refuses "Sections".
  EXPECT_EQ(FindTargetTypePrefix("Tables"), 1);
  EXPECT_EQ(FindTargetTypePrefix("TextParagraphs"), 9);  // the first name in code order that begins it
  EXPECT_STREQ(TargetTypeName(46, "?"), "RTField");
  EXPECT_STREQ(TargetTypeName(47, "?"), "?");
  const std::uint16_t list[] = {3, 5, 7};
  // The second argument limits how many elements are searched: 7 is the third, so a count of 2
  // misses it. A null list holds nothing, whatever the count.
  EXPECT_TRUE(IsShortInList(list, 3, 7));
  EXPECT_FALSE(IsShortInList(list, 2, 7));
  EXPECT_FALSE(IsShortInList(nullptr, 3, 7));
  // Rows of the descriptor table.
  const TargetTypeDescriptor* row = TargetDescriptor(5);
  EXPECT_EQ(row->ordinal_offset, 2);
  EXPECT_EQ(row->exclusive_end, 1u);
  EXPECT_EQ(TargetDescriptor(18)->reject[0], 0x40000u);
  EXPECT_EQ(TargetDescriptor(24)->require[0], 0x40000u);
  EXPECT_STREQ(TargetDescriptor(22)->end_text2, "</xml>");
  EXPECT_EQ(TargetDescriptor(45)->members[7], 211);
  EXPECT_EQ(TargetDescriptor(0), nullptr);
  // Descriptors are fetched by type number, so a row out of place would hand one type the rules of
  // another.
  for (std::uint16_t t = 1; t <= kMaxTargetType; ++t) EXPECT_EQ(TargetDescriptor(t)->type, t);
}

TEST(AlterOps, ModifiesTablesAndExceptions) {
  EXPECT_EQ(std::size(AlterOpModifies), 99u);
  EXPECT_EQ(std::size(AlterOpModifies2), 28u);
  EXPECT_EQ(AlterOpModifies[0].op, 2351);
  EXPECT_EQ(AlterOpModifies[98].op, 2449);
  EXPECT_EQ(AlterOpModifies2[27].op, 2828);
  struct Case {
    AlterOp op;
    std::uint32_t first;
    bool modifies;
  };
  // Lying between the first and last op of a list is not enough: 2365, 2408 and 2419 fall inside
  // 2351 to 2449 and do not modify. The second value can cancel an op that modifies by itself, as
  // 2804 does for 2386 and 2818 for 2819.
  for (const Case& k : {Case{2366, 0, true}, Case{2361, 0, true}, Case{2365, 0, false}, Case{2419, 0, false},
                        Case{2386, 0, true}, Case{2386, 2804, false}, Case{2819, 0, true}, Case{2819, 2818, false},
                        Case{2304, 0, false}, Case{2652, 0, false}, Case{82, 2652, false}, Case{49, 0, true},
                        Case{89, 0, true}, Case{4, 0, true}, Case{1, 0, false}, Case{2823, 0, false},
                        Case{2828, 0, true}, Case{2829, 0, false}, Case{2408, 0, false}, Case{2500, 0, false}}) {
    EXPECT_EQ(AlterOpModifiesItem(k.op, k.first), k.modifies) << k.op << " " << k.first;
  }
}

}  // namespace
