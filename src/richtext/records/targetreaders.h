// Target property readers: property strings written into the CD records of an element, either into a
// record being built (new-record mode: defaults first) or into an existing one (modify mode). This file
// owns the border record (0xFFFC) reader, its style words and the border width units.
#pragma once
#include <cstdint>
#include <span>

#include "platform/core/status.h"

class LSXLsiSession;

inline constexpr std::uint16_t SIG_CD_BORDERINFO = 0xFFFC;
// Bytes of the border record that the reader writes (up to the blue of its colour).
inline constexpr std::size_t kBorderRecordSize = 47;

struct BorderStyleRow {
  const char* word;
  std::uint16_t style;
};
inline constexpr BorderStyleRow BorderStyleTable[12] = {
    {"NONE", 0},   {"SOLID", 1},  {"DOUBLE", 2}, {"INSET", 3},    {"OUTSET", 4}, {"RIDGE", 5},
    {"GROOVE", 6}, {"DOTTED", 7}, {"DASHED", 8}, {"PICTURE", 9}, {"IMAGE", 10}, {"GRAPHIC", 10},
};

// A border width in pixels (96 per inch): "thin" 2, "medium" 4, "thick" 6; a number with the first
// unit found of in, cm, mm, pt, px, em/ex; a plain positive integer; else the default. Results are
// truncated and kept within 0 .. 65,535.
std::uint16_t ParseBorderWidth(const char* text, std::uint16_t default_width);

// Writes the border keys of the property string into a border record (signature 0xFFFC only; other
// signatures and records shorter than the border fields are left alone). Always 0.
plat::STATUS ParseBorderProperties(LSXLsiSession* session, std::uint16_t signature, std::span<std::uint8_t> record,
                                   const char* properties, int new_record);
