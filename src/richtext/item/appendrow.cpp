// Appended row cells: the cell rule (merged and row-spanning cells refused; cell colour and vertical
// alignment from the column's option text) and the row rules that keep each cell's first paragraph,
// reference and text, replace the text from the option text and add the cell's option records (at the
// cell's end when the copied cell held no text record).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/copier.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/buildrecord.h"
#include "richtext/ops/imagebuilder.h"
#include "richtext/records/htmlattributes.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/fonts.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

using plat::LoadU16;

namespace {

constexpr std::uint16_t kSigRowHeight = 0xE2;
constexpr std::uint16_t kSigCellColor = 211;
constexpr std::uint16_t kSigCellHtml = 0xFF7B;
constexpr std::uint32_t kTableLabelSize = 140;
constexpr std::uint32_t kMaxLabel = 127;
constexpr std::uint16_t PC_CELL_SHAPE = 20017;

enum FirstFlag { kFirstParagraph = 0, kFirstReference = 1, kFirstText = 2 };

plat::STATUS Write(AlterContext* c, const void* record, std::uint16_t sig, std::size_t length) {
  return AppendCDRecord(record, sig, static_cast<std::uint16_t>(length), &c->out);
}

const char* CellOptions(const AlterContext* c) {
  const globalvariables_info* g = c->session ? c->session->globals : nullptr;
  if (!g || c->current_column >= kCellOptionSlots) return nullptr;
  return g->cell_options[c->current_column];
}

// The value of a key, or null when the text does not hold it.
bool Option(const char* text, const char* key, std::string* value) {
  char buffer[kPropertyValueCap + 1];
  if (!text || !GetPropertyValue(text, key, buffer)) return false;
  *value = buffer;
  return true;
}

bool ParseUpperColor(const std::string& value, std::uint16_t* index, PackedRGB* rgb, std::uint16_t* flags) {
  std::string upper = value;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  *index = 0;
  *flags = 0;
  return ParseColor(upper.c_str(), index, rgb, flags) == plat::NOERROR;
}

const char* FindNoCase(const char* text, const char* word) {
  const std::size_t n = std::strlen(word);
  for (const char* p = text; *p; ++p)
    if (strncasecmp(p, word, n) == 0) return p;
  return nullptr;
}

// The cell rule.
plat::STATUS CellRecord(const std::uint8_t* record, std::uint16_t sig, std::uint32_t length, AlterContext* c,
                        bool* handled) {
  if (length < 18) return plat::NOERROR;  // a short cell is passed over to the copier unchanged
  if ((record[11] & 0x08) || record[14] > 1) {
    c->out.program_code = PC_CELL_SHAPE;
    *handled = true;
    return plat::ERR_BAD_ARGUMENT_SYS;
  }
  if (c->arg3 != 0) return plat::NOERROR;
  // The cell before this one may have held no text record: its column's text is written now.
  if (const plat::STATUS s = FinishAppendRowCell(c); s != plat::NOERROR) return s;
  std::vector<std::uint8_t> cell(record, record + length);
  c->row_first_record[kFirstParagraph] = c->row_first_record[kFirstReference] = c->row_first_record[kFirstText] = 1;
  c->current_column = record[3];
  if (const char* options = CellOptions(c)) {
    std::string value;
    if (Option(options, "CellColor=", &value)) {
      std::uint16_t index = 0, flags = 0;
      PackedRGB rgb = 0;
      if (ParseUpperColor(value, &index, &rgb, &flags)) {
        plat::StoreU16(cell.data() + 16, index);
        cell[11] |= 0x01;
      }
    }
    if (const char* at = FindNoCase(options, "VertAlign=")) {
      const std::string align(at + 10, strnlen(at + 10, 6));
      if (strncasecmp(align.c_str(), "Center", 6) == 0) cell[11] |= 0x20;
      else if (strncasecmp(align.c_str(), "Bottom", 6) == 0) cell[11] |= 0x80;
    }
  }
  *handled = true;
  return Write(c, cell.data(), sig, cell.size());
}

plat::STATUS TableLabel(AlterContext* c, const std::string& value, std::uint16_t flags) {
  std::uint8_t label[kTableLabelSize] = {};
  plat::StoreU16(label, SIG_CD_TABLELABEL);
  plat::StoreU16(label + 2, kTableLabelSize);
  std::memcpy(label + 4, value.data(), std::min<std::size_t>(value.size(), kMaxLabel));
  plat::StoreU16(label + 138, flags);
  return Write(c, label, SIG_CD_TABLELABEL, sizeof label);
}

plat::STATUS CellHtml(AlterContext* c, const char* options) {
  std::vector<std::uint8_t> r;
  ReadHTMLAttributeProperties(c->session, kSigCellHtml, "Cell", options, &r);
  return Write(c, r.data(), kSigCellHtml, r.size());
}

// The first text of a cell: the option text's text and font, then the cell's option records.
plat::STATUS FirstText(const std::uint8_t* record, std::uint32_t length, AlterContext* c) {
  const char* options = CellOptions(c);
  std::uint8_t header[8] = {};
  std::memcpy(header, record, std::min<std::uint32_t>(length, 8));
  if (!options) {
    plat::StoreU16(header + 2, 8);
    return Write(c, header, SIG_CD_TEXT, 8);
  }
  std::string text;
  const bool has_text = Option(options, "Text=", &text);
  if (!has_text && !std::strchr(options, '=')) text = options;
  bool coloured = false;
  COLOR_VALUE colour{};
  std::string font_text;
  if (has_text && Option(options, "TextFont=", &font_text)) {
    fontspec_info spec[2];
    fontmask_info mask[2];
    ParseFontSpec(font_text.c_str(), nullptr, c->item ? c->item->FaceTable() : std::span<const rtitem_face_info>{},
                  spec, mask);
    FONTID font = LoadFontId(header + 4);
    PackedRGB rgb = 0;
    std::uint16_t highlight = 0;
    ApplyFontSpec(&font, &rgb, &highlight, spec[0], mask[0]);
    StoreFontId(header + 4, font);
    if (mask[0].color) {
      coloured = true;
      if (rgb == 0 && font.color < kPaletteSize) rgb = ColorPalette[font.color];
      colour = COLOR_VALUE{COLOR_FLAG_RGB, RedOf(rgb), GreenOf(rgb), BlueOf(rgb), 0};
    }
  }
  plat::STATUS status = plat::NOERROR;
  auto note = [&](plat::STATUS s) {
    if (s != plat::NOERROR) status = s;
  };
  if (coloured) note(AppendCDBegin(SIG_CD_TEXT, 0, &c->out));
  note(AppendCDText(text.data(), static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF - 8)), header,
                    &c->out));
  if (coloured) {
    std::uint8_t rec[8] = {static_cast<std::uint8_t>(SIG_CD_COLOR), 8};
    plat::StoreU16(rec + 2, colour.flags);
    rec[4] = colour.red;
    rec[5] = colour.green;
    rec[6] = colour.blue;
    note(Write(c, rec, SIG_CD_COLOR, sizeof rec));
    note(AppendCDEnd(SIG_CD_TEXT, 0, &c->out));
  }
  std::string value;
  if (c->current_column == 0) {
    if (Option(options, "RowHeight=", &value)) {
      std::uint8_t rec[4] = {static_cast<std::uint8_t>(kSigRowHeight), 4};
      // Inches as the table builder reads them (no number or below zero: 0), held to the 16-bit field.
      plat::StoreU16(rec + 2, static_cast<std::uint16_t>(std::min<std::uint32_t>(rtbuild::InchesToTwips(value), 0xFFFF)));
      note(Write(c, rec, kSigRowHeight, sizeof rec));
    }
    if (Option(options, "TabLabel=", &value)) note(TableLabel(c, value, 2));
    if (Option(options, "RowName=", &value)) note(TableLabel(c, value, 1));
  }
  if (Option(options, "BackgroundImage=", &value)) note(BuildImage(3, 19, value.c_str(), options, 1, c));
  if (Option(options, "CellColor=", &value)) {
    std::uint16_t index = 0, flags = 0;
    PackedRGB rgb = 0;
    if (ParseUpperColor(value, &index, &rgb, &flags) && rgb != 0) note(AppendCDColor(kSigCellColor, rgb, flags, &c->out));
  }
  if (FindNoCase(options, "CellHTML")) note(CellHtml(c, options));
  return status;
}

}  // namespace

plat::STATUS FinishAppendRowCell(AlterContext* c) {
  // Only a cell still waiting for its first text (flag 1) is open; its text goes in the item's default
  // font, as the empty text the copier wrote after the cell's paragraph reference.
  if (c->row_first_record[kFirstText] != 1 || !CellOptions(c)) return plat::NOERROR;
  c->row_first_record[kFirstText] = 0;
  std::uint8_t header[8] = {static_cast<std::uint8_t>(SIG_CD_TEXT & 0xFF), 0xFF, 8, 0, 1, 0, 0, 10};
  if (c->item && c->item->state) std::memcpy(header, c->item->state->default_text_header, sizeof header);
  return FirstText(header, sizeof header, c);
}

plat::STATUS AppendRowRecord(const std::uint8_t* record, std::uint16_t sig, std::uint32_t length, AlterContext* c,
                             bool* handled) {
  *handled = false;
  if (sig == SIG_CD_TABLECELL || sig == SIG_CD_NESTEDTABLECELL) {
    if (c->row_nesting == 0 || c->arg3 != 0) return CellRecord(record, sig, length, c, handled);
  }
  if (c->arg3 != 0) return plat::NOERROR;
  *handled = true;
  if (sig == SIG_CD_TABLEBEGIN || sig == SIG_CD_NESTEDTABLEBEGIN) {
    ++c->row_nesting;
    return plat::NOERROR;
  }
  if (sig == SIG_CD_TABLEEND || sig == SIG_CD_NESTEDTABLEEND) {
    --c->row_nesting;
    return plat::NOERROR;
  }
  if (c->row_nesting != 0) return plat::NOERROR;
  if (sig == SIG_CD_PARAGRAPH && c->row_first_record[kFirstParagraph]) {
    c->row_first_record[kFirstParagraph] = 0;
    return Write(c, record, sig, length);
  }
  if (sig == SIG_CD_PABREFERENCE && c->row_first_record[kFirstReference]) {
    c->row_first_record[kFirstReference] = 0;
    *handled = false;  // the copier writes it, then the empty default text
    return plat::NOERROR;
  }
  if (sig == SIG_CD_TEXT && c->row_first_record[kFirstText] && length >= 8) {
    c->row_first_record[kFirstText] = 0;
    return FirstText(record, length, c);
  }
  return plat::NOERROR;  // every other record is left out
}
