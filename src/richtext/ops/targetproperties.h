// The record action behind a chunk's target properties (op 2436): the properties of the chunk's targets
// of one kind (table, section, graphic, field, horizontal rule, layer, URL link, image map, map area) as
// Key='Value' text in the session's scratch buffer.
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

// First number: the sub-property (the kind's count: all); second: the target type index. Every record
// passes through unchanged.
plat::STATUS ActGetTargetProperties(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                    AlterContext* context, RecordActionOutput* out);
