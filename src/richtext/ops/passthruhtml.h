// Pass-through HTML switched on or off for a chunk (op 48): the markers inside each target give way to
// one begin (0xFFCC) before it and one end (0xFFCD) after it, or, switching off, the open pass-through
// HTML is closed before the target and opened again after it. Case of ActOnRecord (see actonrecord.h);
// the brackets are written by the insertion steps around each target.
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

plat::STATUS ActPassthruHTML(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);
// The brackets of a target: before (true) or after it.
plat::STATUS BracketPassthruHTML(AlterContext* context, bool before);
