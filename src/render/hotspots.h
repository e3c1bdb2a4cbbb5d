// Hotspots: PXMLH walks one hotspot run (the records from a hotspot begin to its end), decides by the
// hotspot's type what stands for it (buttons, an embedded control or view, a section title run, a link,
// popup, computed text or action; for attachments and other kinds the run's content as it is),
// renders the content through the record-stream walk and closes what the run opened at its end.
#pragma once
#include <cstdint>
#include <string_view>

struct RenderContext;

// The cursor stands on the hotspot begin record or on a BEGIN that wraps one; `nested` is the
// construct signature the caller renders, `level` the nesting level of the run. On return the cursor
// stands after the run, or on the record an early exit stopped at. Returns 0 or the first failing
// status of the content.
std::uint16_t PXMLH(RenderContext* context, std::uint16_t nested, std::uint16_t level);

// The text of a hotspot's compiled formula evaluated on the rendered note (after the "FormulaTrue="
// preparation when that option is given), in the session's scratch buffer: text as it is, text lists
// joined by ";", numbers with "%g" (of a number list only the first). Empty when there is no formula or
// it cannot be evaluated.
std::string_view HotspotFormulaText(RenderContext* context, const void* formula, std::uint32_t length);
