// Removing rows through a row chunk: the rows go and the table's head (the 0xFFFB record before its
// begin) counts the rows that are left, in the table the rows came from only.
#include <gtest/gtest.h>

#include <string>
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
