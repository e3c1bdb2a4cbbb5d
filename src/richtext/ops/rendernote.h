// The per-record action that fills a copied form body with a note's values: every field group of the
// chunk becomes the note's value of that field (plain text, a keyword record or a control hotspot),
// tagged with an id-name record of class "domino-field".
#pragma once
#include <cstdint>

#include "platform/core/status.h"

struct AlterContext;
struct RecordActionOutput;

// Largest keyword record the action builds.
inline constexpr std::uint32_t kKeywordRecordLimit = 65406;
// Refusal of a keyword record that would not fit in kKeywordRecordLimit bytes.
inline constexpr plat::STATUS kKeywordRecordTooLarge = plat::ERR_NOT_FOUND;

// The note comes from the session's append-source note, else its render note.
plat::STATUS ActRenderNote(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* context, RecordActionOutput* out);
