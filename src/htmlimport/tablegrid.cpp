// The grid of an imported table (see tablegrid.h).
#include "htmlimport/tablegrid.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/csslength.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/specialtables.h"
#include "htmlimport/treesearch.h"
#include "platform/core/text.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"

namespace {

bool IsCell(const cleaner_node_info* n) { return IsElementNamed(n, "td") || IsElementNamed(n, "th"); }
bool IsRowGroup(const cleaner_node_info* n) { return IsElementNamed(n, "tbody") || IsElementNamed(n, "thead") || IsElementNamed(n, "tfoot"); }

// GetAttributeValue of a cell; a cell without attributes (most cells of a page) answers none at once.
const char* CellAttribute(const cleaner_node_info* cell, const char* name) {
  return cell->attributes ? GetAttributeValue(cell, name) : nullptr;
}

// A colspan or rowspan: 1 when missing, without a value or below 1; at most `limit`.
long Span(const cleaner_node_info* cell, const char* name, long limit) {
  const char* v = CellAttribute(cell, name);
  if (!v || !*v) return 1;
  const long n = GridNumber(v, limit);
  return n < 1 ? 1 : n;
}

int ClampLevel(int level) { return std::clamp(level, 1, kImportTableLevels); }

// Rows of a table in order, stepping into row groups and passing over column groups and nested tables.
template <typename Visit>
void ForEachRow(cleaner_node_info* first, Visit visit) {
  for (cleaner_node_info* n = first; n; n = n->next) {
    if (IsElementNamed(n, "table") || IsElementNamed(n, "colgroup")) continue;
    if (IsRowGroup(n)) {
      for (cleaner_node_info* r = n->content; r; r = r->next)
        if (IsElementNamed(r, "tr")) visit(r);
      continue;
    }
    if (IsElementNamed(n, "tr")) visit(n);
  }
}

// The cells of the row up to column + skip that a span from a row above covers: every column of such a
// span is counted (the cell above carries the hidden-below flag), also the columns left of its carrier.
int CountSkip(const span_grid_info& g, int row, int column) {
  int skip = 0;
  for (int col = 0; col <= column + skip && col < kGridColumns; ++col) {
    const std::uint16_t f = g.flags[row][col];
    const bool from_above = row > 0 && (g.flags[row - 1][col] & kGridHiddenBelow);
    if (!(f & kGridOrigin) && (from_above || g.rowspan[row][col] > 1)) ++skip;
  }
  return skip;
}

// The rows and columns a span keeps once it is cut to the table and to the slots earlier cells hold.
using CutSpans = std::unordered_map<const cleaner_node_info*, std::pair<int, int>>;

// The skeleton cell records of one converted table by grid position: the first cell record of each row
// and column at the table's own depth, in record order. The conversion writes every cell record of the
// table at once, and what its cells receive later (text, paragraphs, whole nested tables) never adds or
// removes a cell record at that depth, so the index found once stays right for every cell of the table.
struct CellIndex {
  const cleaner_node_info* table = nullptr;
  const cdrecord_info* first = nullptr;
  int rows = 0, columns = 0;
  std::vector<cdrecord_info*> cells;  // rows x columns, row by row
  std::vector<cdrecord_info*> found;  // work list while indexing
};

// The place of the last row whose cells were looked up: the rows counted before it. Cells are looked up
// one after another, row after row, so the next row's count goes on from here instead of from the
// first row. Kept while the tree is unchanged (a freed node counts as a change).
struct RowCount {
  const cleaner_node_info* tr = nullptr;
  int before = 0;
  int tabbed = 0, caption = 0;
  std::uint64_t tree_edits = 0;
};

// The column before the last cell whose place was looked up: the next cell of the same row goes on from
// here instead of from the row's first cell. Kept while the tree is unchanged.
struct ColumnCount {
  const cleaner_node_info* cell = nullptr;
  int before = 0;
  std::uint64_t tree_edits = 0;
};

struct GridStore {
  RowCount row;
  ColumnCount column;
  span_grid_info levels[kImportTableLevels];
  CutSpans cut[kImportTableLevels];  // only the spans that were cut
  CellIndex cells[kImportTableLevels];
  int used_rows[kImportTableLevels] = {};  // rows 0 .. used - 1 of a level's grid may hold marks
};
GridStore& Store() {
  static const std::unique_ptr<GridStore> store = std::make_unique<GridStore>();
  return *store;
}

// A slot of the grid that a cell placed earlier already holds (a span's first slot, a slot it covers, or
// its carrier).
bool Taken(const span_grid_info& g, int row, int col) {
  return g.flags[row][col] != 0 || g.colspan[row][col] != 0 || g.rowspan[row][col] != 0;
}

bool Absolute(htmlimport_info* import, cleaner_node_info* node, StyleValue* value) {
  value->text = GetStyleValue(node, "width", &value->allocated, import->style_rules);
  if (!value->text) value->text = GetAttributeValue(node, "width");
  return value->text && !std::strchr(value->text, '%');
}

// A column width from an element's CSS width or width attribute; false when it gives none.
bool ElementWidth(htmlimport_info* import, cleaner_node_info* node, int columns, std::uint16_t table_width,
                  std::uint16_t* width) {
  StyleValue value;
  value.text = GetStyleValue(node, "width", &value.allocated, import->style_rules);
  const char* text = value.text ? value.text : GetAttributeValue(node, "width");
  if (!text || !(*text >= '0' && *text <= '9')) return false;
  double twips;
  if (std::strchr(text, '%')) twips = LeadingNumber(text) / 100.0 * table_width;
  else twips = CssLengthToInches(import, text, 6.0f / static_cast<float>(columns)) * 1440.0;
  *width = static_cast<std::uint16_t>(std::clamp(twips, 0.0, 65535.0));
  return true;
}

// True when the element gives a column width (its CSS width or width attribute, beginning with a digit),
// as ElementWidth takes one.
bool GivesWidth(htmlimport_info* import, cleaner_node_info* node) {
  if (!import->style_rules && !node->attributes) return false;  // neither a CSS width nor a width attribute
  StyleValue value;
  // Without style rules only a style attribute gives a CSS width: most cells have neither, and are not
  // looked up (this is the first style lookup of each cell, the dearest).
  if (import->style_rules || FindAttribute(node, "style"))
    value.text = GetStyleValue(node, "width", &value.allocated, import->style_rules);
  const char* text = value.text ? value.text : GetAttributeValue(node, "width");
  return text && *text >= '0' && *text <= '9';
}

// A row that takes a place in the grid: label rows of a tabbed table and caption rows of a caption table
// do not.
bool CountedRow(htmlimport_info* import, cleaner_node_info* n, int tabbed, int caption) {
  if (!IsElementNamed(n, "tr")) return false;
  if (tabbed && IsTabLabelRow(import, n, nullptr, nullptr)) return false;
  return !(caption && IsCaptionHeaderRow(import, n, nullptr, nullptr));
}

// The number of counted rows before `tr` in its row group (or table).
int RowsBefore(htmlimport_info* import, cleaner_node_info* tr, int tabbed, int caption) {
  RowCount& last = Store().row;
  const std::uint64_t edits = CleanerTreeEdits();
  int r = -1;
  if (last.tr && last.tree_edits == edits && last.tabbed == tabbed && last.caption == caption &&
      last.tr->parent == tr->parent) {
    if (last.tr == tr) return last.before;
    int count = last.before + (CountedRow(import, const_cast<cleaner_node_info*>(last.tr), tabbed, caption) ? 1 : 0);
    cleaner_node_info* n = last.tr->next;
    for (; n && n != tr; n = n->next)
      if (CountedRow(import, n, tabbed, caption)) ++count;
    if (n == tr) r = count;  // else `tr` comes before the last row: counted from the first row
  }
  if (r < 0) {
    r = 0;
    for (cleaner_node_info* n = tr->parent->content; n && n != tr; n = n->next)
      if (CountedRow(import, n, tabbed, caption)) ++r;
  }
  last = {tr, r, tabbed, caption, edits};
  return r;
}

// Makes the index of `table` from its cell records in record order (the first record of a grid cell wins).
void FillIndex(CellIndex& index, const cleaner_node_info* table, std::span<cdrecord_info* const> found) {
  index.table = table;
  index.first = table->record;
  int rows = 0, columns = 0;
  for (const cdrecord_info* rec : found) {
    rows = std::max(rows, rec->data[2] + 1);
    columns = std::max(columns, rec->data[3] + 1);
  }
  index.rows = rows;
  index.columns = columns;
  index.cells.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), nullptr);
  for (cdrecord_info* rec : found) {
    cdrecord_info*& slot = index.cells[static_cast<std::size_t>(rec->data[2]) * columns + rec->data[3]];
    if (!slot) slot = rec;
  }
}

// The first cell record at row `r`, column `c` of the table's own depth, from its start to its end record;
// null when there is none. The index is made on the table's first lookup (one walk of its skeleton), unless
// the converter noted the table's cells as it wrote them.
cdrecord_info* IndexedCell(CellIndex& index, const cleaner_node_info* table, int r, int c) {
  if (index.table != table || index.first != table->record) {
    index.found.clear();
    int depth = 0;
    for (cdrecord_info* rec = table->record; rec; rec = rec->next) {
      const std::uint16_t s = rec->signature;
      if (s == 163 || s == 207) {
        ++depth;
      } else if (s == 165 || s == 209) {
        if (--depth <= 0 && rec != table->record) break;
      } else if ((s == 164 || s == 208) && depth == 1 && rec->data && rec->record_length >= 4) {
        index.found.push_back(rec);
      }
    }
    FillIndex(index, table, index.found);
  }
  if (r < 0 || c < 0 || r >= index.rows || c >= index.columns) return nullptr;
  return index.cells[static_cast<std::size_t>(r) * index.columns + c];
}

}  // namespace

void NoteTableCells(htmlimport_info* import, const cleaner_node_info* table, std::span<cdrecord_info* const> cells) {
  if (!import || !table || !table->record) return;
  FillIndex(Store().cells[ClampLevel(import->table_level) - 1], table, cells);
}

span_grid_info& SpanGrid(int level) { return Store().levels[ClampLevel(level) - 1]; }

void ClearSpanGrid(int level) {
  // Only the rows the last table of the level marked are cleared: most tables are far smaller than the
  // grid, and a table is started for every table of the page.
  span_grid_info& g = SpanGrid(level);
  int& used = Store().used_rows[ClampLevel(level) - 1];
  const std::size_t rows = static_cast<std::size_t>(std::clamp(used, 0, kGridRows));
  std::memset(g.colspan, 0, rows * sizeof g.colspan[0]);
  std::memset(g.rowspan, 0, rows * sizeof g.rowspan[0]);
  std::memset(g.flags, 0, rows * sizeof g.flags[0]);
  used = 0;
  Store().cut[ClampLevel(level) - 1].clear();
  // A table at level 1 starts a new tree of tables (every import starts with one): no index or row count
  // of an earlier one is used again, so none can point at records or nodes that were freed since.
  for (int l = ClampLevel(level); l <= (ClampLevel(level) == 1 ? kImportTableLevels : ClampLevel(level)); ++l) {
    Store().cells[l - 1].table = nullptr;
    Store().cells[l - 1].first = nullptr;
  }
  if (ClampLevel(level) == 1) {
    Store().row = {};
    Store().column = {};
  }
}

long GridNumber(const char* value, long limit) {
  if (!value) return 0;
  std::string_view v(value);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  long n = 0;
  for (const char ch : v) {
    if (ch < '0' || ch > '9') break;
    n = std::min(n * 10 + (ch - '0'), limit);
  }
  return negative ? -n : n;
}

void CountRowCells(cleaner_node_info* first, std::uint8_t* min_rowspan, std::uint8_t* max_rowspan,
                   std::uint8_t* cells) {
  int low = 0, high = 0, count = 0;
  for (cleaner_node_info* n = first; n; n = n->next) {
    if (!n->element || (n->kind != kNodeStartTag && n->kind != kNodeStartEndTag)) continue;
    if (IsElementNamed(n, "table")) continue;
    if (IsElementNamed(n, "tr")) break;
    if (!IsCell(n)) continue;
    count = std::min<long>(count + Span(n, "colspan", kGridColumns), kGridColumns);
    const char* rs = CellAttribute(n, "rowspan");
    const long r = rs && *rs ? GridNumber(rs, kMaxRowCount) : 0;
    if (r > 0) {
      if (low == 0 || low > r) low = static_cast<int>(r);
      if (high < r) high = static_cast<int>(r);
    } else {
      low = 1;
    }
  }
  if (min_rowspan) *min_rowspan = static_cast<std::uint8_t>(low ? low : 1);
  if (max_rowspan) *max_rowspan = static_cast<std::uint8_t>(high ? high : 1);
  if (cells) *cells = static_cast<std::uint8_t>(count);
}

namespace {

// The table's size as CountTableSize gives it; with `past_limit`, also the first row that no longer fits
// in the rows a table can number (null when all fit; never the first counted row).
void CountRows(htmlimport_info* import, cleaner_node_info* first, int* rows, int* columns,
               cleaner_node_info** past_limit) {
  int row_count = 0, column_count = 1, run_on = 0;
  const bool tabbed = IsTabLabelRow(import, first, nullptr, nullptr) || IsTitledTabRow(import, first, nullptr);
  const bool caption = !tabbed && IsCaptionHeaderRow(import, first, nullptr, nullptr);
  ForEachRow(first, [&](cleaner_node_info* tr) {
    if (tabbed && IsTabLabelRow(import, tr, nullptr, nullptr)) return;
    if (caption && IsCaptionHeaderRow(import, tr, nullptr, nullptr)) return;
    if (run_on != 0 && tr->content && !tr->content->next && !tr->content->content && tr->content->element) {
      --run_on;
      return;
    }
    std::uint8_t low = 1, high = 1, cells = 0;
    CountRowCells(tr->content, &low, &high, &cells);
    if (past_limit && !*past_limit && row_count > 0 && row_count + low > kMaxRowCount) *past_limit = tr;
    row_count = std::min(row_count + low, kMaxRowCount);
    run_on = low - 1;
    column_count = std::max<int>(column_count, cells);
  });
  *rows = row_count;
  *columns = column_count;
}

}  // namespace

void CountTableSize(htmlimport_info* import, cleaner_node_info* first, std::uint8_t* rows, std::uint8_t* columns) {
  int row_count = 0, column_count = 1;
  CountRows(import, first, &row_count, &column_count, nullptr);
  if (rows) *rows = static_cast<std::uint8_t>(row_count);
  if (columns) *columns = static_cast<std::uint8_t>(column_count);
}

cleaner_node_info* FindRowPastLimit(htmlimport_info* import, cleaner_node_info* first) {
  int row_count = 0, column_count = 1;
  cleaner_node_info* past_limit = nullptr;
  CountRows(import, first, &row_count, &column_count, &past_limit);
  return past_limit;
}

void BuildSpanGrid(htmlimport_info* import, cleaner_node_info* first) {
  span_grid_info& g = SpanGrid(import->table_level);
  const int level = ClampLevel(import->table_level);
  CutSpans& cut = Store().cut[level - 1];
  int& used = Store().used_rows[level - 1];
  const int rows = import->table_rows[level] ? import->table_rows[level] : kGridRows;
  const int columns = import->table_columns[level] ? import->table_columns[level] : kGridColumns;
  int r = -1;
  ForEachRow(first, [&](cleaner_node_info* tr) {
    if (r + 1 >= kGridRows) return;  // rows past the grid take no spans of their own
    ++r;
    int c = 0;
    for (cleaner_node_info* cell = tr->content; cell && c < kGridColumns; cell = cell->next) {
      if (!IsCell(cell)) continue;
      const int colspan = static_cast<int>(Span(cell, "colspan", kGridColumns));
      const int rowspan = static_cast<int>(Span(cell, "rowspan", kGridRows));
      if (colspan > 1 || rowspan > 1) {
        const int skip = CountSkip(g, r, c);
        const int origin = std::min(c + skip, kGridColumns - 1);
        int last_col = std::min(origin + colspan - 1, kGridColumns - 1);
        int last_row = std::min(r + rowspan - 1, kGridRows - 1);
        if (r < rows && origin < columns) {
          // As a browser lays it out: a span ends at the table's last row and column, and a cell placed
          // earlier keeps its slots, so a later span that would cover one is shortened. Every span then
          // has its carrier (the cell that shows it and receives its content) inside the table, visible.
          if (Taken(g, r, origin)) {
            cut[cell] = {1, 1};
            c += colspan;
            continue;
          }
          last_row = std::min(last_row, rows - 1);
          last_col = std::min(last_col, columns - 1);
          for (int col = origin + 1; col <= last_col; ++col)
            if (Taken(g, r, col)) last_col = col - 1;
          for (int row = r + 1; row <= last_row; ++row)
            for (int col = origin; col <= last_col; ++col)
              if (Taken(g, row, col)) last_row = row - 1;
          if (last_row - r + 1 != rowspan || last_col - origin + 1 != colspan)
            cut[cell] = {last_row - r + 1, last_col - origin + 1};
        }
        used = std::max(used, last_row + 1);
        g.flags[r][origin] |= kGridOrigin;
        g.colspan[last_row][last_col] = static_cast<std::uint8_t>(last_col - origin + 1);
        g.rowspan[last_row][last_col] = static_cast<std::uint8_t>(std::min(last_row - r + 1, 255));
        for (int row = r; row <= last_row; ++row)
          for (int col = origin; col < last_col; ++col)
            if (!(g.flags[row][col] & kGridHiddenBelow)) g.flags[row][col] |= kGridHiddenRight;
        if (last_row > r)
          for (int row = r; row < last_row; ++row)
            for (int col = origin; col <= last_col; ++col)
              g.flags[row][col] = static_cast<std::uint16_t>((g.flags[row][col] | kGridHiddenBelow) & ~kGridHiddenRight);
      }
      c += colspan;
    }
  });
}

cdrecord_info* FindCellInsertPoint(cleaner_node_info* cell, htmlimport_info* import, std::uint8_t* row,
                                   std::uint8_t* column, int tabbed, int caption) {
  if (!cell || !import || !IsCell(cell)) return nullptr;
  cleaner_node_info* tr = cell->parent;
  if (!tr || tr->kind != kNodeStartTag || !IsElementNamed(tr, "tr")) return nullptr;
  cleaner_node_info* table = tr->parent;
  if (!IsElementNamed(table, "table")) {  // a row group between
    table = table ? table->parent : nullptr;
    if (!IsElementNamed(table, "table")) return nullptr;
  }
  GridStore& store = Store();
  int r = RowsBefore(import, tr, tabbed, caption);
  // The columns the cells before this one take (each colspan added, the sum held at the grid's width).
  ColumnCount& last = store.column;
  const std::uint64_t edits = CleanerTreeEdits();
  auto add = [](int sum, const cleaner_node_info* n) {
    return IsCell(n) ? static_cast<int>(std::min<long>(sum + Span(n, "colspan", kGridColumns), kGridColumns)) : sum;
  };
  int c = -1;
  if (last.cell && last.tree_edits == edits && last.cell->parent == tr) {
    if (last.cell == cell) {
      c = last.before;
    } else {
      int count = add(last.before, last.cell);
      const cleaner_node_info* n = last.cell->next;
      for (; n && n != cell; n = n->next) count = add(count, n);
      if (n == cell) c = count;  // else `cell` comes before the last one: counted from the row's first cell
    }
  }
  if (c < 0) {
    c = 0;
    cleaner_node_info* n = tr->content;
    for (; n && n != cell; n = n->next) c = add(c, n);
    if (!n) return nullptr;
  }
  last = {cell, c, edits};
  r = std::min(r, kGridRows - 1);
  c = std::min(c, kGridColumns - 1);
  const span_grid_info& g = SpanGrid(import->table_level);
  const int skip = CountSkip(g, r, c);
  const int level = std::clamp(import->table_level, 1, kImportTableLevels);
  const CutSpans& cut = store.cut[level - 1];
  if (const auto it = cut.empty() ? cut.end() : cut.find(cell); it != cut.end()) {
    r += it->second.first - 1;
    c += it->second.second - 1;
  } else {
    c += static_cast<int>(Span(cell, "colspan", kGridColumns)) - 1;
    const char* rs = CellAttribute(cell, "rowspan");
    if (rs) r += static_cast<int>(std::max(GridNumber(rs, kGridRows), 1L)) - 1;
  }
  c += skip;
  // Past the table's last row or column the content goes to the last one.
  const int rows = import->table_rows[level] ? import->table_rows[level] : 1;
  const int columns = import->table_columns[level] ? import->table_columns[level] : 1;
  r = std::min(r, rows - 1);
  c = std::min(c, columns - 1);
  // A slot that a span covers is not shown: content landing there (a cell pushed past the last column,
  // or overlapping a span) goes on down and right to the span's carrier, so no text is stored hidden.
  for (;;) {
    const std::uint16_t f = g.flags[r][c];
    if ((f & kGridHiddenBelow) && r + 1 < rows) ++r;
    else if ((f & kGridHiddenRight) && c + 1 < columns) ++c;
    else break;
  }
  if (row || column) {
    if (row) *row = static_cast<std::uint8_t>(r);
    if (column) *column = static_cast<std::uint8_t>(c);
    return nullptr;
  }
  cdrecord_info* rec = IndexedCell(store.cells[level - 1], table, r, c);
  if (!rec) return nullptr;
  // The cell's content runs to the next cell or the end of this table. A table nested in the cell
  // (written by another HTML cell that fell on the same grid cell) is passed over whole, so that
  // this content follows it instead of landing between its begin record and its first cell.
  cdrecord_info* at = rec;
  int inner = 0;
  for (; at->next; at = at->next) {
    const std::uint16_t n = at->next->signature;
    if (n == 163 || n == 207) {
      ++inner;
    } else if (n == 165 || n == 209) {
      if (inner == 0) break;
      --inner;
    } else if ((n == 164 || n == 208) && inner == 0) {
      break;
    }
  }
  return at->next ? at : nullptr;
}

void ComputeColumnWidths(htmlimport_info* import, cleaner_node_info* table, std::uint8_t columns) {
  if (!import || !table || !import->session || !import->session->globals || columns == 0) return;
  globalvariables_info* gv = import->session->globals;
  const int level = std::clamp(import->table_level, 1, kImportTableLevels);
  const int count = std::min<int>(columns, kGridColumns);
  const std::uint16_t width = gv->table_width[level];
  StyleValue table_width;
  const bool absolute = Absolute(import, table, &table_width);
  bool own[kGridColumns] = {};
  for (int i = 0; i < count; ++i) {
    gv->column_width[level][i] = static_cast<std::uint16_t>(width / count);
    gv->column_fixed[level][i] = 0;
  }
  auto all_own = [&] { return std::all_of(own, own + count, [](bool b) { return b; }); };
  {
    cleaner_node_info* group = nullptr;
    for (cleaner_node_info* n = table->content; n; n = n->next)
      if (IsElementNamed(n, "colgroup")) {
        group = n;
        break;
      }
    if (group) {
      cleaner_node_info* owner[kGridColumns] = {};
      const char* span = GetAttributeValue(group, "span");
      if (!IsElementNamed(group->content, "col") && span) {
        const long s = *span ? std::max(GridNumber(span, kGridColumns), 1L) : 1;
        for (int i = 0; i < s && i < count; ++i) owner[i] = group;
      } else {
        int next = 0;
        for (cleaner_node_info* col = group->content; col && next < count; col = col->next) {
          if (!IsElementNamed(col, "col")) continue;
          const char* cs = GetAttributeValue(col, "span");
          const long s = cs ? (*cs ? std::max(GridNumber(cs, kGridColumns), 1L) : 1) : 1;
          for (long i = 0; i < s && next < count; ++i) owner[next++] = col;
        }
      }
      for (int i = 0; i < count && owner[i]; ++i)
        if (ElementWidth(import, owner[i], count, width, &gv->column_width[level][i])) own[i] = true;
      if (all_own()) return;
    }
  }
  cleaner_node_info* tr = FindElementByName(table->content, "tr");
  const int tabbed = import->table_tabbed[level], caption = import->table_caption[level];
  for (; tr && !all_own(); tr = tr->next) {
    if (!IsElementNamed(tr, "tr")) continue;
    if (tabbed && IsTabLabelRow(import, tr, nullptr, nullptr)) continue;
    if (caption && IsCaptionHeaderRow(import, tr, nullptr, nullptr)) continue;
    cleaner_node_info* cell = tr->content;
    while (cell && !IsCell(cell)) cell = cell->next;
    // A row none of whose cells gives a width sets no column: the cells' grid places are not needed.
    bool gives = false;
    for (cleaner_node_info* n = cell; n && IsCell(n) && !gives; n = n->next) gives = GivesWidth(import, n);
    if (!gives) continue;
    for (; cell; cell = cell->next) {
      std::uint8_t r = 0, c = 0;
      if (!IsCell(cell)) break;
      FindCellInsertPoint(cell, import, &r, &c, tabbed, caption);
      if (c > 63 || c >= count) break;
      const char* cs = GetAttributeValue(cell, "colspan");
      if (cs && GridNumber(cs, kGridColumns) > 1) break;
      if (!own[c] && ElementWidth(import, cell, count, width, &gv->column_width[level][c])) own[c] = true;
    }
  }
  if (!absolute) return;
  std::uint16_t sum = 0;
  for (int i = 0; i < count; ++i) sum = static_cast<std::uint16_t>(sum + gv->column_width[level][i]);
  const double ratio = sum == width || sum == 0 ? 1.0 : static_cast<double>(width) / sum;
  if (ratio >= 0.99 && ratio <= 1.01) return;
  for (int i = 0; i < count; ++i)
    gv->column_width[level][i] =
        static_cast<std::uint16_t>(std::clamp(gv->column_width[level][i] * ratio, 0.0, 65535.0));
}
