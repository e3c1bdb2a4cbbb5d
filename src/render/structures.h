// The renderers of structures that the record-stream dispatcher hands constructs to: layers, graphics,
// layout regions (tables: tables.h; links: doclink.h; hotspots: hotspots.h; sections: sections.h; fields:
// fields.h). Each takes the render context first,
// renders at the output cursor, leaves the record cursor after what it consumed and returns a status.
// Until their own rendering is built they step over their construct and write nothing.
#pragma once
#include <cstdint>

struct RenderContext;

std::uint16_t PXMLL(RenderContext* context, std::uint16_t nested, std::uint16_t level);
std::uint16_t PXMLGr(RenderContext* context, std::uint16_t nested, std::uint16_t level);
std::uint16_t ProcessXMLLayoutRegion(RenderContext* context, std::uint16_t level);

