// Popups, computed text and actions (see popups.h).
#include "render/popups.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "render/attrtext.h"
#include "render/hotspots.h"
#include "render/recordstream.h"
#include "render/textpath.h"
#include "session/lsxsessi.h"

namespace {

using namespace construct;
using namespace hotspotrun;

constexpr std::uint16_t kSigEvent = 0xFFF9;
constexpr std::uint16_t kSigBlobPart = 0xFFDC;
constexpr std::uint32_t kFlagNoBorder = 0x8;
constexpr std::uint32_t kFlagFormula = 0x10;
constexpr std::uint32_t kFlagLotusScript = 0x100;
constexpr std::uint32_t kFlagHighlighted = 0x100000;
constexpr std::uint32_t kFlagEvents = 0x200000;

constexpr const char* kEventNames[22] = {
    "OnClick",   "OnClick",     "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseOver", "OnMouseMove", "OnMouseOut",
    "OnKeyPress", "OnKeyDown",  "OnKeyUp",    "OnFocus",     "OnBlur",    "OnLoad",      "OnUnload",    "Header",
    "OnSubmit",  "OnReset",     "OnChange",   "OnError",     "OnHelp",    "OnSelect"};
constexpr const char* kEventNamesLower[22] = {
    "onclick",   "onclick",     "ondblclick", "onmousedown", "onmouseup", "onmouseover", "onmousemove", "onmouseout",
    "onkeypress", "onkeydown",  "onkeyup",    "onfocus",     "onblur",    "onload",      "onunload",    "header",
    "onsubmit",  "onreset",     "onchange",   "onerror",     "onhelp",    "onselect"};

enum class LineEnds { kDrop, kReference };

// A stored text as an attribute value: through the text path, line ends dropped or written as one
// "&#13;&#10;" per CR, LF or CR LF pair, then the attribute escaping.
std::string AttributeValue(const RenderContext* c, std::string_view lmbcs, LineEnds ends) {
  std::string text;
  EncodeStoredText(c, lmbcs, TextMode::kMarkup, &text);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch != '\r' && ch != '\n') {
      out += ch;
      continue;
    }
    if (ends == LineEnds::kReference) out += "&#13;&#10;";
    if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return AttributeText(out);
}

// The text of the formula or the data of a hotspot begin.
std::string HotspotData(RenderContext* c, const cdrecord_info* begin, bool formula) {
  const std::string_view data = Bytes(begin, 12, U16(begin, 10));
  if (!formula) return std::string(ZeroEnded(data));
  return std::string(HotspotFormulaText(c, data.data(), static_cast<std::uint32_t>(data.size())));
}

}  // namespace

const char* HotspotEventName(std::uint16_t type, bool xhtml) {
  const std::uint16_t index = type <= 21 ? type : 0;
  return xhtml ? kEventNamesLower[index] : kEventNames[index];
}

std::uint16_t RenderPopup(RenderContext* c, HotspotRun& run, const cdrecord_info* begin) {
  if (!c || !begin || !U16(begin, 10)) return 0;
  const std::uint32_t flags = U32(begin, 6);
  const bool highlighted = (flags & kFlagHighlighted) != 0;
  const bool border = !(flags & kFlagNoBorder);
  const std::string text = HotspotData(c, begin, (flags & kFlagFormula) != 0);
  std::string tag = "<abbr";
  // Neither XHTML nor HTML 4.01 has bgcolor on abbr: the style says the same, and only a page without
  // styles (font tags) keeps the attribute.
  if (c->OutputFormat != 4 && (c->OptionFlags1 & kOF1StandardFontTags)) {
    if (highlighted) tag += " bgcolor=\"#ffff00\"";
    else if (border) tag += " bgcolor=\"#c0c0c0\"";
  }
  tag += " title=\"" + AttributeValue(c, text, LineEnds::kReference) + "\"";
  if (!(c->OptionFlags1 & kOF1StandardFontTags)) {
    tag += " style=\"text-decoration: none;";
    if (highlighted) tag += "background-color:#ffff00;";
    else if (border) tag += "border:1px solid black;";
    tag += "\"";
  }
  tag += ">";
  CursorToEnd(c);
  std::uint16_t s = Put(c, tag);
  if (!s) s = PushCloseTag(c, 0, "</abbr>");
  run.link_open = true;
  run.popup_open = true;
  // Written again in each further paragraph the popup's text runs into.
  run.open_tag = tag;
  run.reopen_tag = tag;
  return s;
}

bool RenderComputedText(RenderContext* c, HotspotRun& run, std::uint16_t* status) {
  *status = 0;
  cdrecord_info* begin = c ? c->record_ : nullptr;
  if (!begin) return false;
  const std::string text = U16(begin, 10) ? HotspotData(c, begin, true) : std::string();
  c->record_ = begin->next;
  if (text.empty()) {
    CursorToEnd(c);
    return false;
  }
  // The first text run of the hotspot, before its end or a table cell.
  cdrecord_info* first = begin->next;
  while (first && !IsStop(first->signature) && !IsText(first->signature) && !IsBeginOf(first, SIG_CD_TEXT) &&
         !IsBeginOf(first, SIG_CD_TEXT_ALT))
    first = first->next;
  if (!first || IsStop(first->signature)) {
    *status = AppendEscapedText(c, text.data(), static_cast<std::uint32_t>(text.size()), 1, 0, 0, 0, 0);
    return false;
  }
  // The run renders the scratch text in place of its own while the flag is set.
  LSXLsiSession* s = c->session;
  const std::size_t n = std::min(text.size(), sizeof s->scratch - 1);
  std::memcpy(s->scratch, text.data(), n);
  s->scratch[n] = '\0';
  c->computed_text = 1;
  c->record_ = first;
  *status = ProcessXMLText(c, begin->signature, 0, 0);
  c->computed_text = 0;
  if (c->record_ && IsHotspotEnd(c->record_->signature)) c->record_ = c->record_->next;
  LowerDepth(c);
  CursorToEnd(c);
  if (run.entered_on_begin && IsEndOf(c->record_, SIG_CD_V4HOTSPOTEND)) c->record_ = c->record_->next;
  return true;
}

std::uint16_t RenderActionEvents(RenderContext* c, HotspotRun& run, const cdrecord_info* begin) {
  if (!c || !begin) return 0;
  const bool xhtml = c->OutputFormat == 4;
  std::uint16_t s = 0;
  std::uint32_t from = 0;
  bool opened = false;
  std::vector<std::string_view> written;
  for (const cdrecord_info* r = begin->next; !s && r && !IsStop(r->signature); r = r->next) {
    if (r->signature != kSigEvent || U16(r, 10) != 4) continue;
    const char* name = HotspotEventName(U16(r, 8), xhtml);
    // The script: the blob parts that follow, as far as its length goes.
    std::string script;
    std::uint32_t remaining = U32(r, 12);
    while (remaining > 0 && r->next && r->next->signature == kSigBlobPart) {
      r = r->next;
      const std::uint16_t length = U16(r, 6);
      script.append(Bytes(r, 18, std::min<std::uint32_t>(length, remaining)));
      remaining = remaining < length ? 0 : remaining - length;
    }
    // An element takes each attribute once: a later event of a type already written is left out.
    if (std::find(written.begin(), written.end(), std::string_view(name)) != written.end()) continue;
    written.emplace_back(name);
    if (!opened) {
      CursorToEnd(c);
      from = Fill(c);
      s = Put(c, "<a href=\"\" ");
      c->link_anchor = 1;
      if (!s) s = PushCloseTag(c, 0, "</a>");
      run.link_open = opened = true;
    } else {
      s = Put(c, " ");
    }
    if (!s) s = Put(c, std::string(name) + "=\"" + AttributeValue(c, script, LineEnds::kDrop));
    // "return false;" follows the script's own last statement: judged on the script, not on its escaped
    // form (an entity such as "&quot;" also ends in ";").
    std::size_t last = script.find_last_not_of("\r\n\t ");
    if (!s && (last == std::string::npos || script[last] != ';')) s = Put(c, "; ");
    if (!s) s = Put(c, "return false;\"");
  }
  if (opened) {
    if (!s) s = Put(c, ">");
    KeepOpenTag(c, run, from);
  }
  return s;
}

void SetDisabledScriptNote(RenderContext* c, HotspotRun& run, const cdrecord_info* begin) {
  if (!c || !begin) return;
  run.link_start = false;
  constexpr std::string_view kOpen = " (disabled ", kClose = "script)";
  const std::size_t room = sizeof c->disabled_script_note - 1 - kClose.size();
  std::string note(kOpen);
  const auto add = [&](std::string_view word) {
    if (note.size() + word.size() <= room) note += word;
  };
  const std::uint32_t flags = U32(begin, 6);
  if (flags & kFlagEvents) {
    for (const cdrecord_info* r = begin->next; r && !IsStop(r->signature); r = r->next) {
      if (r->signature != kSigEvent) continue;
      if (U16(r, 10) == 4) add("JavaScript ");
      else if (U16(r, 10) == 3) add("LotusScript ");
    }
  } else if (flags & kFlagLotusScript) {
    add("LotusScript ");
  }
  note += kClose;
  std::memcpy(c->disabled_script_note, note.data(), note.size());
  c->disabled_script_note[note.size()] = '\0';
}
