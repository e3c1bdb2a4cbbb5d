// Embedded controls and views (see embedded.h). Control texts and column titles are escaped for their
// place; a colour value is used only when it is six hexadecimal digits.
#include "render/embedded.h"

#include <cstring>
#include <string>
#include <string_view>

#include "collection/view.h"
#include "platform/core/log.h"
#include "render/constructs.h"
#include "session/formattext.h"
#include "render/fields.h"
#include "render/fontwriter.h"
#include "render/recordstream.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

using namespace construct;

// Turns the records that follow a V4 hotspot begin into read-only HTML. Both entry points start at
// the context's current record, follow the next links until IsRunStop says the run is over, and
// write through Put and PutF. For a control, the keyword, size and text records met on the way are
// remembered until the control record, whose type picks the markup. For a view, the columns are
// read first, then the run is walked once to find the view record and again to collect text and
// style for the surrounding division.
bool Debug() { return QuorvelDebugLevel() > 2; }

std::string Escaped(const RenderContext* c, std::string_view lmbcs) {
  std::string out;
  EncodeStoredText(c, lmbcs, TextMode::kMarkup, &out);
  return out;
}

const char* ClassText(const RenderContext* c) {
  return (c->OptionFlags2 & kOF2OpenFormElement) ? " class=\"domino-field\"" : "";
}

// Table and cell records end a run as well as a hotspot end, so a run lacking its end record does
// not take in the contents of the next cell.
bool IsRunStop(std::uint16_t s) {
  return IsHotspotEnd(s) || s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND || s == SIG_CD_TABLECELL ||
         s == SIG_CD_NESTEDTABLECELL;
}

// A colour of a size record (offset of its COLOR_VALUE) when it gives RGB and is not a system colour.
bool UsableColour(const cdrecord_info* size, std::uint32_t at, int* r, int* g, int* b) {
  // Bit 0x1 must be set and bit 0x8 clear, so flags of 0x9 are refused. On refusal r, g and b keep
  // their old values, so callers must test the result first.
  const std::uint16_t flags = U16(size, at);
  if (!(flags & 0x1) || (flags & 0x8)) return false;
  *r = U8(size, at + 2);
  *g = U8(size, at + 3);
  *b = U8(size, at + 4);
  return true;
}

// The style declarations of a size record: colours, width, height and scroll bar.
std::string SizeDeclarations(const cdrecord_info* size) {
  std::string out;
  int r = 0, g = 0, b = 0;
  if (UsableColour(size, 42, &r, &g, &b)) out += FormatText("color:rgb(%d,%d,%d);", r, g, b);
  if (UsableColour(size, 36, &r, &g, &b)) out += FormatText("background-color:rgb(%d,%d,%d);", r, g, b);
  const std::uint32_t flags = U32(size, 6);
  const std::uint16_t width = U16(size, 10);
  const std::uint16_t height = U16(size, 12);
  // With bit 0x1 the width is a percentage: 100 is written as 99%, and anything above 100 is left
  // out. Without it the width is in 1440ths of an inch, so 2880 gives 2.00in, and values up to 100
  // are left out.
  if (flags & 0x1) {
    if (width <= 100) out += FormatText("width:%ld%%;", static_cast<long>(width == 100 ? 99 : width));
  } else if (width > 100) {
    out += FormatText("width:%4.2fin;", width / 1440.0);
  }
  if ((flags & 0x4000) && height) out += FormatText("height:%4.2fin;", height / 1440.0);
  if (flags & 0x8) out += "overflow-y:scroll;";
  return out;
}

bool IsHex6(std::string_view t) {
  // The caller writes the colour into an attribute without escaping, so exactly six hexadecimal
  // digits are required.
  if (t.size() != 6) return false;
  for (char ch : t)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) return false;
  return true;
}

// "GMT" and the offset of a time-zone text's "Z=" value, or the text itself without the key.
std::string TimeZoneText(std::string_view text) {
  // The copy supplies the terminating NUL that a view lacks, and limits the key search to the
  // first 100 characters.
  const std::string head(text.substr(0, 100));
  char value[kMessageBufferSize] = {};
  if (!GetPropertyValue(head.c_str(), "Z=", value)) return std::string(text);
  std::string v = value;
  if (const std::size_t cut = v.find('$'); cut != std::string::npos) v.resize(cut);
  // The sign is inverted: "5" becomes GMT-05:00 and "-1" becomes GMT+01:00. A leading plus is
  // dropped and the result stays negative.
  std::string sign = "-", digits = v;
  if (!v.empty() && v[0] == '-') {
    sign = "+";
    digits = v.substr(1);
  } else if (!v.empty() && v[0] == '+') {
    digits = v.substr(1);
  }
  std::string offset;
  // Four digits hold the minutes first and the hours last, so "-3005" becomes GMT+05:30. A shorter
  // value is hours only.
  if (digits.size() >= 4) offset = digits.substr(2, 2) + ":" + digits.substr(0, 2);
  else if (digits.size() == 1) offset = "0" + digits + ":00";
  else if (!digits.empty()) offset = digits + ":00";
  return "GMT" + sign + offset;
}

void Out(RenderContext* c, const char* which) {
  if (Debug()) plat::LogEvent(0, "%s - OUT", which);
  c->cell_started = 0;
}

}  // namespace

std::uint16_t ProcessXMLEmbeddedCtl(RenderContext* c, std::uint16_t) {
  if (!c) return 0;
  if (Debug()) plat::LogEvent(0, "ProcessXMLEmbeddedCtl - IN");
  const cdrecord_info* begin = c->record_;
  if (!begin || begin->signature != SIG_CD_V4HOTSPOTBEGIN || (U16(begin, 4) != 28 && U16(begin, 4) != 35)) return 0;
  const cdrecord_info *keyword = nullptr, *size = nullptr, *text = nullptr;
  const std::string suffix = c->EmptyTagSuffix ? c->EmptyTagSuffix : "";
  // Only records ahead of the control record are remembered here, and a later one of the same kind
  // replaces the earlier. Each branch for a control record returns, so the first control record
  // decides the outcome.
  for (const cdrecord_info* r = begin->next; r && !IsRunStop(r->signature); r = r->next) {
    switch (r->signature) {
      case kSigKeyword: keyword = r; continue;
      case kSigSize: size = r; continue;
      case SIG_CD_TEXT: case SIG_CD_TEXT_ALT: text = r; continue;
      case kSigControl: break;
      default: continue;
    }
    const std::uint32_t control_flags = U32(r, 4);
    const std::uint16_t type = U16(r, 16);
    // Without a keyword record, types 1 and 2 match no branch and end at the 257 return below.
    if (type == 1 && keyword) {
      ProcessXMLKeywordField(c, keyword, 1, 0);
      return 0;
    }
    if (type == 2 && keyword) {
      ProcessXMLKeywordField(c, keyword, 2, (control_flags & 0x1) ? 2 : 1);
      return 0;
    }
    if (type == 7 && text && text->record_length >= 16) {
      // The six characters after the first two are the colour: "00FF8040" gives #FF8040. If they
      // are not hexadecimal, the input is still written, without a value.
      const std::string_view t = RunText(text).substr(2, 6);
      Put(c, "<input type=\"color\" disabled=\"disabled\"");
      if (IsHex6(t)) PutF(c, " value=\"#%.6s\"", std::string(t).c_str());
      Put(c, ClassText(c));
      if (size)
        PutF(c, " style=\"width:%dpx;height:%dpx;padding:0;\"%s>", Pixels(U16(size, 10)),
             Pixels(static_cast<double>(U16(size, 12)) - 60.0), suffix.c_str());
      else
        PutF(c, " style=\"width:96px;padding:0;\"%s>", suffix.c_str());
      return 0;
    }
    if (type == 6 && text) {
      PutF(c, "<input type=\"text\" disabled=\"disabled\" value=\"%s\"%s",
           Escaped(c, TimeZoneText(RunText(text))).c_str(), ClassText(c));
      if (size)
        PutF(c, " style=\"width:%dpx;height:%dpx;\"%s>", Pixels(U16(size, 10)),
             Pixels(static_cast<double>(U16(size, 12)) - 60.0), suffix.c_str());
      else
        PutF(c, " style=\"width:96px;\"%s>", suffix.c_str());
      return 0;
    }
    // This test precedes any output, so a refused control leaves the page untouched. It also
    // catches type 3 with a keyword, and type 6 or 7 without a usable text record.
    if (!(type == 0 || (type == 3 && !keyword))) return 257;
    // The generic control: one value (all the run's texts) and one style (the last size record).
    const bool area = type == 0 && (control_flags & 0x1);
    if (area) PutF(c, "<textarea readonly=\"readonly\"%s rows=\"1\" cols=\"60\"", ClassText(c));
    else PutF(c, "<input type=\"text\" disabled=\"disabled\"%s", ClassText(c));
    std::string value;
    const cdrecord_info* last_size = nullptr;
    // This walk restarts at the hotspot begin, so texts and sizes after the control record count
    // too.
    for (const cdrecord_info* t = begin->next; t && !IsRunStop(t->signature); t = t->next) {
      if (IsText(t->signature)) value += RunText(t);
      else if (t->signature == kSigSize) last_size = t;
    }
    // An input carries its value as an attribute; a text area gets the same value as content,
    // after its start tag is closed.
    if (!area && !value.empty()) {
      Put(c, " value=\"");
      AppendEscapedText(c, value.data(), static_cast<std::uint32_t>(value.size()), 0, 0, 0, 0, 0);
      CursorToEnd(c);
      Put(c, "\"");
    }
    if (last_size) PutF(c, " style=\"%s\"", SizeDeclarations(last_size).c_str());
    if (area) {
      Put(c, ">");
      // Line ends inside a text area are character references: markup there would show as text.
      if (!value.empty()) AppendEscapedText(c, value.data(), static_cast<std::uint32_t>(value.size()), 0, 0, 0, 1, 1);
      CursorToEnd(c);
      Put(c, "</textarea>");
    } else {
      PutF(c, "%s>", suffix.c_str());
    }
    Out(c, "ProcessXMLEmbeddedCtl");
    return 0;
  }
  return 0;
}

std::uint16_t ProcessXMLEmbeddedView(RenderContext* c, std::uint16_t) {
  if (!c) return 0;
  if (Debug()) plat::LogEvent(0, "ProcessXMLEmbeddedView - IN");
  const cdrecord_info* begin = c->record_;
  if (!begin || begin->signature != SIG_CD_V4HOTSPOTBEGIN || U16(begin, 4) != 19 || !U16(begin, 10)) return 0;
  // The stored length is capped at 131 bytes and the name then cut at its first NUL.
  std::string name(Bytes(begin, 12, std::min<std::uint16_t>(U16(begin, 10), 131)));
  if (const std::size_t nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
  const std::uint32_t db = c->item ? c->item->db_handle : 0;
  std::uint8_t area[16] = {};
  // The columns are read before anything is written, so a failure can return 1028 with no partial
  // markup. From here on this function must free them on every exit.
  view_column_info* columns = ReadViewColumns(c->session, db, name.c_str(), area, 0);
  if (!columns) return 1028;
  const cdrecord_info* view = nullptr;
  for (const cdrecord_info* r = begin->next; r && !IsRunStop(r->signature); r = r->next)
    if (r->signature == kSigEmbeddedView) {
      view = r;
      break;
    }
  if (!view) {
    FreeViewColumns(c->session, columns);
    return 0;
  }
  // The division's start tag: one value (the run's texts) and one style (size and border declarations).
  std::string value, style;
  bool styled = false;
  for (const cdrecord_info* r = begin->next; r && !IsRunStop(r->signature); r = r->next) {
    if (IsText(r->signature)) {
      value += RunText(r);
    } else if (r->signature == kSigSize) {
      // Declarations accumulate: several size records all add to the style, in record order,
      // whereas the generic control uses only its last one.
      style += SizeDeclarations(r);
      styled = true;
    } else if (r->signature == kSigBorder) {
      // The border text is picked up from the session's work buffer, and only when the call
      // returns 0. It is copied into the style at once, before a later border record can be
      // processed.
      if (ProcessXMLBorder(r, c) == 0 && c->session) {
        std::string_view border(c->session->work_buffer1, ::strnlen(c->session->work_buffer1, kMessageBufferSize));
        while (!border.empty() && border.front() == ' ') border.remove_prefix(1);
        if (!border.empty()) {
          style += border;
          styled = true;
        }
      }
    }
  }
  Put(c, "<div");
  if (!value.empty()) PutF(c, " value=\"%s\"", Escaped(c, value).c_str());
  if (styled) PutF(c, " style=\"%s\"", Escaped(c, style).c_str());
  Put(c, ">");
  Put(c, "<table style='border:none;padding:0;border-spacing:0;width:100%;border-collapse:collapse;'><tr>");
  if (U32(view, 4) & 0x100)
    PutF(c, "<td width='10' style='border-right:1px solid grey;border-bottom:2px solid grey;' bgcolor='#e0ffbf'>%s</td>",
         c->NbspText ? c->NbspText : "&#160;");
  const view_column_info* col = columns;
  // A non-zero value at offset 12 leaves out the first column, so three columns give two header
  // cells.
  if (U16(view, 12) && col) col = col->next;
  for (; col; col = col->next) {
    // The length is bounded by the array, so a title that fills it without a NUL is not read past
    // its end.
    const std::string title(col->title, ::strnlen(col->title, sizeof col->title));
    PutF(c, "<td width='%d' style='border-right:1px solid grey;border-bottom:2px solid grey;' bgcolor='#e0ffbf'>%s</td>",
         static_cast<int>(col->width), Escaped(c, title).c_str());
  }
  Put(c, "</tr></table>");
  FreeViewColumns(c->session, columns);
  Put(c, "</div>");
  Out(c, "ProcessXMLEmbeddedView");
  return 0;
}
