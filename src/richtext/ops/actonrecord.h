// The per-record action of the alteration engine: the frame every operation's case shares (skip-through,
// dispatch by operation, the exit that writes the result of a modifying walk) and the cases of the
// locate, content-test and removal operations.
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/records/cdrecord.h"

// Acts on one record inside a target: 0 to go on, 546 to stop the walk as found, any other status to
// stop with that error.
plat::STATUS ActOnRecord(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                         AlterContext* context);

// Whether the operation's action leaves every target record as it is (no case runs for it and it is not
// one that writes its replacement itself): a modifying walk may then hand each target record of nonzero
// length to the record writer at once, as ActOnRecord would, once no skip-through is pending.
bool RecordActionCopiesAsIs(std::uint16_t op);

// Whether the operation's case leaves every record of this signature as it is, whatever its bytes:
// ActOnRecord then only writes it through its exit, once no skip-through holds it, and a modifying walk
// with no target observer may write it at once. Find-and-replace (2392) acts on text runs and on
// hotspots, section titles, hide-when formulas, buttons and tab labels; text highlighting (2373) on
// text runs. False for every other operation.
inline bool RecordActionLeavesSignature(AlterOp op, std::uint16_t signature) {
  if (op != ALTER_REPLACE_TEXT && op != ALTER_HIGHLIGHT_TEXT) return false;
  switch (signature) {
    case SIG_CD_TEXT:
    case SIG_CD_BEGIN:
    case 0xFFC3:  // the records that may start a text run (StartsTextRun)
      return false;
    case 0xFFA9:
    case 0xFFAD:
    case 0xFFAC:
    case 0xFFBB:
    case 0xFFAB:
    case 0xFFE3:  // hotspots, section titles, hide-when formulas, buttons, tab labels
      return op != ALTER_REPLACE_TEXT;
    default:
      return true;
  }
}

// For a modifying walk of op 2392 (with running text in its scope) or 2373 with no target observer: a
// text record that is a text run of its own is written with the steps that ActOnRecord and the run
// worker take for it, without their frames: as it is when it holds no match of the search; for op 2392,
// as its pieces and replacements, when the changed font needs neither a property record nor a colour
// bracket. True when it was (the writer's last status in `*status`); false, with nothing written, when
// the record must go to ActOnRecord. For any other operation or signature it answers false at once.
bool WriteOneRecordTextRun(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* context, plat::STATUS* status);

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
