// Reading tables and changing cells in place: fit to window, the cell colour, the row label, the four
// borders of cells (styles two bits a side in the border byte, widths four bits a side in the width
// word), merging a range of cells and undoing merged cells.
#include "richtext/ops/tablecells.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/cd/header.h"
#include "platform/charset/lmbcs.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/targetreaders.h"
#include "richtext/ops/htmlvalues.h"
#include "richtext/ops/tablepropertytext.h"
#include "richtext/records/writer.h"
#include "session/propstr.h"
#include "session/lsxsessi.h"

using plat::cd::LoadU16;
using plat::cd::StoreU16;

namespace {

constexpr std::uint16_t kSigTableBegin = 0xA3;
constexpr std::uint16_t kSigCell = 0xA4;
constexpr std::uint16_t kSigCellNested = 0xD0;
constexpr std::uint16_t kSigCellColour = 0xD3;
constexpr std::uint16_t kSigTabLabel = 0xFFE3;
constexpr std::uint16_t kSigTableEnd = 0xA5;
constexpr std::uint16_t kSigTableEndNested = 0xD1;
constexpr std::uint16_t kSigTableBeginNested = 0xCF;
constexpr std::uint16_t kSigPreTable = 0xFFFB;
constexpr std::uint16_t kSigRowTimer = 0xE1;
constexpr std::uint16_t kSigPabHideRecord = 0xFFBB;
constexpr std::uint32_t kRowTimerLength = 14;
constexpr std::size_t kPreTableRoom = 144;
constexpr std::uint16_t kPreTableLength = 44;
constexpr std::uint16_t kMaxTableColumns = 64;
constexpr std::uint32_t kCellLength = 18;
constexpr std::size_t kLabelLimit = 127;
constexpr std::uint16_t kLabelLength = 140;
constexpr std::uint32_t kLabelAt = 4;
constexpr std::uint32_t kLabelFlagsAt = 138;
constexpr std::uint16_t kSigParagraph = 0x81;
constexpr std::uint16_t kSigPabDefinition = 0xFF82;
constexpr std::uint16_t kSigPabReference = 0x83;
constexpr std::uint16_t kMergedPabIdStep = 1000;
constexpr std::uint32_t kRowUnlabelled = 2;

// A record of a table nested inside the target's own table. Changing, splitting, colouring, bordering
// or describing "the table" leaves the tables inside its cells alone; a target that starts outside every table (Everything, a paragraph)
// owns every table it holds. Depths are those after the walk counted the record, so the own table's end
// is one level out.
bool InNestedTable(const AlterContext* c, std::uint16_t signature) {
  if (c->target_table_depth <= 0) return false;
  const bool end = signature == kSigTableEnd || signature == kSigTableEndNested;
  return c->walk_table_depth != c->target_table_depth - (end ? 1 : 0);
}

constexpr std::uint8_t kCellHasColourIndex = 0x01;
constexpr std::uint8_t kCellHasWidths = 0x02;
constexpr std::uint8_t kCellCoveredFromLeft = 0x04;
constexpr std::uint8_t kCellCoveredFromAbove = 0x08;
constexpr std::uint8_t kCellCovered = kCellCoveredFromLeft | kCellCoveredFromAbove;

bool IsCell(std::uint16_t signature, std::uint32_t length) {
  return (signature == kSigCell || signature == kSigCellNested) && length >= kCellLength;
}

// Sides in the order of a border code: top, bottom, left, right; their shifts in the border byte (two
// bits a side) and in the width word (four bits a side).
constexpr int kStyleShift[4] = {4, 6, 0, 2};
constexpr int kWidthShift[4] = {8, 12, 0, 4};

// A changed copy of the record, kept until the exit has written it.
std::uint8_t* CopyForChange(const std::uint8_t* record, std::uint32_t length, RecordActionOutput* out) {
  thread_local std::vector<std::uint8_t> copy;
  copy.assign(record, record + length);
  out->record = copy.data();
  return copy.data();
}

// The label given to op 42: its length argument and text, at most 127 bytes cut at a whole character.
std::string_view NewRowLabel(const AlterContext* c) {
  if (!c->data_text) return {};
  std::string_view label(c->data_text, ::strnlen(c->data_text, c->arg2));
  return label.substr(0, plat::charset::MeasureLmbcsText(label, kLabelLimit));
}

plat::STATUS WriteNewRowLabel(AlterContext* c) {
  std::uint8_t record[kLabelLength] = {};
  StoreU16(record, kSigTabLabel);
  StoreU16(record + 2, kLabelLength);
  const std::string_view label = NewRowLabel(c);
  std::memcpy(record + kLabelAt, label.data(), label.size());
  if (const plat::STATUS s = AppendCDRecord(record, kSigTabLabel, kLabelLength, &c->out); s) return s;
  c->result_flag = 1;
  if (c->item) c->item->Modified = 1;
  return plat::NOERROR;
}

}  // namespace

plat::STATUS ActTableFitToWindow(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                 AlterContext* c, RecordActionOutput*) {
  if (signature != kSigTableBegin || c->result_flag || length < 14) return plat::NOERROR;
  std::strcpy(c->session->message_buffer, (LoadU16(record + 12) & 0x0001) ? "TRUE" : "FALSE");
  c->result_flag = 1;
  return plat::NOERROR;
}

plat::STATUS ActGetCellColor(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* c, RecordActionOutput*) {
  globalvariables_info* g = c->session->globals;
  if (IsCell(signature, length) && !c->result_flag) {
    if (record[11] & kCellHasColourIndex) g->colour_index = LoadU16(record + 16);
    c->result_flag = 1;
  } else if (signature == kSigCellColour && length >= 8 && (g->colour_rgb == 0 || !c->result_flag)) {
    g->colour_rgb = static_cast<std::uint32_t>(record[4]) | (static_cast<std::uint32_t>(record[5]) << 8) |
                    (static_cast<std::uint32_t>(record[6]) << 16);
    c->result_flag = 1;
  }
  return plat::NOERROR;
}

plat::STATUS ActGetRowLabel(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* c, RecordActionOutput*) {
  if (signature != kSigTabLabel || c->result_flag || length < 5) return plat::NOERROR;
  const char* label = reinterpret_cast<const char*>(record + 4);
  const std::size_t n = ::strnlen(label, std::min<std::size_t>(length - 4, kLabelLimit));
  std::memcpy(c->session->message_buffer, label, n);
  c->session->message_buffer[n] = '\0';
  c->result_flag = 1;
  return plat::NOERROR;
}

plat::STATUS ActSetCellBorders(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* c, RecordActionOutput* out) {
  const char* code = c->data_text;
  if (!IsCell(signature, length) || !code || !*code || InNestedTable(c, signature)) return plat::NOERROR;
  std::uint8_t* cell = CopyForChange(record, length, out);
  std::uint8_t styles = cell[10];
  std::uint16_t widths = 0;
  for (int side = 0; side < 4 && code[side]; ++side) {
    const char ch = code[side];
    const int width = ch == 'N' ? 0 : std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : 0;
    widths = static_cast<std::uint16_t>(widths | ((width & 0xF) << kWidthShift[side]));
    if (ch == '0' || ch == '1' || ch == '2') {
      styles = static_cast<std::uint8_t>((styles & ~(3 << kStyleShift[side])) | ((ch - '0') << kStyleShift[side]));
    }
  }
  cell[10] = styles;
  StoreU16(cell + 12, widths);
  if (c->item) c->item->Modified = 1;
  return plat::NOERROR;
}

plat::STATUS ActSetCellColor(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* c, RecordActionOutput* out) {
  const globalvariables_info* g = c->session->globals;
  const std::uint16_t index = g->colour_index;
  const PackedRGB rgb = g->colour_rgb;
  const bool by_rgb = rgb != 0 && index == 0;
  const bool first = c->current_record_number == c->target_first_record;
  // A nested table keeps its cells' colours; the colour record pending for the outer cell around it is
  // written before the next outer cell or the outer table's end.
  if (InNestedTable(c, signature)) return plat::NOERROR;
  // The result flag set: no cell colour record is pending. A cell's colour record follows the cell, so
  // the next cell or the table end closes it.
  if (IsCell(signature, length)) {
    if (by_rgb && !first && !(record[2] == 0 && record[3] == 0) && !c->result_flag) {
      if (const plat::STATUS s = AppendCDColor(static_cast<std::uint8_t>(kSigCellColour), rgb, 0, &c->out); s)
        return s;
    }
    std::uint8_t* cell = CopyForChange(record, length, out);
    StoreU16(cell + 16, index);
    cell[11] |= kCellHasColourIndex;
    c->result_flag = by_rgb ? 0 : 1;
  } else if (signature == kSigCellColour && length >= 8) {
    if (by_rgb) {
      std::uint8_t* colour = CopyForChange(record, length, out);
      StoreU16(colour + 2, 1);
      colour[4] = static_cast<std::uint8_t>(rgb);
      colour[5] = static_cast<std::uint8_t>(rgb >> 8);
      colour[6] = static_cast<std::uint8_t>(rgb >> 16);
      colour[7] = 0;
    } else {
      out->length = 0;
    }
    c->result_flag = 1;
  } else if ((signature == kSigTableEnd || signature == kSigTableEndNested) && !first && by_rgb && !c->result_flag) {
    if (const plat::STATUS s = AppendCDColor(static_cast<std::uint8_t>(kSigCellColour), rgb, 0, &c->out); s) return s;
    c->result_flag = 1;
  } else {
    return plat::NOERROR;
  }
  if (c->item) c->item->Modified = 1;
  return plat::NOERROR;
}

namespace {

// Whether the table that begins at `begin` has a head: the loader links each of its cells to it. A
// table without cells has nothing a head would show.
bool HasTableHead(const cdrecord_info* begin) {
  if (!begin) return true;
  for (const cdrecord_info* n = begin->next; n; n = n->next) {
    if (n->signature != kSigCell && n->signature != kSigCellNested) continue;
    const auto* cell = static_cast<const cdcell_extra_info*>(n->extra);
    if (cell && cell->table_begin == begin) return cell->pre_table != nullptr;
  }
  return true;
}

// A new table head (44 bytes and what the properties add) for the table whose begin the walk stands
// on, with its row and column counts; written only when the properties change it.
plat::STATUS WriteNewTableHead(AlterContext* c, const char* text) {
  std::vector<std::uint8_t> head(kPreTableRoom, 0);
  StoreU16(head.data(), kSigPreTable);
  StoreU16(head.data() + 2, kPreTableLength);
  if (const cdrecord_info* begin = c->current_record; begin && begin->extra) {
    const auto* size = static_cast<const cdtable_extra_info*>(begin->extra);
    head[8] = static_cast<std::uint8_t>(std::min<std::uint16_t>(size->rows, 255));
    head[9] = static_cast<std::uint8_t>(std::min<std::uint16_t>(size->columns, kMaxTableColumns));
  }
  std::vector<std::uint8_t> plain = head;
  if (const plat::STATUS s = ParseTableProperties(c->session, c, kSigPreTable, plain, "", 1); s) return s;
  if (const plat::STATUS s = ParseTableProperties(c->session, c, kSigPreTable, head, text, 1); s) return s;
  if (head == plain) return plat::NOERROR;
  const std::uint16_t length = std::clamp<std::uint16_t>(LoadU16(head.data() + 2), kPreTableLength,
                                                         static_cast<std::uint16_t>(head.size()));
  if (const plat::STATUS s = AppendCDRecord(head.data(), kSigPreTable, length, &c->out); s) return s;
  if (c->item) c->item->Modified = 1;
  return plat::NOERROR;
}

}  // namespace

plat::STATUS ActChangeTable(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* c, RecordActionOutput* out) {
  const char* text = c->data_text;
  if (!text || !*text || InNestedTable(c, signature)) return plat::NOERROR;
  char value[32] = {};
  const bool has_cycle = GetPropertyValueN(text, "RowCycleMilliseconds=", std::span<char>(value)) != 0;
  const auto interval = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
  thread_local std::vector<std::uint8_t> copy;
  if (signature == kSigPreTable && length >= 4) {
    // Room for what the properties may add; the record is written with the length its header then holds.
    copy.assign(std::max<std::size_t>(kPreTableRoom, length + (length > kPreTableRoom ? 50 : 0)), 0);
    std::memcpy(copy.data(), record, length);
    if (const plat::STATUS s = ParseTableProperties(c->session, c, signature, copy, text, 0); s) return s;
    out->record = copy.data();
    out->length = std::clamp<std::uint32_t>(LoadU16(copy.data() + 2), 4, static_cast<std::uint32_t>(copy.size()));
  } else if (signature == kSigTableBegin || signature == kSigTableBeginNested) {
    // A table without a head of its own keeps the head's properties (colours, name, display, borders)
    // nowhere: it gets a new head before its begin when the text changes one of them.
    if (!HasTableHead(c->current_record)) {
      if (const plat::STATUS s = WriteNewTableHead(c, text); s) return s;
    }
    copy.assign(std::max<std::size_t>(14, length), 0);
    std::memcpy(copy.data(), record, length);
    if (const plat::STATUS s = ParseTableProperties(c->session, c, signature, copy, text, 0); s) return s;
    out->record = copy.data();
  } else if (signature == kSigRowTimer && length >= 6 && has_cycle) {
    std::uint8_t* timer = CopyForChange(record, length, out);
    plat::cd::StoreU32(timer + 2, interval);
  } else if ((signature == kSigTableEnd || signature == kSigTableEndNested) && has_cycle) {
    const cdrecord_info* one = c->current_record ? c->current_record->previous : nullptr;
    const cdrecord_info* two = one ? one->previous : nullptr;
    if (!one || !two || one->signature == kSigRowTimer || two->signature == kSigRowTimer) return plat::NOERROR;
    std::uint8_t timer[kRowTimerLength] = {static_cast<std::uint8_t>(kSigRowTimer), kRowTimerLength};
    plat::cd::StoreU32(timer + 2, interval);
    if (const plat::STATUS s = AppendCDRecord(timer, kSigRowTimer, kRowTimerLength, &c->out); s) return s;
  } else {
    return plat::NOERROR;
  }
  if (c->item) c->item->Modified = 1;
  return plat::NOERROR;
}

plat::STATUS ActSplitCells(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* c, RecordActionOutput* out) {
  if (!IsCell(signature, length) || InNestedTable(c, signature)) return plat::NOERROR;
  std::uint8_t* cell = CopyForChange(record, length, out);
  cell[11] = static_cast<std::uint8_t>(cell[11] & ~kCellCovered);
  cell[14] = 1;
  cell[15] = 1;
  if (c->item) c->item->Modified = 1;
  return plat::NOERROR;
}

plat::STATUS ActGetCellBorder(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* c, RecordActionOutput*) {
  if (!IsCell(signature, length) || c->result_flag) return plat::NOERROR;
  int side[4];  // left, right, top, bottom
  if (record[11] & kCellHasWidths) {
    const std::uint16_t w = LoadU16(record + 12);
    for (int i = 0; i < 4; ++i) side[i] = (w >> (4 * i)) & 0xF;
  } else {
    for (int i = 0; i < 4; ++i) side[i] = (record[10] >> (2 * i)) & 3;
  }
  LSXLsiSession* s = c->session;
  const int n = c->arg1 >= 1 && c->arg1 <= 4
                    ? std::snprintf(s->scratch, kScratchSize, "%d", side[c->arg1 - 1])
                    : std::snprintf(s->scratch, kScratchSize, "%d,%d,%d,%d", side[0], side[1], side[2], side[3]);
  s->scratch_length = static_cast<std::uint16_t>(std::max(n, 0));
  c->result_flag = 1;
  return plat::NOERROR;
}

plat::STATUS ActSetRowLabel(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* c, RecordActionOutput* out) {
  // The result flag: 0 no row yet, kRowUnlabelled a row open without its label, 1 the row is labelled.
  // Records of a table nested inside the target's table are not the target's rows; the target table's
  // end is one level out.
  const bool own_end = (signature == kSigTableEnd || signature == kSigTableEndNested) &&
                       c->walk_table_depth == c->target_table_depth - 1;
  if (own_end && c->result_flag == kRowUnlabelled) return WriteNewRowLabel(c);  // a one-column last row
  if (c->walk_table_depth != c->target_table_depth) return plat::NOERROR;
  if (signature == kSigTabLabel && length > kLabelAt && c->result_flag != 1) {
    // The label area up to the flags word is NUL-filled behind the new label.
    std::uint8_t* copy = CopyForChange(record, length, out);
    const std::uint32_t end = std::min<std::uint32_t>(length, kLabelFlagsAt);
    std::memset(copy + kLabelAt, 0, end - kLabelAt);
    const std::string_view label = NewRowLabel(c);
    std::memcpy(copy + kLabelAt, label.data(), std::min<std::size_t>(label.size(), end - kLabelAt - 1));
    c->result_flag = 1;
    if (c->item) c->item->Modified = 1;
  } else if (IsCell(signature, length) && record[3] == 0) {
    // A new row begins; a one-column row before it gets its label at its end.
    if (c->result_flag == kRowUnlabelled) {
      if (const plat::STATUS s = WriteNewRowLabel(c); s) return s;
    }
    c->result_flag = kRowUnlabelled;
  } else if (IsCell(signature, length) && record[3] == 1 && c->result_flag != 1) {
    return WriteNewRowLabel(c);
  }
  return plat::NOERROR;
}

plat::STATUS FinishRowLabel(AlterContext* c) {
  return c->result_flag == kRowUnlabelled ? WriteNewRowLabel(c) : plat::NOERROR;
}

namespace {

constexpr std::uint16_t kPabHidesByFormula = 0x0800;

// The hide formula record of the definition that the first-row cell of `column` opens with, in the
// table around `from` (its own cells only, not those of tables nested in it); null when that
// definition is not hidden by a formula.
const cdrecord_info* ColumnHideRecord(const cdrecord_info* from, std::uint8_t column) {
  int nested = 0;
  for (const cdrecord_info* n = from; n; n = n->previous) {
    const std::uint16_t sig = n->signature;
    if (sig == kSigTableEnd || sig == kSigTableEndNested) {
      ++nested;
    } else if (sig == kSigTableBegin || sig == kSigTableBeginNested) {
      if (nested-- == 0) return nullptr;
    } else if (nested == 0 && IsCell(sig, n->record_length) && n->data && n->data[2] == 0 && n->data[3] == column) {
      const cdrecord_info* d = n->next;
      if (d && d->signature == kSigParagraph) d = d->next;
      if (!d || d->signature != kSigPabDefinition || !d->data) return nullptr;
      _CDPABDEFEXT def{};
      std::memcpy(static_cast<void*>(&def), d->data, std::min<std::size_t>(d->record_length, sizeof def));
      const cdrecord_info* hide = d->next;
      return (def.flags & kPabHidesByFormula) && hide && hide->signature == kSigPabHideRecord && hide->data &&
                     hide->record_length >= 6 && hide->record_length <= 0xFFFF
                 ? hide
                 : nullptr;
    }
  }
  return nullptr;
}

}  // namespace

plat::STATUS ActMergeCells(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* c, RecordActionOutput* out) {
  if (!IsCell(signature, length) || c->walk_table_depth != c->target_table_depth) return plat::NOERROR;
  const std::uint32_t row = record[2] + 1u, column = record[3] + 1u;
  const std::uint32_t top = c->arg1, left = c->arg2, bottom = c->arg3, right = c->arg4;
  // Rows and columns count from 1: a range from row or column 0 would give its bottom-right cell spans
  // reaching before the table's first row or column, with no cell covered there.
  if (top == 0 || left == 0) return plat::ERR_BAD_ARGUMENT_SYS;
  if (row < top || row > bottom || column < left || column > right) return plat::NOERROR;
  if ((record[11] & kCellCovered) || record[14] >= 2 || record[15] >= 2) return plat::ERR_BAD_ARGUMENT_SYS;
  std::uint8_t* cell = CopyForChange(record, length, out);
  if (c->item) c->item->Modified = 1;
  cdoutput_info& w = c->out;
  const int depth = std::clamp(w.table_depth, 0, kWriterLevels - 1);
  const int slot = static_cast<int>(std::min<std::uint32_t>(column - 1, kWriterColumns - 1));
  if (row == top && column == left) {
    // The merged cell's paragraphs take the column's definition, moved to the cell's left margin.
    _CDPABDEFEXT& pab = c->work_pab;
    const std::uint8_t* held = w.column_slots.Read(depth, slot);
    if (LoadU16(held) == kSigPabDefinition) std::memcpy(&pab, held, sizeof pab);
    else pab = c->pab_in_effect.signature == kSigPabDefinition ? c->pab_in_effect : DefaultPabDefinition(1);
    const auto margin = static_cast<std::uint16_t>(LoadU16(cell + 4) + w.cell_left[depth]);
    pab.left_margin = margin;
    pab.first_line_left_margin = margin;
  }
  if (row < bottom) {
    cell[11] |= kCellCoveredFromAbove;
  } else if (column < right) {
    cell[11] |= kCellCoveredFromLeft;
  }
  if (row != bottom || column != right) {
    cell[14] = 1;
    cell[15] = 1;
    return plat::NOERROR;
  }
  // The bottom-right cell spans the range and carries the merged cell's paragraph definition; its own
  // paragraph and reference that follow give way to them.
  _CDPABDEFEXT& pab = c->work_pab;
  pab.right_margin = static_cast<std::uint16_t>(LoadU16(cell + 6) - w.cell_left[depth]);
  pab.pab_id = static_cast<std::uint16_t>(w.last_pab_id + column + kMergedPabIdStep);
  cell[14] = static_cast<std::uint8_t>(bottom - top + 1);
  cell[15] = static_cast<std::uint8_t>(right - left + 1);
  c->result_flag = 1;
  // The paragraph and reference right behind the cell give way to the merged cell's (dropped through
  // the skip-through mark). In the first row the column's definition stands between them: it is kept,
  // written ahead of the merged cell's so that it stays the column's definition for the later rows, and
  // the reference after it goes too, or the cell's text would stay in the column's own paragraph.
  std::uint32_t through = c->current_record_number;
  const cdrecord_info* next = c->current_record ? c->current_record->next : nullptr;
  const cdrecord_info* column_definition = nullptr;
  const cdrecord_info* column_hide = nullptr;  // the definition's hide formula
  if (next && next->signature == kSigParagraph) {
    ++through;
    next = next->next;
    if (next && next->signature == kSigPabDefinition && next->data && next->record_length >= 6 &&
        next->record_length <= 0xFFFF) {
      column_definition = next;
      ++through;
      next = next->next;
      if (next && next->signature == kSigPabHideRecord && next->data && next->record_length <= 0xFFFF) {
        column_hide = next;
        ++through;
        next = next->next;
      }
    }
    if (next && next->signature == kSigPabReference) ++through;
  }
  const auto cell_length = static_cast<std::uint16_t>(length);
  if (const plat::STATUS s = AppendCDRecord(cell, signature, cell_length, &w); s) return s;
  out->length = 0;
  const std::uint8_t paragraph[2] = {static_cast<std::uint8_t>(kSigParagraph), 2};
  if (const plat::STATUS s = AppendCDRecord(paragraph, kSigParagraph, 2, &w); s) return s;
  if (column_definition) {
    if (const plat::STATUS s = AppendCDRecord(column_definition->data, kSigPabDefinition,
                                              static_cast<std::uint16_t>(column_definition->record_length), &w);
        s)
      return s;
  }
  if (column_hide) {
    if (const plat::STATUS s = AppendCDRecord(column_hide->data, kSigPabHideRecord,
                                              static_cast<std::uint16_t>(column_hide->record_length), &w);
        s)
      return s;
  }
  const std::uint16_t pab_length = pab.length >= PABDEF_BASE_LENGTH && pab.length <= sizeof pab
                                       ? pab.length : static_cast<std::uint16_t>(PABDEF_BASE_LENGTH);
  pab.signature = kSigPabDefinition;
  pab.length = pab_length;
  // A column hidden by a formula keeps the merged cell hidden: the merged definition carries the same
  // formula under its own id.
  const cdrecord_info* hide = ColumnHideRecord(c->current_record, static_cast<std::uint8_t>(left - 1));
  if (hide) pab.flags |= kPabHidesByFormula;
  if (const plat::STATUS s = AppendCDRecord(&pab, kSigPabDefinition, pab_length, &w); s) return s;
  if (hide) {
    std::vector<std::uint8_t> formula(hide->data, hide->data + hide->record_length);
    StoreU16(formula.data() + 4, pab.pab_id);
    if (const plat::STATUS s = AppendCDRecord(formula.data(), kSigPabHideRecord,
                                              static_cast<std::uint16_t>(formula.size()), &w);
        s)
      return s;
  }
  std::uint8_t reference[4] = {static_cast<std::uint8_t>(kSigPabReference), 4};
  StoreU16(reference + 2, pab.pab_id);
  if (const plat::STATUS s = AppendCDRecord(reference, kSigPabReference, 4, &w); s) return s;
  c->skip_through = through > c->current_record_number ? through : 0;
  return plat::NOERROR;
}

plat::STATUS ActGetTableProperties(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                   AlterContext* c, RecordActionOutput*) {
  constexpr std::uint16_t kSigHTMLAttributes = 0xFF7A;
  constexpr std::uint16_t kSigTabs = 0xFF5C;
  LSXLsiSession* s = c->session;
  // The properties are the target table's own: a table nested in a cell would lend it its timer or
  // its HTML attributes.
  if (InNestedTable(c, signature)) return plat::NOERROR;
  std::span<const std::uint8_t> from(record, length);
  TablePropertySource source;
  if (signature == kSigPreTable && !c->table_head_read) {
    c->table_head_read = 1;
    source = TablePropertySource::kHead;
    // The table's HTML attributes stand in front of its head, in a begin/end pair naming it.
    if (const cdrecord_info* names = TableNamesInFront(c->current_record)) {
      const plat::STATUS st = AppendTablePropertyText(
          TablePropertySource::kHTMLAttributes, std::span<const std::uint8_t>(names->data, names->record_length),
          c->item, std::span<char>(s->scratch, kScratchSize), static_cast<std::uint16_t>(c->arg1),
          std::span<std::uint32_t>(c->table_props_written), c->arg2 != 0);
      if (st) return st;
    }
  } else if ((signature == kSigTableBegin || signature == kSigTableBeginNested) && !c->result_flag) {
    c->result_flag = 1;
    source = TablePropertySource::kBegin;
  } else if (signature == kSigRowTimer) {
    source = TablePropertySource::kRowTimer;
  } else if (signature == kSigHTMLAttributes && c->begin_depth > 0 && c->begun[c->begin_depth] == kSigPreTable) {
    source = TablePropertySource::kHTMLAttributes;
  } else if (signature == kSigTabs && !c->result_flag) {
    source = TablePropertySource::kTabs;
  } else {
    return plat::NOERROR;
  }
  const plat::STATUS status =
      AppendTablePropertyText(source, from, c->item, std::span<char>(s->scratch, kScratchSize),
                              static_cast<std::uint16_t>(c->arg1), std::span<std::uint32_t>(c->table_props_written),
                              c->arg2 != 0);
  s->scratch_length = static_cast<std::uint16_t>(::strnlen(s->scratch, kScratchSize));
  return status;
}
