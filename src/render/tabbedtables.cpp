// Tabbed, caption and click tables: the viewer kind a pre-table record gives the next table level, the
// list of tab links before a tabbed table, the tab button row or caption bar before each row, and the
// ids, display styles and script calls of the rows. The page head that defines switchTab,
// switchCaption and clickTblForward is the document frame's.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/bytes.h"
#include "render/optionbits.h"
#include "render/fontwriter.h"
#include "session/formattext.h"
#include "render/rendercontext.h"
#include "render/tablewalk.h"
#include "render/textpath.h"
#include "richtext/records/colors.h"

namespace {

// When set, script calls are written as class names that carry their arguments, such as
// switchTab_3_1_2, in place of a click attribute with switchTab(3, 1, 2).
bool Pseudo(const RenderContext* c) { return (c->OptionFlags6 & kOF6PseudoJavaScript) != 0; }
// Shows the rows of tabbed and caption tables from the start. Click tables do not consult it.
bool ExpandAll(const RenderContext* c) { return (c->OptionFlags6 & kOF6ExpandAll) != 0; }
const char* Nbsp(const RenderContext* c) { return c->NbspText ? c->NbspText : "&#160;"; }
// Event attributes are lower case in XHTML, where attribute names are case-sensitive.
const char* OnClick(const RenderContext* c) { return TblXhtml(c) ? "onclick" : "onClick"; }

// A colour option: taken only when it reads as a colour ("#rgb", "#rrggbb", rgb()/rgba() of numbers, or a
// name of letters), else the default.
std::string ColourOption(const char* value, const char* fallback) {
  // Null and empty end here, so v[0] and v.back() below have a character to read.
  if (!value || !*value) return fallback;
  const std::string v = value;
  // Tests the half-open range [from, to); an empty range passes.
  const auto all = [&](std::size_t from, std::size_t to, auto ok) {
    for (std::size_t i = from; i < to; ++i)
      if (!ok(static_cast<unsigned char>(v[i]))) return false;
    return true;
  };
  // The sizes include the '#', so "#fff" has 4 and "#f7f7f7" has 7. A value such as "#ffff" fails
  // here and also the letters test below, and so ends as the fallback.
  if (v[0] == '#' && (v.size() == 4 || v.size() == 7) && all(1, v.size(), [](unsigned char ch) { return std::isxdigit(ch); }))
    return v;
  // The characters between the brackets are restricted because the caller puts the result
  // unescaped into a double-quoted style attribute.
  if ((v.rfind("rgb(", 0) == 0 || v.rfind("rgba(", 0) == 0) && v.back() == ')' &&
      all(v.find('(') + 1, v.size() - 1, [](unsigned char ch) { return std::isdigit(ch) || ch == ',' || ch == ' ' || ch == '.' || ch == '%'; }))
    return v;
  if (v.size() <= 30 && all(0, v.size(), [](unsigned char ch) { return std::isalpha(ch); })) return v;
  return fallback;
}

// The label text of a tab label record (0xFFE3) and whether it counts (flag 0x0002).
std::string_view LabelText(const cdrecord_info* r) {
  // The text starts at byte 4 and has at most 134 bytes, which ends it at byte 138, where the flag
  // word begins. It stops earlier at a NUL or at the end of the record. The view points into the
  // record and is not a copy.
  if (!r || r->signature != SIG_CD_TABLELABEL || r->record_length <= 4) return {};
  const char* text = reinterpret_cast<const char*>(r->data) + 4;
  const std::size_t room = std::min<std::size_t>(r->record_length - 4, 134);
  return std::string_view(text, strnlen(text, room));
}
bool LabelCounts(const cdrecord_info* r) { return r && r->signature == SIG_CD_TABLELABEL && (RecordU16(r, 138) & 0x2); }

// The tab label among the content of a cell (its own depth), or null.
const cdrecord_info* RowLabel(const cdrecord_info* cell) {
  // The next cell record or the table's end closes the content of this cell, so a label of a later
  // cell is not picked up.
  for (const cdrecord_info* r = cell ? cell->next : nullptr; r && !IsTableCell(r) && !IsTableEnd(r); r = r->next) {
    if (IsTableBegin(r)) {
      // Jumps to the end record of the nested table; the loop's step then leaves it. Without an
      // end record there is nothing to go on from.
      r = TableEndOf(r);
      if (!r) return nullptr;
      continue;
    }
    if (r->signature == SIG_CD_TABLELABEL) {
      // A label that does not count gives way to a counting one directly after it. Otherwise it is
      // returned itself, so callers have to test LabelCounts on the result.
      if (!LabelCounts(r) && LabelCounts(r->next)) return r->next;
      return r;
    }
  }
  return nullptr;
}

std::string Escaped(RenderContext* c, std::string_view text) {
  std::string out;
  EncodeStoredText(c, text, TextMode::kMarkup, &out);
  return out;
}

// Takes the first that applies: the counting label, the BlankTabLabel option, the built-in text.
// An option that is present but empty gives an empty label, not the built-in text.
std::string LabelMarkup(RenderContext* c, const cdrecord_info* label) {
  if (label && LabelCounts(label)) return Escaped(c, LabelText(label));
  std::string blank;
  if (TblOption(c, "BlankTabLabel=", &blank)) {
    // Cut before escaping, so that the cut cannot fall inside an entity; the escaped text may be
    // longer than 128 bytes.
    if (blank.size() > 128) blank.resize(128);
    return blank.empty() ? std::string() : "&lt;" + Escaped(c, blank) + "&gt;";
  }
  return std::string("&lt;No") + Nbsp(c) + "tab" + Nbsp(c) + "label&gt;";
}

// The enclosing table is one level down in the array. Level 0 has none, and a level without a
// background counts as white.
std::string EnclosingBackground(const RenderContext* c, int level) {
  if (level > 0 && c->tables.levels[level - 1].background[0]) return c->tables.levels[level - 1].background;
  return "#ffffff";
}

// The font opening of the tab or caption label: the tab font record's font, else a default span.
std::uint16_t OpenLabelFont(RenderContext* c, const TableLevelState& l, const char* default_span, bool* used_record) {
  *used_record = false;
  const cdrecord_info* font = l.tab_font;
  // The font id occupies bytes 48 to 51, hence the minimum of 52. The colour at bytes 56 to 60 is
  // read only from records of 62 bytes or more; shorter ones pass no colour.
  if (font && font->record_length >= 52) {
    FONTID id{};
    std::memcpy(&id, font->data + 48, std::min<std::size_t>(sizeof id, 4));
    COLOR_VALUE colour{};
    const bool with_colour = font->record_length >= 62;
    if (with_colour) {
      colour.flags = plat::LoadU16(font->data + 56);
      colour.red = font->data[58];
      colour.green = font->data[59];
      colour.blue = font->data[60];
    }
    *used_record = true;
    return ProcessXMLFont(&id, with_colour ? &colour : nullptr, nullptr, c, 0, 0, 0, 0, 0);
  }
  return TblWrite(c, default_span);
}

// Needs the flag OpenLabelFont set. A record's font is closed through the pending close tags, and
// nothing is written when no span is pending; the default span was written directly and is closed
// the same way.
std::uint16_t CloseLabelFont(RenderContext* c, bool used_record) {
  if (used_record) {
    if (IsCloseTagPending(c, 0, "</span>", 0)) PopCloseTags(c, 0, "</span>", 1, 1, 0, 0, 0);
    return 0;
  }
  return TblWrite(c, "</span>");
}

}  // namespace

// Runs ahead of the table's begin record, while table_level is still that of the surroundings. The
// viewer kind therefore goes to the next level, while the row and tab counts go to the current
// one, where the row functions read them as level - 1.
std::uint16_t HandlePreTable(RenderContext* c, TableCall&, cdrecord_info* pre) {
  c->tables.pre_table = pre;
  c->tables.tab_font = pre->next && pre->next->signature == kSigTabFont ? pre->next : nullptr;
  const int here = c->table_level;
  const int next = std::min(here + 1, kTableLevels - 1);
  TableLevelState& n = c->tables.levels[next];
  const int kind = RecordU8(pre, 18);
  const std::uint32_t flags = RecordU32(pre, 4);
  // All three flags are assigned for any kind, so nothing remains from an earlier table at this
  // level. Kind 5 is tabbed only with flag 0x80 or when everything is expanded.
  n.click = kind == 1;
  n.tabbed = kind == 4 || (kind == 5 && ((flags & 0x80) || ExpandAll(c)));
  n.caption = kind == 8;
  if ((RecordU32(pre, 10) || RecordU32(pre, 14)) && (c->OptionFlags4 & kOF4LogImprovements)) ++c->improvement_count;
  const bool tabbed_css = n.tabbed && (c->OptionFlags2 & kOF2TabbedTablesInCSS);
  const bool caption_css = n.caption && (c->OptionFlags5 & kOF5CaptionTablesInCSS);
  const bool click_css = n.click && (c->OptionFlags5 & kOF5OnClickTablesInCSS);
  // Without the script option of its kind the table gets no tab list and the counts keep their old
  // values. The row functions put row_count only into markup written under those same options.
  if (!tabbed_css && !caption_css && !click_css) {
    if (n.tabbed && (c->OptionFlags4 & kOF4LogImprovements)) ++c->improvement_count;
    return 0;
  }
  if (c->OptionFlags4 & kOF4LogImprovements) ++c->improvement_count;
  // The counter is read but not raised here. The tab links carry this number and the row ids carry
  // the level's own number, so the two must agree.
  const int number = c->tables.counter + 1;
  std::uint16_t s = 0;
  // The empty div is the target of the tab links' href. Caption and click tables write no list but
  // go on, because their calls need the row count. With all rows expanded in the class-name form
  // the list is hidden.
  if (tabbed_css)
    s = TblWrite(c, FormatText("<div id=\"ttbl%d\"></div><ul class=\"RTTabUL\" %sid=\"tabnav\">", number,
                           Pseudo(c) && ExpandAll(c) ? "style='display:none;' " : ""));
  // Rows and tab labels of the table.
  cdrecord_info* begin = pre->next;
  // Stops at a cell, a table end or text as well, so that the record is not matched with a table
  // further down.
  while (begin && !IsTableBegin(begin) && !IsTableCell(begin) && !IsTableEnd(begin) && !IsTextRecord(begin))
    begin = begin->next;
  TableLevelState& h = c->tables.levels[here];
  h.row_count = 0;
  h.tab_count = 0;
  if (!IsTableBegin(begin)) return s;
  const cdrecord_info* end = TableEndOf(begin);
  // Counts the rows by their column 0 cells, passing over nested tables. This is a pass of its own
  // because each tab link, the first included, carries the total.
  for (cdrecord_info* r = begin->next; r && r != end; r = r->next) {
    if (IsTableBegin(r)) {
      r = TableEndOf(r);
      if (!r) break;
      continue;
    }
    if (IsTableCell(r) && CellColumn(r) == 0) ++h.row_count;
  }
  for (cdrecord_info* r = begin->next; !s && r && r != end; r = r->next) {
    if (IsTableBegin(r)) {
      r = TableEndOf(r);
      if (!r) break;
      continue;
    }
    if (!LabelCounts(r)) continue;
    // Numbers start at 1. In table 1 with 3 rows the second counting label gets the id t1link2 and
    // the call switchTab(3, 1, 2). Other kinds are counted without writing a link.
    const int i = ++h.tab_count;
    if (!tabbed_css) continue;
    std::string item =
        Pseudo(c) ? FormatText("<li id=\"tab%d\"><a href=\"#ttbl%d\" id='t%dlink%d' class=\"switchTab_%d_%d_%d\" ", i,
                           number, number, i, h.row_count, number, i)
                  : FormatText("<li id=\"tab%d\"><a href=\"#ttbl%d\" id='t%dlink%d' %s=\"switchTab(%d, %d, %d)\" ", i,
                           number, number, i, OnClick(c), h.row_count, number, i);
    // The first tab has the selected colours, matching TabbedRowAttributes, which shows row 1 at
    // the start.
    if (i == 1)
      item += FormatText("%cstyle=\"color:%s;background:%s\">", '\n',
                     ColourOption(c->CSSTabSelTextColor, "#000000").c_str(),
                     ColourOption(c->CSSTabSelBackgroundColor, "#f7f7f7").c_str());
    else
      item += FormatText("%cstyle=\"color:%s;background:%s;\">", '\n',
                     ColourOption(c->CSSTabNoSelTextColor, "#0e0e0e").c_str(),
                     ColourOption(c->CSSTabNoSelBackgroundColor, "#e0e0e0").c_str());
    item += Escaped(c, LabelText(r));
    item += "</a></li>\n";
    s = TblWrite(c, item);
  }
  if (!s && tabbed_css) s = TblWrite(c, "</ul>");
  return s;
}

// Called by StartRow before it writes the row's own tr. The extra row is opened and closed here in
// full, so its table tags never join the pending close tags. Click and plain tables get nothing.
std::uint16_t WriteTabbedRowExtras(RenderContext* c, const cdrecord_info* cell, int level) {
  const TableLevelState& l = c->tables.levels[level];
  std::uint16_t s = 0;
  const cdrecord_info* label = RowLabel(cell);
  // The width is estimated from the label's stored bytes, before escaping: 10 bytes give 13 / 4 +
  // 15 = 18%, and the longest label, 134 bytes, gives 49%. Without a counting label it is 10%.
  const std::string width =
      (c->OptionFlags1 & kOF1StandardFontTags)
          ? (label && LabelCounts(label) ? FormatText(" width='%d%%'", static_cast<int>((LabelText(label).size() + 3) / 4 + 15))
                                         : std::string(" width='10%'"))
          : std::string();
  bool used = false;
  // The button row serves tabbed tables without the script option, or the class-name form. In the
  // latter it is hidden unless all is expanded, the reverse of the tab list in HandlePreTable.
  if (l.tabbed && (((c->OptionFlags5 & kOF5VarnLinksTabs) && !(c->OptionFlags2 & kOF2TabbedTablesInCSS)) || Pseudo(c))) {
    std::string out = FormatText("<tr class='RTTabTR' style='padding-top:4px;%s'><td ",
                             Pseudo(c) ? (ExpandAll(c) ? "display:block;" : "display:none;") : "");
    out += "width='100%' style='border: none; ' ";
    out += "bgcolor='" + EnclosingBackground(c, level) + "'>";
    // Nested tables are indented further: 7px at level 1, 12px at level 2.
    out += FormatText("<div style='margin-left: %dpx; position: relative; margin-top: 2px; '><table ", level * 5 + 2);
    out += FormatText("style=\"padding:0;border-spacing:0;border-collapse:collapse;margin-top:2px;margin-left:2px;"
                  "border-bottom: none; border-left: 1px solid #000000; border-right: 1px solid #000000; "
                  "border-top: 1px solid #000000;%s\"",
                  (c->Css3Flags & kTblCss3Box) ? (c->paragraph_rtl ? "box-shadow:-1px 0px 1px #888888;"
                                                                  : "box-shadow:1px 0px 1px #888888;")
                                               : "");
    out += "><tr><td" + CellColourAttribute(c, cell) + width + ">";
    s = TblWrite(c, out);
    if (!s) s = OpenLabelFont(c, l, "<span style=\"font-size: 10pt; color: rgb(0,0,0); font-family: sans-serif; \">", &used);
    if (!s) s = TblWrite(c, "<font color=\"#000000\" size=\"4\">&#x2302;</font>" + LabelMarkup(c, label) + Nbsp(c));
    if (!s) s = CloseLabelFont(c, used);
    if (!s) s = TblWrite(c, "</td></tr></table></div></td></tr>");
  } else if (l.caption) {
    // Cell rows count from 0, ids and script arguments from 1.
    const int row = CellRow(cell) + 1;
    const int rows = level > 0 ? c->tables.levels[level - 1].row_count : 0;
    std::string out = FormatText("<tr class='RTCapTblH' id='ctblh%d_%d' style='vertical-align:top;'><td><table "
                             "style=\"border:1px solid #000000;width:100%%;",
                             l.number, row);
    out += "\" bgcolor='" + EnclosingBackground(c, level) + "' ";
    // Only the script option makes the bar clickable. Without it TabbedRowAttributes displays all
    // caption rows, since no click could open them.
    if (c->OptionFlags5 & kOF5CaptionTablesInCSS) {
      if (Pseudo(c))
        out += FormatText("><tr class=\"switchCaption_%d_%d_%d\"><td style='width:95%%'", rows, l.number, row);
      else
        out += FormatText("><tr %s=\"switchCaption(%d,%d,%d)\"><td style='width:95%%'", OnClick(c), rows, l.number,
                      row);
    } else {
      // A single percent sign, because this string does not pass through FormatText as its
      // neighbours do.
      out += "><tr><td style='width:95%'";
    }
    out += CellColourAttribute(c, cell) + width + ">";
    s = TblWrite(c, out);
    if (!s) s = OpenLabelFont(c, l, "<span style=\"font-size:10pt; color:rgb(0,0,0); font-family:sans-serif;\">", &used);
    if (!s) s = TblWrite(c, LabelMarkup(c, label));
    if (!s) s = CloseLabelFont(c, used);
    if (!s)
      s = TblWrite(c, std::string("</td><td style=\"width:5%;background:#f0f0f0;border-right:1px solid #000000;"
                                  "border-bottom:1px solid #000000;\">") +
                          Nbsp(c) + "</td></tr></table></td></tr>");
  }
  return s;
}

bool TabbedRowAttributes(RenderContext* c, const cdrecord_info* cell, int level, const std::string& other,
                         std::string& out) {
  // A false return leaves `out` untouched, and the caller then writes the row height itself. After
  // true the style attribute is complete, height included, so a second one must not be added.
  const TableLevelState& l = c->tables.levels[level];
  const int row = CellRow(cell) + 1;
  // Bottom wins when both flags are set.
  const char* valign = (CellFlags(cell) & 0x80) ? "bottom" : (CellFlags(cell) & 0x20) ? "middle" : "top";
  const bool tabbed_css = l.tabbed && (c->OptionFlags2 & kOF2TabbedTablesInCSS);
  const bool caption_css = (c->OptionFlags5 & kOF5CaptionTablesInCSS) != 0;
  const bool click_css = (c->OptionFlags5 & kOF5OnClickTablesInCSS) != 0;
  // The rows counted at the pre-table record are kept one level below the table's.
  const int rows = level > 0 ? c->tables.levels[level - 1].row_count : 0;
  // A tabbed table without the script option falls through to the false return and gets an
  // ordinary row.
  if (tabbed_css) {
    const cdrecord_info* label = RowLabel(cell);
    if (label && LabelCounts(label)) out += " title=\"" + Escaped(c, LabelText(label)) + "\"";
    // The style attribute stays open in each branch so that the height can be appended below.
    out += FormatText(" id='ttbl%drow%d' style=\"display:%s;vertical-align:%s;", l.number, row,
                  ExpandAll(c) || row == 1 ? "block" : "none", valign);
  } else if (l.caption) {
    out += FormatText(" id='ctbl%drow%d' style=\"display:%s;vertical-align:%s;", l.number, row,
                  ExpandAll(c) || !caption_css || row == 1 ? "block" : "none", valign);
  } else if (l.click) {
    // Without the script option the row has no call and all rows are displayed; with it only row 1
    // is. Row 2 of 3 in table 1 calls clickTblForward(3,1,2).
    if (click_css) {
      out += Pseudo(c) ? FormatText(" class=\"clickTblForward_%d_%d_%d\"", rows, l.number, row)
                       : FormatText(" %s=\"clickTblForward(%d,%d,%d)\"", OnClick(c), rows, l.number, row);
    }
    out += FormatText(" id='ktbl%drow%d' style=\"display:%s;vertical-align:%s;", l.number, row,
                  click_css && row != 1 ? "none" : "block", valign);
  } else {
    return false;
  }
  // The height is in twips, 1440 to the inch, and is written at 96 pixels to the inch: 720 gives
  // 48px. Zero means no height, and a height given in the table's own attributes takes precedence.
  if (const std::uint16_t height = RecordU16(l.pre_table, 20); height && !TblHasProperty(other, "height="))
    out += FormatText("min-height:%upx;", height * 96u / 1440u);
  out += "\"";
  return true;
}
