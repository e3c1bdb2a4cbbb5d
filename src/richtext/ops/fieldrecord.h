// A form field's record group as the field builder and the field writer handle it: the five work-buffer
// slots of a chunk (field definition, extension, second extension, native control, HTML identity), and
// the field definition split into its fixed part and its variable areas so that a name or a formula can
// change size without disturbing the rest.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/status.h"

struct chunkstate_info;

namespace fieldrec {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kSigField = 0xFF8A;
inline constexpr std::uint16_t kSigExtField = 0xFFB0;
inline constexpr std::uint16_t kSigExtField2 = 0xFFFE;
inline constexpr std::uint16_t kSigNativeControl = 0xFFF7;
inline constexpr std::uint16_t kSigIdName = 0xFF7A;
inline constexpr std::size_t kFieldFixed = 36;

enum Slot { kField = 0, kExt = 1, kExt2 = 2, kNative = 3, kIdName = 4 };

// The field definition: the fixed 36 bytes (flags at 4, data type 6, delimiters 8, number format 10,
// time format 14, font 18, tab order 26) and the areas that follow them in this order.
struct FieldParts {
  std::array<std::uint8_t, kFieldFixed> fixed{};
  Bytes default_value, translation, validation;
  std::string name;
  std::string description;
  Bytes text_values;

  // False when the record's area lengths do not fit inside it.
  static bool Parse(const Bytes& record, FieldParts* out);
  // The record with its signature, the area lengths and the total length set (exact, unpadded).
  Bytes Assemble() const;
  std::uint16_t U16(std::size_t at) const;
  void SetU16(std::size_t at, std::uint16_t v);
};

// The record a slot holds (exact length from its header), empty when the slot is unset or its signature
// word is 0.
Bytes ReadSlot(const chunkstate_info* state, int slot);
// Stores a record into a slot (the rest of the buffer zeroed); an empty record clears the slot's header.
// ERR_BAD_ARGUMENT_SYS when the slot has no buffer or the record does not fit it.
plat::STATUS WriteSlot(chunkstate_info* state, int slot, const Bytes& record);

}  // namespace fieldrec
