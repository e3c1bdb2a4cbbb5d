// The repair action behind NuvexRTChunk::Fixup: form controls and check lists turned into plain text
// (mode 11), hotspot nesting repaired (modes 12 and 13, 13 also turning check lists into plain
// paragraphs), and damaged table structure removed (every other mode).
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

struct AlterContext;

// Repair modes of the first argument.
inline constexpr std::uint32_t kFixupControlsToText = 11;
inline constexpr std::uint32_t kFixupHotspotNesting = 12;
inline constexpr std::uint32_t kFixupHotspotNestingAndLists = 13;

// Op 2828, per record. Records the repair replaces are written here and dropped from the exit; records it
// consumed after the current one are dropped through the context's skip-through number. Table repairs
// are counted in the session's first-record slot.
plat::STATUS ActFixup(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                      AlterContext* context, RecordActionOutput* out);
