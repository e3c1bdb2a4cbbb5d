// The table builder: a new table with its cells, paragraphs, texts and options.
#include "richtext/ops/tablebuilder.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/engine.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/buildrecord.h"
#include "richtext/ops/imagebuilder.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/fonts.h"
#include "richtext/records/htmlattributes.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/targetreaders.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

using rtbuild::Bytes;
using rtbuild::Form;
using rtbuild::Record;
using rtbuild::Sequence;

namespace {

std::atomic<int> g_fit_to_window{0};
std::atomic<int> g_hide_formula_pending{0};

constexpr std::uint32_t kWorkBlock = 4096;
constexpr std::size_t kPabCopied = 70;
constexpr std::uint16_t kPabBullet = 0x0400;
constexpr std::uint16_t kPabNumbered = 0x1000;
constexpr std::uint16_t kPabHideFormula = 0x0800;
constexpr std::uint16_t kSigPabHide = 0xFFBB;
constexpr std::uint16_t kSigPreTable = 0xFFFB;
constexpr std::uint16_t kSigTabRecord = 0xFF5C;
constexpr std::uint16_t kSigBorder = 0xFFFC;
constexpr std::uint16_t kSigBorderImage = 0xFF5B;
constexpr std::uint16_t kSigIdName = 0xFF7A;
constexpr std::uint16_t kSigCellIdName = 0xFF7B;
constexpr std::uint8_t kSigCellColor = 211;
constexpr std::uint8_t kSigRowHeight = 226;
constexpr std::uint8_t kSigTimer = 225;
constexpr std::size_t kPreTableFixed = 44;
constexpr std::size_t kPreTableRoom = 44 + 256;
constexpr std::size_t kCellLength = 18;

struct Hide {
  bool pending = false;
  std::string formula;
};

Hide PendingHide(const AlterContext* c) {
  Hide hide;
  if (!HideFormulaPending() || !c->session) return hide;
  hide.pending = true;
  const std::size_t n = std::min<std::size_t>(c->session->scratch_length, sizeof c->session->scratch);
  hide.formula.assign(c->session->scratch, n);
  return hide;
}

// A paragraph definition made from the first 70 bytes of the context's default definition.
_CDPABDEFEXT PabFromTemplate(const AlterContext* c) {
  _CDPABDEFEXT d{};
  std::memcpy(static_cast<void*>(&d), c->pab_template, kPabCopied);
  d.signature = SIG_CD_PABDEFINITION;
  d.length = kPabImageSize;
  return d;
}

bool WritePab(Sequence& seq, const _CDPABDEFEXT& d, const Hide& hide) {
  if (!seq.WriteRaw(&d, SIG_CD_PABDEFINITION, sizeof d)) return false;
  if (hide.pending && !hide.formula.empty()) {
    Record r(kSigPabHide, 14, Form::kWord);
    r.U16(4, d.pab_id);
    r.Append(hide.formula);
    return seq.Write(r);
  }
  return true;
}

// The context's paragraph reference; `id` (nonzero) is set into it first.
bool WritePabReference(Sequence& seq, AlterContext* c, std::uint16_t id) {
  if (id) plat::StoreU16(c->pab_reference_record + 2, id);
  c->pab_reference_record[0] = static_cast<std::uint8_t>(SIG_CD_PABREFERENCE);
  c->pab_reference_record[1] = 4;
  return seq.WriteRaw(c->pab_reference_record, SIG_CD_PABREFERENCE, 4);
}

// A reference carrying a column's remembered id through the writer's pending id; the context's own
// record keeps the outer paragraph's id for the closing paragraph.
bool WriteColumnReference(Sequence& seq, cdoutput_info& out, std::uint16_t id) {
  std::uint8_t reference[4] = {static_cast<std::uint8_t>(SIG_CD_PABREFERENCE), 4, 0, 0};
  plat::StoreU16(reference + 2, id);
  out.pending_pab_id = id;
  const bool written = seq.WriteRaw(reference, SIG_CD_PABREFERENCE, 4);
  out.pending_pab_id = 0;
  return written;
}

bool WriteParagraph(Sequence& seq, AlterContext* c) {
  c->paragraph_record[0] = static_cast<std::uint8_t>(SIG_CD_PARAGRAPH);
  c->paragraph_record[1] = 2;
  return seq.WriteRaw(c->paragraph_record, SIG_CD_PARAGRAPH, 2);
}

// One more than the highest paragraph id among the item's loaded records.
std::uint16_t NextLoadedPabId(const AlterContext* c) {
  const std::uint16_t highest = LoadedHighestPabId(c);
  return highest ? static_cast<std::uint16_t>(highest + 1) : 0;
}

// The margin keys read in inches; L keeps its value when the key is absent.
std::uint32_t LeftMargin(const char* properties, std::uint32_t fallback) {
  std::string v;
  return rtbuild::Value(properties, "TableMarginLeft=", &v) ? rtbuild::InchesToTwips(v) : fallback;
}

std::uint16_t Clamp16(std::uint32_t v) { return v > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(v); }

// The pre-table group; the group's begin and end records only when one of its keys is present.
bool WritePreTable(Sequence& seq, AlterContext* c, const char* p, std::uint16_t columns, std::uint16_t rows,
                   std::uint32_t* left) {
  static constexpr const char* kOpeners[] = {"BorderColor=", "BorderStyle=", "BorderEffects=", "TableName=",
                                             "TabIndent=",   "TabFont=",     "TabsEqual="};
  // BorderThickness and TableHTML stand for families of keys; only keys count, not a value that holds
  // such a word ("TableName='BorderThickness'").
  const bool thickness = rtbuild::HasKeyStarting(p, "BorderThickness", false);
  bool opened = thickness || rtbuild::HasKeyStarting(p, "TableHTML", false);
  for (const char* key : kOpeners) opened = opened || rtbuild::Has(p, key);
  if (opened && !seq.Begin(kSigPreTable, 1)) return false;

  std::vector<std::uint8_t> pre(kPreTableRoom, 0);
  plat::StoreU16(pre.data(), kSigPreTable);
  plat::StoreU16(pre.data() + 2, kPreTableFixed);
  pre[8] = static_cast<std::uint8_t>(rows);
  pre[9] = static_cast<std::uint8_t>(columns);
  std::uint32_t mask[2] = {};
  const globalvariables_info* g = c->session->globals;
  for (int i = 0; i < columns && i < kTableColumnSlots; ++i)
    if (g && g->column_fixed[0][i]) mask[i / 32] |= 1u << (i % 32);
  plat::StoreU32(pre.data() + 10, mask[0]);
  plat::StoreU32(pre.data() + 14, mask[1]);
  ParseTableProperties(c->session, c, kSigPreTable, pre, p, 1);
  const std::uint16_t length = plat::LoadU16(pre.data() + 2);
  pre.resize(length + (length & 1u));
  if (!seq.WriteRaw(pre.data(), kSigPreTable, pre.size())) return false;

  *left = LeftMargin(p, *left);
  std::string width;
  if (rtbuild::Value(p, "TableWidth=", &width) && rtbuild::EqualsNoCase(width, "FIT_TO_WINDOW")) *left = 1080;

  if (rtbuild::Has(p, "TabIndent=") || rtbuild::Has(p, "TabFont=") || rtbuild::Has(p, "TabsEqual=")) {
    Record tab(kSigTabRecord, 62, Form::kWord);
    tab.U16(40, 14);
    StoreFontId(tab.data() + 48, FONTID{1, 0, 0, 10});
    Bytes bytes;
    tab.Finish(&bytes);
    ParseTableProperties(c->session, c, kSigTabRecord, bytes, p, 1);
    if (!seq.WriteRaw(bytes.data(), kSigTabRecord, bytes.size())) return false;
  }
  if (!opened) return true;

  if (rtbuild::Has(p, "BorderColor=") || rtbuild::Has(p, "BorderStyle=") || rtbuild::Has(p, "BorderEffects=") ||
      thickness) {
    Record border(kSigBorder, 58, Form::kWord);
    for (std::size_t at : {10, 12, 14, 16}) border.U16(at, 1);
    border.U16(24, 12);
    ParseBorderProperties(c->session, kSigBorder, std::span<std::uint8_t>(border.data(), border.size()), p, 1);
    if (!seq.Write(border)) return false;
    std::string image;
    if (plat::LoadU16(border.data() + 8) == 10 && rtbuild::Value(p, "BorderImage=", &image)) {
      const std::string server = rtbuild::ValueOr(p, "BorderServer=");
      const std::string file = rtbuild::ValueOr(p, "BorderFilePath=");
      const std::string replica = rtbuild::ValueOr(p, "BorderReplica=");
      const std::uint32_t flags = file.empty() ? 0 : 0x0C;
      if (!seq.Write(rtbuild::SharedImageReference(kSigBorderImage, flags, image, server, file, replica))) return false;
    }
  }
  if (rtbuild::Contains(p, "TableHTML") || rtbuild::Contains(p, "TableName=")) {
    std::vector<std::uint8_t> id;
    if (ReadHTMLAttributeProperties(c->session, kSigIdName, "Table", p, &id) &&
        !seq.WriteRaw(id.data(), kSigIdName, id.size()))
      return false;
  }
  return seq.End(kSigPreTable, 1);
}

// One side's result of the cell border rule: 0..9, or -1 for the marker.
int BorderDigit(char ch, bool first, int previous) {
  if (std::isdigit(static_cast<unsigned char>(ch))) return ch - '0';
  switch (ch) {
    case 'S': case 's': return 1;
    case 'D': case 'd': return 2;
    case 'N': case 'n': return 0;
    default: return first ? -1 : previous;
  }
}

}  // namespace

void SetTableFitToWindow(int on) { g_fit_to_window = on; }
int TableFitToWindow() { return g_fit_to_window; }
void SetHideFormulaPending(int on) { g_hide_formula_pending = on; }
int HideFormulaPending() { return g_hide_formula_pending; }

void ApplyCellBorder(const char* value, std::uint8_t* border_byte, std::uint16_t* border_word) {
  // Sides in the order of the value: top, bottom, left, right.
  static constexpr int kByteShift[4] = {4, 6, 0, 2};
  static constexpr int kWordShift[4] = {8, 12, 0, 4};
  const std::size_t n = value ? std::strlen(value) : 0;
  int result[4] = {};
  for (int side = 0; side < 4; ++side)
    result[side] = static_cast<std::size_t>(side) < n ? BorderDigit(value[side], side == 0, side ? result[side - 1] : -1)
                   : side                             ? result[side - 1]
                                                      : -1;
  std::uint8_t byte = *border_byte;
  std::uint16_t word = *border_word;
  for (int side = 0; side < 4; ++side) {
    const int d = result[side];
    const std::uint8_t mask = static_cast<std::uint8_t>(3u << kByteShift[side]);
    if (d == 1 || d == 2) byte = static_cast<std::uint8_t>((byte & ~mask) | (d << kByteShift[side]));
    else if (d <= 0 || result[0] == -1) byte = static_cast<std::uint8_t>(byte & ~mask);
    const std::uint16_t wmask = static_cast<std::uint16_t>(0xFu << kWordShift[side]);
    const int w = d < 0 ? 0 : d;
    word = static_cast<std::uint16_t>((word & ~wmask) | (w << kWordShift[side]));
  }
  *border_byte = byte;
  *border_word = word;
}

namespace {

// What a column's option string gives each of its cells.
struct ColumnCells {
  const char* options = nullptr;
  std::uint8_t flags = 0x02;
  std::uint16_t colour_index = 0;
  PackedRGB cell_rgb = 0;
  std::uint16_t cell_rgb_flags = 0;
  bool cell_rgb_given = false;
  std::uint8_t header[8] = {};  // the text header with the column's font
  PackedRGB text_rgb = 0;
  bool text_coloured = false;
  std::string text;
  bool row_height = false;
  std::uint16_t row_height_twips = 0;
  std::optional<std::string> tab_label, row_name;
  std::string background_image;
  bool html = false;
  std::vector<std::uint8_t> html_id;
  // The records every cell of the column writes the same, made once: the text run (as the writer's
  // text service makes it, with a zero byte after it), the text colour and the cell colour.
  std::vector<std::uint8_t> text_record;
  std::uint8_t text_colour[8] = {};
  std::uint8_t cell_colour[8] = {};
};

// A text run's record as AppendCDText makes it from the text (cut as Sequence::Text cuts it) and the
// 8-byte header: header with the signature and length set, the text, then a zero byte not written.
void MakeTextRecord(std::string_view text, const std::uint8_t* header, std::vector<std::uint8_t>* out) {
  if (text.size() > 0xFFF0) text = text.substr(0, 0xFFF0);
  out->assign(8 + text.size() + 1, 0);
  std::memcpy(out->data(), header, 8);
  plat::StoreU16(out->data(), SIG_CD_TEXT);
  plat::StoreU16(out->data() + 2, static_cast<std::uint16_t>(8 + text.size()));
  if (!text.empty()) std::memcpy(out->data() + 8, text.data(), text.size());
}

// A colour record as AppendCDColor makes it.
void MakeColourRecord(std::uint8_t signature, std::uint32_t rgb, std::uint16_t flags, std::uint8_t (&out)[8]) {
  out[0] = signature;
  out[1] = 8;
  plat::StoreU16(out + 2, static_cast<std::uint16_t>(flags | 0x0001));
  out[4] = static_cast<std::uint8_t>(rgb);
  out[5] = static_cast<std::uint8_t>(rgb >> 8);
  out[6] = static_cast<std::uint8_t>(rgb >> 16);
  out[7] = 0;
}

void ReadColumnCells(AlterContext* c, const char* s, const std::uint8_t* current, ColumnCells* k) {
  k->options = s;
  std::memcpy(k->header, current, 8);
  if (!s) return;
  FONTID font = LoadFontId(current + 4);
  std::string v;
  if (rtbuild::Value(s, "CellColor=", &v) &&
      ParseColor(v.c_str(), &k->colour_index, &k->cell_rgb, &k->cell_rgb_flags) == 0) {
    k->flags |= 0x01;
    k->cell_rgb_given = k->cell_rgb != 0;
  } else {
    k->colour_index = 0;
  }
  c->session->globals->current_colour = 0;
  if (rtbuild::Value(s, "TextFont=", &v)) {
    fontspec_info spec[2];
    fontmask_info mask[2];
    ParseFontSpec(v.c_str(), nullptr, c->item->FaceTable(), spec, mask);
    ApplyFontSpec(&font, &k->text_rgb, nullptr, spec[0], mask[0]);
    if (mask[0].color) {
      k->text_coloured = true;
      if (k->text_rgb == 0 && font.color < kPaletteSize) k->text_rgb = ColorPalette[font.color];
    }
  }
  StoreFontId(k->header + 4, font);
  if (rtbuild::Value(s, "VertAlign=", &v)) {
    if (rtbuild::StartsNoCase(v, "Center")) k->flags |= 0x20;
    else if (rtbuild::StartsNoCase(v, "Bottom")) k->flags |= 0x80;
  }
  if (!rtbuild::Value(s, "Text=", &k->text) && !std::strchr(s, '=')) k->text = s;
  if (rtbuild::Value(s, "RowHeight=", &v)) {
    k->row_height = true;
    k->row_height_twips = Clamp16(rtbuild::InchesToTwips(v));
  }
  if (rtbuild::Value(s, "TabLabel=", &v)) k->tab_label = v;
  if (rtbuild::Value(s, "RowName=", &v)) k->row_name = v;
  rtbuild::Value(s, "BackgroundImage=", &k->background_image);
  k->html = rtbuild::Contains(s, "CellHTML");
  if (k->html) ReadHTMLAttributeProperties(c->session, kSigCellIdName, "Cell", s, &k->html_id);
  MakeTextRecord(k->text, k->header, &k->text_record);
  MakeColourRecord(static_cast<std::uint8_t>(SIG_CD_COLOR), k->text_rgb, COLOR_FLAG_RGB, k->text_colour);
  MakeColourRecord(kSigCellColor, k->cell_rgb, static_cast<std::uint16_t>(k->cell_rgb_flags | COLOR_FLAG_RGB),
                   k->cell_colour);
}

}  // namespace

std::uint16_t BuildTable(std::uint16_t columns, std::uint16_t rows, AlterContext* context) {
  AlterContext* c = context;
  if (!c || !c->session || !c->item || !c->item->state) return plat::ERR_BAD_ARGUMENT_SYS;
  const char* p = c->options && *c->options ? c->options : nullptr;
  const globalvariables_info* g = c->session->globals;
  const bool fit = TableFitToWindow() != 0;
  const Hide hide = PendingHide(c);
  Sequence seq(&c->out);

  if (!WriteParagraph(seq, c)) return seq.status();
  PoolBlock* block = PoolAllocate(c->session, __LINE__, __FILE__, kWorkBlock, 1);
  if (!block) return rtbuild::kNoMemory;
  const rtbuild::ScopedWorkBlock release(c->session, block);

  cdoutput_info& out = c->out;
  // The paragraph in force where the table goes: the text after the table returns to it when the
  // table has no outer paragraph of its own.
  const std::uint16_t id_before = out.last_pab_id;
  const int depth = std::clamp<int>(out.table_depth, 0, kWriterMaxDepth);
  std::uint32_t left = 1440;
  std::uint16_t outer_id = 0;
  bool outer_written = false;

  // The outer paragraph.
  if (p) {
    left = LeftMargin(p, 1440);
    const int walk_depth = std::clamp<int>(c->walk_table_depth, 0, kWriterMaxDepth);
    if (rtbuild::Has(p, "TableMarginLeft=") || rtbuild::Has(p, "TableMarginRight=") || out.in_table[walk_depth]) {
      _CDPABDEFEXT d = PabFromTemplate(c);
      const std::uint16_t l = Clamp16(left);
      d.left_margin = d.first_line_left_margin = d.left_margin_offset = d.first_line_offset = l;
      d.right_margin = 0;
      d.right_margin_percent = 100;
      d.flags &= static_cast<std::uint16_t>(~(kPabBullet | kPabNumbered));
      if (hide.pending && !hide.formula.empty()) d.flags |= kPabHideFormula;
      d.flags2 = 0x8494;
      d.extension_marker = 1;
      d.flags3 = 0;
      outer_id = static_cast<std::uint16_t>(out.pab_id_at_table_begin[depth] + 2);
      outer_id = std::max(outer_id, NextLoadedPabId(c));
      d.pab_id = outer_id;
      if (!WritePab(seq, d, hide) || !WritePabReference(seq, c, outer_id)) return seq.status();
      outer_written = true;
    }
    if (!WritePreTable(seq, c, p, columns, rows, &left)) return seq.status();
  }

  // The table begin.
  {
    const std::uint16_t sig = out.table_depth == 0 ? SIG_CD_TABLEBEGIN : SIG_CD_NESTEDTABLEBEGIN;
    Record begin(sig, 14, Form::kByte);
    begin.U16(2, Clamp16(left));
    begin.U16(4, 40);
    begin.U16(6, 60);
    std::string v;
    if (rtbuild::Value(p, "ColumnSpacing=", &v)) begin.U16(8, Clamp16(rtbuild::InchesToTwips(v)));
    if (rtbuild::Value(p, "RowSpacing=", &v)) begin.U16(10, Clamp16(rtbuild::InchesToTwips(v)));
    begin.U16(12, static_cast<std::uint16_t>(0x0002 | (!p && fit ? 0x0001 : 0)));
    Bytes bytes;
    begin.Finish(&bytes);
    ParseTableProperties(c->session, c, sig, bytes, p, 1);
    if (!seq.WriteRaw(bytes.data(), sig, bytes.size())) return seq.status();
  }

  // The cell template.
  std::uint8_t template_border = 0x55;
  std::uint16_t template_word = 0x1111;
  std::string cell_border;
  if (rtbuild::Value(p, "CellBorder=", &cell_border)) ApplyCellBorder(cell_border.c_str(), &template_border, &template_word);

  const int cell_depth = std::clamp<int>(out.table_depth, 0, kWriterMaxDepth);
  const std::uint16_t base_id = p ? (outer_written ? outer_id : static_cast<std::uint16_t>(out.pab_id_at_table_begin[depth] + 2)) : 0;
  const std::uint16_t table_width = g ? g->table_width[0] : 0;
  const std::uint8_t* current = c->item->state->current_text_header;

  // Each column's option string is read once per table: every row's cell in the column uses the same.
  // Columns often share their options: a string equal to the previous column's gives the same cells.
  std::vector<ColumnCells> cells(columns);
  for (std::uint16_t col = 0; col < columns; ++col) {
    const char* s = g && col < kCellOptionSlots ? g->cell_options[col] : nullptr;
    const char* previous = col > 0 ? cells[col - 1].options : nullptr;
    if (s && previous && std::strcmp(s, previous) == 0) {
      cells[col] = cells[col - 1];
      cells[col].options = s;
    } else {
      ReadColumnCells(c, s, current, &cells[col]);
    }
  }

  for (std::uint16_t r = 0; r < rows; ++r) {
    std::uint32_t x = left;
    for (std::uint16_t col = 0; col < columns; ++col) {
      const std::uint16_t width = g && col < kTableColumnSlots ? g->column_width[0][col] : 0;
      const ColumnCells& k = cells[col];
      const char* s = k.options;
      // The cell record is made on the stack: one per cell, so no heap copy of its 18 bytes.
      const std::uint16_t cell_sig = out.table_depth <= 1 ? SIG_CD_TABLECELL : SIG_CD_NESTEDTABLECELL;
      std::uint8_t cell[kCellLength] = {static_cast<std::uint8_t>(cell_sig), static_cast<std::uint8_t>(kCellLength)};
      // A table width of 0 would divide by zero: such a table has no fractional widths.
      const std::uint32_t fraction = fit && table_width ? static_cast<std::uint32_t>(width) * 28800u / table_width : 0;
      cell[2] = static_cast<std::uint8_t>(r);
      cell[3] = static_cast<std::uint8_t>(col);
      plat::StoreU16(cell + 4, Clamp16(x));
      plat::StoreU16(cell + 6, Clamp16(x + width));
      plat::StoreU16(cell + 8, Clamp16(fraction));
      const std::uint32_t cell_left = x;
      const std::uint32_t cell_right = x + width;
      x += width;
      cell[10] = template_border;
      plat::StoreU16(cell + 12, template_word);
      cell[14] = 1;
      cell[15] = 1;
      plat::StoreU16(cell + 16, k.colour_index);
      cell[11] = k.flags;
      // The cell's records go to the writer in runs; a run is handed over before anything that reads
      // the writer's state (the column slot of row 0) or writes through another way.
      rtbuild::RecordRun run(seq);
      c->paragraph_record[0] = static_cast<std::uint8_t>(SIG_CD_PARAGRAPH);
      c->paragraph_record[1] = 2;
      run.Add(cell, cell_sig, sizeof cell);
      run.Add(c->paragraph_record, SIG_CD_PARAGRAPH, 2);

      if (r == 0) {
        if (!run.Flush()) return seq.status();
        _CDPABDEFEXT d = PabFromTemplate(c);
        const std::uint32_t inner = cell_left + 40;
        if (d.left_margin < inner) {
          if (d.first_line_left_margin < d.left_margin) {
            const std::uint32_t distance = d.left_margin - d.first_line_left_margin;
            d.first_line_left_margin = Clamp16(inner);
            d.left_margin = Clamp16(inner + distance);
          } else {
            const std::uint32_t distance = d.first_line_left_margin - d.left_margin;
            d.left_margin = Clamp16(inner);
            d.first_line_left_margin = Clamp16(inner + distance);
          }
        }
        if (d.first_line_left_margin < inner) d.first_line_left_margin = Clamp16(inner);
        d.right_margin = Clamp16(cell_right >= 40 ? cell_right - 40 : 0);
        d.flags |= 0x86;
        d.flags &= static_cast<std::uint16_t>(~(kPabBullet | kPabNumbered));
        if (hide.pending && !hide.formula.empty()) d.flags |= kPabHideFormula;
        d.flags2 = 0x0440;
        d.right_margin_percent = 100;
        d.pab_id = p ? static_cast<std::uint16_t>(base_id + col + 1) : 0;
        if (!WritePab(seq, d, hide)) return seq.status();
        // Without a property string the writer numbers the definition itself: the column remembers
        // that number, so the cells of later rows refer to their own column's definition.
        if (d.pab_id == 0) d.pab_id = out.last_pab_id;
        if (col < kWriterColumns) std::memcpy(out.column_slots.Write(cell_depth, col), static_cast<const void*>(&d), kPabImageSize);
      }
      const std::uint16_t column_id =
          col < kWriterColumns ? plat::LoadU16(out.column_slots.Read(cell_depth, col) + 4) : std::uint16_t{0};
      // The column's id reaches the reference through the writer's pending id (WriteColumnReference);
      // with no id pending, the reference's own id field gives the writer the same id, so it joins the run.
      std::uint8_t reference[4] = {static_cast<std::uint8_t>(SIG_CD_PABREFERENCE), 4, 0, 0};
      plat::StoreU16(reference + 2, column_id);
      if (out.pending_pab_id == 0) {
        run.Add(reference, SIG_CD_PABREFERENCE, sizeof reference);
      } else if (!run.Flush() || !WriteColumnReference(seq, out, column_id)) {
        return seq.status();
      }

      // A text run joins the run when the writer's text service would hand it on as made here (it
      // refuses a writer without a session before looking further).
      const bool text_in_run = out.session != nullptr;
      if (!s) {
        if (text_in_run) {
          std::uint8_t empty[9] = {};
          std::memcpy(empty, current, 8);
          plat::StoreU16(empty, SIG_CD_TEXT);
          plat::StoreU16(empty + 2, 8);
          run.Add(empty, SIG_CD_TEXT, 8);
          if (!run.Flush()) return seq.status();
        } else if (!run.Flush() || !seq.Text("", current)) {
          return seq.status();
        }
        continue;
      }
      const std::size_t text_length = k.text_record.size() - 1;
      if (!text_in_run) {
        run.Flush();
        if (k.text_coloured) {
          seq.Begin(SIG_CD_TEXT, 0);
          seq.Text(k.text, k.header);
          seq.Color(static_cast<std::uint8_t>(SIG_CD_COLOR), k.text_rgb, COLOR_FLAG_RGB);
          seq.End(SIG_CD_TEXT, 0);
        } else {
          seq.Text(k.text, k.header);
        }
      } else if (k.text_coloured) {
        static constexpr std::uint8_t kTextBegin[6] = {static_cast<std::uint8_t>(SIG_CD_BEGIN), 6, 0, 0,
                                                       static_cast<std::uint8_t>(SIG_CD_TEXT & 0xFF),
                                                       static_cast<std::uint8_t>(SIG_CD_TEXT >> 8)};
        static constexpr std::uint8_t kTextEnd[6] = {static_cast<std::uint8_t>(SIG_CD_END), 6, 0, 0,
                                                     static_cast<std::uint8_t>(SIG_CD_TEXT & 0xFF),
                                                     static_cast<std::uint8_t>(SIG_CD_TEXT >> 8)};
        run.Add(kTextBegin, SIG_CD_BEGIN, sizeof kTextBegin);
        run.Add(k.text_record.data(), SIG_CD_TEXT, text_length);
        run.Add(k.text_colour, SIG_CD_COLOR, sizeof k.text_colour);
        run.Add(kTextEnd, SIG_CD_END, sizeof kTextEnd);
      } else {
        run.Add(k.text_record.data(), SIG_CD_TEXT, text_length);
      }
      if (col == 0 && (k.row_height || k.tab_label || k.row_name)) run.Flush();
      if (col == 0) {
        if (k.row_height) {
          Record h(kSigRowHeight, 4, Form::kByte);
          h.U16(2, k.row_height_twips);
          seq.Write(h);
        }
        if (k.tab_label && seq.ok())
          seq.Fail(AppendCDTableLabel(2, k.tab_label->c_str(),
                                      static_cast<std::uint16_t>(std::min<std::size_t>(k.tab_label->size(), 127)), &out));
        if (k.row_name && seq.ok())
          seq.Fail(AppendCDTableLabel(1, k.row_name->c_str(),
                                      static_cast<std::uint16_t>(std::min<std::size_t>(k.row_name->size(), 127)), &out));
      }
      if (!k.background_image.empty()) {
        run.Flush();
        if (seq.ok()) seq.Fail(BuildImage(3, 19, k.background_image.c_str(), s, 1, c));
      }
      if (k.cell_rgb_given) run.Add(k.cell_colour, kSigCellColor, sizeof k.cell_colour);
      if (k.html) run.Add(k.html_id.data(), kSigCellIdName, k.html_id.size());
      run.Flush();
      if (!seq.ok()) return seq.status();
    }
  }

  std::string cycle;
  if (rtbuild::Value(p, "RowCycleMilliseconds=", &cycle)) {
    Record timer(kSigTimer, 14, Form::kByte);
    timer.U32(2, static_cast<std::uint32_t>(std::strtoul(cycle.c_str(), nullptr, 10)));
    if (!seq.Write(timer)) return seq.status();
  }
  {
    const std::uint16_t sig = out.table_depth <= 1 ? SIG_CD_TABLEEND : SIG_CD_NESTEDTABLEEND;
    Record end(sig, 6, Form::kByte);
    if (!seq.Write(end)) return seq.status();
  }
  if (!WriteParagraph(seq, c)) return seq.status();
  if (outer_written || id_before == 0) {
    if (!WritePabReference(seq, c, 0)) return seq.status();
  } else {
    // Without an outer paragraph the context's reference names no definition of this table, and the
    // writer would fill in the last one written: the last column's, made for a cell.
    std::uint8_t reference[4] = {static_cast<std::uint8_t>(SIG_CD_PABREFERENCE), 4, 0, 0};
    plat::StoreU16(reference + 2, id_before);
    if (!seq.WriteRaw(reference, SIG_CD_PABREFERENCE, sizeof reference)) return seq.status();
  }
  out.pending_pab_id = 0;
  seq.Text("", current);
  return seq.status();
}
