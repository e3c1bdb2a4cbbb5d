// Pictures written into rich text from GIF, JPEG or PNG bytes: from a file, from memory or from a "$FILE"
// attachment. Each writes a graphic record, an image header (and for PNG the record 82 that carries the
// PNG's byte and segment counts), image segments of 10,240 data bytes, and the records of the picture's
// HTML presentation (alternative text, border, hspace/vspace, float or vertical alignment), optionally
// inside begin and end records. The image is read and checked before anything is written; the first
// write that fails ends the sequence and its status is returned.
//
// Image types: 1 GIF (size at bytes 6 and 8, no signature test), 2 JPEG (size from the first baseline
// frame marker, 0xC0 to 0xC3), 3 PNG (signature and IHDR chunk). hspace and vspace are used only when they
// are numbers (digits with an optional "px" or "%"), as they end up inside an HTML attribute text.
#pragma once
#include <cstdint>
#include <span>

#include "platform/core/status.h"

struct AlterContext;
struct cdoutput_info;

inline constexpr std::uint32_t kImageSegmentData = 10240;
inline constexpr std::uint16_t SIG_CD_FLOAT = 224;          // byte form, 4 bytes: 1 left, 2 right
inline constexpr std::uint16_t SIG_CD_VERTICALALIGN = 223;  // byte form, 4 bytes

// From a file. Returns the last record's status; 259 when the file cannot be opened (logged); 0 for an
// empty file (nothing written); 257 for an image whose size cannot be read (a GIF under 10 bytes, a
// JPEG without a baseline frame marker, a PNG without its signature, another type); 263 when the file
// cannot be read whole. Begin and end records enclose the picture when any of the alternative text,
// alignment, hspace, vspace or border property text is given; the border record is then written when a
// border width or border property text is given (the property text through ParseBorderProperties).
plat::STATUS AppendImageFromFile(const char* path, std::uint16_t type, AlterContext* context, std::uint16_t width,
                                 std::uint16_t height, const char* alt_text, const char* align, const char* hspace,
                                 const char* vspace, const char* border, const char* border_properties);

// From the caller's bytes. 263 for fewer than 10 bytes; 257 for a JPEG without a baseline frame marker; a
// PNG without its signature or another type gets 100 x 100. Begin and end records only when an alignment
// word is given and `no_bracket` is 0.
plat::STATUS AppendImageFromBuffer(const std::uint8_t* bytes, std::uint32_t count, std::uint16_t type,
                                   cdoutput_info* out, std::uint16_t width, std::uint16_t height,
                                   const char* alt_text, const char* align, const char* hspace, const char* vspace,
                                   const char* border, int no_bracket);

// From the "$FILE" attachment `name` of the note (exact name, its bytes decompressed). 1028 when the note
// has no such attachment; the read status (logged) when its bytes cannot be read. A given width or height
// sizes the graphic record (resized); the image header keeps the size read from the image.
plat::STATUS AppendImageFromAttachment(std::uint32_t db, std::uint32_t note, const char* name, std::uint16_t type,
                                       AlterContext* context, std::uint16_t width, std::uint16_t height,
                                       const char* alt_text, const char* align, const char* hspace,
                                       const char* vspace, const char* border);

// An image header (the type and size given, ImageDataSize and SegCount of the bytes) followed by the
// bytes in segments of 10,240, without a graphic record; the first failing write ends it.
plat::STATUS AppendImageHeaderAndSegments(cdoutput_info* out, std::uint16_t type, std::uint16_t width, std::uint16_t height,
                                          std::span<const std::uint8_t> bytes);
