// Reading tables and changing cells in place: fit to window, the cell colour, the row label, the four
// borders of cells (styles two bits a side in the border byte, widths four bits a side in the width
// word) and undoing merged cells.
#include "richtext/ops/tablecells.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/targetreaders.h"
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
constexpr std::uint32_t kRowTimerLength = 14;
constexpr std::size_t kPreTableRoom = 144;
constexpr std::uint32_t kCellLength = 18;
constexpr std::size_t kLabelLimit = 127;

constexpr std::uint8_t kCellHasColourIndex = 0x01;
constexpr std::uint8_t kCellHasWidths = 0x02;
constexpr std::uint8_t kCellCovered = 0x04 | 0x08;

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
  if (!IsCell(signature, length) || !code || !*code) return plat::NOERROR;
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

plat::STATUS ActChangeTable(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* c, RecordActionOutput* out) {
  const char* text = c->data_text;
  if (!text || !*text) return plat::NOERROR;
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
  if (!IsCell(signature, length)) return plat::NOERROR;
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
