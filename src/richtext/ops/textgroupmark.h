// The pending mark of the matching actions (link and wiki matching): a text run wrapped in a begin/end
// group of text, or led by a font companion record, is held back while the walk reaches its text, so that
// the text can be matched and every piece written back inside the run's own records (begin, font
// companion, colour, end) while a match's output stands between the pieces.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/core/status.h"

struct AlterContext;
struct RecordActionOutput;
struct cdrecord_info;

// What the mark asks of a record the matching action does not match. `held` records are dropped from the
// walk's copy: the mark writes them later. `group_text` is the text record the mark was set for.
enum class PendingMarkStep { kPass, kHeld, kGroupText };

// Updates the mark for the current record and tells what to do with it. The mark is set only on a run
// whose shape the pending writers can replay whole (an optional font companion, an optional begin record
// wrapping text, colour, span and companion records, one text record, and, after a begin, colour and span
// records up to the end record), none of whose records is matching output; any other record passes.
PendingMarkStep StepPendingMark(std::uint16_t signature, AlterContext* context);

// Writes a piece of the marked run's text with the run's records around it (the record's header gives
// the font), or plain text when no mark is set.
plat::STATUS AppendPendingText(std::string_view text, const std::uint8_t* header, AlterContext* context);

// Ends the marked run at its text record: when the text was left as it was (`rewritten` false) and the
// operation modifies the item, the run's records are written back whole; the records after the text up
// to the run's end are then consumed and the mark is cleared. The status of the write.
plat::STATUS FinishPendingRun(bool rewritten, AlterContext* context);

// A matching action's step for one record under the mark: a record the mark holds is dropped from the
// walk's copy; any other goes to `match`, which tells whether it wrote the record's text anew (the
// record is then dropped); the marked run's text ends the run (FinishPendingRun). The first status
// that is not 0.
plat::STATUS MatchUnderPendingMark(std::uint16_t signature, AlterContext* context, RecordActionOutput* out,
                                   const std::function<plat::STATUS(bool* rewritten)>& match);
