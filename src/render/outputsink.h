// The output sink of a rendering: empties the context's output buffer by translating it into the output
// character set, encoding it for the output kind (base64, quoted-printable, formula text, CSV, JSON,
// iCalendar), wrapping long lines and delivering it to its destination (zip entry, caller's file,
// temporary part file of a MIME message, text event, rich text), or leaving it in the buffer.
#pragma once
#include <cstddef>
#include <cstdint>

struct RenderContext;

// Each returns 0 or a status. Translate runs only under OptionFlags1 0x1000, Encode only when
// OutputKindFlags has a bit of 0x123F. Flush returns 263 when a block or line buffer cannot be
// obtained or processed text must stay in memory but exceeds the buffer, and the status of a failed
// file or zip write (also stored as the chunk's last status). `final_flag` is 1 for the last flush of a
// rendering.
std::uint16_t TranslateOutputBuffer(RenderContext* context, int final_flag);
std::uint16_t EncodeOutputBuffer(RenderContext* context, int final_flag);
std::uint16_t FlushOutputBuffer(RenderContext* context, int final_flag);
// The three in order; the first nonzero status.
std::uint16_t RunOutputSink(RenderContext* context, int final_flag);

// Text delivered to the caller's file or the part file is held and written in pieces of about this size,
// so that a page reaches the file in a few large writes rather than one per flush.
inline constexpr std::size_t kFileTextPiece = 256 * 1024;
// Writes the held file text to its file (the caller's, else the part file) and empties it: before
// anything is written into the file directly, and before the file is flushed, read or closed. 0 or
// the status of a failed write (also stored as the chunk's last status).
std::uint16_t WriteHeldFileText(RenderContext* context);

// Buffered length above which a flush is due for a flush size F > 0: ((F + 4) / 4) x 3; 0 for F = 0.
std::uint32_t OutputSinkThreshold(std::uint32_t flush_size);

// Status stored in the chunk and the collection when a CSV field was cut at its size limit.
inline constexpr std::uint16_t kCsvFieldCutError = 20034;
inline constexpr std::uint32_t kCsvFieldLimit = 32666;
