// Builders of the word records the graphic, digest and placeholder tests store: a record of any word
// signature, and a file hotspot begin with its stored and original names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cd/header.h"

namespace graphicrecords {

using Bytes = std::vector<std::uint8_t>;

// Signature, length, then `body` (padded to an even length).
inline Bytes Word(std::uint16_t signature, Bytes body) {
  Bytes r(4, 0);
  r.insert(r.end(), body.begin(), body.end());
  if (r.size() & 1) r.push_back(0);
  plat::cd::StoreU16(r.data(), signature);
  plat::cd::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  return r;
}
// A file hotspot (type 4): the stored name, NUL, and the original name, NUL, when one is given.
inline Bytes FileHotspot(const std::string& stored, const std::string& original = "") {
  std::string data = stored + '\0';
  if (!original.empty()) data += original + '\0';
  Bytes body(8, 0);
  plat::cd::StoreU16(body.data(), 4);
  plat::cd::StoreU16(body.data() + 6, static_cast<std::uint16_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  return Word(0xFFA9, body);
}

}  // namespace graphicrecords
