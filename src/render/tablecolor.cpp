// Colour formatting and contrast for table cells.
#include "render/tablecolor.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/bytes.h"

// The none flag is tested first, so it wins over the system flag.
PackedRGB ColorValueRGB(const COLOR_VALUE& v, PackedRGB fallback) {
  if (v.flags & COLOR_FLAG_NONE) return fallback;
  if (v.flags & COLOR_FLAG_SYSTEM) return PackRGB(240, 240, 240);
  return PackRGB(v.red, v.green, v.blue);
}

// Reads five bytes, a flag word and then red, green and blue; the caller must have checked the
// record's length.
COLOR_VALUE ReadColorValue(const std::uint8_t* b) {
  COLOR_VALUE v;
  v.flags = plat::LoadU16(b);
  v.red = b[2];
  v.green = b[3];
  v.blue = b[4];
  return v;
}

std::string FormatCssColor(const COLOR_VALUE& value, bool rgba, PackedRGB fallback) {
  char text[48];
  const PackedRGB rgb = ColorValueRGB(value, fallback);
  // Without rgba support a none colour is written as the opaque fallback.
  if ((value.flags & COLOR_FLAG_NONE) && rgba)
    std::snprintf(text, sizeof text, "rgba(%u,%u,%u,0)", RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
  else
    std::snprintf(text, sizeof text, "rgb(%u,%u,%u)", RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
  return text;
}

double ContrastRatio(int r1, int g1, int b1, int r2, int g2, int b2) {
  // Adding 1 keeps the divisor above zero for black: white against black gives 256 / 1 = 256. The
  // larger brightness is divided by the smaller, so argument order does not matter.
  const double l1 = (299.0 * r1 + 587.0 * g1 + 114.0 * b1) / 1000.0 + 1.0;
  const double l2 = (299.0 * r2 + 587.0 * g2 + 114.0 * b2) / 1000.0 + 1.0;
  return std::max(l1, l2) / std::min(l1, l2);
}

double ColorValueContrast(const COLOR_VALUE& a, const COLOR_VALUE& b, PackedRGB fallback) {
  // Resolving `a` first means both colours use the same fallback.
  return ColorRefContrast(ColorValueRGB(a, fallback), b, fallback);
}

double ColorRefContrast(PackedRGB a, const COLOR_VALUE& b, PackedRGB fallback) {
  const PackedRGB c = ColorValueRGB(b, fallback);
  return ContrastRatio(RedOf(a), GreenOf(a), BlueOf(a), RedOf(c), GreenOf(c), BlueOf(c));
}

void SplitColorRef(PackedRGB value, int* red, int* green, int* blue) {
  // Null pointers are allowed for components the caller does not need.
  if (red) *red = RedOf(value);
  if (green) *green = GreenOf(value);
  if (blue) *blue = BlueOf(value);
}
