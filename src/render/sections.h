// Sections: a section bar record (0xFFAC) rendered as the opening of a collapsible section: the
// container, the title row (arrow, title, border style; scripted layout) or the caller's tags, icon
// headers or a rule (plain layout), and the opening of the content block. The content block and the
// container are closed when the hotspot end of the section's run is met (constructs.h).
#pragma once
#include <cstdint>

struct RenderContext;

// The bar under the record cursor as the record-stream walk meets it; the cursor moves past the bar.
// `level` is not used. Always 0.
std::uint16_t ProcessXMLSection(RenderContext* context, std::uint16_t nested, std::uint16_t level);
// The same bar met inside a hotspot run: `nested` is the construct the hotspot renderer was given
// (0xFFAD closes a pending link anchor first). Always 0.
std::uint16_t ProcessXMLHotspotSection(RenderContext* context, std::uint16_t nested);
