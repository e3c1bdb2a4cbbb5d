// Conversion of a rich-text bitmap (the record group of a bitmap header) into a GIF image, in three
// calls: add the group's records one at a time to a conversion context, write the converted GIF through
// an output callback, free the context.
//
// The records, as the platform's published data types lay them out (long headers: signature word and
// length doubleword, so every offset counts from the start of the record):
// - bitmap header (149, 38 bytes): Flags at 14; Width 22, Height 24, BitsPerPixel 26, SamplesPerPixel
//   28, BitsPerSample 30, SegmentCount 32, ColorCount 34 (0-256), PatternCount 36 (0-64), all words.
//   Three forms exist: monochrome (1, 1, 1), 8-bit mapped colour (8, 1, 8) and 16-bit colour (16, 3, 5).
// - colour table (151): ColorCount entries of 3 bytes (red, green, blue) from offset 6. An 8-bit bitmap
//   without one uses the 16 standard Windows colours.
// - pattern table (152): PatternCount entries of 24 bytes from offset 6, each 8 pixels: colour indexes in
//   the first 8 bytes for an 8-bit bitmap, 3 bytes of red, green and blue per pixel for a 16-bit one.
// - transparency table (197): TransparentCount at 8, then that many 3-byte colours from offset 10; pixels
//   of those colours are transparent (a GIF keeps one transparent colour: the first one the image uses).
// - bitmap segment (150): ScanlineCount at 14, DataSize at 16, compressed scanlines from offset 18.
//
// Scanlines are run-length coded, each on its own (a run never crosses the end of a line), in units of one
// byte (monochrome: 8 pixels, the leftmost in the high bit, a set bit black; 8-bit: a colour index) or
// of one little-endian word (16-bit: 5 bits each of red, green and blue from the high end, top bit 0). A
// flag/length field comes first; the flag is the two high bits of its first byte:
//   11: a 6-bit count, then one unit repeated that many times;
//   10: a 14-bit count (the 6 low bits of the first byte, then the second byte), then one unit repeated;
//   01: a 14-bit count, then one unit holding a pattern index: the pattern's 8 pixels, that many times;
//   00: a 6-bit count, then that many units as they are.
//
// Anything that does not fit these rules (a form other than the three, damaged records, runs past a
// line, fewer scanlines than the height) is refused with one of the ERR_BITMAP_* statuses.
#pragma once
#include <cstdint>
#include <span>

#include "platform/core/status.h"

namespace plat::imaging {

inline constexpr std::uint16_t kSigBitmapHeader = 149;
inline constexpr std::uint16_t kSigBitmapSegment = 150;
inline constexpr std::uint16_t kSigColorTable = 151;
inline constexpr std::uint16_t kSigPatternTable = 152;
inline constexpr std::uint16_t kSigTransparentTable = 197;

// Largest bitmap converted (width x height).
inline constexpr std::uint32_t kMaxBitmapPixels = 16u * 1024u * 1024u;

struct BitmapConversion;

// Adds one record of the group (`record` is the whole record, header first). The first record must be the
// bitmap header: it creates *context. Segments are decoded as they come.
STATUS BitmapConversionAdd(BitmapConversion** context, std::uint16_t signature, std::span<const std::uint8_t> record);

// Receives the converted image: the whole GIF file in one call.
using ConvertedImageSink = STATUS (*)(void* sink_context, const std::uint8_t* bytes, std::uint32_t length);

// Encodes the bitmap as a GIF and hands it to the sink; the sink's status is returned.
STATUS BitmapConversionWriteGif(BitmapConversion* context, ConvertedImageSink sink, void* sink_context);

// Frees the context (null is allowed).
void BitmapConversionFree(BitmapConversion* context);

}  // namespace plat::imaging
