// The GIF a rich-text bitmap travels as in a MIME message. The renderer asks it before it names a bitmap
// by content id, and the message writer for the part's bytes, so that the page names only bitmaps that
// the message carries.
#pragma once
#include <cstdint>
#include <vector>

struct cdrecord_info;

// The GIF that a bitmap (the record group of a bitmap header: segments, colour, pattern and transparency
// tables) converts to; empty when it does not convert (logged when `log_failure`) or is a stored-graphic
// reference. A caller that only asks whether the bitmap converts passes false, so that a failure is
// logged once, by the rendering that shows the bitmap.
std::vector<std::uint8_t> MimeBitmapGif(const cdrecord_info* header, bool log_failure = true);
