// The record actions that keep an item's graphics sound: repair of damaged graphics and removal of image
// records that belong to no graphic, verification that only reports, and the reset of each graphic's
// displayed size to its image's natural size.
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

struct AlterContext;

// Ops 2822 (repair) and 2823 (verify). The repair service writes the records of each graphic it treats
// and marks how far it consumed the list (the context's last consumed record number); the records up to
// there are dropped when the walk meets them. Defects are counted in the session's first-record slot.
plat::STATUS ActRepairGraphics(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* context, RecordActionOutput* out);
// Op 2827: each graphic sized to its image in pixels.
plat::STATUS ActResetGraphicDimensions(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                       AlterContext* context, RecordActionOutput* out);
