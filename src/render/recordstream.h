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

// Stored (LMBCS) document text at the output cursor through the text path (textpath.h): in the page's
// character set, escaped for HTML, written whole however long (the buffer is flushed through the sink on
// the way). Returns 0, or 263 / the sink's status when the output cannot take it.
std::uint16_t AppendEscapedText(RenderContext* context, std::string_view text);
// The same escaping into an attribute value written at the cursor (quotes included in the escaping).
std::uint16_t AppendAttributeValue(RenderContext* context, std::string_view text);
// "<br>" or "<br />".
std::uint16_t WriteLineBreak(RenderContext* context);
// The text of the text record at the cursor, escaped, with its line breaks; moves to the next record.
// `blank` marks a run of a blank paragraph.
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
