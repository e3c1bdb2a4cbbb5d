// Embedded controls and views inside a V4 hotspot run: a combo or list box (through the keyword field
// renderer), a colour or time-zone picker, a generic text box or text area, all read-only; and an
// embedded view shown as its column header row.
#pragma once
#include <cstdint>

struct RenderContext;

// The current record is the V4 hotspot begin of the control (hotspot type 28 or 35). Returns 0, or 257
// when the control's type is not rendered (nothing written). The cursor is not moved.
std::uint16_t ProcessXMLEmbeddedCtl(RenderContext* context, std::uint16_t signature);
// The current record is the V4 hotspot begin of the view (hotspot type 19). Returns 0, or 1028 when the
// view's columns cannot be read (nothing written). The cursor is not moved.
std::uint16_t ProcessXMLEmbeddedView(RenderContext* context, std::uint16_t signature);
