// The grid of an imported table: its size in rows and columns, where spans lie (per table level), the
// width of each column, and the grid cell (and skeleton record) that receives a td or th's content.
// The grid is bounded: 256 rows and 64 columns per level; spans, counts and positions past those bounds
// are clamped to them, so a cell beyond the last row or column puts its content in the last one (the
// walk splits a table of more rows than kMaxRowCount, or with cells past the last column, into several
// tables before it reaches the grid).
// Spans end at the table's last row and column and never cover a slot an earlier cell holds, and content
// never lands in a covered slot, so every stored text is in a cell that shows.
#pragma once
#include <cstdint>
#include <span>

struct htmlimport_info;
struct cleaner_node_info;
struct cdrecord_info;

inline constexpr int kGridRows = 256;
inline constexpr int kGridColumns = 64;
inline constexpr int kMaxRowCount = 255;     // the row count of a table is one byte
inline constexpr int kImportTableLevels = 10;  // levels 1 to 10

// Cell flags of the span grid.
inline constexpr std::uint16_t kGridOrigin = 2;
inline constexpr std::uint16_t kGridHiddenRight = 4;
inline constexpr std::uint16_t kGridHiddenBelow = 8;

struct span_grid_info {
  std::uint8_t colspan[kGridRows][kGridColumns];
  std::uint8_t rowspan[kGridRows][kGridColumns];
  std::uint16_t flags[kGridRows][kGridColumns];
};
static_assert(sizeof(span_grid_info) == 65536);

// The span grid of a table level (1 to 10; others answer level 10's, never outside the storage). Imports
// run one at a time (the import lock), so the grids are kept once for the process.
span_grid_info& SpanGrid(int level);
void ClearSpanGrid(int level);

// The number of a colspan/rowspan-like value: its leading decimal digits after an optional sign (0 when
// none), never above `limit`.
long GridNumber(const char* value, long limit);

void CountRowCells(cleaner_node_info* first, std::uint8_t* min_rowspan, std::uint8_t* max_rowspan,
                   std::uint8_t* cells);
void CountTableSize(htmlimport_info* import, cleaner_node_info* first, std::uint8_t* rows, std::uint8_t* columns);
// The first row (tr) of the table that would be counted past kMaxRowCount rows, or null when every row
// fits. The first counted row is never given, however many rows its spans take.
cleaner_node_info* FindRowPastLimit(htmlimport_info* import, cleaner_node_info* first);
void BuildSpanGrid(htmlimport_info* import, cleaner_node_info* first);
void ComputeColumnWidths(htmlimport_info* import, cleaner_node_info* table, std::uint8_t columns);
// The skeleton cell records the converter has just written for `table` (all of them, in order, the table's
// own records complete): the first lookup of its cells then needs no walk of its records.
void NoteTableCells(htmlimport_info* import, const cleaner_node_info* table, std::span<cdrecord_info* const> cells);
// With `row` or `column` given: the grid position of the cell's content (its span's carrier) and null;
// otherwise the last skeleton record of that grid cell, or null.
cdrecord_info* FindCellInsertPoint(cleaner_node_info* cell, htmlimport_info* import, std::uint8_t* row,
                                   std::uint8_t* column, int tabbed, int caption);
