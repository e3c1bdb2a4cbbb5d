// Images held in rich-text records: their width and height, their bytes extracted to a file or a buffer,
// and Notes bitmaps (the group of a bitmap header) converted to GIF, into a file or back into image
// records through the writer.
//
// A picture is a graphic record, then either an image header (125), an optional record 82 and image
// segments (124) carrying GIF, JPEG or PNG bytes, or a bitmap header (149) with its colour, pattern and
// transparency tables and bitmap segments. Text, paragraph and paragraph-reference records end the
// search for an image.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/core/status.h"

class LSXLsiSession;
struct AlterContext;
struct cdrecord_info;

inline constexpr std::uint16_t SIG_CD_STORAGELINK = 0xFFC4;

// Width and height from the records from `node` on: a bitmap header, a resized graphic, an image header,
// or (while no image type is known) the GIF header, BMP mark or JPEG frame marker at the start of an image
// segment's data. Zero entry values become 100; other entry values stand until a record gives a size.
// 0; 1028 when an out pointer is null.
plat::STATUS GetImageSizeFromRecords(const cdrecord_info* node, std::uint16_t* width, std::uint16_t* height);
// The GIF logical screen size of `bytes` (at most `length` of them are read); zero entry values become 100
// and stay when the bytes are no GIF. 0; 1028 when an out pointer is null.
plat::STATUS GetGifSize(const std::uint8_t* bytes, std::uint32_t length, std::uint16_t* width, std::uint16_t* height);

// Creates `path` with the bytes: 0, or 0xFFFF when the file cannot be created or written.
plat::STATUS WriteBufferToFile(const char* path, const std::uint8_t* bytes, std::uint16_t length);

// Writes the image that follows `node` to `path`: an image's bytes as they are, a bitmap through
// ConvertBitmapToFile. 1028 when no image follows; 0xFFFF when the file cannot be created or written.
plat::STATUS ExtractImageToFile(LSXLsiSession* session, const char* path, const cdrecord_info* node);

// Copies the bytes of the image that follows `node` into `buffer` when they are exactly `length` bytes,
// with a NUL after them (the buffer holds length + 1 bytes), and answers the length. Anything else (a
// bitmap, no image, another length) answers 0 and leaves what was copied zeroed.
std::uint32_t CopyImageToBuffer(const cdrecord_info* node, std::uint8_t* buffer, std::uint32_t length);

// Writes the image of the image resource `name` of the database to `path`. 263 when the item object
// cannot be made; 1028 when the resource, its image or the file is not there.
plat::STATUS SaveImageResourceToFile(LSXLsiSession* session, const char* server, const char* db_path,
                                     const char* name, const char* path);

// Bitmap conversions of the group of the bitmap header `node` (not one right after a storage link,
// which is a stored graphic): to a GIF file, or as image records written through the alteration's
// writer (only when the group has a segment). 1028 for an unsuitable node; a conversion failure is
// shown on the status line as "ZALTO: " and its text, and returned.
plat::STATUS ConvertBitmapToFile(LSXLsiSession* session, const char* path, const cdrecord_info* node);
plat::STATUS ConvertBitmapToBuffer(AlterContext* context, const cdrecord_info* node);
// The same conversion into `gif` (left empty without a segment or on failure), shown nowhere: for
// callers that keep the GIF and report a failure their own way.
plat::STATUS ConvertBitmapToGif(const cdrecord_info* node, std::vector<std::uint8_t>* gif);

// The output callbacks of the two conversions: `context` is the file path, or the AlterContext.
plat::STATUS WriteConvertedImageFile(void* context, const std::uint8_t* bytes, std::uint32_t length);
plat::STATUS AppendConvertedGif(void* context, const std::uint8_t* bytes, std::uint32_t length);
