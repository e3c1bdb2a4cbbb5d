// Tables built and edited through the chunk, checked on the stored body: every cell's paragraph refers to
// its own column's definition, with or without table properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "richtext/chunk/engine_fixture.h"

using namespace enginetest;
using plat::cd::LoadU16;

namespace {

class TableEdit : public EngineDb {
 protected:
  // For each top-level cell in body order: its column and the paragraph id its text refers to. Also
  // the ids of the definitions written in the table.
  struct CellRef {
    int row, column;
    std::uint16_t reference;
  };
  std::vector<CellRef> CellReferences(std::vector<std::uint16_t>* definitions = nullptr) {
    std::vector<CellRef> cells;
    int depth = 0;
    for (const WalkedRecord& r : Records()) {
      if (r.signature == 163 || r.signature == 207) ++depth;
      if (r.signature == 165 || r.signature == 209) --depth;
      if (depth != 1) continue;
      if (r.signature == 164) cells.push_back({r.data[2], r.data[3], 0});
      if (r.signature == 131 && !cells.empty()) cells.back().reference = LoadU16(r.data.data() + 2);
      if (r.signature == 0xFF82 && definitions) definitions->push_back(LoadU16(r.data.data() + 4));
    }
    return cells;
  }
};

// A new table's cells of every row refer to the definition their column got in the first row, whether
// the table has properties or not; the ids are those of definitions that exist.
TEST_F(TableEdit, EveryRowRefersToItsColumnsDefinition) {
  const char* columns[20] = {"Text=a", "Text=b", "Text=c"};
  for (const char* properties : {"", "RowSpacing=0", "TableMarginLeft=1"}) {
    SCOPED_TRACE(properties);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body({Text("x"), Paragraph()});
    ASSERT_EQ(Chunk(item, "Everything")->AppendTable(3, 3, properties, columns), 0);
    std::vector<std::uint16_t> definitions;
    const std::vector<CellRef> cells = CellReferences(&definitions);
    ASSERT_EQ(cells.size(), 9u);
    std::map<int, std::uint16_t> first_row;
    for (const CellRef& cell : cells) {
      ASSERT_NE(cell.reference, 0);
      if (cell.row == 0) {
        EXPECT_EQ(first_row.count(cell.column), 0u);
        first_row[cell.column] = cell.reference;
        EXPECT_NE(std::find(definitions.begin(), definitions.end(), cell.reference), definitions.end());
      } else {
        EXPECT_EQ(cell.reference, first_row[cell.column]) << "row " << cell.row << " column " << cell.column;
      }
    }
    EXPECT_EQ(first_row.size(), 3u);
    EXPECT_NE(first_row[0], first_row[1]);
    EXPECT_NE(first_row[1], first_row[2]);
  }
}

}  // namespace

namespace {

// Rows and columns of a merge count from 1. A range from row or column 0 is refused and leaves the body
// as it was; before, its bottom-right cell took spans reaching outside the table and the rendered table
// lost a cell.
TEST_F(TableEdit, MergeFromRowOrColumnZeroIsRefused) {
  const char* columns[20] = {"Text=a", "Text=b", "Text=c"};
  NuvexRTItem* item = Body({Text("x"), Paragraph()});
  ASSERT_EQ(Chunk(item, "Everything")->AppendTable(3, 3, "", columns), 0);
  const Bytes stored = Stored();
  const struct {
    std::uint16_t top, left, bottom, right;
  } ranges[] = {{0, 0, 1, 1}, {0, 1, 2, 2}, {1, 0, 2, 2}, {0, 0, 0, 0}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(testing::Message() << r.top << "," << r.left << " to " << r.bottom << "," << r.right);
    NuvexRTChunk* chunk = Chunk(item, "Table 1");
    EXPECT_EQ(chunk->MergeCells(r.top, r.left, r.bottom, r.right), 0);
    EXPECT_EQ(chunk->last_notes_status, 257);
    EXPECT_EQ(Stored(), stored);
  }
  ASSERT_EQ(Chunk(item, "Table 1")->MergeCells(1, 1, 1, 2), 1);
  int spanning = 0;
  for (const WalkedRecord& r : Records())
    if (r.signature == 164 && (r.data[14] > 1 || r.data[15] > 1)) {
      ++spanning;
      EXPECT_EQ(r.data[2], 0);
      EXPECT_EQ(r.data[3], 1);
      EXPECT_EQ(r.data[15], 2);
    }
  EXPECT_EQ(spanning, 1);
}

}  // namespace

namespace {

// The paragraph after a new table refers to a definition made for no cell: the one in force before the
// table, or the table's outer paragraph when it has one. Before, a table without an outer paragraph
// left the text after it in the last column's definition, indented to that column, and hidden with the
// table when the table had a hide formula.
TEST_F(TableEdit, TextAfterTheTableLeavesTheCells) {
  const char* columns[20] = {"Text=a", "Text=b"};
  for (const char* properties : {"", "RowSpacing=0", "HideFormula=@True", "TableMarginLeft=1"}) {
    SCOPED_TRACE(properties);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body({PabDef(1), PabRef(1), Text("x")});
    ASSERT_EQ(Chunk(item, "Everything")->AppendTable(2, 2, properties, columns), 0);
    std::uint16_t outer = 0, after = 0;
    std::vector<std::uint16_t> in_table;
    int depth = 0;
    bool ended = false;
    for (const WalkedRecord& r : Records()) {
      if (r.signature == 163) ++depth;
      if (r.signature == 165) ended = --depth == 0;
      if (r.signature == 0xFF82 && depth == 0 && !ended) outer = LoadU16(r.data.data() + 4);
      if (r.signature == 0xFF82 && depth > 0) in_table.push_back(LoadU16(r.data.data() + 4));
      if (r.signature == 131 && ended && !after) after = LoadU16(r.data.data() + 2);
    }
    ASSERT_EQ(in_table.size(), 2u);
    EXPECT_EQ(after, outer);
    EXPECT_EQ(std::find(in_table.begin(), in_table.end(), after), in_table.end());
    if (properties != std::string("TableMarginLeft=1")) {
      EXPECT_EQ(after, 1);
    }
  }
}

}  // namespace

namespace {

// A merge whose last row is the table's first: the spanning cell's text goes into the merged cell's
// definition, with no second reference left in the cell, and the column's own definition stays ahead
// of the later rows that refer to it. Before, the first row's reference was kept behind the merged
// one, so the text stayed in the column's paragraph and the merged one rendered as an empty paragraph.
TEST_F(TableEdit, MergeInTheFirstRowMovesTheTextIntoTheMergedParagraph) {
  const char* columns[20] = {"Text=a", "Text=b"};
  for (const char* properties : {"", "HideFormula=@False"}) {
    SCOPED_TRACE(properties);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body({PabDef(1), PabRef(1), Text("x")});
    ASSERT_EQ(Chunk(item, "Everything")->AppendTable(2, 2, properties, columns), 0);
    ASSERT_EQ(Chunk(item, "Table 1")->MergeCells(1, 1, 1, 2), 1);
    // The records of the spanning cell, up to the next cell.
    std::vector<WalkedRecord> spanning;
    bool in = false;
    std::vector<std::uint16_t> defined;  // every definition's id, in order
    std::uint16_t later_reference = 0;   // row 2, column 2
    int row = -1, column = -1;
    for (const WalkedRecord& r : Records()) {
      if (r.signature == 164) {
        row = r.data[2];
        column = r.data[3];
        in = r.data[15] == 2;
        if (in) spanning.push_back(r);
        continue;
      }
      if (r.signature == 0xFF82) defined.push_back(LoadU16(r.data.data() + 4));
      if (r.signature == 131 && row == 1 && column == 1) later_reference = LoadU16(r.data.data() + 2);
      if (r.signature == 165) {
        in = false;
        row = column = -1;
      }
      if (in) spanning.push_back(r);
    }
    ASSERT_FALSE(spanning.empty());
    EXPECT_EQ(spanning[0].data[2], 0);
    std::vector<std::uint16_t> references, definitions;
    for (const WalkedRecord& r : spanning) {
      if (r.signature == 131) references.push_back(LoadU16(r.data.data() + 2));
      if (r.signature == 0xFF82) definitions.push_back(LoadU16(r.data.data() + 4));
    }
    ASSERT_EQ(references.size(), 1u);
    ASSERT_EQ(definitions.size(), 2u);  // the column's, then the merged cell's
    EXPECT_EQ(references[0], definitions[1]);
    EXPECT_EQ(spanning.back().signature, 0xFF85);
    EXPECT_EQ(spanning.back().Text(8), "b");
    EXPECT_EQ(later_reference, definitions[0]);
  }
}

}  // namespace

namespace {

// Merging cells of a table hidden by a formula: the merged cell's definition is hidden by the same
// formula under its own id. Before, a merge from the first row gave it a plain definition, and the
// hidden table showed the merged cell's text.
TEST_F(TableEdit, MergedCellOfAHiddenTableStaysHidden) {
  const char* columns[20] = {"Text=a", "Text=b"};
  const struct {
    std::uint16_t top, left, bottom, right;
  } ranges[] = {{1, 1, 2, 2}, {1, 1, 1, 2}, {2, 1, 2, 2}};
  for (const auto& range : ranges) {
    SCOPED_TRACE(testing::Message() << range.top << "," << range.left << " to " << range.bottom << "," << range.right);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body({PabDef(1), PabRef(1), Text("x")});
    ASSERT_EQ(Chunk(item, "Everything")->AppendTable(2, 2, "HideFormula=@True", columns), 0);
    const std::vector<WalkedRecord> before = Records();
    Bytes formula;  // the column's hide formula, without its id
    for (const WalkedRecord& r : before)
      if (r.signature == 0xFFBB && formula.empty()) formula.assign(r.data.begin() + 6, r.data.end());
    ASSERT_FALSE(formula.empty());
    ASSERT_EQ(Chunk(item, "Table 1")->MergeCells(range.top, range.left, range.bottom, range.right), 1);
    const std::vector<WalkedRecord> after = Records();
    // The reference in the spanning cell, and the definitions and hide records by id.
    std::uint16_t merged = 0;
    bool spanning = false;
    std::map<std::uint16_t, std::uint16_t> flags;
    std::map<std::uint16_t, Bytes> hides;
    for (const WalkedRecord& r : after) {
      if (r.signature == 164) spanning = r.data[14] > 1 || r.data[15] > 1;
      if (r.signature == 131 && spanning && !merged) merged = LoadU16(r.data.data() + 2);
      if (r.signature == 0xFF82) {
        _CDPABDEFEXT d{};
        std::memcpy(static_cast<void*>(&d), r.data.data(), std::min(r.data.size(), sizeof d));
        flags[d.pab_id] = d.flags;
      }
      if (r.signature == 0xFFBB) hides[LoadU16(r.data.data() + 4)].assign(r.data.begin() + 6, r.data.end());
    }
    ASSERT_NE(merged, 0);
    EXPECT_EQ(flags[merged] & 0x0800, 0x0800);
    EXPECT_EQ(hides[merged], formula);
  }
}

}  // namespace
