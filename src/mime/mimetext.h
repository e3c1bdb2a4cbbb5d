// The text of a note stored as native MIME, for the HTML import: the text/html part (or, failing that,
// the text/plain part) of the note's MIME part items, decoded from its transfer encoding, with bytes
// that are not UTF-8 written as character references, remote images refused unless allowed, and text in
// other character sets converted to UTF-8. The decoder leaves an import option text ("Charset='...'" or
// "CharEncoding='utf8' ") that tells the import how to read the result.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core/status.h"
#include "platform/nsf/types.h"

// Statuses of the MIME conversion besides the platform's.
inline constexpr std::uint16_t kMimeRemoteImagesRefused = 5081;
inline constexpr std::uint16_t kMimeUnsupportedImage = 14409;
inline constexpr std::uint16_t kMimeNotThisPart = 546;
inline constexpr std::uint16_t kMimeNoMatch = 1028;
inline constexpr std::uint16_t kMimeBadCharset = 257;

// The import option text left by the last decoding (process-wide).
std::string MimeImportOptions();
// Puts an import option text back: a reader that decodes a text part for its own use keeps the text
// that the caller's decoding left for the import.
void RestoreMimeImportOptions(std::string text);

// The text of the first part of the name whose content type matches (`content_type` null or empty:
// any body part), trying "text/plain" once more when "text/html" found none. *out_text receives a new
// NUL-terminated buffer (release with std::free) and *out_length its length; the line ends of an HTML
// part in UTF-8 or ASCII are NUL bytes inside it, which a caller handing the text on as a C string
// replaces first. 0 with no text when the note has no item of the name; 1028 when nothing matched; else
// the decoder's status.
plat::STATUS GetMimeTextAsHtml(plat::nsf::NOTEHANDLE note, const char* item_name, const char* content_type,
                               int allow_remote_images, char** out_text, std::uint32_t* out_length, void* unused);

// Decodes one part (`value_block` is the item holding it; the item block and value length are not
// used). Sets the outputs to null and 0 first; on 0 they hold a new buffer (std::free) that may hold
// NUL bytes inside. 1028 for a part that is not a matching body part, 5081 for refused remote images,
// 257 for a character set that cannot be loaded, 263 without memory.
plat::STATUS DecodeMimeTextPart(plat::nsf::NOTEHANDLE note, plat::nsf::ITEMID item_block,
                                plat::nsf::ITEMID value_block, std::uint32_t value_length, const char* content_type,
                                int allow_remote_images, char** out_text, std::uint32_t* out_length);
