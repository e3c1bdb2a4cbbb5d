// Attachments of a note as base64 text and as text with LF line ends. The base64 writers stream a named
// "$FILE" attachment through the base64 line engine into a stdio stream, a caller's text area or a named
// output buffer, reading it the cheapest way the storage allows: a stored (uncompressed) object with its
// size checked first, then in pieces with one handle; a compressed one in pieces through the extract
// callback; and a damaged one (compressed, but its stored object not smaller than the file) through a
// temporary "VR" file in runs of 512 lines.
//
// Line forms (breaks always on): mode 0 76 characters and CR LF; mode 1 (and any other value) 76 and
// LF; mode 2 one blank, 68 characters and LF; mode 3 the characters and CR LF, JSON-escaped, 76 wide for
// a stored (uncompressed) attachment written to a stream or area and 68 when it is streamed (compressed,
// or into a named buffer).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "platform/core/status.h"
#include "platform/nsf/types.h"
#include "session/base64_lines.h"

class LSXLsiSession;

// The line form of the attachment writers; `streamed` selects the 68-character lines of mode 3.
Base64LineForm AttachmentLineForm(std::uint16_t mode, bool streamed);

// The state of one streamed encoding: whole lines go straight to the writer; the bytes of a partial
// line wait for the next piece.
struct base64stream_info {
  base64stream_info(const Base64LineForm& line_form, Base64Sink sink_in)
      : form(line_form), sink(sink_in), writer(form, sink) {}
  base64stream_info(const base64stream_info&) = delete;
  base64stream_info& operator=(const base64stream_info&) = delete;

  Base64LineForm form;
  Base64Sink sink;
  Base64LineWriter writer;
  std::array<std::uint8_t, 64> carry{};
  std::size_t carried = 0;
};

// The extract callback: feeds one piece of the attachment's bytes (of any size) into the state.
plat::STATUS Base64StreamCallback(std::span<const std::uint8_t> piece, base64stream_info* state);
// Encodes whole lines (`bytes` a multiple of the line's byte count) into the state's destination.
void EncodeAttachmentLines(std::span<const std::uint8_t> bytes, base64stream_info* state);
// Writes what is left (padded) with its line end and flushes the destination.
void EncodeAttachmentTail(base64stream_info* state);

// Base64 of the attachment `file_name` (found without regard to case) to `stream` (when given) or into
// `out_area` (refused with PC_OUTPUT_LIMIT when it would not fit with its NUL). *count gets the
// characters written into the area. ERR_NOT_FOUND (1028) when no attachment has the name; the status of
// a failing item walk, object read or extraction otherwise.
plat::STATUS EncodeAttachmentBase64(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, std::span<char> out_area,
                                    std::string_view file_name, const void* decryption_key, std::FILE* stream,
                                    std::uint16_t mode, std::uint32_t* count);
// The same appended to the named output buffer `buffer_name`, always streamed; *count gets the characters
// appended.
plat::STATUS EncodeAttachmentBase64ToCache(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const char* buffer_name,
                                           std::string_view file_name, const void* decryption_key, std::uint16_t mode,
                                           std::uint32_t* count);

// Copies the attachment's bytes to `stream` with every CR LF inside a piece written as LF. 0 without a
// stream or on success, ERR_NOT_FOUND when no attachment has the name, else the failing status.
plat::STATUS ExtractAttachmentToFile(plat::nsf::NOTEHANDLE note, std::string_view file_name,
                                     const void* decryption_key, std::FILE* stream);
// The same appended to "ActOnText" of the session.
plat::STATUS ExtractAttachmentToCache(plat::nsf::NOTEHANDLE note, std::string_view file_name,
                                      const void* decryption_key, LSXLsiSession* session);

// The extract callbacks of the text copies: one piece of the attachment's bytes.
plat::STATUS WriteTextLinesCallback(std::span<const std::uint8_t> piece, std::FILE* stream);
plat::STATUS CacheTextLinesCallback(std::span<const std::uint8_t> piece, LSXLsiSession* session);
