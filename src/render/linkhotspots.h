// Link hotspots: the anchors that a hotspot run's own records make: a URL link (V4 hotspot of type 11
// with the URL flag), resource link records (a URL, or a note link through the link renderer), a
// hotspot whose records hold document links, document link records met in the run, and wiki links
// (an attribute record of class "WikiLink" in a formula action or a note link). Every address, target
// and title is escaped for the attribute it stands in.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "render/hotspotrun.h"

struct RenderContext;
struct cdrecord_info;

// The URL link of the V4 hotspot begin `begin`. Writes the opening anchor with the run's target and
// attributes and pushes "</a>". Returns 0 or the output's status.
std::uint16_t RenderUrlLink(RenderContext* context, HotspotRun& run, const cdrecord_info* begin);

// A resource link record at the cursor; moves the cursor past it. Returns 0 or the output's status.
std::uint16_t RenderResourceLink(RenderContext* context, HotspotRun& run, std::uint16_t nested, std::uint16_t level);

// A document link record (0xFF91, 0xFF92) at the cursor, when no link is open; moves the cursor past it.
std::uint16_t RenderDoclinkRecord(RenderContext* context, HotspotRun& run, std::uint16_t nested, std::uint16_t level);

// A hotspot of type 11 whose records hold document links, at the V4 hotspot begin under the cursor: the
// anchor, the run's text inside it and "</a>". Leaves the cursor after the run; the run ends here.
std::uint16_t RenderDoclinkHotspot(RenderContext* context, HotspotRun& run, std::uint16_t nested, std::uint16_t level);

// The wiki scan after `from` (a formula action's begin or a note link record): when the first attribute
// record of the run names the class "WikiLink" (compared over the class's own length) and has a title,
// writes the wiki anchor, pushes "</a>" and opens the run's link. True when it wrote one.
bool RenderWikiLink(RenderContext* context, HotspotRun& run, const cdrecord_info* from);

// The parts of a wiki anchor (for tests): the address form ("UseJavaScript=" absent or "no") or the
// script form, built from the prefix and the stored title; both are attribute values, already escaped.
std::string WikiAddress(std::string_view prefix, std::string_view title);
std::string WikiScript(std::string_view prefix, std::string_view title);
