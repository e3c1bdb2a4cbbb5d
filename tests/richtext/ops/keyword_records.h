// Keyword records (0xFF8F) for the tests of the code that reads form choices.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "richtext/records/rtfixture.h"

namespace kwrec {

using rtfix::Bytes;

inline constexpr std::uint16_t kKeyword = 0xFF8F;
inline constexpr std::uint8_t kFont[4] = {4, 1, 2, 12};  // face 4, bold, colour 2, 12 points

struct KeywordChoice {
  std::string text;
  bool selected = false;
};

// A keyword record: FONTID, choice count, flags, selection characters, two unread bytes, the choice
// lengths, the texts.
inline Bytes Keyword(std::uint16_t flags, const std::vector<KeywordChoice>& choices) {
  Bytes r{0, 0, 0, 0, kFont[0], kFont[1], kFont[2], kFont[3]};
  const auto u16 = [&r](std::size_t v) {
    r.push_back(static_cast<std::uint8_t>(v));
    r.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  u16(choices.size());
  u16(flags);
  for (const KeywordChoice& c : choices) r.push_back(c.selected ? '1' : '0');
  u16(0);
  for (const KeywordChoice& c : choices) u16(c.text.size());
  for (const KeywordChoice& c : choices) r.insert(r.end(), c.text.begin(), c.text.end());
  plat::cd::StoreU16(r.data(), kKeyword);
  plat::cd::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  return r;
}
}  // namespace kwrec
