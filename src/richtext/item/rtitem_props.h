// The item's property table: one row per named property (name, number or text, identifier, read-only,
// yes/no), ended by a row whose name is null.
#pragma once
#include <cstdint>

inline constexpr std::uint16_t kItemPropertyNumber = 768;
inline constexpr std::uint16_t kItemPropertyText = 1280;

struct ItemPropertyRow {
  const char* name;
  std::uint16_t type;       // 768 number, 1280 text
  std::uint16_t reply;      // 0 scratch buffer, 1 message buffer, 2 and 3 the work buffers; 7 numbers
  std::uint16_t id;
  std::uint16_t reserved;
  std::uint16_t from_property_string;
  std::uint32_t read_only;
  std::uint32_t yes_no;
  std::uint32_t enabled;
};

extern const ItemPropertyRow ItemPropertyTable[];
