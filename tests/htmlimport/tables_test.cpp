// Tables of the HTML import on a real database: the grid (size, spans, column widths, cell placement),
// the record skeleton of a table, the cells finished from their HTML, and the special tables that the
// renderer writes, read back record by record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "htmlimport/frontends.h"
#include "import_fixture.h"
#include "roundtrip_fixture.h"
#include "render/fixedimages.h"
#include "support/pillow.h"
#include "support/required_tool.h"

namespace {

using qvimport::ImportDb;
using qvimport::Record;

std::uint16_t U16(const Record& r, std::size_t at) {
  return static_cast<std::uint16_t>(r.raw.at(at) | (r.raw.at(at + 1) << 8));
}

// One cell record as read back, with the first non-empty text that follows it in the cell.
struct Cell {
  int row, column;
  std::uint16_t left, right, fraction, widths, colour;
  std::uint8_t border, flags, rowspan, colspan;
  std::string text;
  std::vector<std::uint16_t> after;  // signatures up to the next cell or table end
};

class Tables : public ImportDb {
 protected:
  std::vector<Record> Import(const std::string& html, const char* options = nullptr) {
    NewNote();
    EXPECT_EQ(Append(3, html, options), 0) << html;
    return Stored();
  }
  static std::string Signatures(const std::vector<Record>& records, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < records.size(); ++i) out += (out.empty() ? "" : " ") + std::to_string(records[i].signature);
    return out;
  }
  static std::vector<Record> Of(const std::vector<Record>& records, std::uint16_t signature) {
    std::vector<Record> out;
    for (const Record& r : records)
      if (r.signature == signature) out.push_back(r);
    return out;
  }
  // The cell records of tables at the given nesting depth (1 the outermost).
  static std::vector<Cell> Cells(const std::vector<Record>& records, int depth = 1) {
    std::vector<Cell> out;
    int level = 0;
    Cell* open = nullptr;
    for (const Record& r : records) {
      if (r.signature == 163 || r.signature == 207) ++level;
      if ((r.signature == 165 || r.signature == 209) && level-- == depth) open = nullptr;
      if ((r.signature == 164 || r.signature == 208) && level == depth) {
        out.push_back({r.raw[2], r.raw[3], U16(r, 4), U16(r, 6), U16(r, 8), U16(r, 12), U16(r, 16), r.raw[10],
                       r.raw[11], r.raw[14], r.raw[15], "", {}});
        open = &out.back();
        continue;
      }
      if (open && level == depth) {
        open->after.push_back(r.signature);
        if (r.signature == 0xFF85 && open->text.empty()) open->text = r.text;
      }
    }
    return out;
  }
  static const Record* PreTable(const std::vector<Record>& records) {
    for (const Record& r : records)
      if (r.signature == 0xFFFB) return &r;
    return nullptr;
  }
};

TEST_F(Tables, TwoByTwoSkeleton) {
  const auto records = Import("<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>");
  // The field's own empty text, then the table's paragraph, the pre-table, the table and four cells.
  const std::string cell = " 164 129 65410 131 65413";
  EXPECT_EQ(Signatures(records), "65413 129 131 65531 163" + cell + cell + cell + cell + " 165 129 131 65413 129 131 65413");
  const Record* pre = PreTable(records);
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->raw[8], 2);
  EXPECT_EQ(pre->raw[9], 2);
  EXPECT_EQ(pre->raw[18], 0);
  const Record begin = Of(records, 163).at(0);
  EXPECT_EQ(U16(begin, 2), 1440);
  EXPECT_EQ(U16(begin, 4), 40);
  EXPECT_EQ(U16(begin, 6), 60);
  const auto cells = Cells(records);
  ASSERT_EQ(cells.size(), 4u);
  const char* texts[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(cells[i].row, i / 2);
    EXPECT_EQ(cells[i].column, i % 2);
    EXPECT_EQ(cells[i].text, texts[i]) << i;
    EXPECT_EQ(cells[i].flags, 2);
    EXPECT_EQ(cells[i].rowspan, 1);
    EXPECT_EQ(cells[i].colspan, 1);
  }
  // Two columns of a 17,280-twip table: 8,640 each, the second 45 further on.
  EXPECT_EQ(cells[0].left, 1440);
  EXPECT_EQ(cells[0].right, 1440 + 8640);
  EXPECT_EQ(cells[1].left, 10125);
  for (const Record& pab : Of(records, 0xFF82)) {
    EXPECT_EQ(U16(pab, 62), 0x186);  // flags
  }
  const Record first_pab = Of(records, 0xFF82).at(0);
  EXPECT_EQ(U16(first_pab, 14), 1440);        // left margin
  EXPECT_EQ(U16(first_pab, 16), 1440 + 8640); // right margin: the cell's right edge
  EXPECT_EQ(U16(first_pab, 68), 0x8494);      // flags2
  EXPECT_EQ(U16(first_pab, 80), 100);         // right percentage
}

TEST_F(Tables, GridSpans) {
  struct Row {
    const char* html;
    int rows, columns;
    // (row, column, flags, rowspan, colspan, text) of chosen cells
    std::vector<std::tuple<int, int, int, int, int, const char*>> cells;
  };
  const Row rows[] = {
      {"<table><tr><td colspan=3>x</td></tr><tr><td>a</td><td>b</td><td>c</td></tr></table>", 2, 3,
       {{0, 0, 2 | 4, 1, 1, ""}, {0, 1, 2 | 4, 1, 1, ""}, {0, 2, 2, 1, 3, "x"}, {1, 2, 2, 1, 1, "c"}}},
      {"<table><tr><td rowspan=2>x</td><td>a</td></tr><tr><td>b</td></tr></table>", 2, 2,
       {{0, 0, 2 | 8, 1, 1, ""}, {1, 0, 2, 2, 1, "x"}, {0, 1, 2, 1, 1, "a"}, {1, 1, 2, 1, 1, "b"}}},
      {"<table><tr><td rowspan=2>a</td><td rowspan=2>b</td></tr><tr><td></td></tr></table>", 2, 2,
       {{1, 0, 2, 2, 1, "a"}, {1, 1, 2, 2, 1, "b"}}},
      {"<table><tr><td colspan=0>a</td><td>b</td></tr></table>", 1, 2, {{0, 0, 2, 1, 1, "a"}, {0, 1, 2, 1, 1, "b"}}},
      {"<table><tr><td colspan=2 rowspan=2>x</td><td>a</td></tr><tr><td>b</td></tr><tr><td>c</td><td>d</td><td>e</td></tr></table>",
       3, 3, {{0, 0, 2 | 8, 1, 1, ""}, {1, 1, 2, 2, 2, "x"}, {1, 2, 2, 1, 1, "b"}, {2, 0, 2, 1, 1, "c"}}},
  };
  for (const Row& row : rows) {
    const auto records = Import(row.html);
    const Record* pre = PreTable(records);
    ASSERT_TRUE(pre) << row.html;
    EXPECT_EQ(pre->raw[8], row.rows) << row.html;
    EXPECT_EQ(pre->raw[9], row.columns) << row.html;
    const auto cells = Cells(records);
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(row.rows * row.columns)) << row.html;
    for (const auto& [r, c, flags, rowspan, colspan, text] : row.cells) {
      const Cell& cell = cells.at(static_cast<std::size_t>(r * row.columns + c));
      EXPECT_EQ(cell.flags & 0x0E, flags) << row.html << " at " << r << "," << c;
      EXPECT_EQ(cell.rowspan, rowspan) << row.html << " at " << r << "," << c;
      EXPECT_EQ(cell.colspan, colspan) << row.html << " at " << r << "," << c;
      EXPECT_EQ(cell.text, text) << row.html << " at " << r << "," << c;
    }
  }
}

TEST_F(Tables, ColumnWidths) {
  struct Row {
    const char* html;
    std::vector<std::uint16_t> lefts, rights;
  };
  const Row rows[] = {
      // 600 pixels are 9,000 twips: two halves of 4,500, no scaling.
      {"<table width=600><tr><td width='50%'>a</td><td width='50%'>b</td></tr></table>", {1440, 5985}, {5940, 10485}},
      // Cells of 100 pixels (1,500 twips) are scaled by 3 to the table's 9,000.
      {"<table width=600><tr><td width=100>a</td><td width=100>b</td></tr></table>", {1440, 5985}, {5940, 10485}},
      // Column groups decide, rows are not looked at.
      {"<table><colgroup><col width='1in'><col width='1in'></colgroup><tr><td width=500>a</td><td>b</td></tr></table>",
       {1440, 2925}, {2880, 4365}},
  };
  for (const Row& row : rows) {
    const auto cells = Cells(Import(row.html));
    ASSERT_EQ(cells.size(), row.lefts.size()) << row.html;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      EXPECT_EQ(cells[i].left, row.lefts[i]) << row.html << " cell " << i;
      EXPECT_EQ(cells[i].right, row.rights[i]) << row.html << " cell " << i;
    }
  }
}

TEST_F(Tables, ConversionOptionsAndPlacement) {
  // 100%: full width flags and fractional widths that add up to 28,800.
  {
    const auto records = Import("<table width='100%'><tr><td>a</td><td>b</td></tr></table>");
    const Record* pre = PreTable(records);
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->raw[4] & 1, 1);
    EXPECT_EQ(U16(Of(records, 163).at(0), 12) & 1, 1);
    const auto cells = Cells(records);
    EXPECT_EQ(cells.at(0).fraction + cells.at(1).fraction, 28800);
    EXPECT_EQ(U16(Of(records, 0xFF82).at(0), 68), 0x8794);
  }
  // CellBorder= gives every cell the same border byte and widths.
  for (const auto& [option, border, widths] :
       std::vector<std::tuple<const char*, int, int>>{{"CellBorder=1", 0x55, 0x1111}, {"CellBorder=2N1", 0x25, 0x0211}}) {
    const auto cells = Cells(Import("<table><tr><td>a</td></tr></table>", option));
    ASSERT_EQ(cells.size(), 1u) << option;
    EXPECT_EQ(cells[0].border, border) << option;
    EXPECT_EQ(cells[0].widths, widths) << option;
  }
  // Margins and spacing from options and attributes.
  {
    const auto records =
        Import("<table cellspacing=3 cellpadding=2><tr><td>a</td></tr></table>", "TableMarginLeft=0.5");
    const Record begin = Of(records, 163).at(0);
    EXPECT_EQ(U16(begin, 2), 720);
    EXPECT_EQ(U16(begin, 8), 60);
    EXPECT_EQ(U16(begin, 10), 40);
    EXPECT_EQ(U16(begin, 4), 60);  // raised to the horizontal spacing
    EXPECT_EQ(Cells(records).at(0).left, 720 + 60);
  }
  {
    const auto records = Import("<table><tr><td>a</td></tr></table>", "TableWidth=FIT_TO_WINDOW");
    EXPECT_EQ(U16(Of(records, 163).at(0), 2), 1080);
    EXPECT_EQ(U16(Of(records, 163).at(0), 12) & 1, 1);
  }
  // A table followed by a p gets no paragraph of its own after its end record.
  {
    const auto records = Import("<table><tr><td>a</td></tr></table><p>after</p>");
    std::size_t end = 0;
    for (std::size_t i = 0; i < records.size(); ++i)
      if (records[i].signature == 165) end = i;
    // The p's own paragraph (with its definition) follows the end record directly.
    ASSERT_LT(end + 2, records.size());
    EXPECT_EQ(Signatures(records, end).substr(0, 14), "165 129 65410 ") << Signatures(records, end);
    EXPECT_EQ(Texts(), "a|after");
  }
  // A table in a div takes over the div's empty paragraph and sits in a begin/end block.
  {
    const auto records = Import("<p>x</p><div style='margin-left:1in'><table><tr><td>a</td></tr></table></div>");
    std::size_t pre = 0;
    for (std::size_t i = 0; i < records.size(); ++i)
      if (records[i].signature == 0xFFFB) pre = i;
    ASSERT_GE(pre, 2u);
    EXPECT_EQ(records[pre - 1].signature, 221u) << Signatures(records);
    EXPECT_EQ(records[pre - 2].signature, 131u) << Signatures(records);
    EXPECT_EQ(records[pre + 1].signature, 222u) << Signatures(records);
  }
}

TEST_F(Tables, NestedTables) {
  const auto records = Import(
      "<table><tr><td>a<table width='50%'><tr><td>b<table><tr><td>c</td></tr></table></td></tr></table></td>"
      "<td>d</td></tr></table><p>after</p>");
  EXPECT_EQ(Of(records, 163).size(), 1u);
  EXPECT_EQ(Of(records, 207).size(), 2u);
  EXPECT_EQ(Of(records, 209).size(), 2u);
  EXPECT_EQ(Of(records, 165).size(), 1u);
  EXPECT_EQ(Texts(), "a|b|c|d|after");
  // The inner table is half of the enclosing cell (8,640 wide): 4,320.
  const auto inner = Cells(records, 2);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].right - inner[0].left, 4320);
  EXPECT_EQ(inner[0].text, "b");
  // Every nested record sits inside the outer first cell: d comes after the inner tables end.
  const auto outer = Cells(records, 1);
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_EQ(outer[1].text, "d");
}

// A nested table without a width of its own (or one as wide as the cell or wider) is laid out within the
// cell that holds it, not across the page: its columns and the 45-twip gaps between them together fill
// that cell's width, never more. A second nested table in the same cell, after a first one, is measured
// against the same cell.
TEST_F(Tables, NestedTableWithoutWidthFitsItsCell) {
  for (const std::string table : {"<table>", "<table width='100%'>", "<table width=2000>"}) {
    SCOPED_TRACE(table);
    const std::string inner = table + "<tr><td>p</td><td>q</td><td>r</td></tr></table>";
    const auto records =
        Import("<table><tr><td>a" + inner + "</td><td>b" + inner + inner + "</td><td>c</td></tr></table>");
    const auto outer = Cells(records, 1);
    ASSERT_EQ(outer.size(), 3u);
    const auto nested = Cells(records, 2);
    ASSERT_EQ(nested.size(), 9u);
    for (std::size_t i = 0; i < nested.size(); ++i) {
      const Cell& holder = outer[i < 3 ? 0 : 1];
      // Three columns, each a third of the holding cell's width less the two gaps.
      EXPECT_EQ(nested[i].right - nested[i].left, (holder.right - holder.left - 2 * 45) / 3) << i;
      if (i % 3 == 2) {
        const int extent = nested[i].right - nested[i - 2].left;
        EXPECT_LE(extent, holder.right - holder.left) << i;
        EXPECT_GT(extent, holder.right - holder.left - 3) << i;
      }
    }
  }
}

// Tables of one level met one after another (two nested tables in cells of one table, then a second
// table): each cell's text lands in the cell of its own table, row and column, never in a cell found for
// a table looked up before it.
TEST_F(Tables, EachCellFindsItsOwnTableAfterOthersOfTheLevel) {
  const auto records = Import(
      "<table><tr><td>a<table><tr><td>p00</td><td>p01</td></tr><tr><td>p10</td><td>p11</td></tr></table></td>"
      "<td>b<table><tr><td>q00</td></tr><tr><td>q10</td></tr></table></td></tr>"
      "<tr><td>c</td><td>d</td></tr></table>"
      "<table><tr><td>e</td><td>f</td></tr><tr><td>g</td><td>h</td></tr></table>");
  EXPECT_EQ(Texts(), "a|p00|p01|p10|p11|b|q00|q10|c|d|e|f|g|h");
  auto placed = [](const std::vector<Cell>& cells) {
    std::string out;
    for (const Cell& c : cells) out += std::to_string(c.row) + std::to_string(c.column) + "=" + c.text + " ";
    return out;
  };
  EXPECT_EQ(placed(Cells(records, 1)), "00=a 01=b 10=c 11=d 00=e 01=f 10=g 11=h ");
  EXPECT_EQ(placed(Cells(records, 2)), "00=p00 01=p01 10=p10 11=p11 00=q00 10=q10 ");
}

// Cells outside any table, around a table whose spans put several HTML cells on one grid cell that
// already holds a nested table: the later cells' content follows the nested table, never between its
// begin record and its first cell (which the record writer refuses, failing the whole import).
constexpr char kStrayCellsPage[] =
    "x<td style='border-left:20px solid red'><table><tr><td>a</td><td rowspan=3 colspan=2>"
    "<table><tr><td>b</td></tr></table>c</td></tr><tr><td colspan=2>d</td><th>e</th></tr></table>";

TEST_F(Tables, CellsSharingAGridCellWithANestedTable) {
  const auto records = Import(kStrayCellsPage);
  EXPECT_EQ(Texts(), "x|a|d|b|c|e");
  // The nested table's begin record is followed by its cell, and its one cell holds b alone.
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    if (records[i].signature == 207) {
      EXPECT_EQ(records[i + 1].signature, 208) << Signatures(records);
    }
  }
  const auto inner = Cells(records, 2);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].text, "b");
}

// Spans that run past the table or over a slot an earlier cell holds: every text is stored in a cell
// that shows (neither covered-right nor covered-below), and spans are cut to what fits.
TEST_F(Tables, CollidingSpansLeaveNoTextHidden) {
  const std::pair<const char*, const char*> pages[] = {
      {kStrayCellsPage, "abcdex"},
      // d is pushed past the last column onto a slot the rowspan covers.
      {"<table><tr><td>a</td><td rowspan=3>b</td></tr><tr><td>c</td><td>d</td></tr><tr><td>e</td></tr></table>",
       "abcde"},
      // The rowspan ends at the last row; c's colspan is cut at the last column.
      {"<table><tr><td rowspan=3>a</td><td>b</td></tr><tr><td colspan=2>c</td></tr></table>", "abc"},
      // d's colspan would cover the rowspan's own cell, where b is.
      {"<table><tr><td>a</td><td rowspan=2>b</td><td>c</td></tr><tr><td colspan=3>d</td></tr></table>", "abcd"},
  };
  for (const auto& [page, texts] : pages) {
    const auto records = Import(page);
    for (const Cell& cell : Cells(records)) {
      if (!cell.text.empty()) {
        EXPECT_EQ(cell.flags & 0x0C, 0) << page << ": " << cell.text << " at " << cell.row << "," << cell.column;
      }
    }
    std::string all = Texts();
    std::erase(all, '|');
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, texts) << page;
  }
}

TEST_F(Tables, CellsFromTheirHtml) {
  struct Row {
    const char* html;
    std::uint16_t widths;
    int border;  // -1: not checked
    int flags;   // bits of the flags byte that must be set
  };
  const Row rows[] = {
      {"<table><tr><td id=SVtd4b4369 style='border:5px solid'>a</td></tr></table>", 0x1111, 0x55, 2},
      {"<table><tr><td id=SVtd4b99999>a</td></tr></table>", 0, 0, 2},  // beyond 16 bits: ignored
      {"<table><tr><td id=SVtdb160>a</td></tr></table>", 0, 160, 2},
      {"<table border=2><tr><td>a</td></tr></table>", 0x2222, -1, 2},
      {"<table><tr><td style='border-top-width:thick'>a</td></tr></table>", 0x0400, -1, 2},
      // A 20-pixel side stays in its own four bits.
      {"<table><tr><td style='border-left-width:20px'>a</td></tr></table>", 0x000F, -1, 2},
      {"<table><tr><td valign=middle>a</td></tr></table>", 0, -1, 0x20},
      {"<table valign=bottom><tr><td>a</td></tr></table>", 0, -1, 0x80},
      {"<table><tr><td bgcolor='#ff0000'>a</td></tr></table>", 0, -1, 0x01},
      {"<table><tr><td style='background:linear-gradient(to bottom, #ff0000, #00ff00)'>a</td></tr></table>", 0, -1, 0x11},
  };
  for (const Row& row : rows) {
    const auto records = Import(row.html);
    const auto cells = Cells(records);
    ASSERT_EQ(cells.size(), 1u) << row.html;
    EXPECT_EQ(cells[0].widths, row.widths) << row.html;
    if (row.border >= 0) {
      EXPECT_EQ(cells[0].border, row.border) << row.html;
    }
    EXPECT_EQ(cells[0].flags & row.flags, row.flags) << row.html;
    EXPECT_EQ(cells[0].text, "a") << row.html;
  }
  // The gradient to the bottom: flags 0x10 without 0x40, and a cell colour record with both colours.
  {
    const auto records =
        Import("<table><tr><td style='background:linear-gradient(to bottom, #ff0000, #00ff00)'>a</td></tr></table>");
    EXPECT_EQ(Cells(records).at(0).flags & 0x40, 0);
    const auto colours = Of(records, 211);
    ASSERT_EQ(colours.size(), 1u);
    ASSERT_EQ(colours[0].raw.size(), 14u);
    EXPECT_EQ(colours[0].raw[4], 0xFF);
    EXPECT_EQ(colours[0].raw[5], 0);
    EXPECT_EQ(colours[0].raw[11], 0xFF);  // the end colour's green
  }
  // A th: header scope 2 for scope=row, 1 without; a cid background gives the image record with the id.
  {
    const auto records = Import(
        "<table><tr><th scope=row>h</th><th>k</th><td style=\"background:url(cid:pic1@x)\">a</td></tr></table>");
    const auto scopes = Of(records, 87);
    ASSERT_EQ(scopes.size(), 2u);
    EXPECT_EQ(scopes[0].raw[10], 2);
    EXPECT_EQ(scopes[1].raw[10], 1);
    EXPECT_EQ(U16(scopes[0], 14) | (U16(scopes[0], 16) << 16), 2555771);
    const auto images = Of(records, 0xFF78);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(std::string(images[0].raw.begin() + 34, images[0].raw.begin() + 34 + U16(images[0], 12)), "pic1@x");
    EXPECT_EQ(Texts(), "h|k|a");
  }
  // A table without rows (a column group alone) is no table: the writer would refuse one without cells.
  {
    const auto records = Import("<p>x</p><table><colgroup><col></colgroup></table><p>y</p>");
    EXPECT_TRUE(Of(records, 0xFFFB).empty());
    EXPECT_EQ(Texts(), "x|y");
  }
  // An empty table writes nothing.
  {
    const auto records = Import("<p>x</p><table></table><p>y</p>");
    EXPECT_TRUE(Of(records, 163).empty());
    EXPECT_TRUE(Of(records, 0xFFFB).empty());
  }
}

// Spans of 1,000 are clamped; rows past 255 and columns past 64 go on in further tables (the rows of
// the first 64 columns, then those of the columns after them); no text is lost.
TEST_F(Tables, BoundsKeepEveryText) {
  std::string html = "<table>";
  for (int r = 0; r < 300; ++r) {
    html += "<tr>";
    for (int c = 0; c < 100; ++c) html += "<td>" + std::to_string(r * 100 + c) + "</td>";
    html += "</tr>";
  }
  html += "</table>";
  const auto records = Import(html);
  const Record* pre = PreTable(records);
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->raw[8], 255);
  EXPECT_EQ(pre->raw[9], 64);
  std::vector<std::pair<int, int>> sizes;  // rows and columns of each table
  for (const Record& r : Of(records, 0xFFFB)) sizes.emplace_back(r.raw[8], r.raw[9]);
  const std::vector<std::pair<int, int>> parts = {{255, 64}, {45, 64}, {255, 36}, {45, 36}};
  EXPECT_EQ(sizes, parts);
  std::size_t texts = 0;
  for (const Record& r : records)
    if (r.signature == 0xFF85 && !r.text.empty()) ++texts;
  EXPECT_EQ(texts, 30000u);

  const auto spans = Import(
      "<table><tr><td colspan=1000 rowspan=1000>a</td><td colspan=99999999999>b</td></tr><tr><td>c</td></tr></table>");
  std::string joined = Texts();
  std::sort(joined.begin(), joined.end());
  EXPECT_EQ(joined, "abc||");
  const Record* spans_pre = PreTable(spans);
  ASSERT_TRUE(spans_pre);
  EXPECT_EQ(spans_pre->raw[9], 64);
}


// A cell that starts before the 64th column and spans past it keeps the columns it covers taken in the
// table that goes on with the later columns: every cell there sits in its source column less 64, as in
// the rows above and below it.
TEST_F(Tables, SpanAcrossTheLastColumnKeepsTheColumnsOfTheFollowingTable) {
  struct Case {
    int column, colspan, rowspan;
  } cases[] = {{63, 4, 1}, {62, 4, 2}, {60, 8, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.column) + "+" + std::to_string(k.colspan) + "x" + std::to_string(k.rowspan));
    std::string html = "<table>";
    for (int r = 0; r < 4; ++r) {
      html += "<tr>";
      for (int c = 0; c < 70; ++c) {
        const bool held = r < k.rowspan && c >= k.column && c < k.column + k.colspan;
        if (held && (r > 0 || c > k.column)) continue;
        if (held) {
          html += "<td colspan=" + std::to_string(k.colspan) + " rowspan=" + std::to_string(k.rowspan) + ">span</td>";
        } else {
          html += "<td>r" + std::to_string(r) + "c" + std::to_string(c) + "</td>";
        }
      }
      html += "</tr>";
    }
    const auto records = Import(html + "</table>");
    ASSERT_EQ(Of(records, 0xFFFB).size(), 2u);
    int placed = 0;
    for (const Cell& cell : Cells(records)) {
      const std::size_t c = cell.text.find('c');
      if (cell.text.empty() || cell.text[0] != 'r' || c == std::string::npos) continue;
      const int source_row = std::stoi(cell.text.substr(1, c - 1));
      const int source_column = std::stoi(cell.text.substr(c + 1));
      if (source_column < 64) continue;
      EXPECT_EQ(cell.row, source_row) << cell.text;
      EXPECT_EQ(cell.column, source_column - 64) << cell.text;
      ++placed;
    }
    EXPECT_EQ(placed, 4 * 6 - std::max(0, std::min(k.rowspan, 4) * (k.column + k.colspan - 64)));
  }
}
// A row outside any table (stray markup, often inside pre) makes the parser leave the text and blocks
// that follow it beside the body; they are still converted, in the order of the source.
TEST_F(Tables, ContentAfterARowOutsideATableIsKept) {
  const std::pair<const char*, const char*> pages[] = {
      {"<p>A<TR>B</p><p>after</p>", "A|B|after"},
      {"<pre>\n x(\"</TD><TR>\\n\");\n</pre><pre>y</pre><p>after</p>", " x(\"|\\n\");|y|after"},
      {"<p>A</p><tr>B<p>C</p><div>D<b>E</b></div>", "A|B|C|D|E"},
  };
  for (const auto& [body, texts] : pages) {
    Import(std::string("<html><head><title>t</title></head><body>") + body + "</body></html>");
    std::string got = Texts();
    std::erase(got, '\0');  // a line break of the pre
    EXPECT_EQ(got, texts) << body;
  }
}

TEST_F(Tables, SpecialTables) {
  // Titled tab rows: a tabbed table, one label per row.
  {
    const auto records = Import(
        "<table><tr id='ttbl1row1' title='Summary'><td>a</td></tr><tr id='TTBL1ROW2' title='Details'><td>b</td></tr>"
        "</table>");
    const Record* pre = PreTable(records);
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->raw[18], 4);
    const auto labels = Of(records, 0xFFE3);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(labels[0].raw.data()) + 4), "Summary");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(labels[1].raw.data()) + 4), "Details");
    EXPECT_EQ(U16(labels[0], 138), 2);
    EXPECT_EQ(Texts(), "a|b");
  }
  // The older markup: a label row with a tab strip (font of size 4) before each data row.
  {
    const auto records = Import(
        "<table><tr><td><table><tr><td><span><font size=4>&#x2302;</font>\n  Details </span></td></tr></table></td></tr>"
        "<tr><td>a</td></tr></table>");
    const Record* pre = PreTable(records);
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->raw[18], 4);
    EXPECT_EQ(pre->raw[8], 1);
    const auto labels = Of(records, 0xFFE3);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(labels[0].raw.data()) + 4), "Details");
    EXPECT_EQ(Texts(), "a");
  }
  // A caption table and a click table.
  {
    const auto records = Import(
        "<table><tr class='RTCapTblH first'><td><table><tr><td><span>Cap</span></td></tr></table></td></tr>"
        "<tr><td>a</td></tr></table>");
    ASSERT_TRUE(PreTable(records));
    EXPECT_EQ(PreTable(records)->raw[18], 8);
    const auto labels = Of(records, 0xFFE3);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(labels[0].raw.data()) + 4), "Cap");
  }
  {
    const auto records = Import("<table class='rtcaptblh RTClkTbl'><tr><td>a</td></tr><tr><td>b</td></tr></table>");
    ASSERT_TRUE(PreTable(records));
    EXPECT_EQ(PreTable(records)->raw[18], 1);
  }
}

}  // namespace

namespace {
// A block inside a cell: its definition ends at the column's width, and the table's inch is taken off
// its offsets.
TEST_F(Tables, BlocksInCells) {
  const auto records = Import("<table><tr><td>x<p align=center>a</p></td><td>y</td></tr></table>");
  const Record* centred = nullptr;
  for (const Record& r : records)
    if (r.signature == 0xFF82 && U16(r, 6) == 3) centred = &r;
  ASSERT_TRUE(centred) << Signatures(records);
  EXPECT_EQ(U16(*centred, 16), 8640);
  EXPECT_LT(U16(*centred, 70), 1440);
  EXPECT_EQ(Texts(), "x|a|y");
  const auto cells = Cells(records);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[1].text, "y");
}

// A heading that opens a cell is a line of the cell's paragraph: no definition of its own (each cell keeps
// the one definition the table converter wrote), its text in the cell.
TEST_F(Tables, HeadingsInCells) {
  const auto records = Import("<table><tr><td><h2 style='text-align:center'>Head</h2>tail</td><th><h3>H3</h3></th>"
                              "</tr></table>");
  const auto cells = Cells(records);
  ASSERT_EQ(cells.size(), 2u) << Signatures(records);
  EXPECT_EQ(cells[0].text, "Head");
  EXPECT_EQ(cells[1].text, "H3");
  for (const Cell& cell : cells)
    EXPECT_EQ(std::count(cell.after.begin(), cell.after.end(), 0xFF82), 1) << Signatures(records);
  EXPECT_EQ(Texts(), "Head|tail|H3");
}
}  // namespace

namespace {

// python's html.parser counts the rows and columns of every table (in the order the tables start) of
// each page without spans whose table markup is plain (every cell in a row, every row in a table).
constexpr const char* kGridScript = R"PY(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []      # open tables: [rows, max cells, cells in current row, row open]
        self.done = []       # (index, rows, cols) in start order
        self.order = 0
        self.clean = True
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in ("td", "th") and ("colspan" in a or "rowspan" in a): self.clean = False
        if tag == "table":
            self.stack.append([0, 0, 0, False, len(self.done)])
            self.done.append(None)
        elif tag == "tr":
            if not self.stack: self.clean = False; return
            t = self.stack[-1]
            t[0] += 1; t[2] = 0; t[3] = True
        elif tag in ("td", "th"):
            if not self.stack or not self.stack[-1][3]: self.clean = False; return
            t = self.stack[-1]
            t[2] += 1; t[1] = max(t[1], t[2])
        elif tag in ("caption", "colgroup", "col", "thead", "tbody", "tfoot", "form", "font", "img"):
            if self.stack and tag in ("caption", "form", "font", "img") and not any(x[3] for x in self.stack[-1:]): self.clean = False
    def handle_endtag(self, tag):
        if tag == "table":
            if not self.stack: self.clean = False; return
            t = self.stack.pop()
            self.done[t[4]] = (t[0], max(t[1], 1))
        elif tag == "tr" and self.stack:
            self.stack[-1][3] = False
for name in sys.argv[1:]:
    p = P()
    try:
        p.feed(open(name, encoding="utf-8", errors="replace").read()); p.close()
    except Exception:
        continue
    if p.stack or not p.done or not p.clean or any(d is None for d in p.done): continue
    print(name + "\t" + " ".join("%dx%d" % d for d in p.done if d[0] > 0))
)PY";

std::filesystem::path TidyCorpus() {
  for (const char* up : {"../shared/corpora/tidy-html5-tests", "../../shared/corpora/tidy-html5-tests"}) {
    const std::filesystem::path p = std::filesystem::path(QUORVEL_SOURCE_DIR) / up;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return p;
  }
  return {};
}

TEST_F(Tables, TidyCorpusGridsMatchHtmlParser) {
  const std::filesystem::path root = TidyCorpus();
  if (root.empty()) GTEST_SKIP() << "../shared/corpora/tidy-html5-tests is absent";
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const std::filesystem::path script = std::filesystem::temp_directory_path() / "qv_table_grid.py";
  std::ofstream(script) << kGridScript;
  std::string files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".html") files += " '" + entry.path().string() + "'";
  std::string listing;
  if (std::FILE* pipe = ::popen(("python3 '" + script.string() + "'" + files).c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) listing.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove(script);
  std::istringstream lines(listing);
  std::string line;
  int compared = 0;
  while (std::getline(lines, line)) {
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::ifstream in(line.substr(0, tab), std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    NewNote();
    if (Append(3, html) != 0) continue;  // pages the import refuses as a whole are the corpus test's
    std::string ours;
    for (const Record& r : Stored())
      if (r.signature == 0xFFFB)
        ours += (ours.empty() ? "" : " ") + std::to_string(r.raw[8]) + "x" + std::to_string(r.raw[9]);
    EXPECT_EQ(ours, line.substr(tab + 1)) << line.substr(0, tab);
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

}  // namespace

namespace {

// python's html.parser lays out the grid of every table of a page, in the order the tables start: rows x
// columns with the cells that rowspan and colspan cover, and each spanning cell's place and span.
constexpr const char* kSpanGridScript = R"PY(
import sys
from html.parser import HTMLParser
def number(v):
    try: return max(1, int(v))
    except (TypeError, ValueError): return 1
class G(HTMLParser):
    def __init__(self):
        super().__init__()
        self.stack, self.done = [], []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "table":
            self.stack.append({"row": -1, "col": 0, "taken": set(), "spans": [], "index": len(self.done)})
            self.done.append(None)
        elif tag == "tr" and self.stack:
            t = self.stack[-1]
            t["row"] += 1
            t["col"] = 0
        elif tag in ("td", "th") and self.stack:
            t = self.stack[-1]
            r, c = t["row"], t["col"]
            while (r, c) in t["taken"]: c += 1
            rs, cs = number(a.get("rowspan")), number(a.get("colspan"))
            for i in range(rs):
                for j in range(cs): t["taken"].add((r + i, c + j))
            if rs > 1 or cs > 1: t["spans"].append("%d,%d:%dx%d" % (r, c, rs, cs))
            t["col"] = c + cs
    def handle_endtag(self, tag):
        if tag == "table" and self.stack:
            t = self.stack.pop()
            cols = max([c for _, c in t["taken"]] + [-1]) + 1
            self.done[t["index"]] = "%dx%d[%s]" % (t["row"] + 1, cols, " ".join(t["spans"]))
p = G()
p.feed(open(sys.argv[1], encoding="utf-8", errors="replace").read())
p.close()
print(" ".join(d or "open" for d in p.done))
)PY";

// python's html.parser reads every table of a page: per table its rows, each as its cells' texts joined
// by ",", then the widths of its col elements.
constexpr const char* kTableRowsScript = R"PY(
import sys
from html.parser import HTMLParser
class T(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables, self.cell = [], None
    def handle_starttag(self, tag, attrs):
        if tag == "table": self.tables.append({"rows": [], "cols": []})
        elif tag == "col": self.tables[-1]["cols"].append(dict(attrs).get("style", ""))
        elif tag == "tr": self.tables[-1]["rows"].append([])
        elif tag in ("td", "th"): self.cell = ""
    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.tables[-1]["rows"][-1].append(self.cell.strip())
            self.cell = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
p = T()
p.feed(open(sys.argv[1], encoding="utf-8").read())
for t in p.tables:
    print(len(t["rows"]), " ".join(",".join(r) for r in t["rows"]), "|".join(t["cols"]), sep="\t")
)PY";

class TableRoundTrip : public qvimport::ImportRenderTest {
 protected:
  std::string Grids(const std::string& page) {
    const std::string html = SavePage(page, "grid.html");
    bool ok = false;
    const std::string out = qvtest::RunPython(ini_.File("grid.py"), kSpanGridScript, "'" + html + "'", &ok);
    EXPECT_TRUE(ok) << out;
    return out;
  }
  // The imported field rendered into a file (such a page is longer than a returned text holds), read
  // by python table by table: per table its row count, its rows and its column widths.
  std::string RenderedTableRows(const char* file_name) {
    const std::string html = ini_.File(file_name);
    std::FILE* file = std::fopen(html.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    Render("XHTML 1.0", "", file);
    std::fclose(file);
    bool ok = false;
    const std::string out = qvtest::RunPython(ini_.File("rows.py"), kTableRowsScript, "'" + html + "'", &ok);
    EXPECT_TRUE(ok) << out;
    return ok ? out : std::string();
  }
};

// The page of tables imported and rendered again has the source's tables: the same rows and columns,
// the same cells spanning the same rows and columns, as python's html.parser lays them out.
TEST_F(TableRoundTrip, RenderedTablesHaveTheSourceGrid) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/tests/htmlimport/pages/tables.html", std::ios::binary);
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string extra =
      "<table><tr><td rowspan=3>a</td><td colspan=2>b</td></tr><tr><td>c</td><td rowspan=2>d</td></tr>"
      "<tr><td>e</td></tr><tr><td colspan=3>f</td></tr></table>";
  for (const std::string& page : {source, "<html><body><p>x</p>" + extra + "<p>y</p></body></html>"}) {
    ASSERT_TRUE(Import(page));
    const std::string rendered = Render("XHTML 1.0", "");
    EXPECT_EQ(Grids(rendered), Grids(page)) << rendered;
  }
}

// The same page stored, loaded again and rendered: every text reaches the page. The rowspan running past
// the last row ends there, and the later colspan that would cover its slot is shortened, so the grid
// cell holding b, c and e is the span's visible cell, shown beside a.
TEST_F(TableRoundTrip, CellsSharingAGridCellWithANestedTableRender) {
  ASSERT_TRUE(Import(std::string("<html><body>") + kStrayCellsPage + "</body></html>"));
  EXPECT_EQ(LastHtmlImportStatus(), 0);
  const std::string rendered = Render("XHTML 1.0", "");
  std::size_t at = 0;
  for (const char* text : {">x<", "<table", ">a<", ">b<", ">c<", ">e<", ">d<", "</table>"}) {
    at = rendered.find(text, at);
    ASSERT_NE(at, std::string::npos) << text << " in " << rendered;
  }
  // As python's html.parser lays the page out: 2 rows x 3 columns, the span cut to 2 x 2 beside a, d
  // alone below a, and the nested table of one cell.
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  EXPECT_EQ(Grids(rendered), "2x3[0,1:2x2] 1x1[]\n") << rendered;
}

// A table of more rows than a table record numbers is stored as several tables of at most 255 rows, one
// after the other with the same columns and widths: every source row shows as its own row, in order.
TEST_F(TableRoundTrip, LongTablesSplitIntoTablesThatKeepEveryRow) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  for (const int rows : {400, 600}) {
    std::string page = "<html><body><p>before</p><table border=1 width=600><colgroup><col width=100>"
                       "<col width=500></colgroup><tbody>";
    std::string expected;
    for (int r = 0; r < rows; ++r) {
      page += "<tr><td>r" + std::to_string(r) + "</td><td>v" + std::to_string(r) + "</td></tr>";
      expected += (r ? " r" : "r") + std::to_string(r) + ",v" + std::to_string(r);
    }
    page += "</tbody></table><p>after</p></body></html>";
    ASSERT_TRUE(Import(page));
    const std::string out = RenderedTableRows("long.html");
    ASSERT_FALSE(out.empty());
    std::istringstream lines(out);
    std::string line, all_rows, first_cols;
    std::vector<int> sizes;
    while (std::getline(lines, line)) {
      const std::size_t a = line.find('\t'), b = line.rfind('\t');
      ASSERT_NE(a, b) << line;
      sizes.push_back(std::stoi(line.substr(0, a)));
      all_rows += (all_rows.empty() ? "" : " ") + line.substr(a + 1, b - a - 1);
      const std::string cols = line.substr(b + 1);
      if (sizes.size() == 1) first_cols = cols;
      EXPECT_EQ(cols, first_cols) << "table " << sizes.size();
    }
    const std::vector<int> parts = rows == 400 ? std::vector<int>{255, 145} : std::vector<int>{255, 255, 90};
    EXPECT_EQ(sizes, parts);
    EXPECT_NE(first_cols.find('|'), std::string::npos) << "two columns with their widths: " << first_cols;
    EXPECT_EQ(all_rows, expected);
  }
}

// A table wider than a table record's columns goes on in a further table with the columns past the
// last one, row by row: every cell's text shows in its own cell, the rows keep their order, and a span
// from a row above still holds its column in the part it lies in.
TEST_F(TableRoundTrip, WideTablesSplitIntoTablesThatKeepEveryCell) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  struct Case {
    int columns;
    std::vector<int> parts;  // cells of the first row of each table
  } cases[] = {{70, {64, 6}}, {140, {64, 64, 12}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.columns);
    std::string page = "<html><body><p>before</p><table border=1><tbody>";
    std::vector<std::string> rows(3);
    for (int r = 0; r < 3; ++r) {
      page += "<tr>";
      for (int c = 0; c < k.columns; ++c) {
        // Row 0 column 66 spans two rows; row 1 has no cell of its own there.
        if (r == 1 && c == 66) continue;
        const std::string text = "r" + std::to_string(r) + "c" + std::to_string(c);
        page += (r == 0 && c == 66 ? "<td rowspan=2>" : "<td>") + text + "</td>";
      }
      page += "</tr>";
    }
    page += "</tbody></table><p>after</p></body></html>";
    ASSERT_TRUE(Import(page));
    const std::string out = RenderedTableRows("wide.html");
    ASSERT_FALSE(out.empty());
    // Per table its row count and rows; the column widths after them are left aside.
    std::istringstream lines(out);
    std::string line, tables;
    while (std::getline(lines, line)) tables += line.substr(0, line.rfind('\t')) + "\n";
    // Expected: per part, rows of the source's columns [64 * part, 64 * part + 64).
    std::string expected;
    for (std::size_t part = 0; part < k.parts.size(); ++part) {
      expected += "3\t";
      for (int r = 0; r < 3; ++r) {
        std::string row;
        for (int c = static_cast<int>(part) * 64; c < static_cast<int>(part) * 64 + k.parts[part]; ++c)
          if (!(r == 1 && c == 66)) row += (row.empty() ? "" : ",") + ("r" + std::to_string(r) + "c" + std::to_string(c));
        // The cell the span from row 0 covers renders no cell of its own.
        expected += (r ? " " : "") + row;
      }
      expected += "\n";
    }
    EXPECT_EQ(tables, expected);
  }
}

// The older markup's tab image that the import recognises is a 10 x 9 GIF of a 138-character address.
TEST(TableTabImage, IsATenByNineGif) {
  const std::string uri = kTableTabImage;
  EXPECT_EQ(uri.size(), 138u);
  EXPECT_EQ(uri.rfind("data:image/gif;base64,R0lGODlhCgAJ", 0), 0u);
  QV_REQUIRE_TOOL(qvtest::HavePillow(), "python3 with PIL");
  const std::filesystem::path script = std::filesystem::temp_directory_path() / "qv_tab_gif.py";
  bool ok = false;
  const std::string out = qvtest::RunPython(
      script.string(),
      "import sys, io, base64\nfrom PIL import Image\n"
      "im = Image.open(io.BytesIO(base64.b64decode(sys.argv[1].split(',', 1)[1])))\n"
      "im.load()\nprint(im.format, im.size[0], im.size[1])\n",
      "'" + uri + "'", &ok);
  std::filesystem::remove(script);
  EXPECT_TRUE(ok) << out;
  EXPECT_EQ(out, "GIF 10 9\n");
}

}  // namespace
