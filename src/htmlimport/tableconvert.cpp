// Conversion of one HTML table into its record skeleton (see tableconvert.h).
#include "htmlimport/tableconvert.h"
#include "htmlimport/paragraphstate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/blocks.h"
#include "htmlimport/capture.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/csslength.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/paraprops.h"
#include "htmlimport/preamble.h"
#include "htmlimport/recordwindow.h"
#include "htmlimport/specialtables.h"
#include "htmlimport/tablegrid.h"
#include "htmlimport/treesearch.h"
#include "htmlimport/walk.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/targetreaders.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace {

// The small signatures go out with a one-byte length, as Writer::Paragraph and Writer::Reference
// do; those from 0xFF00 up carry a 16-bit length after the signature. A record built with the
// wrong header form would be read with a wrong length.
constexpr std::uint16_t kSigParagraph = 129;
constexpr std::uint16_t kSigPabReference = 131;
constexpr std::uint16_t kSigPabDefinition = 0xFF82;
constexpr std::uint16_t kSigTabData = 0xFF5C;
constexpr std::uint16_t kSigBorder = 0xFFFC;
constexpr std::size_t kPreTableLength = 44;
constexpr std::size_t kTabDataLength = 62;
constexpr std::size_t kBorderLength = 58;
constexpr std::size_t kTableBeginLength = 14;
constexpr std::uint32_t kColumnGap = 45;  // twips between one column's right edge and the next one's left
// The whole level width in the units of a cell record's relative width. A column of 5760 twips in
// a level 17280 wide gets 5760 * 28800 / 17280 = 9600.
constexpr std::uint16_t kFullWidthUnits = 28800;


// Fractions are cut, not rounded: 12.9 gives 12, -5 gives 0 and 70000 gives 65535. Callers that
// want rounding add 0.5 and floor first.
std::uint16_t Twips(double value) { return static_cast<std::uint16_t>(std::clamp(value, 0.0, 65535.0)); }

// The option's value, when present, in the session's work buffer.
const char* Option(htmlimport_info* import, const char* key) {
  // The returned pointer is the session's shared buffer, so the next Option call overwrites it.
  // Use or copy one value before asking for another.
  char* buffer = import->session->work_buffer1;
  buffer[0] = '\0';
  return import->options && GetPropertyValue(import->options, key, buffer) ? buffer : nullptr;
}

// Writes a byte-form record (signature byte, length byte).
void PutByteHeader(std::uint8_t* r, std::uint16_t signature, std::size_t length) {
  // Only the low byte of each argument is kept, so the length must stay below 256.
  r[0] = static_cast<std::uint8_t>(signature);
  r[1] = static_cast<std::uint8_t>(length);
}
void PutWordHeader(std::uint8_t* r, std::uint16_t signature, std::size_t length) {
  plat::StoreU16(r, signature);
  plat::StoreU16(r + 2, static_cast<std::uint16_t>(length));
}

// Appends records and keeps two results: last is the outcome of the latest append, while failed
// stays true once an append through these methods was refused. Writing goes on after a refusal, so
// a caller that needs the whole run intact must test failed and not last.
struct Writer {
  htmlimport_info* import;
  std::uint16_t last = 0;
  bool failed = false;  // a record was refused
  void Put(const void* data, std::uint16_t signature, std::size_t length) {
    last = AppendImportRecord(data, signature, static_cast<std::uint32_t>(length), import);
    SetImportStatus(import, last);
    failed |= last != 0;
  }
  void Paragraph() {
    const std::uint8_t r[2] = {kSigParagraph, 2};
    Put(r, kSigParagraph, 2);
  }
  void Reference(std::uint16_t id) {
    // The id sits at offset 2; ConvertHtmlTable reads it back from there to find the definition
    // that sets the table's left margin.
    std::uint8_t r[4] = {kSigPabReference, 4, 0, 0};
    plat::StoreU16(r + 2, id);
    Put(r, kSigPabReference, 4);
  }
  void Definition(_CDPABDEFEXT pab) {
    // The definition is passed by value, so filling in signature and length here leaves the
    // caller's structure unchanged.
    pab.signature = kSigPabDefinition;
    pab.length = sizeof pab;
    Put(&pab, kSigPabDefinition, sizeof pab);
  }
  void EmptyText(AlterContext* c) {
    // Just the 8-byte header with the current font and no characters. A text record of exactly
    // this length is what ConvertHtmlTable takes as an empty paragraph that a table may take over.
    std::uint8_t header[8] = {};
    PutWordHeader(header, kSigImportText, 8);
    StoreFontId(header + 4, CurrentItemFont(c));
    last = AppendImportText("", 0, header, import);
    SetImportStatus(import, last);
    failed |= last != 0;
  }
};

// The left margin a paragraph definition gives a table in it.
std::uint16_t MarginFromDefinition(const _CDPABDEFEXT& pab) {
  // The order of the tests decides, since several bits can be set together. The definitions
  // written for cells below have flags2 0x8494 or 0x8794, which hold both 0x10 and 0x04; the first
  // test wins, and their first_line_offset, left at zero, gives a margin of 0.
  if (pab.flags2 & 0x10) return pab.first_line_offset;
  if (pab.flags2 & 0x04) return pab.left_margin_offset;
  if (pab.flags2 & (0x200 | 0x100)) return 1440;
  return pab.first_line_left_margin ? pab.first_line_left_margin : pab.left_margin;
}

// The decoded sides of CellBorder=: '0' none, '1' single, '2' double, 0 unset.
void CellBorderCodes(const char* value, std::uint8_t* border, std::uint16_t* widths) {
  *border = 0;
  *widths = 0;
  if (!value) return;
  // A missing or unknown character repeats the side before it. "1" gives four single sides, border
  // 0x55 and widths 0x1111; "2" gives 0xAA and 0x2222; "10" gives the first side single and the
  // other three none, 0x10 and 0x100.
  char previous = 0;
  bool unset = false;
  static constexpr std::uint8_t kSingle[4] = {0x10, 0x40, 0x01, 0x04};
  static constexpr std::uint16_t kWidth[4] = {0x100, 0x1000, 0x01, 0x10};
  const std::size_t length = std::strlen(value);
  for (int side = 0; side < 4; ++side) {
    const char ch = static_cast<std::size_t>(side) < length ? value[side] : '\0';
    char code;
    switch (ch) {
      case '0': case 'N': case 'n': code = '0'; break;
      case '1': case 'S': case 's': code = '1'; break;
      case '2': case 'D': case 'd': code = '2'; break;
      default: code = previous; break;
    }
    // With no earlier side to repeat, an unknown first character leaves this side and the rest
    // unset, so "x1" yields zero for both results.
    if (code == 0 || unset) {
      unset = true;
      continue;
    }
    previous = code;
    if (code == '1') {
      *border |= kSingle[side];
      *widths |= kWidth[side];
    } else if (code == '2') {
      *border |= static_cast<std::uint8_t>(kSingle[side] << 1);
      *widths |= static_cast<std::uint16_t>(kWidth[side] << 1);
    }
  }
}

// A length option in inches, rounded to twips.
bool InchOption(htmlimport_info* import, const char* key, std::uint16_t* twips) {
  // When the option is missing, *twips is not touched, so callers can keep a default or compute
  // another value. "0.08" gives floor(115.2 + 0.5) = 115.
  const char* v = Option(import, key);
  if (!v) return false;
  *twips = Twips(std::floor(std::atof(v) * 1440 + 0.5));
  return true;
}

// The width of the cell the insert point is in (0 when none is found): walking back, the first cell
// record, or the first paragraph definition whose left margin is below its right margin, gives it. The
// records of a nested table already finished in that cell are passed over, so that a second nested
// table is measured against the cell and not against the last cell of the first.
std::uint16_t EnclosingCellWidth(const htmlimport_info* import) {
  int finished = 0;  // tables ended, walking back, whose begin record is not yet passed
  for (const cdrecord_info* r = import->insert_point; r; r = r->previous) {
    // An end record raises the count and is then skipped by the test below, as is everything back
    // to its matching begin record. Counting rather than using a flag keeps tables nested inside
    // the finished one paired correctly.
    if (IsTableEndSignature(r->signature)) ++finished;
    if (IsTableBeginSignature(r->signature) && finished > 0) {
      --finished;
      continue;
    }
    if (finished > 0 || !r->data) continue;
    std::uint16_t l = 0, right = 0;
    if (IsCellSignature(r->signature) && r->record_length >= 8) {
      l = plat::LoadU16(r->data + 4);
      right = plat::LoadU16(r->data + 6);
    } else if (r->signature == kSigPabDefinition && r->record_length >= 18) {
      l = plat::LoadU16(r->data + 14);
      right = plat::LoadU16(r->data + 16);
      // A definition without a positive width says nothing about the cell, so the walk goes on. A
      // cell record, in contrast, ends the walk even when its edges give 0.
      if (l >= right) continue;
    } else {
      continue;
    }
    return l < right ? static_cast<std::uint16_t>(right - l) : 0;
  }
  return 0;
}

// The trailing paragraph is left out before a block that starts its own.
bool TrailingParagraphWanted(const cleaner_node_info* table) {
  auto opens = [](const cleaner_node_info* n) {
    return IsElementNamed(n, "div") || IsElementNamed(n, "p") || IsElementNamed(n, "h1") || IsElementNamed(n, "h2") || IsElementNamed(n, "h3");
  };
  if (opens(table->next)) return false;
  const cleaner_node_info* parent = table->parent;
  // A table that is the sole child of a div or p is judged by what follows that parent, as nothing
  // else in the parent could need the paragraph.
  if (!table->prev && !table->next && (IsElementNamed(parent, "div") || IsElementNamed(parent, "p")) && opens(parent->next)) return false;
  return true;
}

}  // namespace

// Moves each import pointer that names the node to a neighbour before the node is unlinked;
// otherwise it would point at a removed record. The insert point moves back only, and becomes null
// when the first record goes, while current, last and first fall back to the other neighbour. With
// a single record in the list all four end as null.
void RemoveImportRecord(htmlimport_info* import, cdrecord_info* node) {
  if (!import || !node) return;
  cdrecord_info* before = node->previous;
  cdrecord_info* after = node->next;
  if (import->insert_point == node) import->insert_point = before;
  if (import->current_record == node) import->current_record = before ? before : after;
  if (import->last_record == node) import->last_record = before ? before : after;
  if (import->first_record == node) import->first_record = after ? after : before;
  if (import->cell_pab == node) import->cell_pab = nullptr;
  NoteImportRecordRemoving(import, node);
  RemoveRecordNode(node);
}

// Writes the table's records in their required order: paragraph, pre-table record with its
// optional begin/end block, table begin, one cell record with its own paragraph for every grid
// position, table end, and the paragraph after. The cell contents are not written here. The result
// is the status of the last append, so an earlier refusal shows in the import status and not
// necessarily in the return value. The span grid of the level must be filled by the time step 14
// reads it.
std::uint16_t ConvertHtmlTable(std::uint8_t columns, std::uint8_t rows, htmlimport_info* import, AlterContext* c,
                               cleaner_node_info* table) {
  if (!import || !c || !table || !import->session || !import->session->globals) return 0;
  globalvariables_info* gv = import->session->globals;
  // The level indexes the per-level arrays and the column count is a divisor below, so both are
  // forced into range, with 1 as the least.
  const int level = std::clamp(import->table_level, 1, kImportTableLevels);
  const int column_count = std::clamp<int>(columns, 1, kGridColumns);
  const bool nested = level > 1;
  Writer out{import};

  // 1. Start values.
  std::uint16_t left_margin = 1440;
  // Twelve inches at 1440 twips each, shared evenly until the widths are computed: five columns
  // start at 3456.
  gv->table_width[level] = 17280;
  for (int i = 0; i < column_count; ++i) {
    gv->column_width[level][i] = static_cast<std::uint16_t>(17280 / column_count);
    gv->column_fixed[level][i] = 0;
  }
  // 2. Kind and label element.
  cleaner_node_info* first = table->content;
  cleaner_node_info* label_element = nullptr;
  // A hit on either test skips the caption test, so a table is never both tabbed and caption. The
  // label element found here supplies the font of the tab data record in step 11.
  const bool tabbed = IsTabLabelRow(import, first, nullptr, &label_element) || IsTitledTabRow(import, first, nullptr);
  bool caption = false;
  if (!tabbed) caption = IsCaptionHeaderRow(import, first, nullptr, &label_element);
  const bool click = !tabbed && !caption && IsClickTable(import, table);
  // 3. Minimum row height from the first row.
  std::uint16_t min_height = 0;
  if (cleaner_node_info* tr = FindElementByName(first, "tr")) {
    StyleValue h;
    h.text = GetStyleValue(tr, "min-height", &h.allocated, import->style_rules);
    if (!h) h.text = GetStyleValue(tr, "height", &h.allocated, import->style_rules);
    // The number is cut to a whole one before it is scaled, so a height of 30.7 counts as 30
    // pixels.
    if (h) min_height = Twips(static_cast<double>(static_cast<long>(LeadingNumber(h.text))) * import->pixel_multiplier);
  }
  // 4, 5. Table width.
  bool explicit_width = false;
  // Measured now, while the insert point is still in the enclosing cell; the records appended
  // further down would be met first on the way back.
  const std::uint16_t cell_width = nested ? EnclosingCellWidth(import) : 0;
  {
    StyleValue w;
    w.text = GetStyleValue(table, "width", &w.allocated, import->style_rules);
    // The style wins over the width attribute, which is read when the style gives nothing.
    const char* width = w.text ? w.text : GetAttributeValue(table, "width");
    if (width && !std::strchr(width, '%')) {
      explicit_width = true;
      gv->table_width[level] = Twips(CssLengthToInches(import, width, 12.0f) * 1440.0);
    } else if (width && nested && cell_width) {
      // "50%" inside a cell 4000 twips wide gives 2000. A percentage on an outer table has nothing
      // to be measured against here and leaves the start width, with explicit_width false.
      gv->table_width[level] = Twips(LeadingNumber(width) / 100.0 * cell_width);
      explicit_width = true;
    }
    if (width && plat::EqualsNoCase(width, "100%")) import->full_width_table = 1;
  }
  // An inner table is cut to the width of the table around it; an outer width of 0 counts as
  // unknown and sets no limit.
  if (nested && gv->table_width[level] > gv->table_width[level - 1] && gv->table_width[level - 1]) {
    gv->table_width[level] = gv->table_width[level - 1];
    explicit_width = true;
  }
  // Nor is it wider than the cell that holds it: one without a width of its own fills that cell rather
  // than the page's width, and its columns share the cell's width. The table shows as wide as its
  // columns together with the gaps between them (kColumnGap each), so the columns get the cell's width
  // less those gaps.
  const std::uint32_t gaps = kColumnGap * static_cast<std::uint32_t>(column_count - 1);
  // Three columns have gaps of 90, so in a cell of 4000 the start width of 17280 becomes 3910. The
  // sum is made in 32 bits so that it can't wrap, and the first test keeps the subtraction above
  // zero.
  if (nested && cell_width > gaps && std::uint32_t{gv->table_width[level]} + gaps > cell_width) {
    gv->table_width[level] = static_cast<std::uint16_t>(cell_width - gaps);
    explicit_width = true;
  }
  // 6. Kind flags, column widths.
  import->table_tabbed[level] = tabbed;
  import->table_caption[level] = caption;
  import->table_click[level] = click;
  // Called once the level's width and kind flags are settled; step 14 takes the column widths as
  // they stand after it.
  ComputeColumnWidths(import, table, static_cast<std::uint8_t>(column_count));

  // 7. The paragraph that holds the table: an empty one in a div, p, center or list is taken over.
  cdrecord_info* deciding = import->insert_point ? import->insert_point : import->last_record;
  bool taken_over = false;
  {
    cdrecord_info* at = import->insert_point ? import->insert_point : import->last_record;
    const cleaner_node_info* parent = table->parent;
    // A text record of 8 bytes is a header with no characters. Together with a paragraph reference
    // just before it, it marks a paragraph in which nothing has been written.
    if (at && at->signature == kSigImportText && at->record_length == 8 && at->previous &&
        at->previous->signature == kSigPabReference &&
        (IsElementNamed(parent, "div") || IsElementNamed(parent, "p") || IsElementNamed(parent, "center") || IsElementNamed(parent, "ol") ||
         IsElementNamed(parent, "ul"))) {
      // The text record goes but the reference stays, so the table continues in the paragraph and
      // definition already there. The reference then also decides the left margin in step 10.
      cdrecord_info* reference = at->previous;
      if (!import->insert_point) import->insert_point = at;
      RemoveImportRecord(import, at);
      import->insert_point = reference;
      deciding = reference;
      taken_over = true;
    }
  }
  if (!taken_over) {
    std::uint16_t id = 0;
    // The first source that has an id wins: the PABID= option, the heading's paragraph, the
    // definition saved for this level, then 1. An option that reads as 0 also becomes 1.
    if (const char* pabid = Option(import, "PABID=")) {
      id = static_cast<std::uint16_t>(GridNumber(pabid, 0xFFFF));
      if (!id) id = 1;
    } else if (import->heading_paragraph_id) {
      id = import->heading_paragraph_id;
    } else if (import->table_saved_pab[level]) {
      id = import->table_saved_pab[level];
    } else {
      id = 1;
    }
    out.Paragraph();
    out.Reference(id);
  }
  // 8, 9. Border text and the begin record.
  // Zero thicknesses are left out here: a table without a border of its own needs no begin/end block.
  std::string border;
  CalcBorderSetFromHTML(import, table, &border, 1);
  // The same flag governs the begin record here and the end record after step 11, which keeps the
  // two paired.
  const bool block = tabbed || taken_over || !border.empty();
  if (block) SetImportStatus(import, out.last = AppendImportBegin(kSigPreTable, 1, import));

  // 10. The pre-table record.
  std::uint8_t pre[kPreTableLength] = {};
  PutWordHeader(pre, kSigPreTable, kPreTableLength);
  std::uint32_t pre_flags = import->full_width_table ? 1 : 0;
  pre[8] = static_cast<std::uint8_t>(std::min<int>(rows, kMaxRowCount));
  pre[9] = static_cast<std::uint8_t>(column_count);
  plat::StoreU32(pre + 4, pre_flags);
  // The record is seeded before the options are parsed into it, so the flags have to be read back
  // afterwards; going on with the earlier pre_flags would lose what the parser set.
  ParseTableProperties(import->session, c, kSigPreTable, std::span<std::uint8_t>(pre), import->options, 1);
  pre_flags = plat::LoadU32(pre + 4);
  if (import->option_flags & kImportFlagRoundtrip) {
    StyleValue v;
    v.text = GetStyleValue(table, "--dompretable", &v.allocated, nullptr);
    // A --dompretable style decides bit 0x10 both ways: set with v4spacing, cleared without it.
    // With no such style the bit keeps its value from the options.
    if (v) pre_flags = std::strstr(v.text, "v4spacing") ? pre_flags | 0x10 : pre_flags & ~0x10u;
  }
  plat::StoreU32(pre + 4, pre_flags);
  // A recognised kind overrides whatever the options put in this byte, and a plain table keeps it.
  pre[18] = tabbed ? 4 : caption ? 8 : click ? 1 : pre[18];
  // Whole inches are compared, so heights up to 30239 twips are stored and 21 inches (30240) or
  // more are dropped.
  if (min_height && min_height / 1440 < 21) plat::StoreU16(pre + 20, min_height);
  if (const char* v = Option(import, "TableMarginLeft=")) {
    left_margin = Twips(std::atof(v) * 1440);
  } else if (deciding && deciding->signature == kSigPabReference && deciding->data) {
    // Walking back finds the latest definition with the referenced id, the one in force at this
    // point. If there is none, the margin stays at one inch.
    const std::uint16_t id = plat::LoadU16(deciding->data + 2);
    left_margin = 1440;
    for (const cdrecord_info* r = deciding; r; r = r->previous)
      if (r->signature == kSigPabDefinition && r->data && r->record_length >= 6 && plat::LoadU16(r->data + 4) == id) {
        left_margin = MarginFromDefinition(PabFromBytes(r->data, r->record_length));
        break;
      }
  }
  std::uint16_t table_width = 0;
  // An explicit width comes first, then the right margin less the left one, then 12240 less the
  // left one: a left margin of 1440 leaves 10800. A right edge that isn't beyond the left gives 0.
  // The result serves to place centred and right-aligned cells in step 12.
  if (explicit_width && gv->table_width[level]) table_width = gv->table_width[level];
  else if (std::uint16_t right = 0; InchOption(import, "TableMarginRight=", &right))
    table_width = static_cast<std::uint16_t>(right > left_margin ? right - left_margin : 0);
  else
    table_width = static_cast<std::uint16_t>(12240 > left_margin ? 12240 - left_margin : 0);
  bool fit = false;
  if (const char* v = Option(import, "TableWidth="); v && plat::StartsWithNoCase(v, "FIT") &&
                                                     plat::EqualsNoCase(v, "FIT_TO_WINDOW")) {
    fit = true;
    // An explicit width keeps its own margin and width; otherwise both are replaced, even a left
    // margin given by TableMarginLeft=.
    if (!(explicit_width && gv->table_width[level])) {
      left_margin = 1080;
      table_width = 17280;
    }
  }
  // The table's cells are noted for the lookups of its HTML cells when its first record is this one.
  const bool own_record = !table->record;
  out.Put(pre, kSigPreTable, kPreTableLength);
  // A table that already has a record keeps it. own_record has to be read before this assignment,
  // which would make it false for every table.
  if (!table->record) table->record = import->current_record;

  // 11. Tab data, border information and the end record.
  if (block) {
    if (label_element) {
      std::uint8_t tab[kTabDataLength] = {};
      PutWordHeader(tab, kSigTabData, kTabDataLength);
      plat::StoreU16(tab + 40, 14);
      FONTID font = DefaultImportFont(import);
      COLOR_VALUE colour{};
      FontFromInlineStyle(c, import, label_element, &font, &colour, 1);
      StoreFontId(tab + 48, font);
      // At most 6 bytes are copied, since offset 56 plus 6 is exactly the record's length of 62.
      std::memcpy(tab + 56, &colour, std::min<std::size_t>(sizeof colour, 6));
      out.Put(tab, kSigTabData, kTabDataLength);
    }
    // The table's border text found above: nothing written since changes what it is made from.
    const std::string& inner = border;
    const char* options = import->options ? import->options : "";
    // Border text from the HTML alone writes no border record; the options must also name a
    // colour, an effect or a thickness.
    if (!inner.empty() && (ContainsNoCase(options, "BorderColor=") || ContainsNoCase(options, "BorderEffects=") ||
                           ContainsNoCase(options, "BorderThickness"))) {
      std::uint8_t record[kBorderLength] = {};
      PutWordHeader(record, kSigBorder, kBorderLength);
      // Both sources are parsed into the same bytes, the options first and the table's own border
      // text after them.
      ParseBorderProperties(import->session, kSigBorder, record, options, 1);
      SetImportStatus(import, static_cast<std::uint16_t>(
                                  ParseBorderProperties(import->session, kSigBorder, record, inner.c_str(), 0)));
      out.Put(record, kSigBorder, kBorderLength);
    }
    SetImportStatus(import, out.last = AppendImportEnd(kSigPreTable, 1, import));
  }

  // 12. The table begin record.
  std::uint16_t h_spacing = 0, v_spacing = 0;
  // An option is in inches, while the attribute counts 20 twips a unit: cellspacing="2" gives 40.
  // The limit of 3276 keeps the product at 65520, within 16 bits.
  if (!InchOption(import, "cellspacing=", &h_spacing))
    h_spacing = Twips(GridNumber(GetAttributeValue(table, "cellspacing"), 3276) * 20.0);
  if (!InchOption(import, "cellpadding=", &v_spacing))
    v_spacing = Twips(GridNumber(GetAttributeValue(table, "cellpadding"), 3276) * 20.0);
  // Padding on the first cell replaces the values above and stands for the whole table, the top
  // padding for the vertical and the right padding for the horizontal spacing. A padding of 0
  // counts as given.
  if (cleaner_node_info* cell = FindElementByName(first, "td", "th")) {
    std::uint16_t how = 0;
    StyleValue top, right;
    top.text = StyleAttrElem(cell, "padding-top", nullptr, nullptr, nullptr, nullptr, nullptr, &how, 0, &top.allocated,
                             import->style_rules);
    if (top) v_spacing = Twips(std::floor(CssLengthToInches(import, top.text, 0) * 1440 + 0.5));
    right.text = StyleAttrElem(cell, "padding-right", nullptr, nullptr, nullptr, nullptr, nullptr, &how, 0,
                               &right.allocated, import->style_rules);
    if (right) h_spacing = Twips(std::floor(CssLengthToInches(import, right.text, 0) * 1440 + 0.5));
  }
  std::uint8_t begin[kTableBeginLength] = {};
  const std::uint16_t begin_signature = nested ? kSigNestedTableBegin : kSigTableBegin;
  PutByteHeader(begin, begin_signature, kTableBeginLength);
  plat::StoreU16(begin + 2, left_margin);
  // Offsets 4 and 6 have floors of 40 and 60, while offsets 8 and 10 hold the spacing as found, so
  // a spacing of 0 is stored as 40 and 0.
  plat::StoreU16(begin + 4, std::max<std::uint16_t>(40, h_spacing));
  plat::StoreU16(begin + 6, std::max<std::uint16_t>(60, v_spacing));
  plat::StoreU16(begin + 8, h_spacing);
  plat::StoreU16(begin + 10, v_spacing);
  std::uint16_t flags = 2;
  if (!import->options || import->full_width_table || fit) flags |= 1;
  if (tabbed || caption || click) flags |= 0x40;
  const char* align = GetAttributeValue(table, "align");
  bool centred = false, right_aligned = false;
  // An align attribute on the table ends the search even when its value is neither center nor
  // right; the parent is consulted only without one.
  if (align) {
    centred = plat::EqualsNoCase(align, "center");
    right_aligned = plat::EqualsNoCase(align, "right");
  } else if (IsElementNamed(table->parent, "center")) {
    centred = true;
  } else if (IsElementNamed(table->parent, "div")) {
    if (const char* div_align = GetAttributeValue(table->parent, "align")) {
      centred = plat::EqualsNoCase(div_align, "center");
      right_aligned = plat::EqualsNoCase(div_align, "right");
    }
  }
  if (centred) flags |= 0x1000;
  if (right_aligned) flags |= 0x20;
  plat::StoreU16(begin + 12, flags);
  ParseTableProperties(import->session, c, begin_signature, std::span<std::uint8_t>(begin), import->options, 1);
  std::uint16_t cells_left = left_margin;
  // The test also ensures that the subtractions below stay positive. With a left margin of 1440
  // and a width of 7200, centred cells start at 1440 + (15840 - 7200) / 2 = 5760 and right-aligned
  // ones at 8640. Neither starts left of 1440. The begin record keeps left_margin; the shift
  // applies to the cells.
  if (level == 1 && !import->full_width_table && table_width + left_margin < 15840) {
    if (centred || right_aligned) {
      cells_left = centred ? static_cast<std::uint16_t>(left_margin + (15840 - table_width) / 2)
                           : static_cast<std::uint16_t>(15840 - table_width);
      cells_left = std::max<std::uint16_t>(cells_left, 1440);
    }
  }
  out.Put(begin, begin_signature, kTableBeginLength);

  // 13. Cell borders from CellBorder=.
  std::uint8_t border_byte = 0;
  std::uint16_t border_widths = 0;
  CellBorderCodes(Option(import, "CellBorder="), &border_byte, &border_widths);
  std::uint16_t cell_colour_index = 0, cell_colour_flags = 0;
  PackedRGB cell_colour = 0;
  bool with_colour = false;
  if (const char* v = Option(import, "CellColor=")) {
    // Copied out of the shared option buffer before parsing. A colour whose packed value is 0 is
    // treated as no colour.
    const std::string colour(v);
    with_colour = ParseColor(colour.c_str(), &cell_colour_index, &cell_colour, &cell_colour_flags) == 0 && cell_colour;
  }

  // 14. The cells.
  const span_grid_info& grid = SpanGrid(level);
  const std::uint16_t level_width = gv->table_width[level];
  const bool full = import->full_width_table != 0;
  const std::uint16_t cell_signature = nested ? kSigNestedTableCell : kSigTableCell;
  const int row_count = std::min<int>(rows, kMaxRowCount);
  std::vector<cdrecord_info*> cell_records;
  cell_records.reserve(static_cast<std::size_t>(row_count) * static_cast<std::size_t>(column_count));
  for (int r = 0; r < row_count; ++r) {
    // x is the left edge of the grid column; xv does not advance past a cell hidden by the one to
    // its left. With columns of 1000, cells starting at 1440, no spacing and a first cell spanning
    // two columns, the third column has x = 3530 and xv = 2485.
    std::uint32_t x = cells_left, xv = cells_left;
    for (int col = 0; col < column_count; ++col) {
      const std::uint16_t w = gv->column_width[level][col];
      std::uint8_t cell[kCellRecordLength] = {};
      PutByteHeader(cell, cell_signature, kCellRecordLength);
      cell[2] = static_cast<std::uint8_t>(r);
      cell[3] = static_cast<std::uint8_t>(col);
      const std::uint16_t left = Twips(static_cast<double>(x) + h_spacing);
      const std::uint16_t right = Twips(static_cast<double>(x) + h_spacing + w);
      plat::StoreU16(cell + 4, left);
      plat::StoreU16(cell + 6, right);
      // Multiplied in 32 bits before dividing, as the product far exceeds 16 bits. The field stays
      // 0 for a table that isn't full width, and a level width of 0 never becomes a divisor.
      plat::StoreU16(cell + 8, full && level_width ? static_cast<std::uint16_t>(std::uint32_t{w} * kFullWidthUnits /
                                                                                  level_width)
                                                   : 0);
      cell[10] = border_byte;
      // The grid's hidden bits are stored unchanged as bits of the cell record. Cells covered by a
      // span are still written, so every row has the same number of cell records.
      const std::uint16_t hidden = grid.flags[r][col] & (kGridHiddenRight | kGridHiddenBelow);
      cell[11] = static_cast<std::uint8_t>(2 | hidden);
      plat::StoreU16(cell + 12, border_widths);
      // A grid entry of 0 is written as a span of 1.
      cell[14] = grid.rowspan[r][col] ? grid.rowspan[r][col] : 1;
      cell[15] = grid.colspan[r][col] ? grid.colspan[r][col] : 1;
      const std::uint16_t paragraph_left = Twips((grid.colspan[r][col] ? xv : x) + static_cast<double>(h_spacing));
      x += w + kColumnGap;
      if (!(grid.flags[r][col] & kGridHiddenRight)) xv += w + kColumnGap;
      out.Put(cell, cell_signature, kCellRecordLength);
      // Kept row by row, left to right. A refused cell is missing from the list, but it also sets
      // out.failed, and step 15 then doesn't use the list.
      if (out.last == 0) cell_records.push_back(import->current_record);
      out.Paragraph();
      _CDPABDEFEXT pab{};
      // Each cell gets a definition with an id of its own, written before the reference that names
      // it.
      pab.pab_id = NextImportPabId(c, import);
      pab.left_margin = paragraph_left;
      pab.first_line_left_margin = paragraph_left;
      pab.right_margin = right;
      pab.flags = 0x186;
      pab.flags2 = full ? 0x8794 : 0x8494;
      pab.right_margin_percent = 100;
      pab.extension_marker = 1;
      pab.flags3 = 4;
      out.Definition(pab);
      out.Reference(pab.pab_id);
      // A column with its option set gets neither the empty text nor the cell colour.
      if (!gv->cell_options[col]) {
        out.EmptyText(c);
        if (with_colour) {
          out.last = static_cast<std::uint16_t>(AppendCDColor(kSigCellColour, cell_colour, cell_colour_flags, &c->out));
          SetImportStatus(import, out.last);
        }
      }
    }
  }

  // 15. The table end record.
  std::uint8_t end[6] = {};
  const std::uint16_t end_signature = nested ? kSigNestedTableEnd : kSigTableEnd;
  PutByteHeader(end, end_signature, 6);
  if (GetDebugLevel() > 2)
    plat::LogEvent(0, "%s: Sig=%ld Len=%ld sizeof=%ld", nested ? "NestedTableEnd" : "TableEnd",
                   static_cast<long>(end_signature), 6L, 6L);
  out.Put(end, end_signature, 6);
  // Noted only if the end record was really appended; otherwise the current record would be
  // something inside the table.
  if (import->current_record && IsTableEndSignature(import->current_record->signature))
    import->table_end_record[level] = import->current_record;
  // The lookups need a cell record for every grid position, so the list is handed over only when
  // nothing was refused.
  if (own_record && !out.failed) NoteTableCells(import, table, cell_records);

  // 16. The paragraph after the table.
  if (TrailingParagraphWanted(table)) {
    out.Paragraph();
    if (nested) {
      // The paragraph after a nested table goes on in the definition its level began in, which becomes
      // the current one; the lookup's result is no status of the import (an earlier failure stays
      // reported). Still carrying the inch the enclosing table gives, it is fitted to the cell by a copy.
      _CDPABDEFEXT saved{};
      // Restoring the saved definition comes first, because the copy fitted below is made from the
      // current one, and after the cells that might be another.
      if (FindImportDefinition(c, import, import->table_saved_pab[level], &saved)) SetCurrentPab(c, saved);
      _CDPABDEFEXT current = CurrentPab(c);
      const std::uint16_t id = NextImportPabId(c, import);
      if (ReduceOffsetsInTable(&current)) {
        current.pab_id = id;
        SetCurrentPab(c, current);
        // The new definition is written before the reference below, and the saved id is changed
        // with it, so that reference names the fitted copy and not the wider original.
        out.Definition(current);
        import->table_saved_pab[level] = id;
        // The reference record held in the context has to follow the current definition, or it
        // would still carry the earlier id.
        plat::StoreU16(c->pab_reference_record + 2, id);
      }
    }
    out.Reference(import->table_saved_pab[level] ? import->table_saved_pab[level] : 1);
    out.EmptyText(c);
  }
  return out.last;
}
