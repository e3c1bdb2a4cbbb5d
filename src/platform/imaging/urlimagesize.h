// The pixel size of an image at a remote address, read from the first bytes of the body alone.
#pragma once
#include <cstddef>
#include <string_view>

namespace plat::imaging {

// Most bytes read while looking for the size.
inline constexpr std::size_t kUrlImageSizeBytes = 64 * 1024;

// Fetches `url` (through the platform's remote fetch, with its switches and limits) only until a GIF,
// PNG or JPEG header gives the size, and at most kUrlImageSizeBytes; width and height 0 when the fetch is
// refused or fails, or the first bytes give no size.
void GetImageSizeFromURL(std::string_view url, bool web_run, long* width, long* height);

}  // namespace plat::imaging
