// The one reader of stored record fields in the renderer: bounded little-endian reads (0 for a field the
// record does not hold), and the record kinds every renderer asks about (text runs, the construct a
// BEGIN or END names).
#pragma once
#include <cstdint>

#include "platform/core/bytes.h"
#include "richtext/records/cdrecord.h"

inline std::uint8_t RecordU8(const cdrecord_info* r, std::uint32_t at) {
  return r && r->data && r->record_length >= at + 1 ? r->data[at] : 0;
}
inline std::uint16_t RecordU16(const cdrecord_info* r, std::uint32_t at) {
  return r && r->data && r->record_length >= at + 2 ? plat::LoadU16(r->data + at) : 0;
}
inline std::uint32_t RecordU32(const cdrecord_info* r, std::uint32_t at) {
  return r && r->data && r->record_length >= at + 4 ? plat::LoadU32(r->data + at) : 0;
}

// A text run record (either direction).
inline bool IsText(std::uint16_t signature) { return signature == SIG_CD_TEXT || signature == SIG_CD_TEXT_ALT; }
// The signature that a BEGIN or END names (0 for any other record).
inline std::uint16_t Construct(const cdrecord_info* r) {
  return r && (r->signature == SIG_CD_BEGIN || r->signature == SIG_CD_END) ? RecordU16(r, 4) : 0;
}
