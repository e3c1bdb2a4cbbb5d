// Popups, computed text and actions: the "abbr" element of a popup hotspot with its text as the title,
// computed text that takes the place of the run's first text, the anchor whose event attributes hold an
// action's JavaScript events, and the note that stands for a script a page does not run.
#pragma once
#include <cstdint>

#include "render/hotspotrun.h"

struct RenderContext;
struct cdrecord_info;

// The attribute name of an action event type (1 to 21; any other is "OnClick"), lower case in XHTML.
const char* HotspotEventName(std::uint16_t type, bool xhtml);

// A popup at the hotspot begin `begin`: "<abbr" with its colours, the popup text as the title and the
// style; pushes "</abbr>" and opens the run's element. Nothing for an empty popup. Returns 0 or the
// output's status.
std::uint16_t RenderPopup(RenderContext* context, HotspotRun& run, const cdrecord_info* begin);

// Computed text at the hotspot begin under the cursor. The formula's text takes the place of the first
// text run of the hotspot; when no text run comes before the run's end or a table cell, it is written at
// the cursor. Returns true when the run ends here (the cursor then stands after it); otherwise the
// cursor stands on the record after the begin. `status` gets the output's status.
bool RenderComputedText(RenderContext* context, HotspotRun& run, std::uint16_t* status);

// An action with event records at the V4 hotspot begin `begin`: one anchor whose attributes hold the
// JavaScript events (each attribute once), opened when there is at least one. Returns 0 or the output's
// status.
std::uint16_t RenderActionEvents(RenderContext* context, HotspotRun& run, const cdrecord_info* begin);

// The disabled-script note of the action at `begin` in the context: " (disabled ", one word per script
// event ("JavaScript ", "LotusScript "), "script)"; words that do not fit the note are left out whole.
void SetDisabledScriptNote(RenderContext* context, HotspotRun& run, const cdrecord_info* begin);
