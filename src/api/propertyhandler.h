// PropertyHandler: one row of a scripting class's own property table, searched by name by the class's
// GetPropertyText / SetPropertyText (and, for number rows, GetPropertyNumber / SetPropertyNumber). The
// session, the database, the document, the item and the chunk each keep one such table; a row whose name
// is null ends it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/text.h"

// Row types.
inline constexpr std::uint16_t kPropertyNumber = 768;
inline constexpr std::uint16_t kPropertyText = 1280;

// Text-row categories: the session area that receives the value.
inline constexpr std::uint16_t kPropertyAreaScratch = 0;
inline constexpr std::uint16_t kPropertyAreaMessage = 1;
inline constexpr std::uint16_t kPropertyAreaWork1 = 2;
inline constexpr std::uint16_t kPropertyAreaWork2 = 3;

// A reader never looks at more rows than this, even when a table lacks its closing row.
inline constexpr std::size_t kMaxPropertyHandlerRows = 999;

struct PropertyHandler {
  const char* name;         // null: the end of the table
  std::uint16_t type;       // kPropertyNumber or kPropertyText
  std::uint16_t category;   // text rows: kPropertyArea*; number rows: a number format
  std::uint16_t property_id;
  std::uint16_t get_op;
  std::uint16_t set_op;     // nonzero: the property can be set, also through Key=Value text
  std::uint32_t read_only;  // nonzero: writes are refused
  std::uint32_t reserved;
  std::uint32_t direct_write;  // nonzero: the row accepts a direct write
};

// The first row of `table` (closed by a null name) whose name equals `name` without regard to case, or
// null. At most kMaxPropertyHandlerRows rows are read.
inline const PropertyHandler* FindPropertyHandler(const PropertyHandler* table, std::string_view name) {
  if (table == nullptr) return nullptr;
  for (std::size_t i = 0; i < kMaxPropertyHandlerRows && table[i].name != nullptr; ++i) {
    if (plat::EqualsNoCase(table[i].name, name)) return &table[i];
  }
  return nullptr;
}
