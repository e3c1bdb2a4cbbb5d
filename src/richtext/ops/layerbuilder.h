// The layer builder: the anchor of a layer (a positioned box of rich text) with its positioning, box
// size, optional background and HTML identity, followed by its first paragraph and text; and the CSS
// length parser that layers and the layer property action share.
#pragma once
#include <cstdint>
#include <string_view>

struct AlterContext;

#pragma pack(push, 1)
struct LENGTH_VALUE {
  std::uint16_t flags = 0;  // 0x0001 auto, 0x0002 inherit
  double length = 0;
  std::uint8_t unit = 0;    // 0 unknown, 1 twips, 2 pixels, 3 percent, 4 em, 5 ex, 6 characters
  std::uint8_t reserved = 0;
};
#pragma pack(pop)
static_assert(sizeof(LENGTH_VALUE) == 12);

inline constexpr std::uint16_t kLengthAuto = 0x0001;
inline constexpr std::uint16_t kLengthInherit = 0x0002;

// Fills the value from a CSS-like length ("10px", "2in", "50%", "auto"). Flags are only ever added, so
// a flag left by an earlier parse into the same value still counts. With `keep_unit` 0 a bare number is
// in pixels; with 1 its unit stays as it was.
void ParseLengthValueCSS(LENGTH_VALUE* value, const char* text, int keep_unit);

// A layer's positioning scheme word (any case, whole): "absolute" 1, "static" 0, "relative" 2, "fixed" 3;
// `otherwise` for another word.
std::uint8_t LayerScheme(std::string_view word, std::uint8_t otherwise);
// A background's repeat word: "once" 1, "tile" 4 (whole, any case); beginning "vert" 2, "horiz" 3, "cente"
// 6, "size" 5; `otherwise` for another word.
std::uint8_t BackgroundRepeatMode(std::string_view word, std::uint8_t otherwise);

// Returns the status of the closing record; a failed write stops the builder with its status.
std::uint16_t BuildLayer(std::uint16_t z_index, AlterContext* context, const char* properties, const char* position);
