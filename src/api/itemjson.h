// One member of a parsed JSON object written as one item of an open note (the JSON document format's
// item rules: scalars, arrays, typed objects with their type words and flags, "@evaluate" formulas,
// null deletes), and Notes formulas evaluated for JSON values. Formulas reaching these functions come
// from requests, so they run in the formula engine's read-only mode (no NOTES.INI writes).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/nsf/types.h"

class LSXLsiSession;
class NuvexDatabase;
struct cJSON;

// Longest item name written. A longer member name is refused (ERR_NSF_ITEM_NAME): cut, it would name
// another item, and two members that differ only past the limit would overwrite each other. Only
// SetItemFromJSON writes a longer name, that of an item the note already holds.
inline constexpr std::size_t kJsonItemNameLimit = 62;

// The item name a member name (UTF-8) gives: one leading "@" dropped, in LMBCS, cut to
// kJsonItemNameLimit bytes between characters.
std::string JsonItemName(std::string_view member_name);
// True when the item name of `member_name` (as JsonItemName forms it) is longer than kJsonItemNameLimit.
bool JsonItemNameTooLong(std::string_view member_name);

// Writes `member` as an item of the database's current document's open note, under `item_name` (null:
// the member's own name). `*changed` is set to 1 when the note was changed, never cleared. 257 without
// database, document, note or member, and for a date that does not parse; ERR_NSF_VALUE_TOO_LONG for a
// value longer than 65,341 bytes (texts are stored whole, never cut); the HTML import's status for rich
// text it refuses; 257 for an object value of a form the reader does not know (see
// JsonValueFormUnknown); ERR_NSF_ITEM_NAME for a name longer than kJsonItemNameLimit that is not the
// name of an item the note holds. A refused member leaves the item as it was.
// True when `member` is an object that is neither a formula ("@evaluate") nor a typed value whose content
// is one of the forms the item reader takes: such a member has no value to store.
bool JsonValueFormUnknown(const cJSON* member);
// Why the value of `member` cannot be stored as its type asks, or empty when it can: a number that is not
// finite (named as it was sent), a number from a text that is not one, a time that is not a valid ISO 8601
// time, a list that mixes kinds of values. `held_type` is the type of the item the member replaces (0:
// none), which an untyped value keeps. The texts are those `nsf put` gives for the same faults.
std::string JsonValueRefusal(const cJSON* member, std::uint16_t held_type);

std::uint16_t SetItemFromJSON(NuvexDatabase* database, const cJSON* member, const char* item_name,
                              std::int32_t* changed);
// Changes the note's item only where the JSON value differs; with `allow_new` 0 a member the note has no
// item for answers 1028. Booleans are stored as the texts "true" and "false". A typed object whose content
// its number or time type word cannot hold answers 257 and changes nothing. A value longer than 65,341
// bytes answers ERR_NSF_VALUE_TOO_LONG and leaves the item as it was.
std::uint16_t UpdateItemFromJSON(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON* member,
                                 int allow_new, std::int32_t* changed);
// Evaluates the formula on the note; the value is left in the session's scratch buffer with its length
// in the session's scratch length and its Notes type in `*result_type` (may be null). 1150 when the value
// is 65,342 bytes or longer.
std::uint16_t EvaluateFormulaToValue(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const char* formula,
                                     std::uint16_t length, std::uint16_t* result_type);
// The message of the error value the last item formula on this thread ended in (a failed @function, a
// refused setting write, the limit that stopped it: steps, bytes, value size); empty when it ended in
// a value. Item writes that answer ERR_FORMULA_ERROR_VALUE name it to the caller.
std::string_view LastFormulaErrorText();
// Evaluates the formula on the note and writes the result as text into `buffer` (numbers "%g", lists
// joined by ";", times ISO in `date_style`). Writes nothing when the formula fails.
void EvaluateFormulaToBuffer(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const char* formula,
                             std::uint16_t length, std::uint16_t* result_type, char* buffer, std::uint32_t size,
                             int date_style);
