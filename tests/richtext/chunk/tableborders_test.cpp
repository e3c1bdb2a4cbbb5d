// Cell borders of tables that pass through the engine: each cell's top border is made the bottom border
// of the cell above it, in the 4-bit border word and in the 2-bit border byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/cd/walk.h"

using namespace enginetest;
using plat::cd::LoadU16;

namespace {

struct Borders {
  int row, column, top, bottom, left, right;
  bool operator==(const Borders&) const = default;
};
void PrintTo(const Borders& b, std::ostream* os) {
  *os << "r" << b.row << "c" << b.column << " t" << b.top << " b" << b.bottom << " l" << b.left << " r" << b.right;
}

class TableBorders : public EngineDb {
 protected:
  // The stored cells' borders, from the border word when the cell's flags say so, else the border byte.
  std::vector<Borders> Cells() {
    std::vector<Borders> cells;
    for (const Bytes& v : StoredValues("Body")) {
      plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
        if (sig != 164 || length < 14) return plat::NOERROR;
        if (r[11] & 0x02) {
          const std::uint16_t w = LoadU16(r + 12);
          cells.push_back({r[2], r[3], (w >> 8) & 0xF, (w >> 12) & 0xF, w & 0xF, (w >> 4) & 0xF});
        } else {
          cells.push_back({r[2], r[3], (r[10] >> 4) & 3, (r[10] >> 6) & 3, r[10] & 3, (r[10] >> 2) & 3});
        }
        return plat::NOERROR;
      });
    }
    return cells;
  }
};

// A cell with the 2-bit border byte: top, bottom, left, right.
Bytes CellWithBorders(std::uint8_t row, std::uint8_t column, int top, int bottom) {
  Bytes r = Cell(row, column);
  r[10] = static_cast<std::uint8_t>((bottom << 6) | (top << 4) | (1 << 2) | 1);
  return r;
}

}  // namespace

TEST_F(TableBorders, AppendedTableCellsTakeTheBottomBorderAbove) {
  NuvexRTItem* item = Body({Paragraph(), Text("x")});
  // Every cell: top 1, bottom 2, left 1, right 1.
  ASSERT_EQ(Chunk(item, "Everything")->AppendTable(3, 2, "CellBorder='1211'", nullptr), 0);
  std::vector<Borders> expected;
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 2; ++column) expected.push_back({row, column, row == 0 ? 1 : 2, 2, 1, 1});
  EXPECT_EQ(Cells(), expected);
}

TEST_F(TableBorders, StoredTableIsReconciledWhenTheItemIsWritten) {
  // Row 0 has a double bottom border; row 1 says single at the top, and a double bottom in column 1
  // that row 2 follows. The first row keeps its own top.
  NuvexRTItem* item = Body({Paragraph(), TableBegin(), CellWithBorders(0, 0, 0, 2), Text("a"), CellWithBorders(0, 1, 0, 2),
                            Text("b"), CellWithBorders(1, 0, 1, 1), Text("c"), CellWithBorders(1, 1, 1, 2), Text("d"),
                            CellWithBorders(2, 0, 1, 1), Text("e"), CellWithBorders(2, 1, 0, 1), Text("f"), TableEnd(),
                            Paragraph(), Text("end")});
  ASSERT_EQ(Chunk(item, "Everything")->AppendText(" more", 0, nullptr), 0);
  const std::vector<Borders> expected = {{0, 0, 0, 2, 1, 1}, {0, 1, 0, 2, 1, 1}, {1, 0, 2, 1, 1, 1},
                                         {1, 1, 2, 2, 1, 1}, {2, 0, 1, 1, 1, 1}, {2, 1, 2, 1, 1, 1}};
  EXPECT_EQ(Cells(), expected);
}

TEST_F(TableBorders, ImportedHtmlTableRowTakesTheBorderAbove) {
  NuvexRTItem* item = Body({Paragraph(), Text("x")});
  const char* html =
      "<table><tr><td style='border-bottom: 3px solid black'>a</td><td style='border-bottom: 3px solid black'>b</td>"
      "</tr><tr><td>c</td><td>d</td></tr></table>";
  ASSERT_EQ(Chunk(item, "Everything")->AppendHTML("Inline", html, ""), 0);
  const std::vector<Borders> cells = Cells();
  ASSERT_EQ(cells.size(), 4u);
  for (const Borders& cell : cells) EXPECT_EQ(cell.row == 0 ? cell.bottom : cell.top, 3) << ::testing::PrintToString(cell);
}

TEST_F(TableBorders, ATableStartsWithoutTheBordersOfTheTableBefore) {
  // The second table's first row has no cell in column 1 (a short row); its second row's cell there has
  // no cell above it in its table and does not take the first table's double bottom border of that
  // column as its top.
  NuvexRTItem* item = Body({Paragraph(), TableBegin(), CellWithBorders(0, 0, 0, 1), Text("a"),
                            CellWithBorders(0, 1, 0, 2), Text("b"), TableEnd(), Paragraph(), Text("between"),
                            TableBegin(), CellWithBorders(0, 0, 0, 1), Text("c"), CellWithBorders(1, 0, 1, 1),
                            Text("d"), CellWithBorders(1, 1, 0, 1), Text("e"), TableEnd(), Paragraph(), Text("end")});
  ASSERT_EQ(Chunk(item, "Everything")->AppendText(" more", 0, nullptr), 0);
  const std::vector<Borders> expected = {{0, 0, 0, 1, 1, 1}, {0, 1, 0, 2, 1, 1}, {0, 0, 0, 1, 1, 1},
                                         {1, 0, 1, 1, 1, 1}, {1, 1, 0, 1, 1, 1}};
  EXPECT_EQ(Cells(), expected);
}
