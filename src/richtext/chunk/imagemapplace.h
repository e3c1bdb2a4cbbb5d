// The record action of a chunk walk, with the placement of a new image-map area: the area of the
// set-image-hotspot operation goes right after the chunk's first graphic, into its map when it has one.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

struct AlterContext;

// ActOnRecord for the record of a target, with the image-map placement around it for that operation.
plat::STATUS ActOnTargetRecord(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* c);
