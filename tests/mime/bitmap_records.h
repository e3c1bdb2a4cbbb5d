// Test helpers of the MIME export tests: long records by signature and length, and a small bitmap
// graphic built from them.
#pragma once
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/core/bytes.h"
#include "richtext/chunk/engine_fixture.h"

namespace mimetest {

// A long record of `length` bytes, zero but for its signature and length.
inline enginetest::Bytes Long(std::uint16_t signature, std::uint32_t length) {
  enginetest::Bytes r(length, 0);
  plat::StoreU16(r.data(), signature);
  plat::StoreU32(r.data() + 2, length);
  return r;
}

// A bitmap graphic of 4 by 2 pixels in two colours: graphic, bitmap header, colour table, one segment.
// The second line's colour index is `second`: 1 is the table's second colour, 2 and above name no colour
// and the bitmap does not convert to GIF.
inline std::vector<enginetest::Bytes> BitmapGraphic(std::uint8_t second = 1) {
  enginetest::Bytes graphic = Long(153, 28);
  graphic[24] = 2;
  enginetest::Bytes header = Long(149, 38);
  for (auto [at, v] : {std::pair<int, std::uint16_t>{22, 4}, {24, 2}, {26, 8}, {28, 1}, {30, 8}, {32, 1}, {34, 2}})
    plat::StoreU16(header.data() + at, v);
  enginetest::Bytes colors = Long(151, 12);
  const std::uint8_t rgb[] = {255, 0, 0, 0, 0, 255};
  std::memcpy(colors.data() + 6, rgb, sizeof rgb);
  enginetest::Bytes segment = Long(150, 22);
  plat::StoreU16(segment.data() + 14, 2);
  plat::StoreU16(segment.data() + 16, 4);
  const std::uint8_t runs[] = {0xC4, 0, 0xC4, second};  // each line: 4 pixels of one colour
  std::memcpy(segment.data() + 18, runs, sizeof runs);
  return {graphic, header, colors, segment};
}

}  // namespace mimetest
