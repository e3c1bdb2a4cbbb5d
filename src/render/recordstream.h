// The record-stream dispatcher: ProcessXMLStream walks the CD records of a chunk from the render
// context's current record to its last record and hands each one to the code that renders it, writing
// the document frame before the first record and closing the page after the last one in the outermost
// call. Also the small record tests it shares with the structure renderers, and the text writers that
// the dispatcher and the page generator use.
#pragma once
#include <cstdint>
#include <string_view>

struct RenderContext;
struct cdrecord_info;

// Modes of ProcessXMLStream: render and close the page, render only (more ranges follow), finish.
inline constexpr int kStreamRender = 0;
inline constexpr int kStreamContinue = 1;
inline constexpr int kStreamFinish = 2;

// Renders the records from the context's current record on. `nested` is the construct signature of the
// enclosing construct (0 for the chunk), `level` the nesting level (0 outermost). Returns 0, or 263 when
// the output cannot go on (the page is then not closed), or a failing sink status of the finish.
std::uint16_t ProcessXMLStream(RenderContext* context, std::uint16_t nested, std::uint16_t level, int mode);

// 1 when an END naming `end_signature` closes the construct `datatype`.
int IsNestingEnd(std::uint16_t datatype, std::uint16_t end_signature);
// 1 when the paragraph from `record` on holds nothing visible (blanks and tabs only).
int IsBlankParagraphRest(const cdrecord_info* record);

// Document text (LMBCS, `length` bytes) escaped at the output cursor (see EscapeTextToBuffer in
// textrun.h for the flags), through the text path: in the page's character set, written whole however
// long (the buffer is flushed through the sink on the way). Returns 0, or 263 / the sink's status when
// the output cannot take it.
std::uint16_t AppendEscapedText(RenderContext* context, const char* text, std::uint32_t length, int drop_line_ends,
                                int blanks_nbsp, int formula, int convert_line_ends, int line_end_form);
// The same escaping into an attribute value written at the cursor (quotes included in the escaping).
std::uint16_t AppendAttributeValue(RenderContext* context, std::string_view text);
// "<br>" or "<br />"; with `clear` while a floating image waits, a break that clears it; `thin` makes
// the line 1 pixel high.
std::uint16_t WriteLineBreak(RenderContext* context, int clear, int thin);
// Renders the text run at the cursor: its font opening, its characters (line breaks, tab stops, blanks,
// automatic links) over every record of the run, and its closing tags; moves past the run. `nested` is
// the enclosing construct's signature; with `blank` a run of blanks renders as one line break.
std::uint16_t ProcessXMLText(RenderContext* context, std::uint16_t nested, int blank, int unused);
// The passthru range that starts at the HTML begin record at the cursor, copied unescaped; leaves the
// cursor on the HTML end record.
std::uint16_t ProcessXMLPassthru(RenderContext* context, std::uint16_t nested);

// Loads the page's output character set (CharsetNum, UTF-8 when 0) and the UTF-8 table into the context
// when they are not loaded yet; the release empties both (the outermost walk releases them at its end).
void PrepareRenderCharsets(RenderContext* context);
void ReleaseRenderCharsets(RenderContext* context);

// Capsule handles: an export registers the database and note handles that its capsule markers may name.
void RegisterCapsuleHandle(RenderContext* context, std::uint32_t handle);
bool IsCapsuleHandleRegistered(const RenderContext* context, std::uint32_t handle);
