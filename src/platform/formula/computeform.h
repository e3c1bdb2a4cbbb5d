// Compute-with-form: the default-value, input-translation and validation formulas of a form's fields
// (the field records of the form's "$Body") run on a note, with an error callback that can stop the run.
#pragma once
#include <cstdint>
#include <span>

#include "platform/core/memory.h"
#include "platform/core/status.h"
#include "platform/nsf/types.h"

namespace plat {

// Phases a field error is reported in.
inline constexpr std::uint16_t kCwfDefaultValue = 1;
inline constexpr std::uint16_t kCwfTranslation = 2;
inline constexpr std::uint16_t kCwfValidation = 3;
inline constexpr std::uint16_t kCwfComputedValue = 4;
inline constexpr std::uint16_t kCwfDataType = 5;
inline constexpr std::uint16_t kCwfComputedSave = 6;

// Flags: field errors are skipped (the callback is not called and no error is returned).
inline constexpr std::uint32_t kCwfContinueOnError = 0x0001;

// Called for each field error: the field's record as stored, the phase, the error status, a memory
// handle with the error text (0 when there is none; owned by the caller of the callback) and its length,
// and the caller's context. A nonzero answer stops the computation at this error.
using ComputeFieldErrorCallback = std::uint16_t (*)(std::span<const std::uint8_t> field_record,
                                                    std::uint16_t phase, STATUS error, MEMHANDLE error_text,
                                                    std::uint16_t text_length, void* context);

// Runs the form's field formulas on `note`. `form_note` is the form's design note, or 0: the form the
// note's "Form" item names (found by name or alias among the database's forms), or the database's
// default form when the note has no "Form" item; ERR_CWF_NO_FORM when there is none.
//
// The field records of the form's "$Body" are taken in order, and for each field:
//  - an editable field whose item the note lacks gets the value of its default-value formula (phase 1);
//    a computed field gets the value of its value formula (phase 4), which the record keeps in the
//    default-value place;
//  - the input-translation formula's value replaces the item (phase 2);
//  - an item of another type than the field's number, time or text type is converted to it (phase 5);
//  - the validation formula runs (phase 3): a text result (what @Failure gives) or an error value is a
//    validation error with that text; any other result passes.
// Each formula runs with @ThisName and @ThisValue naming the field. A formula that gives an error value
// is an error of its phase (ERR_CWF_FORMULA; validation: ERR_CWF_VALIDATION; conversion:
// ERR_CWF_DATATYPE). On an error the callback decides: nonzero stops the run, which answers the error's
// status; zero lets it pass (the item stays as it was) and the run goes on. Without a callback the first
// error stops the run; with kCwfContinueOnError errors are skipped and the callback is not called.
// The form is read whole before anything runs: a damaged record or field record (ERR_CD_FIELD_DAMAGED)
// or compiled formula answers its status with the note unchanged. Changes stay in the note in memory.
STATUS NoteComputeWithForm(nsf::NOTEHANDLE note, nsf::NOTEHANDLE form_note, std::uint32_t flags,
                           ComputeFieldErrorCallback callback, void* context);

}  // namespace plat
