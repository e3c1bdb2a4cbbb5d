// Showing a note through a form: the one renderer behind the item's note rendering, the compound text
// and the exports. The form's body (subforms merged in) becomes the item's field, rich-text field
// placeholders take the note's fields of those names and every other field the note's value.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core/status.h"

class LSXLsiSession;
class NuvexRTItem;

// Most subforms one rendering merges in: a subform that holds itself ends there.
inline constexpr int kMaxSubformExpansions = 64;

// The FormulaTrue bits of a property string: 0 without "FormulaTrue=", 0xBF for "all", else 0x01 plus a
// bit for each word the value holds (new, load, calc or comput, mail, save, edit, this).
std::uint32_t FormulaTrueFlags(const char* properties);

// Finds and opens the form of `note`: its Form item (at most 63 bytes) or the database's default form.
// 546 when there is none; the caller closes *form_note.
plat::STATUS OpenFormOfNote(LSXLsiSession* session, std::uint32_t note, std::uint32_t* form_note);

// Merges the subforms of the item's field into it in place ("Formula:" and "[Formula]" subforms are
// dropped, not merged); evaluation runs against `note` meanwhile. Returns 0.
plat::STATUS FlattenFormBody(NuvexRTItem* item, std::uint32_t note);

// Replaces the item's field by `note` shown through `form_note` (both open). `flags` are the FormulaTrue
// bits. The status of the first step that failed, else 0; the item commits into its note (not saved).
plat::STATUS RenderNoteThroughForm(NuvexRTItem* item, std::uint32_t note, std::uint32_t form_note,
                                   std::uint32_t flags);
