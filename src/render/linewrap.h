// Line wrapping of the output sink: cuts buffered text into lines of at most MaxLineLength bytes,
// preferring line ends, tag boundaries, entity ends and blanks, with the soft line breaks of
// quoted-printable (never inside an "=XX" escape).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct RenderContext;

// Wraps `text` by the context's MaxLineLength and options into `out` (replaced). `final_flag` tells
// whether more text of the same rendering may follow. Line-end marks (NUL) in the wrapped text are
// turned into the line break of the destination, so `out` never holds a NUL. Returns 0.
std::uint16_t WrapOutputText(const RenderContext* context, std::string_view text, int final_flag, std::string* out);
