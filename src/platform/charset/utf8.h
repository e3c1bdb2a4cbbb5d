// UTF-8 encoding of one code point: the one encoder the charset service and its callers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat::charset {

// Writes the UTF-8 form of c (at most U+10FFFF; callers keep surrogates out) into d, which holds at least
// four bytes; returns the number of bytes written.
inline std::size_t PutUtf8(char32_t c, std::uint8_t* d) {
  if (c < 0x80) {
    d[0] = static_cast<std::uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    d[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
    d[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    d[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
    d[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    d[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  d[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
  d[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
  d[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
  d[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

// Appends the UTF-8 form of c to out.
inline void AppendUtf8(std::string& out, char32_t c) {
  std::uint8_t bytes[4];
  const std::size_t n = PutUtf8(c, bytes);
  out.append(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace plat::charset
