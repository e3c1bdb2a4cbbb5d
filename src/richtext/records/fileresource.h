// File resources and text read straight from a note's stored values: the file that a design note keeps
// in CDFILEHEADER and CDFILESEGMENT records, or the text of CDTEXT runs, into one memory buffer
// (optionally without comments and line breaks) or onto disk; the lines of a text file appended to rich
// text being written; and a copy of the items of one name between notes.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/core/status.h"

struct AlterContext;

inline constexpr std::uint16_t SIG_CD_FILEHEADER = 97;
inline constexpr std::uint16_t SIG_CD_FILESEGMENT = 96;

// The state of one walk over the stored records.
struct filedata_read_info {
  std::int32_t file_mode = 0;        // 1: CDFILEHEADER and CDFILESEGMENT records; 0: text records
  std::int32_t paragraph_blank = 0;  // text mode: a CDPARAGRAPH gives one blank
  std::uint32_t length = 0;          // running length
  char* buffer = nullptr;            // null while sizing
  std::uint32_t capacity = 0;        // bytes the buffer holds for text (the NUL not counted)
  std::uint32_t announced = 0;       // file mode: the size the CDFILEHEADER announced
  bool header_seen = false;
  std::FILE* file = nullptr;         // destination of WriteFileResourceToDisk
};

// Reads the items `item_name` of the note into *buffer as one NUL-terminated text and stores its size
// (before comments and whitespace were removed) in *length. The buffer is the caller's, from malloc: it
// is reused when *length is at least the size (a buffer handed back by an earlier call holds *length + 1
// bytes), else freed and replaced by one of size + 1 bytes. A file resource is copied up to the size
// its CDFILEHEADER announces. With `strip_comments`, /* */ comments go ("/*/" is a whole one); with
// `collapse_whitespace`, NUL, CR, LF and TAB become blanks; either drops trailing blanks. 0 (the buffer
// and length untouched when the note has no item of the name); 263 for a null pointer argument or no
// memory; 257 when an item of the name is not rich text; the walk's status for a damaged record.
plat::STATUS ReadFileResource(std::uint32_t note, const char* item_name, char** buffer, std::uint32_t* length,
                              int paragraph_blank, int file_mode, int collapse_whitespace, int strip_comments);

// Writes the file held in the note's "$FileData" items to `path` (a host path as the caller gives it),
// up to the size its CDFILEHEADER announces. 0 when written; 546 (no file made) when the note has no
// "$FileData"; 257 for a null or empty path, a file that cannot be created, or a "$FileData" item that
// is not rich text.
plat::STATUS WriteFileResourceToDisk(std::uint32_t note, const char* path);

// Appends the lines of a text file as text runs (the item's default text header), each line that ends
// with a line break followed by the alteration's paragraph and paragraph-reference records. Lines longer
// than line_size - 1 characters are appended in pieces. 0; 259 (program code 20029 on the chunk) when
// the file cannot be opened; else the writer's status.
plat::STATUS AppendTextFile(const char* path, std::uint16_t line_size, AlterContext* context);

// The per-record steps of the two walks.
plat::STATUS FileResourceRecordCallback(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                        filedata_read_info* info);
plat::STATUS FileSegmentWriteCallback(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                      filedata_read_info* info);

// Replaces the target's items `new_name` (null: `item_name`) by copies of the source's items
// `item_name` (item flags 1, the source's types). Nothing changes when the source has no such item.
plat::STATUS CopyNamedItems(std::uint32_t source_note, std::uint32_t target_note, const char* item_name,
                            const char* new_name);
