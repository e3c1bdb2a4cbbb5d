// Line wrapping of the output sink. Quoted-printable (and base64) text is cut into lines of at most
// MaxLineLength bytes with the soft line breaks of quoted-printable (never inside an "=XX" escape). Other
// text gets a line break only where one changes nothing a reader of the markup sees: before a blank
// outside any quoted attribute value, script, style or preformatted text, or before the ">" or "/>" that
// ends an element's tag; a stretch without such a place stays on one longer line. No byte is dropped or
// moved.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct RenderContext;

// Wraps `text` by the context's MaxLineLength and options into `out` (replaced). `final_flag` tells
// whether more text of the same rendering may follow; the column and the markup state at the end of a
// flush are kept in the context, so that the next flush goes on with the same line. Line-end marks (NUL)
// in the wrapped text are turned into the line break of the destination, so `out` never holds a NUL.
// Returns 0.
std::uint16_t WrapOutputText(RenderContext* context, std::string_view text, int final_flag, std::string* out);
