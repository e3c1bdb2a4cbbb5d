// The paragraph-definition actions: the first paragraph id of a chunk (op 26), its first style name
// (op 27) and widening short paragraph definitions to the full form (op 69). Cases of ActOnRecord.
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

plat::STATUS ActParagraphId(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* context, RecordActionOutput* out);
plat::STATUS ActStyleName(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                          AlterContext* context, RecordActionOutput* out);
plat::STATUS ActExpandPabDefs(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* context, RecordActionOutput* out);
