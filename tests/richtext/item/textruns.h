// The text runs (0xFF85 records) of a stored rich-text value with their font bytes, for the item tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cd/header.h"

namespace itemtest {

struct TextRun {
  std::string text;
  std::uint8_t attributes = 0, colour = 0, size = 0;
};

inline std::vector<TextRun> Runs(const std::vector<std::uint8_t>& v) {
  std::vector<TextRun> runs;
  for (std::size_t at = 0; at + 4 <= v.size();) {
    const bool word = v[at + 1] == 0xFF;
    const std::uint16_t sig = word ? plat::cd::LoadU16(v.data() + at) : v[at];
    const std::size_t length = word ? plat::cd::LoadU16(v.data() + at + 2) : v[at + 1];
    if (length < 2 || at + length > v.size()) break;
    if (sig == 0xFF85 && length >= 8)
      runs.push_back({std::string(reinterpret_cast<const char*>(v.data() + at + 8), length - 8), v[at + 5], v[at + 6],
                      v[at + 7]});
    at += length + (length & 1);
  }
  return runs;
}

}  // namespace itemtest
