// Bounded readers of the graphic, image, storage-link and resource records that the graphic record
// actions look at, on a record's bytes or on a node of the loaded list, and the record kinds they test.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/core/bytes.h"
#include "richtext/records/cdrecord.h"

namespace gfx {

inline constexpr std::uint16_t kSigImageSegment = 124;
inline constexpr std::uint16_t kSigImageHeader = 125;
inline constexpr std::uint16_t kSigPngHeader = 82;
inline constexpr std::uint16_t kSigBitmapSegment = 150;
inline constexpr std::uint16_t kSigColorTable = 151;
inline constexpr std::uint16_t kSigPatternTable = 152;
inline constexpr std::uint16_t kSigWinMetaSeg = 155;
inline constexpr std::uint16_t kSigWinMetaHeader = 159;
inline constexpr std::uint16_t kSigTransparentTable = 197;
inline constexpr std::uint16_t kSigImageRun87 = 0xFF87;
inline constexpr std::uint16_t kSigStorageLink = 0xFFC4;
inline constexpr std::uint16_t kSigAltText = 0xFFCA;

// A field of `bytes` (0 when the record does not hold it).
inline std::uint16_t U16(std::basic_string_view<std::uint8_t> bytes, std::uint32_t at) {
  return bytes.size() >= at + 2u ? plat::LoadU16(bytes.data() + at) : 0;
}
inline std::uint32_t U32(std::basic_string_view<std::uint8_t> bytes, std::uint32_t at) {
  return bytes.size() >= at + 4u ? plat::LoadU32(bytes.data() + at) : 0;
}
inline std::uint8_t U8(std::basic_string_view<std::uint8_t> bytes, std::uint32_t at) {
  return bytes.size() > at ? bytes[at] : 0;
}
inline std::basic_string_view<std::uint8_t> Bytes(const cdrecord_info* n) {
  return n && n->data ? std::basic_string_view<std::uint8_t>(n->data, n->record_length)
                      : std::basic_string_view<std::uint8_t>();
}
inline std::uint16_t U16(const cdrecord_info* n, std::uint32_t at) { return U16(Bytes(n), at); }
inline std::uint32_t U32(const cdrecord_info* n, std::uint32_t at) { return U32(Bytes(n), at); }

// The four signatures of a resource reference.
inline bool IsResourceSignature(std::uint16_t s) { return s == 0xFFF6 || s == 0xFF71 || s == 0xFF78 || s == 0xFF5A; }
// A reference to a shared image resource (named element, image class).
inline bool IsImageResource(const cdrecord_info* n) {
  return n && IsResourceSignature(n->signature) && U16(n, 8) == 3 && U16(n, 10) == 19;
}
inline bool IsFormulaResource(const cdrecord_info* n) { return (U32(n, 4) & 1u) != 0; }
// The resource's name: Length1 bytes after the fixed part, both hints and 8 more bytes (empty when the
// record does not hold them).
inline std::string_view ResourceName(const cdrecord_info* n) {
  const std::uint32_t at = 34u + U16(n, 14) + U16(n, 16);
  const std::uint32_t count = U16(n, 12);
  if (!n || !n->data || n->record_length < at + count) return {};
  return {reinterpret_cast<const char*>(n->data) + at, count};
}
// The text `index` (0 or 1) of a NUL-separated list inside `data` (empty when missing).
inline std::string_view NthText(std::string_view data, int index) {
  for (int i = 0; i < index; ++i) {
    const std::size_t nul = data.find('\0');
    if (nul == std::string_view::npos) return {};
    data.remove_prefix(nul + 1);
  }
  return data.substr(0, data.find('\0'));
}
// The data of a file hotspot begin (type 4 or 10): stored name, NUL, original name, NUL. Empty for
// any other record or a hotspot without data.
inline bool IsFileHotspot(std::uint16_t signature, std::basic_string_view<std::uint8_t> r) {
  return (signature == 0xFFA9 || signature == 0xFFAD) && (U16(r, 4) == 4 || U16(r, 4) == 10);
}
inline std::string_view HotspotData(std::basic_string_view<std::uint8_t> r) {
  const std::uint32_t n = U16(r, 10);
  if (r.size() <= 12) return {};
  const std::size_t available = r.size() - 12;
  return {reinterpret_cast<const char*>(r.data()) + 12, n < available ? n : available};
}
// The data of a storage link (the attachment name or URL), bounded by the record.
inline std::string_view StorageLinkData(std::basic_string_view<std::uint8_t> r) {
  const std::uint32_t n = U16(r, 10);
  if (r.size() <= 24) return {};
  const std::size_t available = r.size() - 24;
  const std::string_view data(reinterpret_cast<const char*>(r.data()) + 24, n < available ? n : available);
  return data.substr(0, data.find('\0'));
}

}  // namespace gfx
