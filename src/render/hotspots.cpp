// The hotspot renderer (see hotspots.h): the walk over one hotspot run with its dispatch by record and
// by hotspot type, the depth and open-section bookkeeping, the visibility test of V5 runs, the link
// re-opening across nested paragraphs and the run end.
#include "render/optionbits.h"
#include "render/hotspots.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "render/attachments.h"
#include "render/buttons.h"
#include "render/constructs.h"
#include "render/embedded.h"
#include "render/hidewhen.h"
#include "render/hotspotrun.h"
#include "render/linkhotspots.h"
#include "render/paragraphs.h"
#include "render/popups.h"
#include "render/recordstream.h"
#include "render/sections.h"
#include "richtext/item/rtitem.h"
#include "session/formulatext.h"
#include "session/lsxsessi.h"

namespace {

using namespace construct;
using namespace hotspotrun;

constexpr std::uint16_t kSigResourceLink = 0xFFF6;
constexpr std::uint16_t kSigTarget = 0xFFF2;

using Run = HotspotRun;

bool Debug() { return QuorvelDebugLevel() > 2; }

bool WithinRun(const RenderContext* c) {
  return c->record_ && (!c->run_last || c->record_->record_number <= c->run_last->record_number);
}

void Next(RenderContext* c) {
  if (c->record_) c->record_ = c->record_->next;
}

void RaiseDepth(RenderContext* c) {
  if (c->hotspot_depth < 49) ++c->hotspot_depth;
}

// The normal exit's adjustment for a run entered on a BEGIN: the END of the V4 hotspot is its own.
void PassOwnEnd(RenderContext* c, const Run& run) {
  if (run.entered_on_begin && IsEndOf(c->record_, SIG_CD_V4HOTSPOTEND)) Next(c);
}

// The content inside the run, rendered by the record-stream walk. Returns true when the walk ended the
// construct the caller renders (the hotspot call then returns at once).
bool NestedContent(RenderContext* c, Run& run, std::uint16_t nested, std::uint16_t level, std::uint16_t* status) {
  // The run's element: a popup's "abbr" or a link's anchor.
  const char* closer = run.popup_open ? "</abbr>" : "</a>";
  const std::size_t closer_size = std::char_traits<char>::length(closer);
  const bool anchor_pending = IsCloseTagPending(c, 0, closer, 0) != 0;
  const cdrecord_info* before_call = c->record_;
  CursorToEnd(c);
  const std::uint32_t fill_before = Fill(c);
  // While the run's element is open, a paragraph boundary in the walk writes it again in the new paragraph.
  const char* outer_reopen = c->link_reopen_tag;
  const char* outer_closer = c->link_reopen_closer;
  const bool reopens = anchor_pending && run.link_open && !run.reopen_tag.empty();
  c->link_reopen_tag = reopens ? run.reopen_tag.c_str() : nullptr;
  c->link_reopen_closer = reopens ? closer : nullptr;
  *status = ProcessXMLStream(c, nested, static_cast<std::uint16_t>(level + 1), kStreamRender);
  c->link_reopen_tag = outer_reopen;
  c->link_reopen_closer = outer_closer;
  if (reopens && c->record_ && IsHotspotEnd(c->record_->signature) && IsCloseTagPending(c, 0, closer, 1)) {
    // The run ends right after a paragraph break that opened the element again: that empty element is
    // taken back, and the run has nothing left to close.
    CursorToEnd(c);
    const std::string& tag = run.reopen_tag;
    const std::uint32_t fill = Fill(c);
    if (fill >= tag.size() && fill - tag.size() >= std::max(fill_before, c->sink_kept) &&
        std::string_view(c->output_cursor - tag.size(), tag.size()) == tag) {
      c->output_cursor -= tag.size();
      *c->output_cursor = '\0';
      PopCloseTags(c, 0, closer, 0, 1, 0, 0, 0);
      run.link_open = false;
      run.popup_open = false;
      c->wiki_marker = 0;
    }
  }
  if (nested && level > 0 && c->record_ && c->record_->previous && c->record_->previous->signature == SIG_CD_END &&
      IsNestingEnd(nested, Construct(c->record_->previous)))
    return true;
  if (anchor_pending && !IsCloseTagPending(c, 0, closer, 0) && run.link_open && !run.open_tag.empty()) {
    // A nested construct closed the element: take back a closer that directly follows the opening tag,
    // else open the element again with the same tag (less its ids, which name one element only).
    CursorToEnd(c);
    const std::string tail = run.open_tag + closer;
    const std::uint32_t fill = static_cast<std::uint32_t>(c->output_cursor - c->output_buffer);
    if (fill >= c->sink_kept + tail.size() &&
        std::string_view(c->output_cursor - tail.size(), tail.size()) == tail) {
      c->output_cursor -= closer_size;
      *c->output_cursor = '\0';
    } else {
      Put(c, run.reopen_tag);
      run.open_tag = run.reopen_tag;
    }
    PushCloseTag(c, 0, closer);
  }
  // A walk that stopped where it began (a record it does not render) must not stop this one.
  if (c->record_ == before_call) Next(c);
  return false;
}

// A button run: every button up to the run's end or a table cell or end.
// Returns true when the hotspot call returns.
bool ButtonRun(RenderContext* c, Run& run, std::uint16_t begin_signature, std::uint16_t nested) {
  cdrecord_info* r = c->record_;
  for (; r && !IsStop(r->signature); r = r->next) {
    if (r->signature != kSigButton) continue;
    if (c->OptionFlags4 & kOF4LogImprovements) ++c->improvement_count;
    CursorToEnd(c);
    c->record_ = r;
    ProcessXMLButton(c, nested);
  }
  c->record_ = r;
  if (!r || !IsHotspotEnd(r->signature)) return false;
  while (c->record_ && (IsHotspotEnd(c->record_->signature) ||
                        (c->record_->signature == SIG_CD_END && Construct(c->record_) != SIG_CD_HOTSPOTEND &&
                         Construct(c->record_) != SIG_CD_V4HOTSPOTEND)))
    Next(c);
  LowerDepth(c);
  if (begin_signature == SIG_CD_V4HOTSPOTBEGIN) {
    PassOwnEnd(c, run);
    return true;
  }
  return false;
}

// An embedded control or view. Returns true when the hotspot call returns.
bool Embedded(RenderContext* c, Run& run, std::uint16_t begin_signature, bool view) {
  if (c->OptionFlags4 & kOF4LogImprovements) ++c->improvement_count;
  CursorToEnd(c);
  cdrecord_info* begin = c->record_;
  if (view) ProcessXMLEmbeddedView(c, begin_signature);
  else ProcessXMLEmbeddedCtl(c, begin_signature);
  CursorToEnd(c);
  cdrecord_info* r = begin;
  while (r && !IsStop(r->signature)) r = r->next;
  c->record_ = r;
  LowerDepth(c);
  if (begin_signature == SIG_CD_V4HOTSPOTBEGIN) {
    while (c->record_ && (IsHotspotEnd(c->record_->signature) || c->record_->signature == kSigSize ||
                          c->record_->signature == kSigControl || c->record_->signature == SIG_CD_END))
      Next(c);
    PassOwnEnd(c, run);
    return true;
  }
  return !view;
}

// Whether a V5 run shows anything before its V4 hotspot end; `end` receives that end (or null).
bool V5Visible(const cdrecord_info* begin, const cdrecord_info** end) {
  *end = nullptr;
  for (const cdrecord_info* r = begin ? begin->next : nullptr; r; r = r->next) {
    const std::uint16_t s = r->signature;
    if (s == SIG_CD_V4HOTSPOTEND) {
      *end = r;
      return false;
    }
    if (IsText(s)) {
      if (r->record_length > 8) return true;
      continue;
    }
    if (s == SIG_CD_V4HOTSPOTBEGIN) {
      const std::uint16_t type = U16(r, 4);
      if (type == 3 || type == 12 || type == 13) return true;
      continue;
    }
    if ((s == SIG_CD_BEGIN || s == SIG_CD_END) && IsText(Construct(r))) continue;
    if (s == kSigResourceLink || s == kSigColour || s == SIG_CD_V5HOTSPOTBEGIN || s == kSigTarget) continue;
    return true;
  }
  return false;
}

// The run end: the section open at the depth, the depth, the link, the pending divisions.
void RunEnd(RenderContext* c, Run& run) {
  if (Debug()) plat::LogEvent(0, "PXMLH - #5");
  if ((c->OptionFlags5 & kOF5VarnLinksSections) && c->hotspot_depth > 0) CloseOpenSection(c, c->hotspot_depth);
  LowerDepth(c);
  if (run.link_open) {
    // The wiki marker of a formula link is never written: clear it with the link.
    c->wiki_marker = 0;
    if (run.popup_open && IsCloseTagPending(c, 0, "</abbr>", 0)) {
      PopCloseTags(c, 0, "</abbr>", 1, 1, 0, 0, 0);
      run.popup_open = false;
    } else {
      PopCloseTags(c, 0, "</a>", 1, 1, 0, 0, 0);
    }
    run.link_open = false;
  }
  while (c->hotspot_depth > 0 && (c->OptionFlags2 & kOF2SectionsInCSS) && !c->hotspot_attachment &&
         GetCloseTagLevel(c, 0, "</div>", 0) == c->hotspot_depth && PopCloseTags(c, 0, "</div>", 1, 1, 0, 0, 0)) {
  }
  c->hotspot_attachment = 0;
  c->attachment_icon_pending = 0;
  c->link_anchor = 0;
  CursorToEnd(c);
  if (c->record_ && c->record_->signature == SIG_CD_HOTSPOTEND && c->record_->next &&
      c->record_->next->signature == SIG_CD_HOTSPOTEND)
    Next(c);
  Next(c);
  if (c->record_ && c->record_->signature == SIG_CD_END) Next(c);
}

}  // namespace

std::uint16_t PXMLH(RenderContext* c, std::uint16_t nested, std::uint16_t level) {
  if (!c) return 0;
  if (Debug()) plat::LogEvent(0, "PXMLH - IN");
  Run run;
  c->hotspot_attachment = 0;
  std::uint16_t status = 0;
  if (c->record_ && c->record_->signature == SIG_CD_BEGIN) {
    run.entered_on_begin = true;
    Next(c);
  }
  while (!status && WithinRun(c)) {
    cdrecord_info* r = c->record_;
    const std::uint16_t s = r->signature;
    switch (s) {
      case SIG_CD_HOTSPOTBEGIN: {
        if (r->previous && r->previous->signature != SIG_CD_V4HOTSPOTBEGIN) RaiseDepth(c);
        const std::uint16_t type = U16(r, 4);
        const std::uint32_t flags = U32(r, 6);
        if ((type == 1 || type == 22) && (flags & 0x10) && (flags & 0x40000)) {
          if (RenderComputedText(c, run, &status)) return status;
          break;
        }
        if ((type == 1 || type == 22) && !(flags & 0x40000)) {
          status = RenderPopup(c, run, r);
          Next(c);
          break;
        }
        if (type == 1 && (flags & 0x40000) && !(flags & 0x10)) {
          // A computed hotspot without its formula shows nothing: on to its end.
          cdrecord_info* e = r->next;
          while (e && e->signature != SIG_CD_HOTSPOTEND) e = e->next;
          c->record_ = e ? e : r->next;
          break;
        }
        if (type == 4 || type == 10) {
          AttachmentStep step;
          status = ProcessXMLAttachment(c, &step);
          if (step.link_open) {
            run.link_open = true;
            run.open_tag = step.open_tag;
            run.reopen_tag = step.open_tag.empty() ? std::string() : WithoutIds(step.open_tag);
          }
          break;
        }
        if (type == 3) {
          if (ButtonRun(c, run, s, nested)) return 0;
          break;
        }
        if (type == 28 || type == 19) {
          if (Embedded(c, run, s, type == 19)) return 0;
          break;
        }
        // Attachments and any other type: the run's content as it is.
        Next(c);
        break;
      }
      case SIG_CD_V4HOTSPOTBEGIN: {
        run.link_start = true;
        RaiseDepth(c);
        c->open_sections[c->hotspot_depth] = nullptr;
        const std::uint16_t type = U16(r, 4);
        const std::uint32_t flags = U32(r, 6);
        if (type == 3) {
          if (ButtonRun(c, run, s, nested)) return 0;
          break;
        }
        if (type == 28 || type == 35 || type == 19) {
          if (Embedded(c, run, s, type == 19)) return 0;
          break;
        }
        // Links and actions open the run's one link; their content follows inside it.
        if ((type == 11 || type == 2) && !run.link_open && !(c->OptionFlags3 & kOF3SuppressLinks)) {
          if (type == 11 && (flags & 0x1000)) {
            status = RenderUrlLink(c, run, r);
          } else if (type == 11 && (flags & 0x1)) {
            return RenderDoclinkHotspot(c, run, nested, level);
          } else if (type == 2 && (c->OptionFlags5 & kOF5VarnLinks)) {
            SetDisabledScriptNote(c, run, r);
          } else if (type == 2 && (flags & 0x200000)) {
            status = RenderActionEvents(c, run, r);
          } else if (type == 2 && (flags & 0x10) && WikiLinkPrefix(c)) {
            c->wiki_marker = 0;
            RenderWikiLink(c, run, r);
          }
        }
        // Section title runs (12, 13): the bar is rendered when the walk meets it.
        Next(c);
        break;
      }
      case SIG_CD_V5HOTSPOTBEGIN: {
        const cdrecord_info* end = nullptr;
        if (!V5Visible(r, &end) && end) {
          c->record_ = end->next;
          if (run.entered_on_begin && IsEndOf(c->record_, SIG_CD_V4HOTSPOTEND)) Next(c);
          return 0;
        }
        run.link_start = true;
        Next(c);
        break;
      }
      case kSigResourceLink:
        status = RenderResourceLink(c, run, nested, level);
        break;
      case SIG_CD_LINK:
      case SIG_CD_LINKEXPORT:
        if (!run.link_open) status = RenderDoclinkRecord(c, run, nested, level);
        else Next(c);
        break;
      case kSigBar:
        ProcessXMLHotspotSection(c, nested);
        break;
      case SIG_CD_HOTSPOTEND:
      case SIG_CD_V4HOTSPOTEND:
      case SIG_CD_V5HOTSPOTEND:
        RunEnd(c, run);
        if (Debug()) plat::LogEvent(0, "PXMLH - OUT");
        c->hotspot_table_cell = 0;
        return status;
      case SIG_CD_BEGIN: {
        const std::uint16_t begun = Construct(r);
        if (begun == SIG_CD_LINK || begun == SIG_CD_LINKEXPORT || begun == kSigBar) {
          Next(c);
          break;
        }
        if (NestedContent(c, run, nested, level, &status)) return 0;
        break;
      }
      case SIG_CD_END: {
        const std::uint16_t ended = Construct(r);
        if (ended == SIG_CD_LINK || ended == SIG_CD_LINKEXPORT || ended == kSigBar || IsText(ended)) {
          Next(c);
          break;
        }
        return 0;
      }
      case SIG_CD_TEXT:
      case SIG_CD_TEXT_ALT:
      case SIG_CD_PABDEFINITION:
      case SIG_CD_PRETABLEBEGIN:
      case SIG_CD_PARAGRAPH:
      case SIG_CD_PABREFERENCE:
      case SIG_CD_GRAPHIC:
      case SIG_CD_TABLEBEGIN:
      case SIG_CD_NESTEDTABLEBEGIN:
        if (NestedContent(c, run, nested, level, &status)) return 0;
        break;
      case SIG_CD_TABLECELL:
      case SIG_CD_NESTEDTABLECELL:
        c->hotspot_table_cell = 1;
        Next(c);
        break;
      case SIG_CD_TABLEEND:
      case SIG_CD_NESTEDTABLEEND:
        if (level > 0) return 0;
        Next(c);
        break;
      case SIG_CD_SPANBEGIN:
      case SIG_CD_SPANEND: {
        const cdrecord_info* at = c->record_;
        status = LanguageSpanRecord(c);
        if (c->record_ == at) Next(c);
        break;
      }
      default:
        // Keyword records and any other record of the run.
        Next(c);
        break;
    }
  }
  if (Debug()) plat::LogEvent(0, "PXMLH - OUT");
  PassOwnEnd(c, run);
  c->hotspot_table_cell = 0;
  return status;
}

std::string_view HotspotFormulaText(RenderContext* c, const void* formula, std::uint32_t length) {
  if (!c || !c->session) return {};
  LSXLsiSession* s = c->session;
  // The formula is copied first: it may live in the scratch buffer that takes the result.
  const std::vector<std::uint8_t> compiled =
      formula && length ? PrepareRenderFormula(c, {static_cast<const std::uint8_t*>(formula), length})
                        : std::vector<std::uint8_t>();
  s->scratch[0] = '\0';
  if (compiled.empty()) return {};
  const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(compiled.size(), 0xFFFF));
  std::uint16_t type = 0;
  const std::uint16_t status = EvaluateFormulaToTextDefault(s, c->current_note, compiled.data(), n, 0, &type,
                                                            s->scratch, sizeof s->scratch, 0, 0, 1);
  // A formula that cannot be evaluated gives no text (never its compiled bytes).
  if (status) s->scratch[0] = '\0';
  std::string_view text(s->scratch, ::strnlen(s->scratch, sizeof s->scratch));
  // Of a number list only the first number.
  if (type == plat::nsf::TYPE_NUMBER_RANGE) {
    const std::size_t comma = text.find(',');
    if (comma != std::string_view::npos) {
      s->scratch[comma] = '\0';
      text = text.substr(0, comma);
    }
  }
  return text;
}
