// The record walk of the two graphic operations until the alteration engine takes them over: what the
// engine's record action does for FixupGraphics (2822) and VerifyGraphics (2823), and the counter
// resets and writer switch of the chunk methods around it. The caller sets up the context (session,
// chunk, item, and the writer's output for repair mode).
#pragma once
#include <cstdint>

struct AlterContext;
struct cdrecord_info;

// Walks the records from `first` along the next links. A record whose number is not above the last
// record consumed is passed over; at any later one the last record consumed goes back to 0, then a
// CDGRAPHIC goes to RepairGraphicRecords and, with the copy-through switch on, every other record is
// written unchanged. Answers the repair's status for operation 2823, 0 for any other.
std::uint16_t RunGraphicPass(AlterContext* context, cdrecord_info* first);

// FixupGraphics: zeroes the defect count and the list number, turns the writer's fixup switch on for
// the pass, runs 2822 with the verbosity (copy-through on) and answers the defect count.
std::uint16_t FixupGraphicsPass(AlterContext* context, cdrecord_info* first, std::uint32_t verbosity);
// VerifyGraphics: the same with 2823 (copy-through off), zeroing only the defect count.
std::uint16_t VerifyGraphicsPass(AlterContext* context, cdrecord_info* first, std::uint32_t verbosity);
