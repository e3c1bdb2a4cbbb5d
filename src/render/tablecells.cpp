// Rows and cells: which cell's content shows at the place of a cell record (merged regions are held by
// their last cell), closing the previous cell, starting rows with their thead/tbody/tfoot sections, and
// the cell's start tag: th or td, width, data-table attributes, ids, alignment, spans and style.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "render/optionbits.h"
#include "render/fontwriter.h"
#include "session/formattext.h"
#include "render/lists.h"
#include "render/recordstream.h"
#include "render/rendercontext.h"
#include "render/tablewalk.h"
#include "richtext/records/fonts.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

bool Pending(const RenderContext* c, const char* tag) { return IsCloseTagPending(c, 0, tag, 0) != 0; }
void Pop(RenderContext* c, const char* tag) {
  if (Pending(c, tag)) PopCloseTags(c, 0, tag, 1, 1, 0, 0, 0);
}

// What the scan of a cell's content up to its attribute record finds.
struct CellScan {
  const cdrecord_info* attributes = nullptr;
  std::string other;
  FONTID last_font{};
  bool any_font = false;
};

CellScan ScanCell(const cdrecord_info* cell) {
  CellScan s;
  for (const cdrecord_info* r = cell ? cell->next : nullptr; r && !IsTableCell(r) && !IsTableEnd(r); r = r->next) {
    if (IsTableBegin(r)) {
      r = TableEndOf(r);
      if (!r) break;
      continue;
    }
    if (IsTextRecord(r) && r->record_length >= 8) {
      const cdrecord_info* font_from = r;
      const cdrecord_info* before = r->previous;
      if (before && before->signature == SIG_CD_BEGIN) before = before->previous;
      if (before && before->signature == SIG_CD_IMAGE_RESOURCE_SKIP && before->record_length >= 8) font_from = before;
      std::memcpy(&s.last_font, font_from->data + 4, sizeof(FONTID) <= 4 ? sizeof(FONTID) : 4);
      s.any_font = true;
    }
    if (r->signature == kSigHtmlAttributesCell) {
      s.attributes = r;
      s.other = TblOtherText(r);
      break;
    }
  }
  return s;
}

const char* VerticalAlign(int flags) { return (flags & 0x80) ? "bottom" : (flags & 0x20) ? "middle" : "top"; }

// A cell's width in pixels: "width:%upx;" in the style of an EPUB page, else the attribute " width='%u'".
void AppendCellWidth(bool epub, unsigned pixels, std::string& style, std::string& out) {
  if (epub) {
    style += "width:";
    style += std::to_string(pixels);
    style += "px;";
  } else {
    out += " width='";
    out += std::to_string(pixels);
    out += '\'';
  }
}

// True when a later row of `place`'s table starts with content that is not marked as a header row: a
// head then has a body to follow it (a table of header rows alone keeps its rows without a head).
bool LaterBodyRow(const cdrecord_info* place) {
  int row = CellRow(place);
  for (const cdrecord_info* r = place->next; r; r = r->next) {
    if (IsTableBegin(r)) {
      r = TableEndOf(r);
      if (!r) break;
      continue;
    }
    if (IsTableEnd(r)) break;
    if (!IsTableCell(r) || CellRow(r) == row) continue;
    row = CellRow(r);
    if (!(GetCellHeaderFlags(r->next) & 0x1)) return true;
  }
  return false;
}

std::uint16_t StartRow(RenderContext* c, TableCall& t, const cdrecord_info* place, const cdrecord_info* holder) {
  const int lv = c->table_level;
  TableLevelState& l = c->tables.levels[lv];
  CellScan scan = ScanCell(holder);
  bool want_head = false, want_foot = false, want_body = false;
  std::string v;
  if (TblTakeProperty(scan.other, "ZaltoTHEAD=", &v)) want_head = plat::EqualsNoCase(v, "Yes");
  if (TblTakeProperty(scan.other, "ZaltoTFOOT=", &v)) want_foot = plat::EqualsNoCase(v, "Yes");
  if (TblTakeProperty(scan.other, "ZaltoTBODY=", &v)) want_body = plat::EqualsNoCase(v, "Yes");
  if (CellRow(place) != 0) Pop(c, "</tr>");
  std::uint16_t s = 0;
  const auto write = [&](const char* open, const char* close) {
    if (!s) s = TblWrite(c, open);
    if (!s) s = PushCloseTag(c, 0, close);
  };
  if (want_head) {
    write("<thead>", "</thead>");
  } else if (want_foot) {
    Pop(c, "</thead>");
    write("<tfoot>", "</tfoot>");
  } else if (want_body) {
    Pop(c, "</thead>");
    Pop(c, "</tfoot>");
    Pop(c, "</tbody>");
    write("<tbody>", "</tbody>");
  }
  if (!s) s = WriteTabbedRowExtras(c, place, lv);
  const std::uint32_t header = GetCellHeaderFlags(holder->next);
  const bool head_pending = IsCloseTagPendingBefore(c, 0, "</thead>", "</table>") != 0;
  // A table has one head, ahead of its rows and followed by a body: a header row after other rows stays
  // among them, and so do the rows of a table that has header rows only.
  if (!head_pending && (header & 0x1) && CellRow(place) == 0 && LaterBodyRow(place)) {
    write("<thead>", "</thead>");
  } else if (head_pending && !(header & 0x1)) {
    Pop(c, "</thead>");
    write("<tbody>", "</tbody>");
  }
  std::string out = "<tr";
  const int row = CellRow(place);
  if (c->OptionFlags4 & kOF4AutoTagRow) {
    out += lv <= 1 ? FormatText(" id='tbl%d_r%d'", l.number, row + 1)
                   : FormatText(" id='n%dtbl%d_r%d'", lv, l.number, row + 1);
  } else if (!TabbedRowAttributes(c, place, lv, t.table_other, out)) {
    const std::uint16_t height = RecordU16(l.pre_table, 20);
    if (height && !TblHasProperty(t.table_other, "height=")) out += FormatText(" style='min-height:%upx'", height * 96u / 1440u);
  }
  out += ">";
  if (!s) s = TblWrite(c, out);
  if (!s) s = PushCloseTag(c, 0, "</tr>");
  l.row_flags = static_cast<std::uint8_t>(CellFlags(place));
  return s;
}

// `AutoTHFont=` counts as given only when it parsed into a specification that selects some part of a
// font; one that names nothing would match every run and turn every cell into a header cell.
bool AutoHeaderFont(const RenderContext* c) {
  if (!c->AutoTHFont) return false;
  const fontmask_info& m = c->AutoTHFontMask[0];
  return m.face || m.size || m.color || m.attrib_replaced || m.attrib_added || m.attrib_removed;
}

// The paragraph definition that gives a cell without a known width its width: the first definition in
// the cell's own content, or the definition named by the first paragraph-style reference met there
// (searched backwards from the reference). Nested tables are passed over. Null when there is none.
const cdrecord_info* CellParagraphDefinition(const cdrecord_info* cell) {
  for (const cdrecord_info* r = cell ? cell->next : nullptr; r && !IsTableCell(r) && !IsTableEnd(r); r = r->next) {
    if (IsTableBegin(r)) {
      r = TableEndOf(r);
      if (!r) return nullptr;
      continue;
    }
    if (r->signature == kSigHtmlAttributesCell) return nullptr;
    if (r->signature == SIG_CD_PABDEFINITION && r->record_length >= 18) return r;
    if (r->signature == SIG_CD_PABREFERENCE && r->record_length >= 4) {
      const std::uint16_t id = RecordU16(r, 2);
      for (const cdrecord_info* d = r->previous; d; d = d->previous)
        if (d->signature == SIG_CD_PABDEFINITION && d->record_length >= 18 && RecordU16(d, 4) == id) return d;
      return nullptr;
    }
  }
  return nullptr;
}

// The cell of the table begun at `begin` that a record lies in, found by looking back from the record
// (nested tables passed over); null when the record is not inside that table.
const cdrecord_info* EnclosingCell(const cdrecord_info* record, const cdrecord_info* begin) {
  const cdrecord_info* cell = nullptr;
  int depth = 0;
  for (const cdrecord_info* r = record ? record->previous : nullptr; r; r = r->previous) {
    if (r == begin) return cell;
    if (IsTableEnd(r)) {
      ++depth;
    } else if (IsTableBegin(r)) {
      if (depth == 0) return nullptr;  // the record lies in a table nested in another cell
      --depth;
    } else if (depth == 0 && !cell && IsTableCell(r)) {
      cell = r;
    }
  }
  return nullptr;
}

// The width of a cell that spans several columns, from the column-width grid.
int SpannedWidth(RenderContext* c, const cdrecord_info* place, int span) {
  globalvariables_info* g = c->session ? c->session->globals : nullptr;
  if (!g) return 0;
  const int lv = c->table_level;
  int sum = 0;
  for (int i = CellColumn(place); i < CellColumn(place) + span && i < kTableColumnSlots; ++i)
    sum += g->column_width[lv][i];
  return sum;
}

}  // namespace

std::uint16_t OpenTableCell(RenderContext* c, TableCall& t) {
  const int lv = c->table_level;
  TableLevelState& l = c->tables.levels[lv];
  cdrecord_info* place = c->record_;
  c->tables.current_cell = place;
  int marker = CellColumn(place) == 0 ? CellRow(place) : -1;
  cdrecord_info* holder = nullptr;
  // Choosing the cell to show.
  for (int guard = 0; place; ++guard) {
    holder = FindSpanHolder(place);
    if (holder && IsSpanHolderOf(place, holder)) break;
    cdrecord_info* next = NextCellOrEnd(place);
    if (marker >= 0 && (!next || IsTableEnd(next) || (CellColumn(next) == 0 && CellRow(next) > marker))) {
      // The marked row has no cell of its own: it is written empty.
      if (IsCloseTagPendingBefore(c, 0, "</td>", "</tr>")) PopCloseTags(c, 0, "</td>", 1, 1, 0, 0, 0);
      else if (IsCloseTagPendingBefore(c, 0, "</th>", "</tr>")) PopCloseTags(c, 0, "</th>", 1, 1, 0, 0, 0);
      if (IsCloseTagPendingBefore(c, 0, "</tr>", "</table>")) PopCloseTags(c, 0, "</tr>", 1, 1, 0, 0, 0);
      if (std::uint16_t s = TblWrite(c, "<tr></tr>")) return s;
    }
    if (!next) {
      c->record_ = nullptr;
      return 0;
    }
    if (IsTableEnd(next)) {
      c->record_ = next;
      return 0;
    }
    if (CellColumn(next) == 0) marker = CellRow(next);
    place = next;
    c->tables.current_cell = place;
  }
  if (!place || !holder) {
    c->record_ = nullptr;
    return 257;
  }
  // Closing the previous cell.
  if (!(CellRow(place) == 0 && CellColumn(place) == 0) && !(CellFlags(place) & 0x0C)) {
    CloseListsAtCell(c);
    if ((c->OptionFlags3 & kOF3FillEmptyTableCells) && c->content_flags[lv]) {
      WriteLineBreak(c, 0, 0);
      c->content_flags[lv] = 0;
    }
    if (IsCloseTagPendingBefore(c, 0, "</th>", "</td>")) PopCloseTags(c, 0, "</th>", 1, 1, 0, 0, 0);
    else if (Pending(c, "</td>")) PopCloseTags(c, 0, "</td>", 1, 1, 0, 0, 1);
  }
  if ((CellFlags(place) & 0x08) && !l.resume) {
    l.resume = NextCellOrEnd(place);
    l.row_span_pending = 0;
  }
  // Moving to the holder: a region shows the content of its holding cell at the place of its first cell.
  if (holder != place) {
    l.resume = NextCellOrEnd(place);
    l.row_span_pending = 0;
  }
  std::uint16_t s = 0;
  if (StartsNewRow(place) && c->chunk_target != 6) s = StartRow(c, t, place, holder);
  if (s) return s;

  // Opening the cell.
  const int row = CellRow(place), column = CellColumn(place);
  CellScan scan = ScanCell(holder);
  bool header_cell = false;
  std::string v;
  const bool auto_header = AutoHeaderFont(c);
  if (TblTakeProperty(scan.other, "ZaltoTH=", &v) && !auto_header) header_cell = plat::EqualsNoCase(v, "Yes");
  for (const char* key : {"ZaltoTHEAD=", "ZaltoTFOOT=", "ZaltoTBODY="}) TblTakeProperty(scan.other, key, nullptr);
  if (auto_header && scan.any_font)
    header_cell = MatchFontSpec(scan.last_font, c->AutoTHFontSpec[0], c->AutoTHFontMask[0]);
  if (IsCloseTagPendingBefore(c, 0, "</td>", "</tr>")) PopCloseTags(c, 0, "</td>", 1, 1, 0, 0, 0);
  else if (IsCloseTagPendingBefore(c, 0, "</th>", "</tr>")) PopCloseTags(c, 0, "</th>", 1, 1, 0, 0, 0);
  std::string style;
  std::string out;
  style.reserve(256);  // one allocation each for the usual cell opening
  out.reserve(512);
  const std::uint32_t header_flags = GetCellHeaderFlags(holder->next);
  const int mode = l.data_mode;
  const bool th = header_cell || header_flags != 0 || ((mode == 1 || mode == 2) && row == 0) ||
                  ((mode == 3 || mode == 4) && column == 0);
  if (th) {
    out = "<th";
    if (header_flags & 0x2) out += " scope=\"row\"";
    else if (header_flags & 0x1) out += " scope=\"col\"";
  } else {
    out = "<td";
  }
  c->content_flags[lv] = 1;
  // Width.
  int borders[4];
  CellBorders(holder, borders);
  int left = borders[0];
  std::int16_t facing = 0;
  if (!GetAdjacentCellBorder(c, place, 0x000F, static_cast<std::int16_t>(left), &facing, 1)) left = facing;
  const int span = CellColumnSpan(holder);
  int pixels = 0;
  double percent = 0;
  bool known = false;
  const auto compute = [&](int twips, int fraction) {
    pixels = twips * 96 / 1440;
    if (left < pixels) pixels -= left;
    if (l.fit) percent = l.width ? twips * 100.0 / l.width : fraction * 100.0 / 28800.0;
    else percent = 0;
  };
  if (span == 1) {
    compute(std::max(0, CellRight(holder) - CellLeft(holder)), RecordU16(holder, 8));
    known = true;
  } else if (int sum = SpannedWidth(c, place, span); sum > 0) {
    compute(sum, sum * 28800 / std::max<int>(1, l.width ? l.width : 28800));
    known = true;
  }
  bool has_id = false;
  int cell_align = 0;
  if (!known) {
    // A cell without a width takes it, and its alignment, from its paragraph definition. Margins are
    // twips; the width is kept in pixels like every other cell width.
    if (const cdrecord_info* pab = CellParagraphDefinition(holder)) {
      const int left_margin = RecordU16(pab, 14), right_margin = RecordU16(pab, 16);
      if (left_margin < right_margin) {
        pixels = (right_margin - left_margin) * 96 / 1440;
      } else if (const cdrecord_info* in = EnclosingCell(pab, l.begin)) {
        pixels = std::max(0, CellRight(in) - left_margin) * 96 / 1440;
      } else {
        pixels = 96;
      }
      percent = 0;
      known = true;
      cell_align = RecordU16(pab, 6);
    }
  }
  if (RenderSetting(c, RenderSettingKey::kEnableIdBorder) > 0) {
    out += (CellFlags(holder) & 0x02) ? FormatText(" id='SVtd4b%u'", RecordU16(holder, 12))
                                      : FormatText(" id='SVtdb%u'", RecordU8(holder, 10));
    has_id = true;
  }
  if (scan.attributes) {
    const HtmlAttributeTexts a = ReadHtmlAttributeTexts(scan.attributes);
    if (!a.id.empty()) has_id = true;
    s = TblWrite(c, out);
    out.clear();
    std::string other_copy(scan.attributes ? ReadHtmlAttributeTexts(scan.attributes).other : std::string_view());
    std::string attr_style;
    if (!s) s = ProcessXMLAttributes(scan.attributes, c, &other_copy, &attr_style);
    if (s) return s;
    TblCutTrailingBlanks(attr_style);
    if (!attr_style.empty()) {
      style += attr_style;
      if (style.back() != ';') style += ';';
    }
  }
  style += "vertical-align:";
  style += VerticalAlign(CellFlags(holder));
  style += ';';
  // Width attribute.
  const bool sparse = (c->OptionFlags4 & kOF4SparseTable) != 0;
  if (known && !TblHasProperty(scan.other, "width=") && (!sparse || (c->OptionFlags4 & kOF4SparseWidth))) {
    const bool epub = TblEpub(c);
    globalvariables_info* g = c->session ? c->session->globals : nullptr;
    const bool fixed_column = g && column < kTableColumnSlots && g->column_fixed[lv][column];
    if (l.fit && fixed_column) {
      AppendCellWidth(epub, static_cast<unsigned>(pixels), style, out);
    } else if (l.fit && percent > 0) {
      if (epub) style += FormatText("width:%2.0f%%;", percent);
      else out += FormatText(" width='%2.0f%%'", percent);
    } else {
      AppendCellWidth(epub, static_cast<unsigned>(pixels), style, out);
    }
  }
  // Data-table attributes.
  if (mode == 1) {
    if (row == 0 && !has_id) {
      out += FormatText(" id='c%d'", column + 1);
      has_id = true;
    } else if (row != 0 && !TblHasProperty(scan.other, "headers=")) {
      out += FormatText(" headers='c%d'", column + 1);
    }
  } else if (mode == 2) {
    if (row == 0 && !TblHasProperty(scan.other, "scope=")) out += " scope='col'";
  } else if (mode == 3) {
    if (column == 0 && !TblHasProperty(scan.other, "scope=")) out += " scope='row'";
  } else if (mode == 4) {
    if (column == 0 && !has_id) {
      out += FormatText(" id='r%d'", row + 1);
      has_id = true;
    } else if (column != 0 && !TblHasProperty(scan.other, "headers=")) {
      out += FormatText(" headers='r%d'", row + 1);
    }
  }
  if ((c->OptionFlags4 & kOF4AutoTagCell) && !has_id) {
    out += lv <= 1 ? FormatText(" id='tbl%d_r%d_c%d'", l.number, row + 1, column + 1)
                   : FormatText(" id='n%dtbl%d_r%d_c%d'", lv, l.number, row + 1, column + 1);
  }
  // Background image and borders.
  CellBorderMarkup(c, holder, left, scan.other, out, style);
  // Alignment, when the paragraph definition gave the cell its width.
  // A book's cell may not carry the attribute: it aligns by its style instead.
  if (cell_align && !TblHasProperty(scan.other, "align=") && !sparse && !(c->OptionFlags1 & kOF1ForceParagraphs)) {
    const char* value = cell_align == 1 ? "right" : cell_align == 2 ? "justify" : cell_align == 3 ? "center" : nullptr;
    if (value && TblEpub(c)) style += FormatText("text-align:%s;", value);
    else if (value) out += FormatText(" align='%s'", value);
  }
  // Background colour.
  if (!TblHasProperty(scan.other, "bgcolor=") && !sparse) CellBackgroundColour(c, holder, out, style);
  // Vertical alignment against the row's (a book's cell has it in its style only).
  if (column != 0 && !TblEpub(c) && CellFlags(holder) != l.row_flags && !TblHasProperty(scan.other, "valign=") &&
      !sparse)
    out += FormatText(" valign='%s'", VerticalAlign(CellFlags(holder)));
  if (span > 1) out += FormatText(" colspan='%d'", span);
  if (CellRowSpan(holder) > 1) {
    out += FormatText(" rowspan='%d'", CellRowSpan(holder));
    l.row_span_pending = 1;
  }
  CellPaddingAndHeight(c, holder, style);
  if (!style.empty()) {
    out += " style=\"";
    out += c->CurlyOpen ? c->CurlyOpen : "";
    out += style;
    out += c->CurlyClose ? c->CurlyClose : "";
    out += "\"";
  }
  out += ">";
  s = TblWrite(c, out);
  if (!s) s = PushCloseTag(c, 0, th ? "</th>" : "</td>");
  c->tables.current_cell = holder;
  c->record_ = holder->next;
  return s;
}
