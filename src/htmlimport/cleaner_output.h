// The HTML cleaner's output sink: printed characters are encoded (utf8, iso2022, or one byte each) and
// stored in a caller's buffer; once the buffer is full its bytes move to a new file in the temporary
// directory (a "$MIME_PART" name, created exclusively) and everything after goes to that file. The
// buffer then holds the spill name, which the caller attaches to the note.
#pragma once
#include <cstdint>
#include <cstdio>

struct cleaner_output_info {
  std::uint32_t encoding = 0;     // numbered as CleanerEncoding; the caller sets it
  std::uint32_t iso_state = 0;
  std::FILE* file = nullptr;      // the spill file once the buffer has spilled
  char* buffer = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t used = 0;
  char spill_name[256] = {};      // "$MIME_PART" or "$MIME_PART_<n>"
  char spill_path[264] = {};      // temporary directory and spill name
  std::uint32_t failed = 0;       // 1 when output was lost: no spill file could be created or written
};

// Sets buffer and capacity, no file, nothing used; null (and nothing set) when an argument is missing or
// the capacity is 0.
cleaner_output_info* InitCleanerOutput(cleaner_output_info* sink, char* buffer, std::uint32_t capacity);
// Writes one code point in the sink's encoding.
void WriteCleanerChar(std::uint32_t c, cleaner_output_info* sink);
// Writes one byte (buffer, spill, or file).
void WriteCleanerOutput(std::uint8_t byte, cleaner_output_info* sink);

// The directory spill files are created in (tests point it elsewhere); empty: the process's temporary
// directory.
void SetCleanerSpillDirectory(const char* directory);
