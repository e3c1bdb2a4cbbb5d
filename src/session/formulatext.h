// Formula results as one line of text: compile (or take) a formula, evaluate it on a note and write the
// result by its value type (text, text list, number, number list, time, time list), optionally storing it
// back into an item; and the number-list item builder that keeps entries unique.
#pragma once
#include <cstdint>

#include "platform/formula/formula.h"
#include "platform/nsf/types.h"

class LSXLsiSession;

// Statuses of these calls.
inline constexpr std::uint16_t kFormulaBadArgument = 1028;   // missing note, out text or formula
inline constexpr std::uint16_t kFormulaTooLong = 1033;       // result does not fit the out text
inline constexpr std::uint16_t kNumberListFull = 1095;       // number list of 8,167 entries or more
inline constexpr std::uint16_t kNumberListNoNote = 5051;
inline constexpr std::uint16_t kNumberListNoName = 546;

// Work block of AppendUniqueNumber and the largest number-list value it builds.
inline constexpr std::uint32_t kNumberListBlock = 65342;
// Values shorter than this are written as summary items.
inline constexpr std::uint32_t kSummaryValueLimit = 32703;

// Evaluates `formula` (text of `formula_length` bytes, or with `compiled` set a compiled formula) on
// `note`, or uses the running computation `compute` (left running) when it is not 0. The result is
// written into `out` (`out_size` bytes, kept NUL-terminated) from its start, or after the text already
// there with `append`. Numbers use "%g"; lists join with ";" (text lists and time pairs with "];[" when
// `list_separator` is set; numbers with ","); times use FormatIsoDateTime with `date_style`, else the
// platform's time text. With a non-empty `item_name` a text, number or number-list result is also stored
// in that item. `value_type` (may be null) gets the result's type word.
// 0 on success; 1028 for missing arguments; 1033 (the out text cut back where it started) when the
// result cannot fit, or, for a list, with the entries that fit; otherwise the failing platform status.
std::uint16_t EvaluateFormulaToText(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const void* formula,
                                    std::uint16_t formula_length, plat::HCOMPUTE compute, std::uint16_t* value_type,
                                    char* out, std::uint32_t out_size, int append, std::uint16_t date_style,
                                    int compiled, std::uint16_t newline_mode, int list_separator,
                                    const char* item_name);

// EvaluateFormulaToText with newline mode 0, separator switch 0 and no item name.
std::uint16_t EvaluateFormulaToTextDefault(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const void* formula,
                                           std::uint16_t formula_length, plat::HCOMPUTE compute,
                                           std::uint16_t* value_type, char* out, std::uint32_t out_size, int append,
                                           std::uint16_t date_style, int compiled);

// Adds `number` to the number-list item `item_name` of `note` unless the list already holds it (with
// `allow_duplicates` it is added anyway). A single number counts as a list of one; an item of any other
// type is replaced. 5051 without a note, 546 without a name, 1095 when the list already holds 8,167 or
// more entries (item unchanged), 0 when nothing had to change, else the status of the item append.
std::uint16_t AppendUniqueNumber(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const char* item_name,
                                 double number, int allow_duplicates);
