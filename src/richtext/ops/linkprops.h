// The record actions behind the chunk's link, anchor, hotspot, button and target-frame properties: the
// getters put the value of the first record that has one into a session buffer, the setters rewrite the
// records of the chunk's targets.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

struct AlterContext;
struct RecordActionOutput;

// Longest value a setter accepts (bytes): larger values are refused, the records stay as they were.
inline constexpr std::uint32_t kMaxLinkPropertyValue = 32000;
// Longest URL or formula text LinkURL answers.
inline constexpr std::size_t kMaxLinkUrl = 4095;

// Op 15: LinkReplicaID, LinkViewUniversalID, LinkNoteUniversalID, LinkAnchorText, LinkHintServer,
// LinkPopupText / PopupText and LinkURL, by the property id in the first number.
plat::STATUS ActGetLinkProperty(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                AlterContext* context, RecordActionOutput* out);
// Ops 16 and 17: AnchorText.
plat::STATUS ActAnchorText(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* context, RecordActionOutput* out);
// Op 18: HotspotBorder.
plat::STATUS ActHotspotBorder(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* context, RecordActionOutput* out);
// Ops 20 and 21: ActionFormula (compiled bytes in the scratch buffer both ways).
plat::STATUS ActActionFormula(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* context, RecordActionOutput* out);
// Ops 22 and 23: ButtonText.
plat::STATUS ActButtonText(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* context, RecordActionOutput* out);
// Ops 43 and 44: TargetFrame.
plat::STATUS ActTargetFrame(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* context, RecordActionOutput* out);
