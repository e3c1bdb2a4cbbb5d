// Marking a chunk for the page generator (ops 2419 and 89): the record action that collects the records
// of each target, the engine's preparation and finish around the walk, and the after-target step that
// closes a target's range. The collected ranges are rendered in order as one page.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

struct AlterContext;
struct RecordActionOutput;

// Op 89 arguments: drop the chunk's records, or keep them with their paragraph definitions flagged.
inline constexpr std::uint32_t kDesignDropRecords = 1;
inline constexpr std::uint32_t kDesignFlagDefinitions = 2;
// Bit of the second flags word (byte 68) of a paragraph definition that op 89 with argument 2 sets.
inline constexpr std::uint16_t kPabFlag2Design = 0x0001;

bool IsXmlMarkOp(std::uint16_t op);

// The record action of both ops: the record joins the current target's range; op 89 then drops it
// (argument 1) or flags it when it is a paragraph definition (argument 2).
plat::STATUS ActMarkForXML(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* context, RecordActionOutput* out);

// Preparation once the body is loaded: the extra-definition flag (op 2419 with a sub-definition) and the
// render context's paragraph-definition tables. 263 when the tables cannot be had.
plat::STATUS PrepareXmlMark(AlterContext* context, bool extra_chain);

// The after-target step: the open range ends with the last record acted on.
void CloseXmlRange(AlterContext* context);

// Renders the collected ranges as one run through ProcessXMLStream (the page is written even when no
// target matched), finishing the page when something was rendered; op 89 renders into the walk's own
// output as passthru HTML. The rendering's status.
plat::STATUS RenderMarkedRanges(AlterContext* context);
