// The read-only record actions behind the chunk's file-name, statistics, digest and length properties
// and its encoded value: each leaves its result in a session buffer or the first number slot.
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

struct AlterContext;

// Op 12: the stored or original name of the first file hotspot or attached storage link.
plat::STATUS ActFileName(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                         AlterContext* context, RecordActionOutput* out);
// Ops 77 (text statistics by kind), 82 (text bytes), 83 (record bytes) and 86 (image data bytes),
// added up in the first number slot.
plat::STATUS ActCountRecords(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);
// Ops 78 and 79: the digest of the first graphic or attachment in the message buffer.
plat::STATUS ActDigestFirst(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* context, RecordActionOutput* out);
// Ops 80 and 81: the text bytes, or the records with paragraph ids zeroed, added to the walk's digest.
plat::STATUS ActDigestRecords(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* context, RecordActionOutput* out);
// Op 2825: the first image (raw or base64) or attachment (base64) into the scratch buffer.
plat::STATUS ActEncodedValue(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);
