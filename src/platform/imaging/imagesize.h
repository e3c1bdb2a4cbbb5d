// Pixel sizes read from the headers of GIF, JPEG and PNG data: the one place that knows where each
// format keeps its width and height. The import filters, the image record readers and writers and the
// graphic repair all read sizes through these functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace plat::imaging {

// Which JPEG markers count as a start of frame.
enum class JpegFrames : std::uint8_t {
  Baseline,  // 0xC0 to 0xC3 only (baseline, extended, progressive, lossless Huffman frames)
  All,       // every start of frame: 0xC0-0xC3, 0xC5-0xC7, 0xC9-0xCB, 0xCD-0xCF
};

// True when `marker` (the byte after 0xFF) starts a frame of the given set.
bool IsJpegFrameMarker(std::uint8_t marker, JpegFrames frames);

// The GIF logical screen size: the little-endian words at bytes 6 (width) and 8 (height). False when the
// data is shorter than 10 bytes, or when `need_signature` is set and the data does not begin with "GIF".
bool GifScreenSize(std::span<const std::uint8_t> data, bool need_signature, std::uint16_t* width,
                   std::uint16_t* height);

// The size from the first JPEG start-of-frame marker. The walk starts two bytes in (after the
// start-of-image marker) and goes on while more than 10 bytes lie beyond the position: bytes other than
// 0xFF are passed over; at 0xFF every further 0xFF is passed over and the next byte is the marker. A frame
// marker gives height = the big-endian word at marker + 4 and width = the one at marker + 6; any other
// marker moves the position past its segment (its big-endian length at marker + 1). False when no frame
// marker is found inside the data.
bool JpegFrameSize(std::span<const std::uint8_t> data, JpegFrames frames, std::uint16_t* width,
                   std::uint16_t* height);

// The eight bytes every PNG file begins with.
inline constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
bool HasPngSignature(std::span<const std::uint8_t> data);
// True when the chunk after the signature is named "IHDR" (bytes 12 to 15).
bool HasPngHeaderChunk(std::span<const std::uint8_t> data);
// The PNG size from the IHDR chunk: the big-endian 32-bit values at bytes 16 (width) and 20 (height),
// each taken as its low 16 bits. False without the signature or when the data is shorter than 24 bytes.
bool PngHeaderSize(std::span<const std::uint8_t> data, std::uint16_t* width, std::uint16_t* height);

}  // namespace plat::imaging
