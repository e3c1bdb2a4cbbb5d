// Navigation over the cells of a table: every walk counts table begins and ends so that the cells of
// nested tables are never taken for the table's own.
#include "render/tablenav.h"

#include <algorithm>

#include "platform/core/bytes.h"

bool IsTableBegin(const cdrecord_info* r) {
  return r && (r->signature == SIG_CD_TABLEBEGIN || r->signature == SIG_CD_NESTEDTABLEBEGIN);
}
bool IsTableCell(const cdrecord_info* r) {
  return r && (r->signature == SIG_CD_TABLECELL || r->signature == SIG_CD_NESTEDTABLECELL);
}
bool IsTableEnd(const cdrecord_info* r) {
  return r && (r->signature == SIG_CD_TABLEEND || r->signature == SIG_CD_NESTEDTABLEEND);
}
bool IsTextRecord(const cdrecord_info* r) {
  return r && (r->signature == SIG_CD_TEXT || r->signature == SIG_CD_TEXT_ALT);
}
std::uint16_t BeginSignature(const cdrecord_info* r) {
  return r && r->signature == SIG_CD_BEGIN ? RecordU16(r, 4) : 0;
}
std::uint16_t EndSignature(const cdrecord_info* r) { return r && r->signature == SIG_CD_END ? RecordU16(r, 4) : 0; }

// A stored span of 0 counts as 1, so span arithmetic such as row - span + 1 never lands past the
// cell's own row.
int CellRowSpan(const cdrecord_info* c) { return std::max<int>(1, RecordU8(c, 14)); }
int CellColumnSpan(const cdrecord_info* c) { return std::max<int>(1, RecordU8(c, 15)); }

void CellBorders(const cdrecord_info* c, int out[4]) {
  if (CellFlags(c) & 0x02) {
    // Four bits a side, lowest first: 0x1021 gives left 1, right 2, top 0, bottom 1.
    const std::uint16_t w = RecordU16(c, 12);
    for (int i = 0; i < 4; ++i) out[i] = (w >> (4 * i)) & 0xF;
  } else {
    // Two bits a side in the same order, so no width here exceeds 3: 0x55 gives 1 on all four
    // sides.
    const std::uint8_t b = RecordU8(c, 10);
    for (int i = 0; i < 4; ++i) out[i] = (b >> (2 * i)) & 0x3;
  }
}

// The record kind is tested before the cast, because the structure behind `extra` differs between
// cells and table begins.
cdrecord_info* CellTableBegin(const cdrecord_info* c) {
  return IsTableCell(c) && c->extra ? static_cast<const cdcell_extra_info*>(c->extra)->table_begin : nullptr;
}
cdrecord_info* CellPreTable(const cdrecord_info* c) {
  return IsTableCell(c) && c->extra ? static_cast<const cdcell_extra_info*>(c->extra)->pre_table : nullptr;
}
int TableRowCount(const cdrecord_info* b) {
  return IsTableBegin(b) && b->extra ? static_cast<const cdtable_extra_info*>(b->extra)->rows : 0;
}
int TableColumnCount(const cdrecord_info* b) {
  return IsTableBegin(b) && b->extra ? static_cast<const cdtable_extra_info*>(b->extra)->columns : 0;
}

cdrecord_info* NextCellOrEnd(const cdrecord_info* cell) {
  if (!IsTableCell(cell)) return nullptr;
  int depth = 0;
  for (cdrecord_info* r = cell->next; r; r = r->next) {
    if (IsTableBegin(r)) {
      ++depth;
    } else if (IsTableEnd(r)) {
      // At depth 0 the end belongs to the starting cell's own table. The test comes before the
      // decrement, so a nested table's end only lowers the depth.
      if (depth == 0) return r;
      --depth;
    } else if (depth == 0 && IsTableCell(r)) {
      return r;
    }
  }
  return nullptr;
}

// With `also_ends` the walk may start at a table's end, which yields the last cell of that table.
cdrecord_info* PreviousCellOrBegin(const cdrecord_info* cell, int also_ends) {
  if (!IsTableCell(cell) && !(also_ends && IsTableEnd(cell))) return nullptr;
  int depth = 0;
  for (cdrecord_info* r = cell->previous; r; r = r->previous) {
    if (IsTableEnd(r)) {
      // Walking backwards, a nested table is entered at its end and left at its begin, so the two
      // swap roles in the count.
      ++depth;
    } else if (IsTableBegin(r)) {
      if (depth == 0) return r;
      --depth;
    } else if (depth == 0 && IsTableCell(r)) {
      return r;
    }
  }
  return nullptr;
}

// An end record is returned as it is. A record that is neither cell nor end gives null, because
// NextCellOrEnd refuses it.
cdrecord_info* SkipToTableEnd(const cdrecord_info* record) {
  const cdrecord_info* r = record;
  while (r && !IsTableEnd(r)) r = NextCellOrEnd(r);
  return const_cast<cdrecord_info*>(r);
}

cdrecord_info* TableEndOf(const cdrecord_info* begin) {
  int depth = 0;
  for (cdrecord_info* r = begin ? begin->next : nullptr; r; r = r->next) {
    if (IsTableBegin(r)) ++depth;
    else if (IsTableEnd(r) && depth-- == 0) return r;
  }
  return nullptr;
}

namespace {
// True when `holder` spans a region whose first cell is at (row, column).
bool HoldsRegionAt(const cdrecord_info* holder, int row, int column) {
  // The holder sits at the last cell of its region, so the first cell is found by going back by
  // the spans. A holder at row 3, column 2 spanning 2 rows and 2 columns holds the region at row
  // 2, column 1.
  const int rs = CellRowSpan(holder), cs = CellColumnSpan(holder);
  if (rs <= 1 && cs <= 1) return false;
  return CellRow(holder) - rs + 1 == row && CellColumn(holder) - cs + 1 == column;
}
}  // namespace

cdrecord_info* FindSpanHolder(const cdrecord_info* cell) {
  if (!IsTableCell(cell)) return nullptr;
  // A cell with neither 0x04 nor 0x08 set is its own holder. For the others the search runs
  // forward, since the holder comes later in the record order than the region's first cell.
  if (!(CellFlags(cell) & 0x0C)) return const_cast<cdrecord_info*>(cell);
  for (cdrecord_info* r = NextCellOrEnd(cell); IsTableCell(r); r = NextCellOrEnd(r))
    if (HoldsRegionAt(r, CellRow(cell), CellColumn(cell))) return r;
  return nullptr;
}

int IsSpanHolderOf(const cdrecord_info* cell, const cdrecord_info* other) {
  if (!IsTableCell(cell) || !IsTableCell(other)) return 0;
  // A cell counts as its own holder only when it spans nothing.
  if (other == cell) return CellRowSpan(cell) == 1 && CellColumnSpan(cell) == 1 ? 1 : 0;
  return HoldsRegionAt(other, CellRow(cell), CellColumn(cell)) ? 1 : 0;
}

int StartsNewRow(const cdrecord_info* cell) {
  if (!IsTableCell(cell)) return 0;
  if (CellColumn(cell) == 0) return 1;
  const int row = CellRow(cell), column = CellColumn(cell);
  for (cdrecord_info* r = PreviousCellOrBegin(cell, 0); r; r = PreviousCellOrBegin(r, 0)) {
    // Reaching the table begin or an earlier row means that no cell before this one in its row has
    // settled the question, so this cell starts the row.
    if (IsTableBegin(r) || CellRow(r) < row) return 1;
    const int rs = CellRowSpan(r), cs = CellColumnSpan(r);
    // A holder of several rows whose last column lies left of this cell is passed over and decides
    // nothing.
    if (rs > 1 && CellColumn(r) + cs - 1 < column) continue;
    const int f = CellFlags(r);
    const bool plain = !(f & 0x04) && (!(f & 0x08) || FindSpanHolder(r));
    if (rs == 1 && plain) return 0;
    if (CellColumn(r) != 0 && cs > 1 && rs < 2) return 0;
  }
  return 1;
}

int RowIsFullyCovered(const cdrecord_info* cell) {
  if (!IsTableCell(cell) || CellColumn(cell) != 0 || !(CellFlags(cell) & 0x0C)) return 0;
  // The candidate is a cell with 0x04 set and 0x08 clear, the possible first cell of a region
  // whose holder may follow in the same row.
  const cdrecord_info* candidate = (CellFlags(cell) & 0x0C) == 0x04 ? cell : nullptr;
  for (cdrecord_info* r = NextCellOrEnd(cell); IsTableCell(r); r = NextCellOrEnd(r)) {
    // Only a cell of a later row confirms the result, so the last row of a table gives 0.
    if (CellRow(r) > CellRow(cell)) return 1;
    if (!candidate && (CellFlags(r) & 0x0C) == 0x04) candidate = r;
    if (CellRowSpan(r) > 1 || CellColumnSpan(r) > 1) {
      if (!candidate || HoldsRegionAt(r, CellRow(candidate), CellColumn(candidate))) return 0;
    }
    if (CellColumnSpan(r) >= 2) candidate = nullptr;
  }
  return 0;
}

std::uint32_t GetCellHeaderFlags(const cdrecord_info* first) {
  int depth = 0;
  for (const cdrecord_info* r = first; r; r = r->next) {
    if (IsTableBegin(r)) {
      depth = std::min(depth + 1, 9);
    } else if (IsTableEnd(r)) {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0 && IsTableCell(r)) {
      break;
    } else if (r->signature == kSigDataFlags && RecordU16(r, 4) == 131) {
      const std::uint16_t count = RecordU16(r, 2);
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t word = RecordU32(r, 10 + 4 * i);
        // Word i fills bytes 10 + 4i to 13 + 4i, so the record must be at least 14 + 4i long; a
        // count larger than the record ends the loop here.
        if (r->record_length < 14 + 4 * i) break;
        // The first word with either of its two lowest bits set wins; later data-flag records are
        // not looked at.
        if (word & 0x3) return word;
      }
    }
  }
  return 0;
}
