// The rich-text body the engine benchmarks share: item values of a paragraph definition, then 10,000
// paragraphs of one text run each, with a 3 x 3 table of "cell" texts after every 20th paragraph.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "richtext/records/pabdef.h"

namespace benchbody {

using Bytes = std::vector<std::uint8_t>;

inline void Add(Bytes& value, std::initializer_list<std::uint8_t> r) {
  value.insert(value.end(), r.begin(), r.end());
  if (r.size() & 1) value.push_back(0);
}

inline void AddText(Bytes& value, std::string_view text) {
  const auto n = static_cast<std::uint16_t>(8 + text.size());
  Bytes r{0x85, 0xFF, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 1, 0, 0, 10};
  r.insert(r.end(), text.begin(), text.end());
  value.insert(value.end(), r.begin(), r.end());
  if (n & 1) value.push_back(0);
}

inline void AddCell(Bytes& value, std::uint8_t row, std::uint8_t column) {
  Bytes r(18, 0);
  r[0] = 164;
  r[1] = 18;
  r[2] = row;
  r[3] = column;
  r[6] = 0x40;
  r[7] = 0x0B;
  value.insert(value.end(), r.begin(), r.end());
}

// Each paragraph's run holds `line`; values are cut at about 40,000 bytes.
inline std::vector<Bytes> ParagraphBodyValues(std::string_view line) {
  std::vector<Bytes> values(1);
  _CDPABDEFEXT d = DefaultPabDefinition(1);
  Bytes def(PABDEF_BASE_LENGTH);
  std::memcpy(def.data(), &d, def.size());
  values.back().insert(values.back().end(), def.begin(), def.end());
  for (int p = 0; p < 10000; ++p) {
    if (values.back().size() > 40000) values.emplace_back();
    Bytes& v = values.back();
    Add(v, {129, 2});
    Add(v, {131, 4, 1, 0});
    AddText(v, line);
    if (p % 20 == 19) {
      Bytes begin(14, 0);
      begin[0] = 163;
      begin[1] = 14;
      v.insert(v.end(), begin.begin(), begin.end());
      for (std::uint8_t row = 0; row < 3; ++row) {
        for (std::uint8_t column = 0; column < 3; ++column) {
          AddCell(v, row, column);
          AddText(v, "cell");
        }
      }
      Add(v, {165, 4, 0, 0});
    }
  }
  return values;
}

}  // namespace benchbody
