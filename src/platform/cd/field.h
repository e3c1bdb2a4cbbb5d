// The field record (signature 0xFF8A) of a form's "$Body": one per field of the form. Its fixed part
// holds the field's flags, data type, list delimiters, number and time formats, font and the lengths of
// its variable parts; the variable part follows at byte 36 in this order: the compiled default-value
// formula, the compiled input-translation formula, the compiled input-validation formula, the item
// name, the description and the list of text values. Offsets count from the first byte of the record.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/core/status.h"

namespace plat::cd {

inline constexpr std::uint16_t SIG_CD_FIELD = 0xFF8A;

namespace field {
inline constexpr std::size_t kFlags = 4;          // u16
inline constexpr std::size_t kDataType = 6;       // u16
inline constexpr std::size_t kListDelim = 8;      // u16
inline constexpr std::size_t kNumberFormat = 10;  // 4 bytes
inline constexpr std::size_t kTimeFormat = 14;    // 4 bytes
inline constexpr std::size_t kFontId = 18;        // u32
inline constexpr std::size_t kDefaultLength = 22;      // u16
inline constexpr std::size_t kTranslationLength = 24;  // u16
inline constexpr std::size_t kTabOrder = 26;           // u16
inline constexpr std::size_t kValidationLength = 28;   // u16
inline constexpr std::size_t kNameLength = 30;         // u16
inline constexpr std::size_t kDescriptionLength = 32;  // u16
inline constexpr std::size_t kTextValuesLength = 34;   // u16
inline constexpr std::size_t kFixedSize = 36;

// Flag bits of the flags word.
inline constexpr std::uint16_t kReadWriters = 0x0001;
inline constexpr std::uint16_t kEditable = 0x0002;
inline constexpr std::uint16_t kNames = 0x0004;
inline constexpr std::uint16_t kStoreDefault = 0x0008;
inline constexpr std::uint16_t kReaders = 0x0010;
inline constexpr std::uint16_t kComputed = 0x0100;
inline constexpr std::uint16_t kKeywords = 0x0200;
inline constexpr std::uint16_t kProtected = 0x0400;
}  // namespace field

// A field record read in place: the spans and the name point into the record. (The description and the
// text values that follow the name are not read.)
struct FieldRecord {
  std::uint16_t flags = 0;
  std::uint16_t data_type = 0;
  std::uint16_t list_delim = 0;
  std::span<const std::uint8_t> default_value;  // compiled formulas; empty when the field has none
  std::span<const std::uint8_t> translation;
  std::span<const std::uint8_t> validation;
  std::string_view name;  // stored form
};

// Reads the field record at the start of `record` (the whole record, header included, and no more).
// ERR_CD_FIELD_DAMAGED when it is not a field record, is shorter than its fixed part or its header
// length says, or its formulas and name run past its end. Nothing but `out` is written.
STATUS ReadFieldRecord(std::span<const std::uint8_t> record, FieldRecord* out);

}  // namespace plat::cd
