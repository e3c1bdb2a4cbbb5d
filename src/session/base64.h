// Base64 (RFC 4648 alphabet, "=" padding): the shared pair table, the line modes, encoded lengths, the
// readers of image bytes from a chain of CD image records, the writers for images and memory buffers
// (to a caller's text area, a stdio stream or a named output buffer of the session) and the decoder.
//
// Line modes (with breaks; without breaks every mode writes one unbroken text):
//   0: 76 characters (57 bytes) per line, each line ended by CR LF
//   1 and any value other than 0, 2, 3: 76 characters, LF
//   2: folded lines, 72 characters (54 bytes), LF and one blank after each line, LF alone after the last
//   3: for a JSON string, 76 characters and CR LF, the whole line JSON-escaped ("/" -> "\/", "\r\n")
// The named-buffer writers differ: the image one writes mode 2 lines with LF alone; the buffer one knows
// only CR LF (mode 0) and LF (every other mode), 76 characters, no escaping.
//
// Writers into a caller's text area take the area as a span and refuse, with PC_OUTPUT_LIMIT and nothing
// written, a text that would not fit together with its terminating NUL.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "platform/core/status.h"

class LSXLsiSession;
struct cdrecord_info;
struct RenderContext;

// Signatures of the image record chain.
inline constexpr std::uint16_t SIG_CD_IMAGEHEADER = 125;
inline constexpr std::uint16_t SIG_CD_IMAGESEGMENT = 124;
inline constexpr std::uint16_t SIG_CD_IMAGEBYTEFORM = 82;  // between header and segments of PNG images

inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One entry per 12-bit value v: the alphabet characters of v >> 6 and v & 63.
extern char Base64PairTable[4096][2];
// Fills the pair table (idempotent; the writers call it through Base64PairTableReady).
void BuildBase64PairTable();
// Builds the table on first use and answers it.
const char (&Base64PairTableReady())[4096][2];

// 4 characters per started group of 3 bytes; with breaks plus one break per started 76-character line,
// 1 byte when `one_byte_breaks` is nonzero, else 2.
std::uint32_t Base64EncodedLength(std::uint32_t n, std::uint16_t one_byte_breaks, std::uint32_t breaks);
// The first segment record of an image header's chain (an optional signature 82 record after the
// header skipped); null when the chain is not an image.
const cdrecord_info* FirstImageSegment(const cdrecord_info* header);
// The image data size an image header record announces (that of the signature 82 record when one follows
// the header); 0 when it is not one or has no record after it.
std::uint32_t ImageDataSize(const cdrecord_info* header);
// Encoded length of the image data size of an image header record; 0 when it is not one or has no
// record after it.
std::uint32_t Base64LengthOfImage(const cdrecord_info* header, std::uint16_t one_byte_breaks,
                                  std::uint32_t breaks);
// Like Base64EncodedLength with 72-character lines in mode 2, one break byte per line in every mode but
// 0 (two there); blanks after mode 2 breaks not counted. 0 for no data.
std::uint32_t Base64BufferEncodedLength(const void* data, std::uint32_t n, std::uint16_t mode,
                                        std::uint32_t breaks);

// Segment cursor readers. `record` is the current segment record, `offset` the position in its data
// (0 reads as 10, the start of the image bytes).
std::uint8_t NextImageByte(const cdrecord_info** record, std::uint32_t* offset);
std::uint16_t ReadImageBytes64(const cdrecord_info** record, std::uint32_t* offset, std::span<std::uint8_t, 64> area);
// Supplies `n` bytes for one line: a pointer straight into the segment (several lines at once, at most
// 64,382 bytes) when the segment holds more than n bytes after the cursor, else a copy across segments
// into `area` (at least n bytes), zero-filled up to n. Answers the byte count.
std::uint32_t ReadImageBytes(std::uint16_t n, const cdrecord_info** record, std::uint32_t* offset,
                             const std::uint8_t** pointer, std::span<std::uint8_t> area);

// Base64 of an image record chain to `file` (when given) or into `out`. With `out` and a render context
// whose output capacity is nonzero, the text is handed to the render output whenever it passes half
// that capacity. *count receives the characters left in `out` since the last hand-over (0 for a stream
// or a chain that is not an image).
plat::STATUS EncodeImageBase64(LSXLsiSession* session, std::span<char> out, const cdrecord_info* header,
                               std::FILE* file, std::uint16_t mode, std::uint32_t breaks,
                               RenderContext* context, std::uint32_t* count);
// The same appended to the named output buffer `name`; answers the characters appended.
std::uint32_t EncodeImageBase64ToCache(LSXLsiSession* session, const char* name, const cdrecord_info* header,
                                       std::uint16_t mode, std::uint32_t breaks);
// Base64 of `data` to `file` (when given) or into `out`; *count receives the characters written into
// `out` (0 for a stream, without destination or data).
plat::STATUS EncodeBufferBase64(LSXLsiSession* session, std::span<char> out, std::span<const std::uint8_t> data,
                                std::FILE* file, std::uint16_t mode, std::uint32_t breaks, std::uint32_t* count);
// Base64 of `data` appended to the named output buffer `name`; answers the characters appended.
std::uint32_t EncodeBufferBase64ToCache(LSXLsiSession* session, std::span<const std::uint8_t> data, const char* name,
                                        std::uint16_t mode, std::uint32_t breaks);
// Cuts already encoded text into the mode's lines, to `file` or into `out`.
plat::STATUS WrapBase64Text(std::span<char> out, std::string_view text, std::FILE* file, std::uint16_t mode,
                            std::uint32_t breaks, std::uint32_t* count);

// 0-63 for alphabet characters, -2 for "=", -1 for any other byte.
int Base64CharValue(unsigned char c);
// Decodes `text`, skipping every character outside the alphabet (padding, line ends, blanks); writes at
// most out.size() bytes and answers the count written. Leftover bits (fewer than 8) are dropped.
std::uint32_t DecodeBase64(std::string_view text, std::span<std::uint8_t> out);
