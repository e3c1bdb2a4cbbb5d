// Plain-text output: the record walk of the "Plain Text" and "Passthrough" output types (output format 0).
// No frame, no pre-scan and no hide-when handling: the characters of the text runs, line ends at
// paragraph ends, and the alternate text of graphics in brackets.
#pragma once
#include <cstdint>

struct RenderContext;

// Walks the records from the context's current record to the end of its run and writes them as plain
// text at the output cursor, flushing through the sink when the flush size says so. Returns 0, or the
// status of the output (263 when it cannot take the text, or a failed flush).
std::uint16_t RenderPlainText(RenderContext* context);
