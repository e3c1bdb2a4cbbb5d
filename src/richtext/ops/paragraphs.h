// The paragraph record actions: describing the paragraph definition of a target (op 14) and the smallest
// left and largest right margin of a chunk (op 36). Cases of ActOnRecord (see actonrecord.h).
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

plat::STATUS ActDescribeParagraph(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                  AlterContext* context, RecordActionOutput* out);
plat::STATUS ActMargins(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                        AlterContext* context, RecordActionOutput* out);
