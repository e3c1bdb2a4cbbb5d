// UTF-8 encoding of one code point: the one encoder the charset service and its callers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The length of the well-formed UTF-8 sequence of two to four bytes at the start of `s` (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
inline std::size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t extra = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() <= extra) return 0;
  for (std::size_t i = 1; i <= extra; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < low || c > high) return 0;
    low = 0x80;
    high = 0xBF;
  }
  return extra + 1;
}

}  // namespace plat::charset
