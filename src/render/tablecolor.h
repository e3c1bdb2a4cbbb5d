// Colour values of table cells as CSS, and the contrast of two colours by their luminance, which picks
// the end of a cell's gradient that becomes its plain background colour.
#pragma once
#include <cstdint>
#include <string>

#include "richtext/records/colors.h"

// "rgb(%u,%u,%u)" of the value; a no-colour value gives the fallback (0xBBGGRR), as "rgba(...,0)" with
// `rgba`; a system colour gives 240, 240, 240.
std::string FormatCssColor(const COLOR_VALUE& value, bool rgba, PackedRGB fallback);
// (299 r + 587 g + 114 b) / 1000 + 1 for each colour; the larger divided by the smaller.
double ContrastRatio(int r1, int g1, int b1, int r2, int g2, int b2);
double ColorValueContrast(const COLOR_VALUE& a, const COLOR_VALUE& b, PackedRGB fallback);
double ColorRefContrast(PackedRGB a, const COLOR_VALUE& b, PackedRGB fallback);
void SplitColorRef(PackedRGB value, int* red, int* green, int* blue);
// The red, green and blue a colour value stands for (fallback for no colour, 240s for a system colour).
PackedRGB ColorValueRGB(const COLOR_VALUE& value, PackedRGB fallback);
// A colour value read from six stored bytes.
COLOR_VALUE ReadColorValue(const std::uint8_t* bytes);
