// The section and hide-formula record actions: reading and setting section titles (ops 7, 8), reading
// a paragraph's compiled hide formula (ops 24, 25) and taking section frames out (op 2391). Cases of
// ActOnRecord (see actonrecord.h).
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

plat::STATUS ActGetSectionTitle(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                AlterContext* context, RecordActionOutput* out);
plat::STATUS ActSetSectionTitle(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                AlterContext* context, RecordActionOutput* out);
plat::STATUS ActGetHideFormula(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* context, RecordActionOutput* out);
// Op 2391: the frames and title bars of sections (nested ones too) are dropped; their contents, other
// hotspots with their ends among them, stay.
plat::STATUS ActRemoveSections(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* context, RecordActionOutput* out);
// Op 25: the compiled formula of the data text (length in the second number, 0: none) becomes the hide
// formula of the chunk's paragraphs; outside the whole body their definitions are renumbered, so that
// paragraphs outside the chunk that share them keep theirs.
plat::STATUS ActSetHideFormula(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* context, RecordActionOutput* out);
