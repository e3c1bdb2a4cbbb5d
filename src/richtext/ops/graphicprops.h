// The record actions behind the chunk's read-only graphic and attachment properties: sizes, ratio, unit,
// format, extension, location, alternative text, storage kind and the total size of file hotspots.
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

struct AlterContext;

// Ops 29, 31, 39, 50, 51, 52, 53, 66, 67 (reading), 90, 91, 92, 93 and 94: the value of the property
// into its session buffer; every record passes through unchanged.
plat::STATUS ActGraphicProperty(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                AlterContext* context, RecordActionOutput* out);
