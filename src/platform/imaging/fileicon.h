// The built-in file icon: a 23 x 32 pixel GIF89a picture of a page, 180 bytes, used where no icon for an
// attachment can be read or drawn.
#pragma once
#include <cstdint>
#include <span>

namespace plat::imaging {

inline constexpr std::uint16_t kFileIconWidth = 23;
inline constexpr std::uint16_t kFileIconHeight = 32;
inline constexpr std::uint32_t kFileIconSize = 180;

std::span<const std::uint8_t, kFileIconSize> BuiltInFileIcon();

}  // namespace plat::imaging
