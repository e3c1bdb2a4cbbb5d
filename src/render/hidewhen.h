// Hide-when formulas: preparing a compiled hide-when formula for evaluation in a rendering mode. Until
// the hide-when rendering arrives the formula is left as it is.
#pragma once
#include <cstdint>

// Rewrites the compiled formula in place for the mode bits; returns its new length.
std::uint16_t PrepareHideFormula(const char* item_name, std::uint32_t mode, std::uint32_t unused, std::uint8_t* formula,
                                 std::uint16_t length);
