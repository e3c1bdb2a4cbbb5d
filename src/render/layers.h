// Layers: a positioned block of rich text rendered as a division whose inline style comes from the
// layer's positioning, box size and background colour, with the layer's content inside it.
#pragma once
#include <cstdint>

struct RenderContext;

// Renders the layer whose begin record (or layer record) is the current record. Returns the status of
// the nested rendering of its content, or 0. The record cursor is left where the nested rendering left
// it, or after the layer's end record for a layer that holds only paragraph formatting.
std::uint16_t PXMLL(RenderContext* context, std::uint16_t nested, std::uint16_t level);
