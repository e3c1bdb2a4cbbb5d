// The graphics renderer: one graphic of rich text (a picture stored in the item, a bitmap, a reference
// to a named image resource, or a picture named by URL) as one image element with its source, size,
// alternative text, border, spacing, alignment, style and image map, or as nothing when images are
// ignored or suppressed.
#pragma once
#include <cstdint>

struct RenderContext;

// Renders the graphic group at the context's current record. The record cursor is left on the record
// the dispatcher goes on with: the record that ended the group (an end or text record, or none), the one
// after the graphic when images are ignored, the record that stopped a suppression skip, the one after
// a skipped attachment icon. Returns 0, 263 when memory is short, else the last status of the map, file
// or database steps (the element is completed in every case).
std::uint16_t PXMLGr(RenderContext* context, std::uint16_t nested, std::uint16_t level);
