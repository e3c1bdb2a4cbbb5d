// Removing rows and cells of a table: removed rows go and the table's head (the 0xFFFB record before its
// begin) counts the rows that are left, in the table the rows came from only; a removed cell leaves an
// empty cell in its place, so that every row keeps its cells.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "support/record_chain.h"

using namespace enginetest;

namespace {

class RemoveRowTest : public EngineDb {};

}  // namespace

TEST_F(RemoveRowTest, TheTableHeadCountsTheRowsLeft) {
  const char* columns[20] = {"Text=c1", "Text=c2"};
  const struct {
    const char* name;
    const char* chunk;
    std::vector<int> heads;  // each table's head row count, in body order
    std::vector<int> cells;  // each table's top-level cells, in body order
  } cases[] = {
      {"a middle row", "Table 1; Row 2", {2, 3}, {4, 6}},
      {"the first row", "Table 1; Row 1", {2, 3}, {4, 6}},
      {"the last row", "Table 1; Row 3", {2, 3}, {4, 6}},
      {"two rows", "Table 1; Row 2-3", {1, 3}, {2, 6}},
      {"a row of the second table", "Table 2; Row 1", {3, 2}, {6, 4}},
      {"a row of each table", "Table *; Row 2", {2, 2}, {4, 4}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body({Text("x"), Paragraph()});
    NuvexRTChunk* all = Chunk(item, "Everything");
    ASSERT_EQ(all->AppendTable(3, 2, "TableName=first", columns), 0);
    ASSERT_EQ(all->AppendTable(3, 2, "TableName=second", columns), 0);
    ASSERT_EQ(Chunk(item, k.chunk)->Remove(), 0);
    std::vector<int> heads, cells;
    for (const auto& r : qvtest::SplitRecords(Stored())) {
      const std::uint16_t sig = qvtest::RecordSignature(r);
      if (sig == 0xFFFB && r.size() > 8) heads.push_back(r[8]);
      if (sig == 163) cells.push_back(0);
      if (sig == 164 && !cells.empty()) ++cells.back();
    }
    EXPECT_EQ(heads, k.heads);
    EXPECT_EQ(cells, k.cells);
  }
}

TEST_F(RemoveRowTest, ARemovedCellLeavesAnEmptyCell) {
  // Each cell of a 3 x 2 table holds its own text; after the removal every (row, column) is there once,
  // with its text or, for a removed cell, none.
  const char* columns[20] = {"Text=c1", "Text=c2"};
  const struct {
    const char* name;
    const char* chunk;
    std::vector<std::pair<int, int>> emptied;
  } cases[] = {
      {"the first cell of a row", "Table 1; Row 2; Column 1", {{1, 0}}},
      {"the last cell of a row", "Table 1; Row 2; Column 2", {{1, 1}}},
      {"both cells of a row", "Table 1; Row 3; Column 1-2", {{2, 0}, {2, 1}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body({Text("x"), Paragraph()});
    ASSERT_EQ(Chunk(item, "Everything")->AppendTable(3, 2, "TableName=t", columns), 0);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 2; ++c) {
        const std::string at = "Table 1; Row " + std::to_string(r) + "; Column " + std::to_string(c);
        const std::string text = "r" + std::to_string(r) + "c" + std::to_string(c);
        const auto length = static_cast<std::uint16_t>(text.size());
        ASSERT_EQ(Chunk(item, "Everything")->SetTextValue(at.c_str(), text.c_str(), length, ""), 0);
      }
    ASSERT_EQ(Chunk(item, k.chunk)->Remove(), 0);
    std::map<std::pair<int, int>, std::string> cells;
    std::pair<int, int> at{-1, -1};
    int seen = 0;
    for (const auto& rec : qvtest::SplitRecords(Stored())) {
      const std::uint16_t sig = qvtest::RecordSignature(rec);
      if (sig == 164 && rec.size() >= 4) {
        at = {rec[2], rec[3]};
        cells[at];
        ++seen;
      }
      if (sig == 165) at = {-1, -1};
      if (sig == 0xFF85 && at.first >= 0 && rec.size() > 8) cells[at].append(rec.begin() + 8, rec.end());
    }
    EXPECT_EQ(seen, 6);
    std::map<std::pair<int, int>, std::string> expected;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 2; ++c) expected[{r, c}] = "r" + std::to_string(r + 1) + "c" + std::to_string(c + 1);
    for (const auto& e : k.emptied) expected[e].clear();
    EXPECT_EQ(cells, expected);
  }
}
