// Table and cell record actions on real notes: cell borders read and written, splitting merged cells, the
// fit-to-window switch, the cell colour of an uncoloured and a coloured cell, and the row label.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/cd/walk.h"
#include "richtext/chunk/engine_fixture.h"

using namespace enginetest;
using plat::cd::LoadU16;
using plat::cd::StoreU16;

namespace {

Bytes BorderCell(std::uint8_t row, std::uint8_t column, std::uint8_t styles, std::uint8_t flags = 0,
                 std::uint16_t widths = 0) {
  Bytes r = Cell(row, column);
  r[10] = styles;
  r[11] = flags;
  StoreU16(r.data() + 12, widths);
  return r;
}
Bytes Label(const std::string& text) {
  Bytes r(140, 0);
  StoreU16(r.data(), 0xFFE3);
  StoreU16(r.data() + 2, 140);
  std::copy(text.begin(), text.end(), r.begin() + 4);
  return r;
}

class TableActions : public EngineDb {
 protected:
  std::vector<Bytes> Cells() {
    std::vector<Bytes> cells;
    for (const Bytes& v : StoredValues("Body"))
      plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
        if (sig == 0xA4) cells.emplace_back(r, r + length);
        return plat::NOERROR;
      });
    return cells;
  }
  std::string Property(NuvexRTChunk* chunk, const char* name) {
    char buffer[512] = {};
    chunk->GetPropertyText(name, buffer, sizeof buffer, nullptr);
    return buffer;
  }
};

// Styles: left single (1), right double (2 << 2), top none, bottom single (1 << 6).
constexpr std::uint8_t kStyles = 0x01 | 0x08 | 0x40;

}  // namespace

TEST_F(TableActions, GetCellBorderStylesOrWidths) {
  const struct {
    const char* edge;
    std::uint8_t flags;
    const char* answer;
  } rows[] = {{"top", 0, "0"},       {"Left", 0, "1"},   {"r", 0, "2"},     {"BOTTOM", 0, "1"},
              {nullptr, 0, "1,2,0,1"}, {"x", 0, "1,2,0,1"}, {"top", 0x02, "3"}, {"", 0x02, "1,2,3,4"}};
  for (const auto& row : rows) {
    NuvexRTItem* item = Body({Text("x"), TableBegin(), BorderCell(0, 0, kStyles, row.flags, 0x4321), Text("a"),
                              BorderCell(0, 1, 0), Text("b"), TableEnd()});
    EXPECT_STREQ(Chunk(item, "Table 1")->GetCellBorder(row.edge), row.answer) << (row.edge ? row.edge : "(none)");
    plat::nsf::ItemDelete(note_, "Body");
  }
}

TEST_F(TableActions, SetCellBordersTopOnly) {
  NuvexRTItem* item = Body({Text("x"), TableBegin(), BorderCell(0, 0, kStyles, 0, 0x4321), Text("a"),
                            BorderCell(0, 1, kStyles), Text("b"), TableEnd()});
  NuvexRTChunk* chunk = Chunk(item, "Table 1");
  chunk->SetCellBorders("2", nullptr, "", nullptr);
  const std::vector<Bytes> cells = Cells();
  ASSERT_EQ(cells.size(), 2u);
  for (const Bytes& cell : cells) {
    EXPECT_EQ(cell[10], kStyles | (2 << 4));        // double top, the other sides kept
    EXPECT_EQ(LoadU16(cell.data() + 12), 0x0200);  // width 2 on top, 0 elsewhere
  }
}

TEST_F(TableActions, SplitCellsClearsCoverAndSpans) {
  Bytes spanning = BorderCell(1, 1, 0);
  spanning[14] = 2;
  spanning[15] = 2;
  NuvexRTItem* item = Body({Text("x"), TableBegin(), BorderCell(0, 0, 0, 0x08 | 0x01), Text("a"),
                            BorderCell(0, 1, 0, 0x08), Text("b"), BorderCell(1, 0, 0, 0x04), Text("c"), spanning,
                            Text("d"), TableEnd()});
  EXPECT_EQ(Chunk(item, "Table 1")->SplitCells(), 0);
  const std::vector<Bytes> cells = Cells();
  ASSERT_EQ(cells.size(), 4u);
  for (const Bytes& cell : cells) {
    EXPECT_EQ(cell[11] & 0x0C, 0);
    EXPECT_EQ(cell[14], 1);
    EXPECT_EQ(cell[15], 1);
  }
  EXPECT_EQ(cells[0][11] & 0x01, 0x01);  // the other flags stay
}

TEST_F(TableActions, FitColourAndLabel) {
  Bytes begin = TableBegin();
  StoreU16(begin.data() + 12, 0x0001);
  Bytes coloured = BorderCell(0, 0, 0, 0x01);
  StoreU16(coloured.data() + 16, 2);  // red in the standard colours
  NuvexRTItem* item = Body({Text("x"), begin, Label("First row"), BorderCell(0, 0, 0), Text("a"), TableEnd(),
                            Text("y"), TableBegin(), coloured, Text("b"), Bytes{0xD3, 8, 1, 0, 0x12, 0x34, 0x56, 0},
                            TableEnd()});
  NuvexRTChunk* first = Chunk(item, "Table 1");
  EXPECT_EQ(Property(first, "TableFitToWindow"), "TRUE");
  EXPECT_EQ(first->GetPropertyNumber("TableFitToWindow"), 1);
  EXPECT_EQ(Property(first, "RowLabel"), "First row");
  EXPECT_EQ(Property(first, "CellColor"), "#ffffff");
  NuvexRTChunk* second = Chunk(item, "Table 2");
  EXPECT_EQ(Property(second, "TableFitToWindow"), "FALSE");
  EXPECT_EQ(Property(second, "CellColor"), "#123456");
  EXPECT_EQ(Property(second, "RowLabel"), "");
}

TEST_F(TableActions, SetCellColorClosesEachCellWithAColourRecord) {
  NuvexRTItem* item = Body({Text("x"), TableBegin(), BorderCell(0, 0, 0), Text("a"), BorderCell(0, 1, 0), Text("b"),
                            TableEnd(), Text("after")});
  NuvexRTChunk* chunk = Chunk(item, "Table 1");
  // A colour outside the standard colours: given by RGB.
  chunk->SetCellColor("#123457");
  ASSERT_EQ(session_->globals->colour_index, 0);
  EXPECT_EQ(chunk->last_notes_status, 0);
  std::vector<std::uint16_t> sigs;
  for (const Bytes& v : StoredValues("Body"))
    plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t) {
      sigs.push_back(sig);
      if (sig == 0xD3) {
        EXPECT_EQ(r[4], 0x12);
        EXPECT_EQ(r[5], 0x34);
        EXPECT_EQ(r[6], 0x57);
      }
      return plat::NOERROR;
    });
  const std::vector<std::uint16_t> expected = {0xFF85, 0xA3, 0xA4, 0xFF85, 0xD3, 0xA4, 0xFF85, 0xD3, 0xA5, 0xFF85};
  EXPECT_EQ(sigs, expected);
  for (const Bytes& cell : Cells()) EXPECT_EQ(cell[11] & 0x01, 0x01);
  EXPECT_EQ(Property(chunk, "CellColor"), "#123457");
  // A palette colour sets only the cells' index; existing colour records go.
  chunk->SetCellColor("blue");
  std::size_t colour_records = 0;
  for (const Bytes& v : StoredValues("Body"))
    plat::cd::WalkRecords(v, [&](const std::uint8_t*, std::uint16_t sig, std::uint32_t) {
      colour_records += sig == 0xD3 ? 1 : 0;
      return plat::NOERROR;
    });
  EXPECT_EQ(colour_records, 0u);
}

TEST_F(TableActions, ChangeTableRowCycleAddsOrSetsTheTimer) {
  NuvexRTItem* item = Body({Text("x"), TableBegin(), BorderCell(0, 0, 0), Text("a"), TableEnd(), Text("y"),
                            TableBegin(), BorderCell(0, 0, 0), Text("b"),
                            Bytes{0xE1, 14, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TableEnd()});
  char properties[] = "RowCycleMilliseconds=2000";
  EXPECT_EQ(Chunk(item, "Table *")->ChangeTable(properties, sizeof properties - 1), 0);
  std::vector<std::uint16_t> sigs;
  std::vector<std::uint32_t> intervals;
  for (const Bytes& v : StoredValues("Body"))
    plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
      sigs.push_back(sig);
      if (sig == 0xE1) {
        EXPECT_EQ(length, 14u);
        intervals.push_back(plat::cd::LoadU32(r + 2));
      }
      return plat::NOERROR;
    });
  // The first table gains a timer before its end; the second one's timer is set, none added. (A body
  // that does not end in text gets an empty text record at its end.)
  const std::vector<std::uint16_t> expected = {0xFF85, 0xA3, 0xA4, 0xFF85, 0xE1, 0xA5, 0xFF85,
                                               0xA3,   0xA4, 0xFF85, 0xE1, 0xA5, 0xFF85};
  EXPECT_EQ(sigs, expected);
  EXPECT_EQ(intervals, (std::vector<std::uint32_t>{2000, 2000}));
}

// A table without a head keeps its colours, name and display kind nowhere else: changing one of them
// adds a head before the table begin, counting the table's rows and columns; a table with a head is
// changed in place, and a text that changes nothing of the head adds none.
TEST_F(TableActions, ChangeTableAddsAHeadWhereTheTableHasNone) {
  Bytes head(44, 0);
  StoreU16(head.data(), 0xFFFB);
  StoreU16(head.data() + 2, 44);
  head[8] = 1, head[9] = 1;
  NuvexRTItem* item = Body({Text("x"), TableBegin(), BorderCell(0, 0, 0), Text("a"), BorderCell(0, 1, 0), Text("b"),
                            BorderCell(1, 0, 0), Text("c"), BorderCell(1, 1, 0), Text("d"),
                            BorderCell(2, 0, 0), Text("e"), BorderCell(2, 1, 0), Text("f"), TableEnd(), Text("y"),
                            head, TableBegin(), BorderCell(0, 0, 0), Text("g"), TableEnd(), Text("z"),
                            TableBegin(), BorderCell(0, 0, 0), Text("h"), TableEnd()});
  char properties[] = "TableColor=#102030 TableName=Prices";
  ASSERT_EQ(Chunk(item, "Table 1")->ChangeTable(properties, sizeof properties - 1), 0);
  ASSERT_EQ(Chunk(item, "Table 2")->ChangeTable(properties, sizeof properties - 1), 0);
  char cycle[] = "RowCycleMilliseconds=2000";
  ASSERT_EQ(Chunk(item, "Table 3")->ChangeTable(cycle, sizeof cycle - 1), 0);
  std::vector<std::uint16_t> sigs;
  std::vector<Bytes> heads;
  for (const Bytes& v : StoredValues("Body"))
    plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
      sigs.push_back(sig);
      if (sig == 0xFFFB) heads.emplace_back(r, r + length);
      return plat::NOERROR;
    });
  const std::vector<std::uint16_t> expected = {
      0xFF85, 0xFFFB, 0xA3, 0xA4, 0xFF85, 0xA4, 0xFF85, 0xA4, 0xFF85, 0xA4, 0xFF85, 0xA4, 0xFF85, 0xA4, 0xFF85,
      0xA5,   0xFF85, 0xFFFB, 0xA3, 0xA4, 0xFF85, 0xA5, 0xFF85, 0xA3, 0xA4, 0xFF85, 0xE1, 0xA5, 0xFF85};
  EXPECT_EQ(sigs, expected);
  ASSERT_EQ(heads.size(), 2u);
  for (const Bytes& h : heads) {
    ASSERT_EQ(h.size(), 44u + 6u);
    EXPECT_EQ(LoadU16(h.data() + 2), 50);
    EXPECT_EQ(plat::cd::LoadU32(h.data() + 28), 0x302010u);
    EXPECT_EQ(std::string(h.begin() + 44, h.end()), "Prices");
  }
  EXPECT_EQ(heads[0][8], 3);  // rows
  EXPECT_EQ(heads[0][9], 2);  // columns
  EXPECT_EQ(heads[1][8], 1);  // the stored head keeps its counts
  EXPECT_EQ(heads[1][9], 1);
  EXPECT_EQ(Property(Chunk(item, "Table 1"), "TableColor"), "rgb(16,32,48)");
}

// Removing a row that holds part of a merged region of two rows would leave the rest of the region
// covering cells that are gone: refused with the body unchanged. A row outside the region goes, and
// once the cells are split the region's rows go as well.
TEST_F(TableActions, RemoveRowRefusesToCutAMergedRegion) {
  NuvexRTItem* item = Body({Text("x"), TableBegin(), BorderCell(0, 0, 0, 0x08), Text("a"), BorderCell(0, 1, 0),
                            Text("b"), [] { Bytes r = BorderCell(1, 0, 0); r[14] = 2; return r; }(), Text("c"),
                            BorderCell(1, 1, 0), Text("d"), BorderCell(2, 0, 0), Text("e"), BorderCell(2, 1, 0),
                            Text("f"), TableEnd()});
  const std::vector<Bytes> stored = StoredValues("Body");
  for (const char* row : {"Table 1; Row 1", "Table 1; Row 2"}) {
    NuvexRTChunk* chunk = Chunk(item, row);
    EXPECT_NE(chunk->Remove(), 0) << row;
    EXPECT_EQ(chunk->last_program_code, 20017) << row;
    EXPECT_EQ(StoredValues("Body"), stored) << row;
  }
  EXPECT_EQ(Chunk(item, "Table 1; Row 3")->Remove(), 0);
  EXPECT_EQ(Cells().size(), 4u);
  ASSERT_EQ(Chunk(item, "Table 1")->SplitCells(), 0);
  EXPECT_EQ(Chunk(item, "Table 1; Row 1")->Remove(), 0);
  const std::vector<Bytes> cells = Cells();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0][14], 1);
}

namespace {

// The labels of the stored body, in order.
std::vector<std::string> StoredLabels(const std::vector<Bytes>& values) {
  std::vector<std::string> labels;
  for (const Bytes& v : values)
    plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
      if (sig == 0xFFE3) {
        EXPECT_EQ(length, 140u);
        labels.emplace_back(reinterpret_cast<const char*>(r + 4), ::strnlen(reinterpret_cast<const char*>(r + 4), 134));
      }
      return plat::NOERROR;
    });
  return labels;
}

}  // namespace

TEST_F(TableActions, SetRowLabelRewritesOrInsertsOnePerRow) {
  // Row 0 holds a label in its first cell; row 1 has none: it gets one before its second cell. The
  // nested table's rows are not the target's.
  Bytes old_label = Label("Old label that is longer");
  StoreU16(old_label.data() + 138, 0x2);
  NuvexRTItem* item = Body({Text("x"), TableBegin(), Cell(0, 0), Text("a"), old_label, Cell(0, 1), Text("b"),
                            Cell(1, 0), Text("c"), Bytes{207, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                            Bytes{208, 18, 0, 0, 0, 0, 0x40, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                            Bytes{208, 18, 0, 1, 0, 0, 0x40, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Text("n"),
                            Bytes{209, 4, 0, 0}, Cell(1, 1), Text("d"), TableEnd(), Text("y")});
  NuvexRTChunk* chunk = Chunk(item, "Table 1");
  ASSERT_EQ(chunk->SetPropertyText("RowLabel", "New", 0, nullptr), 1);
  EXPECT_EQ(StoredLabels(StoredValues("Body")), (std::vector<std::string>{"New", "New"}));
  std::vector<std::uint16_t> sigs;
  std::uint16_t old_flags = 0;
  for (const Bytes& v : StoredValues("Body"))
    plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t) {
      if (sig == 0xFFE3 && sigs.size() < 6) old_flags = LoadU16(r + 138);
      sigs.push_back(sig);
      return plat::NOERROR;
    });
  EXPECT_EQ(old_flags, 0x2);  // the rewritten label keeps its flags word
  const std::vector<std::uint16_t> expected = {0xFF85, 0xA3, 0xA4, 0xFF85, 0xFFE3, 0xA4, 0xFF85, 0xA4, 0xFF85,
                                               0xCF,   0xD0, 0xD0, 0xFF85, 0xD1,   0xFFE3, 0xA4, 0xFF85, 0xA5,
                                               0xFF85};
  EXPECT_EQ(sigs, expected);
  EXPECT_EQ(Property(Chunk(item, "Table 1"), "RowLabel"), "New");
}

TEST_F(TableActions, SetRowLabelCutsAt127AndLabelsAOneColumnTable) {
  NuvexRTItem* item =
      Body({Text("x"), TableBegin(), Cell(0, 0), Text("a"), Cell(1, 0), Text("b"), TableEnd(), Text("y")});
  const std::string long_label(200, 'L');
  ASSERT_EQ(Chunk(item, "Table 1")->SetPropertyText("RowLabel", long_label.c_str(), 0, nullptr), 1);
  // No second cell: each row's label closes its only cell, inside the table.
  EXPECT_EQ(StoredLabels(StoredValues("Body")), (std::vector<std::string>(2, std::string(127, 'L'))));
  std::vector<std::uint16_t> sigs;
  for (const Bytes& v : StoredValues("Body"))
    plat::cd::WalkRecords(v, [&](const std::uint8_t*, std::uint16_t sig, std::uint32_t) {
      sigs.push_back(sig);
      return plat::NOERROR;
    });
  const std::vector<std::uint16_t> expected = {0xFF85, 0xA3,   0xA4,   0xFF85, 0xFFE3, 0xA4,
                                               0xFF85, 0xFFE3, 0xA5,   0xFF85};
  EXPECT_EQ(sigs, expected);
}

TEST_F(TableActions, MergeCellsThenAgainFails) {
  std::vector<Bytes> records = {Text("x"), TableBegin()};
  for (std::uint8_t r = 0; r < 3; ++r)
    for (std::uint8_t col = 0; col < 3; ++col) {
      records.push_back(Cell(r, col));
      records.push_back(Paragraph());
      records.push_back(PabRef(1));
      records.push_back(Text(std::string(1, static_cast<char>('a' + 3 * r + col))));
    }
  records.push_back(TableEnd());
  records.push_back(Text("y"));
  NuvexRTItem* item = Body(records);
  NuvexRTChunk* chunk = Chunk(item, "Table 1");
  EXPECT_EQ(chunk->MergeCells(1, 1, 2, 2), 1);
  const std::vector<Bytes> cells = Cells();
  ASSERT_EQ(cells.size(), 9u);
  const struct {
    std::uint8_t flags, row_span, column_span;
  } want[9] = {{0x08, 1, 1}, {0x08, 1, 1}, {0, 0, 0}, {0x04, 1, 1}, {0, 2, 2}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(cells[i][11], want[i].flags) << i;
    EXPECT_EQ(cells[i][14], want[i].row_span) << i;
    EXPECT_EQ(cells[i][15], want[i].column_span) << i;
  }
  // The spanning cell is followed by one paragraph, its own definition and a reference to it.
  std::vector<std::uint16_t> after;
  std::uint16_t defined = 0, referenced = 0;
  int cell_number = 0;
  for (const Bytes& v : StoredValues("Body"))
    plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t) {
      if (sig == 0xA4) ++cell_number;
      if (cell_number == 5 && sig != 0xA4 && after.size() < 4) {
        after.push_back(sig);
        if (sig == 0xFF82) defined = LoadU16(r + 4);
        if (sig == 0x83) referenced = LoadU16(r + 2);
      }
      return plat::NOERROR;
    });
  EXPECT_EQ(after, (std::vector<std::uint16_t>{0x81, 0xFF82, 0x83, 0xFF85}));
  EXPECT_GE(defined, 1002);
  EXPECT_EQ(referenced, defined);
  // A range over merged cells fails, and the stored body stays as it was.
  const Bytes before = Stored();
  NuvexRTChunk* again = Chunk(item, "Table 1");
  EXPECT_EQ(again->MergeCells(1, 1, 2, 2), 0);
  EXPECT_EQ(again->MergeCells(2, 2, 3, 3), 0);
  EXPECT_EQ(Stored(), before);
  // A range that holds no cell of the table fails as well.
  EXPECT_EQ(again->MergeCells(5, 5, 6, 6), 0);
  EXPECT_EQ(Stored(), before);
}

namespace {

// A cell attribute record (0xFF7B) with an id text.
Bytes CellNames(const std::string& id) {
  Bytes r(26, 0);
  StoreU16(r.data(), 0xFF7B);
  StoreU16(r.data() + 4, static_cast<std::uint16_t>(id.size()));
  r.insert(r.end(), id.begin(), id.end());
  if (r.size() & 1) r.push_back(0);
  StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  return r;
}
Bytes PreTable() {
  Bytes r(44, 0);
  StoreU16(r.data(), 0xFFFB);
  StoreU16(r.data() + 2, 44);
  return r;
}

}  // namespace

TEST_F(TableActions, HTMLValuesOfTablesAndCells) {
  NuvexRTItem* item = Body({Text("x"), PreTable(), TableBegin(), Cell(0, 0), Text("a"), CellNames("first"),
                            Cell(0, 1), Text("b"), CellNames("second"), TableEnd(), Text("y")});
  EXPECT_STREQ(Chunk(item, "Table 1")->GetHTMLValue("ID", "Cell"), "second");
  EXPECT_STREQ(Chunk(item, "Table 1")->GetHTMLValue("bogus", "Cell"), "");
  // A class on a table without attributes: a 30-byte record in a begin/end pair naming the table head.
  NuvexRTChunk* table = Chunk(item, "Table 1");
  table->SetHTMLValue("CLASS", "wide", "Table");
  EXPECT_EQ(table->last_notes_status, 0);
  std::vector<Bytes> names;
  std::vector<std::uint16_t> sigs;
  for (const Bytes& v : StoredValues("Body"))
    plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
      sigs.push_back(sig);
      if (sig == 0xFF7A) names.emplace_back(r, r + length);
      return plat::NOERROR;
    });
  ASSERT_EQ(names.size(), 1u);
  Bytes want(30, 0);
  StoreU16(want.data(), 0xFF7A);
  StoreU16(want.data() + 2, 30);
  StoreU16(want.data() + 6, 4);
  std::memcpy(want.data() + 26, "wide", 4);
  EXPECT_EQ(names[0], want);
  ASSERT_GE(sigs.size(), 5u);
  EXPECT_EQ((std::vector<std::uint16_t>(sigs.begin() + 1, sigs.begin() + 5)),
            (std::vector<std::uint16_t>{221, 0xFF7A, 222, 0xFFFB}));
  EXPECT_STREQ(Chunk(item, "Table 1")->GetHTMLValue("class", "Table"), "wide");
  // A table target starts at the head, behind its record: a second table value there is refused with the
  // body unchanged; over the whole body the record is reached and rewritten.
  const Bytes before = Stored();
  NuvexRTChunk* again = Chunk(item, "Table 1");
  again->SetHTMLValue("ID", "t1", "Table");
  EXPECT_NE(again->last_notes_status, 0);
  EXPECT_EQ(Stored(), before);
  Chunk(item, "Everything")->SetHTMLValue("ID", "t1", "Table");
  EXPECT_STREQ(Chunk(item, "Table 1")->GetHTMLValue("ID", "Table"), "t1");
  EXPECT_STREQ(Chunk(item, "Table 1")->GetHTMLValue("CLASS", "Table"), "wide");
  // The same length is written in place; a longer id lengthens the cell's record, keeping the rest.
  Chunk(item, "Table 1")->SetHTMLValue("ID", "2nd-id", "Cell");
  EXPECT_STREQ(Chunk(item, "Table 1")->GetHTMLValue("ID", "Cell"), "2nd-id");
  Chunk(item, "Table 1")->SetHTMLValue("TITLE", "A longer title", "Cell");
  EXPECT_STREQ(Chunk(item, "Table 1")->GetHTMLValue("ID", "Cell"), "2nd-id");
  EXPECT_STREQ(Chunk(item, "Table 1")->GetHTMLValue("Title", "Cell"), "A longer title");
  std::vector<Bytes> cells;
  for (const Bytes& v : StoredValues("Body"))
    plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
      if (sig == 0xFF7B) cells.emplace_back(r, r + length);
      return plat::NOERROR;
    });
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[1].size(), 26u + 6 + 14);
  EXPECT_EQ(LoadU16(cells[1].data() + 2), cells[1].size());
  EXPECT_EQ(std::string(cells[1].begin() + 26, cells[1].end()), "2nd-idA longer title");
}

TEST_F(TableActions, GetTablePropertiesOneOrAll) {
  NuvexRTItem* item = Body({Text("x"), PreTable(), TableBegin(), Cell(0, 0), Text("a"),
                            Bytes{0xE1, 14, 0xD0, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TableEnd(), Text("y")});
  const std::string one = Chunk(item, "Table 1")->GetTableProperties("RowCycleMilliseconds");
  EXPECT_NE(one.find("RowCycleMilliseconds=2000"), std::string::npos) << one;
  EXPECT_EQ(one.find("TableWidth"), std::string::npos) << one;
  // A name outside the list answers them all, the interval once.
  const std::string all = Chunk(item, "Table 1")->GetTableProperties("NoSuchProperty");
  EXPECT_NE(all.find("RowCycleMilliseconds=2000"), std::string::npos) << all;
  EXPECT_EQ(all.find("RowCycleMilliseconds"), all.rfind("RowCycleMilliseconds")) << all;
  EXPECT_GT(all.size(), one.size()) << all;
  // The property reads the value alone.
  EXPECT_EQ(Property(Chunk(item, "Table 1"), "RowCycleMilliseconds"), "2000");
}

namespace {

// A table whose first cell holds a nested two-cell table: the nested cells are merged (the first covered
// from the left, the second spanning two columns) and the nested table has a timer of 10 seconds.
std::vector<Bytes> TableWithNestedTable() {
  Bytes covered{208, 18, 0, 0, 0, 0, 0x40, 0x0B, 0, 0, 0, 0x04, 0, 0, 1, 1, 0, 0};
  Bytes spanning{208, 18, 0, 1, 0, 0, 0x40, 0x0B, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0};
  Bytes outer = Cell(0, 1);
  outer[11] = 0x04;  // covered from the left
  return {Text("x"),
          TableBegin(),
          Cell(0, 0),
          Text("a"),
          Bytes{207, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          covered,
          Text("n1"),
          spanning,
          Text("n2"),
          Bytes{0xE1, 14, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          Bytes{209, 4, 0, 0},
          outer,
          Text("b"),
          TableEnd(),
          Text("y")};
}

}  // namespace

TEST_F(TableActions, ChangeTableAndSplitCellsLeaveNestedTablesAlone) {
  NuvexRTItem* item = Body(TableWithNestedTable());
  char properties[] = "RowCycleMilliseconds=2000";
  ASSERT_EQ(Chunk(item, "Table 1")->ChangeTable(properties, sizeof properties - 1), 0);
  ASSERT_EQ(Chunk(item, "Table 1")->SplitCells(), 0);
  std::vector<std::uint16_t> sigs;
  std::vector<std::uint32_t> intervals;
  std::vector<Bytes> outer_cells, nested_cells;
  for (const Bytes& v : StoredValues("Body"))
    plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
      sigs.push_back(sig);
      if (sig == 0xE1) intervals.push_back(plat::cd::LoadU32(r + 2));
      if (sig == 0xA4) outer_cells.emplace_back(r, r + length);
      if (sig == 0xD0) nested_cells.emplace_back(r, r + length);
      return plat::NOERROR;
    });
  // The outer table gains its own timer before its end; the nested one keeps its timer and interval.
  const std::vector<std::uint16_t> expected = {0xFF85, 0xA3,   0xA4, 0xFF85, 0xCF, 0xD0, 0xFF85, 0xD0,
                                               0xFF85, 0xE1,   0xD1, 0xA4,   0xFF85, 0xE1, 0xA5, 0xFF85};
  EXPECT_EQ(sigs, expected);
  EXPECT_EQ(intervals, (std::vector<std::uint32_t>{10000, 2000}));
  // Splitting the outer table clears its cover flag but not the nested table's merge.
  ASSERT_EQ(outer_cells.size(), 2u);
  EXPECT_EQ(outer_cells[1][11] & 0x0C, 0);
  ASSERT_EQ(nested_cells.size(), 2u);
  EXPECT_EQ(nested_cells[0][11] & 0x04, 0x04);
  EXPECT_EQ(nested_cells[1][15], 2);
}

TEST_F(TableActions, BordersColoursAndPropertiesOfATableLeaveNestedTablesAlone) {
  NuvexRTItem* item = Body(TableWithNestedTable());
  // The outer table has no timer: the nested table's is not reported as its own.
  const std::string properties = Chunk(item, "Table 1")->GetTableProperties("NoSuchProperty");
  EXPECT_EQ(properties.find("RowCycleMilliseconds"), std::string::npos) << properties;

  Chunk(item, "Table 1")->SetCellBorders("2", "2", "2", "2");
  NuvexRTChunk* colour = Chunk(item, "Table 1");
  colour->SetCellColor("#123457");
  EXPECT_EQ(colour->last_notes_status, 0);
  std::vector<std::uint16_t> sigs;
  std::vector<Bytes> outer_cells, nested_cells;
  for (const Bytes& v : StoredValues("Body"))
    plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
      sigs.push_back(sig);
      if (sig == 0xA4) outer_cells.emplace_back(r, r + length);
      if (sig == 0xD0) nested_cells.emplace_back(r, r + length);
      return plat::NOERROR;
    });
  // The outer first cell's colour record follows the nested table inside it, so that the cell (not a
  // nested one) gets the colour; the nested table has no colour records.
  const std::vector<std::uint16_t> expected = {0xFF85, 0xA3, 0xA4, 0xFF85, 0xCF, 0xD0, 0xFF85, 0xD0, 0xFF85,
                                               0xE1,   0xD1, 0xD3, 0xA4, 0xFF85, 0xD3, 0xA5, 0xFF85};
  EXPECT_EQ(sigs, expected);
  ASSERT_EQ(outer_cells.size(), 2u);
  for (const Bytes& cell : outer_cells) {
    EXPECT_EQ(cell[10], 0xAA);  // double on every side
    EXPECT_EQ(LoadU16(cell.data() + 12), 0x2222);
    EXPECT_EQ(cell[11] & 0x01, 0x01);
  }
  // The nested cells keep their borders and have no colour.
  ASSERT_EQ(nested_cells.size(), 2u);
  for (const Bytes& cell : nested_cells) {
    EXPECT_EQ(cell[10], 0);
    EXPECT_EQ(LoadU16(cell.data() + 12), 0);
    EXPECT_EQ(cell[11] & 0x01, 0);
  }
}
