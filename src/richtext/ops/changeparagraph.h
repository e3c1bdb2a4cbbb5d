// Changing the paragraph definitions of a chunk's targets (op 2364): definitions that meet the criteria
// are changed, in place for the whole item, else under new ids so that paragraphs outside the targets
// keep the old definition; references inside the targets follow.
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

// The record action: definitions, references and cell records of the targets.
plat::STATUS ActChangeParagraph(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                AlterContext* context, RecordActionOutput* out);
// Before a target whose first record is content: a changed copy of the definition in effect and a
// reference to it, so that the target's first paragraph takes the change.
plat::STATUS ChangeParagraphBeforeTarget(AlterContext* context);
