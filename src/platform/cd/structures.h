// Stored structures by type code: the stored size of each type, and reading and writing values of a type
// between stored form and host form.
//
// Stored form is host form on this platform: packed, little-endian, byte for byte. Reading or writing N
// values of a type is a bounds-checked copy of N times the type's stored size that advances the stored
// side. The table of sizes is kept here, in one place, for every caller.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/core/status.h"

namespace plat::cd {

using StructType = std::uint16_t;

// Type codes that callers name directly.
inline constexpr StructType kTypeWord = 0;         // u16
inline constexpr StructType kTypeDword = 1;        // u32
inline constexpr StructType kTypeFileObject = 58;  // attachment file object, 36 bytes
inline constexpr StructType kTypeParagraphDefinition = 110;  // fixed part of 0xFF82, 70 bytes
inline constexpr StructType kTypeText = 113;       // CDTEXT header, 8 bytes
inline constexpr StructType kTypeFontTableHeader = 119;
inline constexpr StructType kTypeFontFace = 120;   // one face of a font table, 34 bytes
inline constexpr StructType kTypeColorValue = 645;
// Types that have no code elsewhere on the platform, numbered here.
inline constexpr StructType kTypeNoteLink = 0xF001;        // replica id, view UNID, note UNID: 40 bytes
inline constexpr StructType kTypeMimePartHeader = 0xF002;  // see MimePartHeader offsets below: 20 bytes

// Offsets in the stored MIME part header (the value of a MIME part item follows its 16-bit type word with
// this header, then the boundary, the headers and the body; the byte count covers all three).
namespace mime_part {
inline constexpr std::size_t kVersion = 0;         // u16
inline constexpr std::size_t kFlags = 2;           // u32; 0x4 and 0x8: the body lives in an attachment
inline constexpr std::size_t kPartType = 6;        // u8
inline constexpr std::size_t kByteCount = 8;       // u16
inline constexpr std::size_t kBoundaryLength = 10; // u16
inline constexpr std::size_t kHeadersLength = 12;  // u16
inline constexpr std::size_t kSize = 20;
}  // namespace mime_part

// The "$TextProperties" item (a composite value): after its type word a header (type 765) holding the
// number of entries, then that many entries (type 833), each a language name under its 32-bit id.
inline constexpr StructType kTypeTextPropertiesHeader = 765;
inline constexpr StructType kTypeTextProperty = 833;
namespace text_properties {
inline constexpr std::size_t kHeaderSignature = 0;  // u16
inline constexpr std::size_t kHeaderCount = 2;      // u32: the number of entries that follow
inline constexpr std::size_t kEntrySignature = 0;   // u16
inline constexpr std::size_t kEntryLength = 2;      // u32: the entry's stored size
inline constexpr std::size_t kEntryId = 6;          // u32
inline constexpr std::size_t kEntryName = 10;       // the name, NUL-terminated unless it fills the rest
}  // namespace text_properties

// Stored size of a type in bytes; 0 for a type the table does not know.
std::uint16_t StoredSize(StructType type);

// Reads `count` values of `type` from the front of *stored into host (which must hold them) and advances
// *stored past them. ERR_CD_UNKNOWN_TYPE for an unknown type; ERR_CD_TRUNCATED when *stored is too short;
// ERR_CD_SHORT_BUFFER when host is too small. Nothing is copied or advanced on failure.
STATUS ReadStored(std::span<const std::uint8_t>* stored, StructType type, std::span<std::uint8_t> host,
                  std::size_t count = 1);
// Writes `count` host values of `type` to the front of *stored and advances it; failures as above
// (ERR_CD_SHORT_BUFFER when *stored is too small, ERR_CD_TRUNCATED when host holds too few values).
STATUS WriteStored(std::span<std::uint8_t>* stored, StructType type, std::span<const std::uint8_t> host,
                   std::size_t count = 1);

}  // namespace plat::cd
