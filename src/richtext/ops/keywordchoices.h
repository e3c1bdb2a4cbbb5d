// The keyword choice text: the choices of a keyword record (0xFF8F) turned into one plain text record, so
// that a keyword list, or the keyword record of an embedded combo or list box, reads as text in rich text
// that has no form to show it.
#pragma once
#include <cstddef>
#include <cstdint>

struct AlterContext;
struct cdrecord_info;

// Control types and list kinds of FormatKeywordChoices.
inline constexpr int kKeywordControlNone = 0;   // a keyword record in the text
inline constexpr int kKeywordControlCombo = 1;
inline constexpr int kKeywordControlList = 2;
inline constexpr int kKeywordListAsWritten = 0;
inline constexpr int kKeywordListSingle = 1;
inline constexpr int kKeywordListSeveral = 2;

// The most bytes the choice text may hold: what both the session's scratch buffer it is built in and
// one text record of the record writer can take.
std::size_t KeywordChoiceTextLimit();

// Builds the choice text of `record` (null: the context's current record) in the session's scratch
// buffer and appends it to the context's rich-text output as one text record carrying the keyword
// record's font. Radio buttons standing alone read "(x) Yes  ", check boxes "[ ] No  ", and a control
// shows its selected choices alone, each followed by a blank; choices stand as many to a line as the
// record has columns (a zero byte ends a line), and with list kind 2 each choice but the record's last
// ends its line. A choice that would not fit within KeywordChoiceTextLimit() is left out whole, with
// every choice after it. Returns the status of the append, 0 when there was no text, and 257 when there is no record
// (nothing written).
std::uint16_t FormatKeywordChoices(AlterContext* context, const cdrecord_info* record, int control_type,
                                   int list_kind);
