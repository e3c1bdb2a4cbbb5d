// Small routines shared across the system: the debug level, folder creation, a text test by match mode,
// attaching a buffer to a note, writing and handing on the pieces of a named output buffer, the MIME
// encoded word of a header value, the previous link of a record node, the font for the captions of
// attachment icons, and the table of attachment icons.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "platform/core/status.h"
#include "platform/nsf/types.h"

class LSXLsiSession;
class NuvexCollection;
struct cdrecord_info;
struct rtbody_info;
namespace plat::charset {
struct TranslationTable;
}

// Match modes of TextMatchesByMode.
enum : std::uint16_t {
  kMatchAnything = 0,
  kMatchEquals = 1,
  kMatchStartsWith = 2,
  kMatchEndsWith = 3,
  kMatchContains = 4,
};

inline constexpr int kAttachmentIconCount = 52;
// Rows "EXT,<base64 GIF>", the DEFAULT row first.
extern const char* const AttachmentIconTable[kAttachmentIconCount];

// NOTES.INI QuorvelDebug, read on every call.
int GetDebugLevel();

// Makes the folder and every missing folder above it (platform paths: '\' separators and drive letters
// are mapped by the platform). 1 when the folder exists or was made, 0 after a logged failure; paths
// longer than 256 characters that do not exist are refused.
int CreateDirectoryPath(const char* path);

// Searches `pattern` in `text` (wildcards, case, accent and whole-word options as the rich-text search
// takes them) and judges the match by `mode`. An empty pattern matches at 0 with length 0. The match
// length goes to *match_length (may be null).
int TextMatchesByMode(const char* text, std::uint16_t text_length, const char* pattern, std::uint16_t pattern_length,
                      std::uint16_t mode, int wildcards, int case_sensitive, int accent_sensitive, int whole_words,
                      int unused, std::uint16_t* match_length, const plat::charset::TranslationTable* charset);

// The node's previous link; null when the body or the node is null.
cdrecord_info* PreviousRecordNode(rtbody_info* body, cdrecord_info* node);

// Attaches `bytes` to the note as the file `file_name` (stored as is); the status masked with 0x3FFF.
plat::STATUS AttachBufferAsFile(plat::nsf::DBHANDLE db, plat::nsf::NOTEHANDLE note, std::string_view file_name,
                                std::span<const std::uint8_t> bytes);
// The same for bytes the caller gives up: they become the note's without a copy.
plat::STATUS AttachBufferAsFile(plat::nsf::DBHANDLE db, plat::nsf::NOTEHANDLE note, std::string_view file_name,
                                std::vector<std::uint8_t>&& bytes);
// The file name of the note's first attachment.
plat::STATUS GetFirstAttachmentName(plat::nsf::NOTEHANDLE note, std::span<char> out);

// Writes the pieces of a named buffer to the stream: text without its CR bytes, kind 1 pieces as the
// named attachment's bytes (CR LF as LF), kind 2 pieces as its base64 (LF lines). Status masked with
// 0x3FFF; a short write gives 257.
plat::STATUS WriteCachedStuffToFile(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, std::FILE* stream,
                                    const char* name);
// Hands each piece of the named buffer to the collection's ActOnText callback; *raised (may be null) is
// set to 1 when one was handed on. Always 0.
plat::STATUS RaiseActOnTextForCache(NuvexCollection* collection, const char* name, int* raised);
// Text pieces of the named buffer translated into `charset` without their CR bytes, written to the
// stream, or appended to the note as text items named `item_name` (an item of that name is replaced).
// 257 when the character set cannot be loaded or a write is short.
plat::STATUS AppendCachedStuffToFile(LSXLsiSession* session, std::FILE* stream, const char* name,
                                     std::uint16_t charset);
plat::STATUS AppendCachedStuffToItem(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const char* item_name,
                                     const char* name, std::uint16_t charset);
// One attachment `file_name` on `target` made of the pieces of the named buffer: text as it stands,
// kind 1 pieces as the bytes of the named attachment of `source`, kind 2 pieces as their base64.
plat::STATUS AttachCachedStuff(LSXLsiSession* session, plat::nsf::DBHANDLE db, plat::nsf::NOTEHANDLE target,
                               plat::nsf::NOTEHANDLE source, std::string_view file_name, const char* name);

// "=?UTF-8?B?<base64>?=" of the text with `encode`, else the text; JSON-escaped with `json`. Null
// without an output area; an empty text when the result would not fit.
char* EncodeHeaderWord(LSXLsiSession* session, const char* text, std::span<char> out, int encode, int json);

// The font of an icon caption: with `use_configured` the configured font ("IconFont=" option, else
// NOTES.INI QuorvelIconFont, 63 characters at most), else the font file for the character group of the
// caption's first multi-byte character; then the point size ("IconPtSize=", else QuorvelIconPtSize;
// default 12, kept within 8 to 72). 1, or 0 when an output is missing.
int ChooseIconFont(LSXLsiSession* session, const char* caption, const char* options, int use_configured,
                   std::span<char> font_out, std::uint32_t* point_size);

// The base64 GIF of the icon for the file name's extension, or of the DEFAULT row.
const char* GetAttachmentIconGif(const char* file_name);
