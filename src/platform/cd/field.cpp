// Reading field records.
#include "platform/cd/field.h"

#include "platform/cd/header.h"

namespace plat::cd {

STATUS ReadFieldRecord(std::span<const std::uint8_t> record, FieldRecord* out) {
  if (!out) return ERR_BAD_PARAM;
  RecordHeader h;
  if (record.size() < field::kFixedSize || ReadRecordHeaderChecked(record, &h) != NOERROR ||
      h.signature != SIG_CD_FIELD || h.length < field::kFixedSize)
    return ERR_CD_FIELD_DAMAGED;
  const std::span<const std::uint8_t> r = record.first(h.length);
  const std::uint8_t* p = r.data();
  std::size_t at = field::kFixedSize;
  // Each part in turn; a part that does not fit leaves `at` past the end.
  auto part = [&](std::size_t length_offset) {
    const std::size_t n = LoadU16(p + length_offset);
    if (at > r.size() || n > r.size() - at) {
      at = r.size() + 1;
      return std::span<const std::uint8_t>();
    }
    const auto s = r.subspan(at, n);
    at += n;
    return s;
  };
  FieldRecord f;
  f.flags = LoadU16(p + field::kFlags);
  f.data_type = LoadU16(p + field::kDataType);
  f.list_delim = LoadU16(p + field::kListDelim);
  f.default_value = part(field::kDefaultLength);
  f.translation = part(field::kTranslationLength);
  f.validation = part(field::kValidationLength);
  const auto name = part(field::kNameLength);
  if (at > r.size()) return ERR_CD_FIELD_DAMAGED;
  f.name = std::string_view(reinterpret_cast<const char*>(name.data()), name.size());
  *out = f;
  return NOERROR;
}

}  // namespace plat::cd
