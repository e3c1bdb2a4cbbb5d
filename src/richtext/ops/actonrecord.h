// The per-record action of the alteration engine: the frame every operation's case shares (skip-through,
// dispatch by operation, the exit that writes the result of a modifying walk) and the cases of the
// locate, content-test and removal operations.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

struct AlterContext;

// Acts on one record inside a target: 0 to go on, 546 to stop the walk as found, any other status to
// stop with that error.
plat::STATUS ActOnRecord(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                         AlterContext* context);

// Whether the operation's action leaves every target record as it is (no case runs for it and it is not
// one that writes its replacement itself): a modifying walk may then hand each target record of nonzero
// length to the record writer at once, as ActOnRecord would, once no skip-through is pending.
bool RecordActionCopiesAsIs(std::uint16_t op);

// What a case leaves for the exit: the output record and its length (0: dropped).
struct RecordActionOutput {
  const std::uint8_t* record = nullptr;
  std::uint32_t length = 0;
};

// Cases by family; each returns the status and fills the output (return 546 at once skips the exit).
plat::STATUS ActLocate(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                       AlterContext* context, RecordActionOutput* out);
plat::STATUS ActContainsSomething(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                  AlterContext* context, RecordActionOutput* out);
plat::STATUS ActContainsText(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);
plat::STATUS ActRemove(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                       AlterContext* context, RecordActionOutput* out);

// Keeps a copy of a paragraph definition that the operation drops or renumbers, for the references to
// its id outside the changed range (the record writer writes it again before the first of them). With
// the table full the operation fails with the message rather than reformat paragraphs outside it.
plat::STATUS KeepSupersededPab(AlterContext* context, const std::uint8_t* record, std::uint32_t length);

// Session slots of the engine kept in the alteration words of the globals.
inline constexpr int kContentCounterWord = 0;
inline constexpr int kLastSignatureWord = 1;
// The count of a one-walk GetCount, kept in the alteration values.
inline constexpr int kCountValue = 0;
// Status of an operation whose table of deleted paragraph definitions ran full.
inline constexpr const char* kMsgDeletedPabsFull = "ZALTO: Unable to save additional deleted PAB definitions.";
