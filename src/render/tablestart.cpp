// What a table writes before its first row: the first-row scan into the column-width grid, the
// alignment wrapper, the table start tag with its ids, attributes, width, borders, spacing, direction
// and style, the caption and the column group. Also the helpers the table files share.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/text.h"
#include "render/optionbits.h"
#include "render/fontwriter.h"
#include "session/formattext.h"
#include "render/rendercontext.h"
#include "render/tablewalk.h"
#include "render/textpath.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

std::uint16_t TblWrite(RenderContext* c, std::string_view markup) { return WriteMarkup(c, markup); }

// `value` may be null when only the presence of the key matters. It is left unchanged when the key
// is not found.
bool TblOption(RenderContext* c, const char* key, std::string* value) {
  char buffer[kMessageBufferSize] = {};
  const auto& k = c->key_index;
  if (!GetTokenizedPropertyValueN(k.keys, k.key_lengths, k.count, key, buffer)) return false;
  if (value) *value = buffer;
  return true;
}
bool TblEpub(const RenderContext* c) { return (c->OptionFlags5 & kOF5Epub) != 0; }
bool TblXhtml(const RenderContext* c) { return c->OutputFormat == 4; }

void TblCutTrailingBlanks(std::string& text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
}

std::string TblOtherText(const cdrecord_info* attributes) {
  std::string other(ReadHtmlAttributeTexts(attributes).other);
  TblCutTrailingBlanks(other);
  return other;
}

bool TblHasProperty(const std::string& text, const char* key) { return FindNoCase(text.c_str(), key) != nullptr; }

bool TblTakeProperty(std::string& text, const char* key, std::string* value) {
  if (text.empty()) return false;
  // A value cannot be longer than the text it is cut from, so a buffer of the text's size is
  // enough. The length passed on is capped at 65000 to fit its 16-bit parameter.
  std::vector<char> buffer(text.size() + 1, '\0');
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  if (!GetPropertyValueN(copy.data(), key, buffer.data(), static_cast<std::uint16_t>(
                                                              std::min<std::size_t>(buffer.size() - 1, 65000))))
    return false;
  // The value is copied out before the property is removed. `text` itself changes only on success,
  // so a failed call leaves it as it was.
  if (value) *value = buffer.data();
  RemovePropertyFromString(copy.data(), key);
  text = copy.data();
  TblCutTrailingBlanks(text);
  return true;
}

std::string TblAttr(std::string_view text) { return SingleQuotedAttributeText(text); }

std::string TblStyleText(std::string_view text) {
  // A style goes into a quoted attribute: markup characters and quotes of the other kind are kept out.
  std::string out;
  for (char ch : text) {
    // Single quotes are kept, because TableStartTag::Close chooses the enclosing quote to suit
    // them. "color:red;<b>" becomes "color:red;b".
    if (ch == '<' || ch == '>' || ch == '"' || ch == '&' || static_cast<unsigned char>(ch) < 0x20) continue;
    out += ch;
  }
  return out;
}

// Each attribute is written with one blank before it. From "border=1 nowrap" this makes "
// border='1' nowrap='nowrap'" in XHTML, and " border='1' nowrap" otherwise.
std::string TblFreeAttributes(const RenderContext* c, const std::string& text) {
  // The text already reads as attributes; values written bare get quotes, and in XHTML a name without a
  // value takes itself as its value, so that the tag stays well-formed XML.
  const bool xhtml = c && TblXhtml(c);
  const auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  std::string out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    while (i < n && space(text[i])) ++i;
    if (i == n) break;
    const std::size_t name_start = i;
    while (i < n && !space(text[i]) && text[i] != '=') ++i;
    const std::string name = text.substr(name_start, i - name_start);
    // A second index looks past blanks for the equals sign, so "width = 5" is read as one
    // attribute. When there is none, `i` still stands at the end of the name and the next round
    // starts with the following name.
    std::size_t j = i;
    while (j < n && space(text[j])) ++j;
    out += ' ';
    out += name;
    if (j < n && text[j] == '=') {
      i = j + 1;
      while (i < n && space(text[i])) ++i;
      if (i < n && (text[i] == '"' || text[i] == '\'')) {
        const char quote = text[i];
        const std::size_t end = text.find(quote, i + 1);
        const std::size_t stop = end == std::string::npos ? n : end + 1;
        out += '=';
        out += text.substr(i, stop - i);
        i = stop;
      } else {
        const std::size_t value_start = i;
        while (i < n && !space(text[i])) ++i;
        out += "='" + text.substr(value_start, i - value_start) + "'";
      }
    } else if (xhtml) {
      out += "='" + name + "'";
    }
  }
  return out;
}

void TakeTableAttributes(TableCall& t, const cdrecord_info* record) {
  // The record is kept even when it has no other text, since its id, class, style and title are
  // read later by AttributeRecord.
  t.attributes = record;
  std::string other = TblOtherText(record);
  if (other.empty()) return;
  std::string caption;
  // An empty caption is taken out of the text but does not replace a caption found earlier.
  if (TblTakeProperty(other, "Caption=", &caption) && !caption.empty()) t.caption = caption;
  t.other = other;
  t.have_other = !other.empty();
}

// Three columns with the bits 111 give 1; with 101 the middle column is free and the result is 0.
// A missing record or a column count of 0 also gives 0.
int AllColumnsFixedWidth(const cdrecord_info* pre) {
  if (!pre) return 0;
  const int columns = std::min<int>(RecordU8(pre, 9), 64);
  if (columns == 0) return 0;
  // The upper half is widened before the shift, because shifting a 32-bit value by 32 is
  // undefined.
  const std::uint64_t bits = RecordU32(pre, 10) | (static_cast<std::uint64_t>(RecordU32(pre, 14)) << 32);
  for (int i = 0; i < columns; ++i)
    if (!(bits >> i & 1)) return 0;
  return 1;
}

namespace {


// Looks back from the table begin up to a pre-table record, paragraph reference or text record.
void LookBackForTableRecords(RenderContext* c, TableCall& t, const cdrecord_info* begin, bool attrs_and_border) {
  for (cdrecord_info* r = begin->previous; r; r = r->previous) {
    if (r->signature == SIG_CD_PRETABLEBEGIN) {
      // A pre-table record noted earlier is kept, and the search ends here in either case.
      if (!c->tables.pre_table) c->tables.pre_table = r;
      return;
    }
    // These records belong to a paragraph or a table before this one, so attributes and borders
    // beyond them are not taken.
    if (r->signature == SIG_CD_PABREFERENCE || IsTextRecord(r) || IsTableCell(r) || IsTableEnd(r)) return;
    if (!attrs_and_border) continue;
    // Going backwards, the first record found is the nearest to the table, and it stays because a
    // filled field is not overwritten.
    if (r->signature == kSigHtmlAttributesTable && !t.attributes) TakeTableAttributes(t, r);
    else if (r->signature == kSigBorderInfo && !t.border) t.border = r;
  }
}

}  // namespace

// Attributes go straight into the caller's string, while style properties are collected in `style`
// until Close writes them. An attribute therefore has to be added before Close is called.
TableStartTag::TableStartTag(std::string& markup) : out(markup) { out += "<table"; }

void TableStartTag::AttributeRecord(const cdrecord_info* attributes, bool with_class, bool with_name) {
  if (!attributes) return;
  const HtmlAttributeTexts a = ReadHtmlAttributeTexts(attributes);
  // An id may already have been written for a caption or click table. A second id attribute would
  // make the tag malformed.
  if (!a.id.empty() && !has_id) {
    out += " id='" + TblAttr(a.id) + "'";
    has_id = true;
  }
  if (!a.name.empty() && with_name) out += " name='" + TblAttr(a.name) + "'";
  if (!a.class_name.empty() && with_class) out += " class='" + TblAttr(a.class_name) + "'";
  if (!a.style.empty()) {
    style = TblStyleText(a.style);
    TblCutTrailingBlanks(style);
    // The closing semicolon lets later steps append properties without looking at how the text
    // ends.
    if (!style.empty() && style.back() != ';') style += ';';
    // Tells the layout step that the style may already hold a property it wants to add, so that it
    // looks before adding.
    style_content = !style.empty();
  }
  if (!a.title.empty()) out += " title='" + TblAttr(a.title) + "'";
}

void TableStartTag::AutomaticId(int level, int number) {
  // Number 3 at level 1 gives tbl3; number 5 at level 2 gives n2tbl5.
  out += level <= 1 ? FormatText(" id='tbl%d'", number) : FormatText(" id='n%dtbl%d'", level, number);
  has_id = true;
}

void TableStartTag::OtherText(const RenderContext* c, const std::string& other, bool log_refused) {
  if (other.empty()) return;
  // Text that does not read as attributes is left out whole, since it could end the tag early or
  // break its quoting.
  if (ReadsAsAttributes(other)) out += TblFreeAttributes(c, other);
  else if (log_refused) plat::LogEvent(0, "Attribute text left out of the page: it does not read as attributes");
}

void TableStartTag::FullWidth(const RenderContext* c, const std::string& other) {
  // A width in the table's own text wins, as does one in its style further down. The width goes
  // into an attribute or the style, not both.
  if ((c->OptionFlags2 & kOF2HideFullPercent) || TblHasProperty(other, "width=")) return;
  if (c->OptionFlags1 & kOF1StandardFontTags) out += " width='100%'";
  else if (!HasCSSProperty(style.c_str(), "width")) style += "width:100%;";
}

void TableStartTag::Spacing(const std::string& other, bool attributes) {
  // EPUB pages (XHTML 5) know neither attribute: the style's border-spacing stands alone there.
  if (!TblHasProperty(other, "cellspacing=")) {
    // The attribute and the style property are written under one test, so a table that brings its
    // own cellspacing gets neither.
    if (attributes) out += " cellspacing='0'";
    style += "border-spacing:0;";
  }
  if (attributes && !TblHasProperty(other, "cellpadding=")) out += " cellpadding='0'";
}

std::string TableStartTag::BorderText(RenderContext* c, const cdrecord_info* border) {
  if (!border || !c->session || ProcessXMLBorder(border, c) != 0) return "";
  // ProcessXMLBorder leaves its text in the session's work buffer, so it is copied right after the
  // call, before another renderer can reuse the buffer.
  std::string text = TblStyleText(c->session->work_buffer1);
  // A text of blanks only becomes empty, so callers can ask for a border with empty() alone.
  if (text.find_first_not_of(' ') == std::string::npos) text.clear();
  return text;
}

void TableStartTag::BorderAttribute(const cdrecord_info* record) {
  if (!IsTableCell(record)) {
    out += " border='1'";
    return;
  }
  int b[4];
  CellBorders(record, b);
  // Index 2 is the top border, and its width stands for the whole table. A record that is not a
  // cell gets the width 1 above.
  out += " border='" + std::to_string(b[2]) + "'";
}

void TableStartTag::Close() {
  if (!style.empty()) {
    // Single quotes are the rule. A style such as font-family:'Arial' is put in double quotes
    // instead, which TblStyleText has kept out of the stored style text.
    const char q = style.find('\'') == std::string::npos ? '\'' : '"';
    out += std::string(" style=") + q + style + q;
  }
  out += ">";
}

// Expects the cursor on the table's begin, with the level already raised and its state reset by
// OpenTable. Markup is gathered in one string and written at step 19; a nonzero status from a
// write stops the later writes but not the move past the begin.
std::uint16_t WriteTableStart(RenderContext* c, TableCall& t) {
  cdrecord_info* begin = c->record_;
  const int lv = c->table_level;
  TableLevelState& l = c->tables.levels[lv];
  globalvariables_info* g = c->session ? c->session->globals : nullptr;
  const bool epub = TblEpub(c);
  const bool font_tags = (c->OptionFlags1 & kOF1StandardFontTags) != 0;
  const bool sparse = (c->OptionFlags4 & kOF4SparseTable) != 0;
  const bool css_borders = (c->OptionFlags1 & kOF1CSSBorders) != 0;
  const std::uint16_t begin_flags = RecordU16(begin, 12);

  // 1. First-row scan.
  std::uint16_t* widths = g ? g->column_width[lv] : nullptr;
  // The slots still hold the widths of the last table rendered at this level.
  if (widths) std::fill(widths, widths + kTableColumnSlots, 0);
  int min_left = 0x7FFFFFFF, max_right = 0;
  for (cdrecord_info* r = begin->next; r; r = r->next) {
    if (IsTableBegin(r)) {
      // The scan jumps to the nested table's end, and the loop step then moves past it. The nested
      // cells would otherwise be measured as columns of this table.
      r = TableEndOf(r);
      if (!r) break;
      continue;
    }
    if (IsTableEnd(r)) break;
    if (!IsTableCell(r)) continue;
    // Only row 0 supplies column widths and the outer edges of the table.
    if (CellRow(r) > 0) break;
    const int column = CellColumn(r);
    // A right edge left of the left edge gives a width of 0 instead of wrapping to a huge unsigned
    // value.
    const int w = std::max(0, CellRight(r) - CellLeft(r));
    if (widths && column < 64) {
      widths[column] = static_cast<std::uint16_t>(w);
      if (column < 63) widths[column + 1] = 0;
    }
    // A merged cell in the first row speaks against a fixed layout, because browsers take the
    // column widths of a fixed table from its first row.
    if (CellFlags(r) & 0x04) t.suppress_fixed = true;
    min_left = std::min(min_left, CellLeft(r));
    max_right = std::max(max_right, CellRight(r));
  }
  if (RenderSetting(c, RenderSettingKey::kDisableFixedLayout) > 0) t.suppress_fixed = false;

  std::string out;
  out.reserve(512);  // one allocation for the usual table opening
  // 2. Alignment wrapper.
  const bool centred = (begin_flags & 0x1000) != 0;
  // Centring wins when both bits are set. For EPUB a right-aligned table gets no wrapper.
  const bool right = (begin_flags & 0x0020) != 0 && !epub;
  if (centred || right) {
    // A pending block and paragraph are closed first, so the wrapper does not end up inside a
    // paragraph, where a div is not allowed.
    if (IsCloseTagPending(c, 0, "</div>", 1)) PopCloseTags(c, 0, "</div>", 1, 1, 0, 0, 0);
    if (IsCloseTagPending(c, 0, "</p>", 1)) PopCloseTags(c, 0, "</p>", 1, 1, 0, 0, 0);
    out = centred ? (epub ? "<div style='margin-left:auto;margin-right:auto;width: 94%;'>" : "<div align='center'>")
                  : "<div align='right'>";
    // Pushed before the table's own end tag, so that the table is popped first and the wrapper
    // after it.
    PushCloseTag(c, 0, "</div>");
    l.wrapper = 1;
  }
  // 3. The start tag.
  TableStartTag tag(out);
  if (l.caption) {
    out += FormatText(" class='RTCapTbl' id='ctbl%d'", l.number);
    // Setting the mark keeps the attribute record's id and the automatic id out of the tag. The
    // record's class is left out too, as this tag already has one.
    tag.has_id = true;
  } else if (l.click) {
    out += FormatText(" class='RTClkTbl' id='ktbl%d'", l.number);
    tag.has_id = true;
  }
  // 4. Attribute and border records before the table.
  if (!t.attributes || !t.border) LookBackForTableRecords(c, t, begin, true);
  // 5. The attribute record's id, name, class, style and title, escaped.
  tag.AttributeRecord(t.attributes, !l.caption && !l.click, !TblXhtml(c));
  std::string& style = tag.style;
  // 6. Automatic id.
  if (!tag.has_id && (c->OptionFlags4 & kOF4AutoTagTable)) tag.AutomaticId(lv, l.number);
  // 7. Data-table mode and the remaining other text.
  std::string mode;
  if (TblTakeProperty(t.other, "ZaltoDataTable=", &mode)) {
    // A number outside 0 to 4 counts as 0, and so does text that is not a number, for which atoi
    // returns 0.
    const int m = std::atoi(mode.c_str());
    l.data_mode = static_cast<std::uint8_t>(m >= 0 && m <= 4 ? m : 0);
  }
  tag.OtherText(c, t.other, true);
  // 8. The pre-table record.
  if (!c->tables.pre_table) LookBackForTableRecords(c, t, begin, false);
  const cdrecord_info* pre = c->tables.pre_table;
  // Only a pre-table record that stands right before this table (over records that show nothing)
  // belongs to it.
  if (pre) {
    // The record may have been noted long before this table. Walking back from the begin must
    // reach it without meeting text, a cell or another table's begin or end; otherwise it is
    // ignored.
    const cdrecord_info* r = begin->previous;
    while (r && r != pre && !IsTextRecord(r) && !IsTableCell(r) && !IsTableEnd(r) && !IsTableBegin(r)) r = r->previous;
    if (r != pre) pre = nullptr;
  }
  l.pre_table = const_cast<cdrecord_info*>(pre);
  l.tab_font = c->tables.tab_font;
  // The shared marks are cleared even when the record was refused, so they cannot be taken for the
  // next table's.
  c->tables.pre_table = nullptr;
  c->tables.tab_font = nullptr;
  if (g && pre) {
    const std::uint64_t bits = RecordU32(pre, 10) | (static_cast<std::uint64_t>(RecordU32(pre, 14)) << 32);
    // Bit i of the 64 belongs to column i; a table without a pre-table record gets zeros, so
    // nothing of the previous table at this level remains.
    for (int i = 0; i < kTableColumnSlots; ++i) g->column_fixed[lv][i] = (bits >> i) & 1;
  } else if (g) {
    std::fill(g->column_fixed[lv], g->column_fixed[lv] + kTableColumnSlots, 0);
  }
  // 9. Spacing, fit and fixed layout.
  l.hspace = RecordU16(begin, 8);
  l.vspace = RecordU16(begin, 10);
  l.fixed_allowed = 1;
  l.fit = 0;
  const std::uint32_t pre_flags = RecordU32(pre, 4);
  // The begin's own fit flag also rules out a fixed layout. The pre-table flags below leave the
  // layout allowed, and they do not make the table fit when each of its columns has a fixed width.
  if (begin_flags & 0x0001) {
    l.fit = 1;
    l.fixed_allowed = 0;
  } else if (pre_flags & 0x41) {
    if (!AllColumnsFixedWidth(pre)) l.fit = 1;
  }
  // 10. Full width.
  if (l.fit) tag.FullWidth(c, t.other);
  // 11. Table width.
  l.width = min_left < max_right ? static_cast<std::uint16_t>(std::min(max_right - min_left, 28800)) : 0;
  // The width is the distance from the smallest left to the largest right edge in row 0, at most
  // 28800. Edges 100 and 9460 give 9360, which is 624 pixels at 1440 units to 96 pixels. A row
  // without cells gives 0, which later means unknown.
  if (g) g->table_width[lv] = l.width;
  // 12. Border scan.
  t.all_one = t.all_zero = true;
  // Both border marks start as true. When this scan is not run they stay true, and the table then
  // counts as having no borders at the steps below.
  if (!sparse && css_borders) {
    for (cdrecord_info* r = begin->next; r && !IsTableEnd(r);) {
      if (IsTableBegin(r)) {
        r = TableEndOf(r);
        // This loop has no step of its own, so the record after the nested table is set here. The
        // null test covers a nested table without an end.
        if (r) r = r->next;
        continue;
      }
      if (IsTableCell(r)) {
        int b[4];
        CellBorders(r, b);
        std::int16_t other = 0;
        // When the call returns 0, the neighbour's width replaces the cell's own left border, so a
        // shared edge is judged by the value found there. The bottom border is treated alike, but
        // only for cells one column wide.
        if (!GetAdjacentCellBorder(c, r, 0x000F, static_cast<std::int16_t>(b[0]), &other, 1)) b[0] = other;
        if (CellColumnSpan(r) == 1 &&
            !GetAdjacentCellBorder(c, r, 0xF000, static_cast<std::int16_t>(b[3]), &other, 1))
          b[3] = other;
        for (int v : b) {
          if (v != 1) t.all_one = false;
          if (v != 0) t.all_zero = false;
        }
      }
      r = r->next;
    }
  }
  l.all_zero = t.all_zero;
  // 13. Gmail.
  if (c->OptionFlags1 & kOF1SupportGMail) style += "margin-left:1px;";
  // 14. Border state.
  l.border_state = t.all_zero ? 0 : -1;
  // 15. Width of a table that does not fit.
  if (!l.fit && l.width) {
    // A width in the table's own attribute text stands alone (the attribute twice is not well-formed).
    if (font_tags) {
      // The table's own text may already hold a width; with font tags the attribute is then not
      // repeated.
      if (!TblHasProperty(t.other, "width=")) out += " width='100%'";
    }
    else if (!HasCSSProperty(style.c_str(), "width")) style += FormatText("width:%upx;", l.width * 96u / 1440u);
  }
  // 16. Round trip.
  if ((c->OptionFlags1 & kOF1SupportRoundtrip) && (pre_flags & 0x10)) style += "--dompretable:v4spacing;";
  // 17. Borders and spacing.
  const bool fixed_text_ok = l.fixed_allowed && !t.suppress_fixed;
  // The steps below work in a fixed order: the border text is read before the layout is chosen,
  // because the layout depends on it and on the style mark that reading it may set.
  const char* fixed_text = kTableFixedLayout;
  std::string border_text;
  bool& style_content = tag.style_content;
  const auto spacing = [&] { tag.Spacing(t.other, !epub); };
  const auto read_border_text = [&] {
    border_text = TableStartTag::BorderText(c, t.border);
    if (!border_text.empty()) style_content = true;
  };
  const auto layout = [&] {
    if (!t.all_zero || !border_text.empty()) {
      if (style_content) {
        // Borders are collapsed only without a border record. Each property is looked up first
        // here, so a value from the table's own style is not overridden by a later duplicate.
        if (!t.border && !HasCSSProperty(style.c_str(), "border-collapse")) style += "border-collapse:collapse;";
        if (fixed_text_ok && !HasCSSProperty(style.c_str(), "table-layout")) style += fixed_text;
        if (!HasCSSProperty(style.c_str(), "border")) style += border_text;
      } else {
        if (!t.border) style += "border-collapse:collapse;";
        if (fixed_text_ok) style += fixed_text;
        style += border_text;
      }
    } else if (fixed_text_ok) {
      style += fixed_text;
    }
  };
  const auto space_attributes = [&] {
    if (epub || !t.border) return;
    // The larger value of each pair is used for both sides, as the attributes know only one value
    // per direction. A 0 writes no attribute.
    const int v = std::max(RecordU16(t.border, 34), RecordU16(t.border, 38));
    const int h = std::max(RecordU16(t.border, 36), RecordU16(t.border, 40));
    if (v) out += FormatText(" vspace=\"%d\"", v);
    if (h) out += FormatText(" hspace=\"%d\"", h);
  };
  const bool other_border = TblHasProperty(t.other, "border=");
  if (!sparse && css_borders && !other_border && t.all_one) {
    // This branch needs each scanned border to be 1. Both marks are true together only when no
    // cell was scanned, so for a table with cells the border state becomes 1.
    spacing();
    read_border_text();
    if (!t.all_zero || FindNoCase(border_text.c_str(), "border") != nullptr) {
      l.border_state = 1;
    } else if (epub) {
      if (!HasCSSProperty(style.c_str(), "width")) style += "border:none;";
    } else {
      out += " border='0'";
    }
    space_attributes();
    layout();
  } else if (!sparse && css_borders) {
    spacing();
    read_border_text();
    const bool styled_border = t.border && RecordU16(t.border, 8) != 0;
    // The border is switched off when neither the border record nor its text supplies one and the
    // cell borders are not uniformly 1; the cells then carry their own borders.
    if (!styled_border && (t.all_zero || !t.all_one) && FindNoCase(border_text.c_str(), "border") == nullptr)
      style += "border:none;";
    layout();
    space_attributes();
  } else if (!sparse && !other_border) {
    // The width comes from the record right after the begin. When that is not a cell, the
    // attribute is written as 1.
    tag.BorderAttribute(begin->next);
  }
  // 18. Direction.
  if (begin_flags & 0x0010) {
    out += " dir='rtl'";
    // From here on tables state their direction even when it is left to right. A table nested in a
    // right-to-left one would otherwise inherit the wrong direction.
    c->ForceDirection = 1;
  } else if (c->ForceDirection) {
    out += " dir='ltr'";
  }
  // 19. Style, quoted so that an apostrophe in it stays inside.
  tag.Close();
  // The end tag is pushed only after the start tag was written, so a failed write leaves no end
  // tag waiting for it.
  std::uint16_t s = TblWrite(c, out);
  if (!s) s = PushCloseTag(c, 0, "</table>");
  // 20. Past the begin; the caption, escaped.
  c->record_ = begin->next;
  // The attribute text is kept in `table_other`, and `other` is emptied so that it starts clean
  // for records met after the begin.
  t.table_other = t.other;
  t.other.clear();
  t.have_other = false;
  if (!s && !t.caption.empty()) {
    std::string caption = "<caption>";
    // The caption comes from a stored record, so it is encoded before it enters the markup. HTML
    // requires it to be the first element of the table, which is why it is written before the
    // column group.
    EncodeStoredText(c, t.caption, TextMode::kMarkup, &caption);
    caption += "</caption>";
    s = TblWrite(c, caption);
  }
  t.caption.clear();
  // 21. Column group.
  if (!s && widths && widths[0] && RenderSetting(c, RenderSettingKey::kDisableColgroup) == 0) {
    // Percentages are used when the begin or the pre-table record asks for a fit, pixels
    // otherwise. With a table width of 9360, columns of 2340 and 7020 become 25% and 75%.
    const bool percent = (begin_flags & 0x0001) || (pre_flags & 0x01);
    const char* suffix = c->EmptyTagSuffix ? c->EmptyTagSuffix : "";
    std::string group = "<colgroup>";
    // The first width of 0 ends the group, so columns after a gap get no entry.
    for (int i = 0; i < kTableColumnSlots && widths[i]; ++i) {
      // A table width of 0 falls back to pixels, which also avoids dividing by zero. The division
      // rounds down, so the percentages may add up to less than 100.
      if (percent && l.width) group += FormatText("<col style=\"width:%u%%;\"%s>", widths[i] * 100u / l.width, suffix);
      else {
        group += "<col style=\"width:";
        group += std::to_string(static_cast<unsigned>(widths[i] * 96u / 1440u));
        group += "px;\"";
        group += suffix;
        group += '>';
      }
    }
    group += "</colgroup>";
    s = TblWrite(c, group);
  }
  return s;
}
