// Texts cut to the router's fixed fields: every cut falls on a character boundary (UTF-8, or LMBCS for
// the fields that name stored things), so that a field never ends inside a character.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/charset/lmbcs.h"

// The length of the longest start of `text` that is at most `limit` bytes and ends between characters.
inline std::size_t Utf8CutLength(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The start of `text` that Utf8CutLength keeps.
inline std::string_view Utf8Cut(std::string_view text, std::size_t limit) {
  return text.substr(0, Utf8CutLength(text, limit));
}

// Copies at most `limit` bytes of a text (never part of a character) into a NUL-terminated field.
template <std::size_t N>
void CopyField(char (&field)[N], std::string_view text, std::size_t limit = N - 1) {
  const std::size_t n = Utf8CutLength(text, std::min(limit, N - 1));
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Copies a UTF-8 text into a NUL-terminated field as note text (LMBCS), at most `limit` bytes and cut
// between LMBCS characters: for the fields that name stored things (item names, chunk definitions, item
// lists). The LMBCS form can be longer than the UTF-8 one, so the limit holds for what is stored.
template <std::size_t N>
void CopyLmbcsField(char (&field)[N], std::string_view utf8, std::size_t limit = N - 1) {
  const std::string lmbcs = plat::charset::Utf8ToLmbcs(utf8);
  const std::size_t n = plat::charset::MeasureLmbcsText(lmbcs, std::min(limit, N - 1));
  std::memcpy(field, lmbcs.data(), n);
  field[n] = '\0';
}
