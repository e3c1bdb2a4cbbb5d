// The state of one hotspot run shared by the hotspot walk and the writers of the run's opening element
// (links, popups, actions): whether an element is open and which, a copy of its opening tag for the
// re-opening after a nested paragraph closed it, and the small record helpers those writers share.
#pragma once
#include <cstdint>
#include <string>

#include "render/constructs.h"

struct HotspotRun {
  bool link_open = false;         // an opening element of the run is written and its closer pushed
  bool popup_open = false;        // that element is an "abbr"
  bool link_start = false;        // the run's opening tag may be kept for re-opening
  std::string open_tag;           // a copy of the opening tag as last written (kept while link start is set)
  std::string reopen_tag;         // the same without ids: written again after a nested paragraph closed it
  bool entered_on_begin = false;  // the run was entered on a BEGIN that wraps the hotspot begin
  bool doclink_tag_open = false;  // the doclink renderer left an opening anchor for the caller to finish
  bool target_written = false;    // a target attribute was written into that anchor
};

namespace hotspotrun {

// The records at which the walks of one run stop: hotspot ends, table cells and table ends.
inline bool IsStop(std::uint16_t s) {
  return construct::IsHotspotEnd(s) || s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND ||
         s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL;
}

inline void LowerDepth(RenderContext* c) {
  if (c->hotspot_depth > 0) --c->hotspot_depth;
}

// The length of the buffered text at the output cursor (after CursorToEnd).
inline std::uint32_t Fill(const RenderContext* c) {
  return static_cast<std::uint32_t>(c->output_cursor - c->output_buffer);
}

// An opening tag without its id and name attributes: the copy written again after a nested paragraph
// must not name the element a second time (attribute values hold no '"': they are escaped).
inline std::string WithoutIds(std::string tag) {
  for (const char* attribute : {" id=\"", " name=\""}) {
    for (std::size_t at = tag.find(attribute); at != std::string::npos; at = tag.find(attribute, at)) {
      const std::size_t close = tag.find('"', at + std::char_traits<char>::length(attribute));
      if (close == std::string::npos) break;
      tag.erase(at, close + 1 - at);
    }
  }
  return tag;
}

// Keeps the text written since `from` (a Fill) as the run's opening tag, for writing again, unless the
// buffer was flushed in between (the tag is then not kept and the link is not opened again).
inline void KeepOpenTag(RenderContext* c, HotspotRun& run, std::uint32_t from) {
  construct::CursorToEnd(c);
  const std::uint32_t to = Fill(c);
  if (run.link_start && to > from && c->output_buffer[from] == '<') {
    run.open_tag.assign(c->output_buffer + from, to - from);
    run.reopen_tag = WithoutIds(run.open_tag);
  } else {
    run.open_tag.clear();
    run.reopen_tag.clear();
  }
}

}  // namespace hotspotrun
