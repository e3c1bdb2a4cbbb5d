// Pixel sizes from GIF, JPEG and PNG headers (see imagesize.h).
#include "platform/imaging/imagesize.h"

#include <algorithm>
#include <cstring>

#include "platform/core/bytes.h"

namespace plat::imaging {
namespace {

std::uint16_t BigEndian16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}

}  // namespace

bool IsJpegFrameMarker(std::uint8_t marker, JpegFrames frames) {
  if (marker >= 0xC0 && marker <= 0xC3) return true;
  if (frames == JpegFrames::Baseline) return false;
  // 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC (arithmetic conditioning) are not frames.
  return marker >= 0xC5 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC;
}

bool GifScreenSize(std::span<const std::uint8_t> data, bool need_signature, std::uint16_t* width,
                   std::uint16_t* height) {
  if (data.size() < 10) return false;
  if (need_signature && std::memcmp(data.data(), "GIF", 3) != 0) return false;
  *width = LoadU16(data.data() + 6);
  *height = LoadU16(data.data() + 8);
  return true;
}

bool JpegFrameSize(std::span<const std::uint8_t> data, JpegFrames frames, std::uint16_t* width,
                   std::uint16_t* height) {
  const std::size_t n = data.size();
  std::size_t pos = 2;
  while (pos < n && n - pos > 10) {
    if (data[pos] != 0xFF) {
      ++pos;
      continue;
    }
    std::size_t marker = pos + 1;
    while (marker < n && data[marker] == 0xFF) ++marker;
    if (marker + 2 >= n) return false;
    if (IsJpegFrameMarker(data[marker], frames)) {
      if (marker + 7 >= n) return false;
      *height = BigEndian16(data, marker + 4);
      *width = BigEndian16(data, marker + 6);
      return true;
    }
    // Past the segment: its length counts the two length bytes, which start right after the marker.
    pos = marker + BigEndian16(data, marker + 1) + 1;
  }
  return false;
}

bool HasPngSignature(std::span<const std::uint8_t> data) {
  return data.size() >= sizeof kPngSignature && std::equal(std::begin(kPngSignature), std::end(kPngSignature), data.begin());
}

bool HasPngHeaderChunk(std::span<const std::uint8_t> data) {
  return data.size() >= 16 && std::memcmp(data.data() + 12, "IHDR", 4) == 0;
}

bool PngHeaderSize(std::span<const std::uint8_t> data, std::uint16_t* width, std::uint16_t* height) {
  if (!HasPngSignature(data) || data.size() < 24) return false;
  // Big-endian 32-bit values; only their low 16 bits are kept.
  *width = BigEndian16(data, 18);
  *height = BigEndian16(data, 22);
  return true;
}

}  // namespace plat::imaging
