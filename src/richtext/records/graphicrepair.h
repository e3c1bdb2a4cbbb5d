// Repair and verification of damaged graphics in a rich-text record list: the record action behind
// the chunk operations FixupGraphics (2822, repair mode) and VerifyGraphics (2823, verify mode). One
// call treats the graphic that begins at the context's current record (a CDGRAPHIC) and any graphic
// that the repair splits off from it.
#pragma once
#include <cstdint>

struct AlterContext;

// Record signatures of the graphic records that the repair reads and builds.
inline constexpr std::uint16_t SIG_CD_PNGHEADER = 82;  // byte form, 20 bytes
inline constexpr std::uint16_t SIG_CD_IMAGESEGMENT = 124;
inline constexpr std::uint16_t SIG_CD_IMAGEHEADER = 125;
inline constexpr std::uint16_t SIG_CD_BITMAPSEGMENT = 150;
inline constexpr std::uint16_t SIG_CD_PATTERNTABLE = 152;
inline constexpr std::uint16_t SIG_CD_WINMETASEG = 155;
inline constexpr std::uint16_t SIG_CD_WINMETAHEADER = 159;

// Treats the graphic at context->current_record. The operation (2822 or 2823) picks the mode, the first
// argument is the verbosity (0 count only, 1 every check, 2 messages logged and listed, 3 also shown on
// the status line). Returns 0 when the graphic (and any graphic split off from it) is treated; 257 when
// repair mode stops at a defect it cannot fix; 263 when a record could not be built (the list stays
// consistent and what is there is copied through); otherwise the status of the last record written.
// The session's record-range words count defects (first) and number the message list (second).
std::uint16_t RepairGraphicRecords(AlterContext* context);

namespace graphicrepair_testing {
// Makes every record build after the next `allocations` ones fail (negative: never), so that tests can
// show that a failed build leaves the list whole.
void FailAllocationsAfter(int allocations);
}  // namespace graphicrepair_testing
