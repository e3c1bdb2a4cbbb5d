// The text path of the renderer: how stored rich text (LMBCS) reaches the output buffer. Every stored
// text that a record renderer writes goes through here, never through the raw RenderOutput writes, so
// that it holds for every renderer:
//
//  - Text is walked one LMBCS group at a time (a group may hold 0x00 bytes: U+0100 is 0x14 0x01 0x00);
//    only a 0x00 that stands as a group of its own is the stored line break.
//  - The output buffer holds the page in its output character set (the context's `output_charset`,
//    UTF-8 unless the options name another). A character that set cannot hold becomes a numeric
//    character reference in HTML and XHTML, and '?' in plain text. The sink's translation step then has
//    nothing left to do (`text_translated`), also under "Translation=Yes".
//  - In markup, characters outside ASCII that have an HTML entity are written as the entity ("&pound;";
//    a numeric reference with "UseXMLEntities=", the character itself when that option is given with
//    UTF-8 output), '"', '&', '<' and '>' are escaped, a tab is a blank, and the code points that XML
//    forbids (C0 controls other than tab, LF and CR, U+FFFE, U+FFFF and the other noncharacters) are
//    left out, as are DEL and the C1 controls, which HTML 4.01 declares unused.
//  - A text of any length is written whole: when the buffer fills, the text is flushed through the
//    output sink and writing goes on. Only when the sink cannot take the text (no destination and no
//    room in memory, or a failed write) does the write end with a nonzero status. A flush empties the
//    buffer: a caller must not keep a pointer into the buffer across one of these writes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct RenderContext;

enum class TextMode : std::uint8_t {
  kMarkup,       // document text or an attribute value: escaped; a lone 0x00 is a blank
  kPassthrough,  // HTML an author wrote: translated, not escaped; a lone 0x00 is a blank
  kPlain,        // plain-text output: translated, not escaped; a lone 0x00 is a line end
};

// Writes the LMBCS text at the output cursor. Returns 0, 263 when the output cannot take it, or the
// status of a failed flush.
std::uint16_t WriteStoredText(RenderContext* context, std::string_view lmbcs, TextMode mode);

// The same text as WriteStoredText writes, appended to `out` (no flush, no limit).
void EncodeStoredText(const RenderContext* context, std::string_view lmbcs, TextMode mode, std::string* out);

// Offset of the first 0x00 that stands as an LMBCS group of its own (the stored line break), or npos.
std::size_t FindLineBreak(std::string_view lmbcs);

// Writes ASCII markup (tags, entities) at the output cursor, flushing like WriteStoredText.
std::uint16_t WriteMarkup(RenderContext* context, std::string_view ascii);

// The code points a page leaves out of markup (see above).
bool IsForbiddenInMarkup(char32_t code);

// An anchor name as an XML id: the name's own text when it already is one (a letter or '_' first, then
// letters, digits, '-', '_', '.'; ASCII), else "a_" followed by the hexadecimal digits of its bytes.
// Links that point at the anchor use the same mapping, so that they still meet.
std::string AnchorId(std::string_view name);

// True when the text is a character-set name a page may declare: 1 to 40 letters, digits and "-_.:".
bool IsCharsetNameText(std::string_view name);
