// Layout regions: a fixed-layout area of rich text rendered as a relatively positioned division holding
// one absolutely positioned division per visible text, field or graphic element, with the element's
// content rendered inside it. Twips become pixels (96 to the inch); the first inch of a left position
// is taken off.
#pragma once
#include <cstdint>

struct RenderContext;

// Renders the region whose region record is the current record and leaves the record cursor after the
// region's end record (none when the list ends first). Returns the status of the last content renderer
// it called, or 0; a current record that is no region record writes nothing.
std::uint16_t ProcessXMLLayoutRegion(RenderContext* context, std::uint16_t level);
