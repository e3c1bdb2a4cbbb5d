// The record action behind setting a chunk's target properties (op 2437) and its step after each
// target: a property string edits or rebuilds the records a graphic, layer, horizontal rule, URL link or
// paragraph already has, and adds the graphic's and layer's records that were missing.
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

// Bits of AlterContext::target_set_flags: which records the open target met or gained (the alternate
// text and caption: the walk).
inline constexpr std::uint32_t kTargetSetAltText = 0x01;
inline constexpr std::uint32_t kTargetSetCaption = 0x02;
inline constexpr std::uint32_t kTargetSetGraphicNames = 0x04;
inline constexpr std::uint32_t kTargetSetGraphicBorder = 0x08;
inline constexpr std::uint32_t kTargetSetGroupOpened = 0x10;  // a graphic bracket this op opened
inline constexpr std::uint32_t kTargetSetLayerNames = 0x20;   // layers and rules
inline constexpr std::uint32_t kTargetSetTargetAdded = 0x40;
inline constexpr std::uint32_t kTargetSetLinkNames = 0x80;

// First number: the target type index; data text: the property string. Edits the current record (the
// output record points at the context's work copy) or writes records ahead of it.
plat::STATUS ActSetTargetProperties(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                    AlterContext* context, RecordActionOutput* out);

// The step before each target: the records met are counted afresh for it, except the alternate text and
// caption, which only the first of the walk's targets has set or gains.
plat::STATUS StartTargetPropertiesTarget(AlterContext* context);

// The step after a graphic or layer target: the alternate text, caption, names and border records the
// property string asks for and the walk did not meet, then the end of a graphic bracket the action
// opened.
plat::STATUS AddMissingTargetRecords(AlterContext* context);
