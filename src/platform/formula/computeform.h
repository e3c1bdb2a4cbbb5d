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

// Called for each field error: the field's record as stored, the phase, the error status, a memory
// handle with the error text (0 when there is none; owned by the caller of the callback) and its length,
// and the caller's context. A nonzero answer stops the computation at this error.
using ComputeFieldErrorCallback = std::uint16_t (*)(std::span<const std::uint8_t> field_record,
                                                    std::uint16_t phase, STATUS error, MEMHANDLE error_text,
                                                    std::uint16_t text_length, void* context);

// Runs the form's field formulas on `note`. `form_note` is the form's design note, or 0: the form the
// note's "Form" item names. A stopped computation answers the error's status.
STATUS NoteComputeWithForm(nsf::NOTEHANDLE note, nsf::NOTEHANDLE form_note, std::uint32_t flags,
                           ComputeFieldErrorCallback callback, void* context);

}  // namespace plat
