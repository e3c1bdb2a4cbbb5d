// Files and folders: the temporary directory, unique temporary files, folder creation level by level,
// file times (also from a DOS date and time), whole-file reads and writes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/status.h"

namespace plat::os {

// NOTES.INI `$ZaltoTempDirectory`, else TEMP, else TMP, else /tmp; always ends in '/'.
std::string TempDirectory();

// Creates a new empty file "<tempdir><prefix>XXXXXX<suffix>" that did not exist before; gives its path.
STATUS CreateTempFile(std::string_view prefix, std::string_view suffix, std::string* path);

// Creates every missing folder of the path, level by level (an existing folder is fine).
STATUS CreateDirectories(std::string_view path);

// Modification time of a file (seconds since 1970, UTC); ERR_FILE_NOT_FOUND when it does not exist.
STATUS FileModifiedTime(std::string_view path, std::time_t* modified);
STATUS SetFileModifiedTime(std::string_view path, std::time_t modified);
// A DOS date word (bits 15-9 year since 1980, 8-5 month, 4-0 day) and time word (15-11 hours,
// 10-5 minutes, 4-0 seconds / 2) as seconds since 1970, read as local time.
std::time_t DosDateTimeToTime(std::uint16_t dos_date, std::uint16_t dos_time);

// Whole-file reads and writes take host paths as they stand. A path that comes from outside (a
// document, a formula, a request) is made with ConfinedPath or DataPath (path.h) before it gets here.
//
// Reads a regular file whole; ERR_FILE_NOT_REGULAR for a directory, device, pipe or socket (refused
// without reading or waiting on it), ERR_FILE_TOO_LARGE when it holds more than `max_bytes`.
STATUS ReadWholeFile(std::string_view path, std::vector<std::uint8_t>* bytes,
                     std::uint64_t max_bytes = UINT64_MAX);
// Opens a regular file for reading as a stream (`mode` "r" or "rb"); null for a file that does not open
// and for a directory, device, pipe or socket (refused without reading or waiting on it: a folder would
// read as empty, a device without end). *size gets the file's size when given.
std::FILE* OpenRegularFile(std::string_view path, const char* mode = "rb", std::uint64_t* size = nullptr);
// Writes through a temporary file in the same folder and renames it over the target.
STATUS WriteWholeFile(std::string_view path, std::span<const std::uint8_t> bytes);

bool FileExists(std::string_view path);
STATUS RemoveFile(std::string_view path);

}  // namespace plat::os
