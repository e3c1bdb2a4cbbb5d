// The cleaner's output sink (see cleaner_output.h).
#include "htmlimport/cleaner_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "htmlimport/cleaner_settings.h"
#include "platform/os/files.h"

namespace {

std::string g_spill_directory;

// The names tried run from "$MIME_PART" through "$MIME_PART_1999".
constexpr int kSpillNames = 2000;

// Creates the first spill file whose name is free: exclusively (an existing path or link is passed
// over), owner-only, binary. False when none of the names can be created.
bool OpenSpillFile(cleaner_output_info* sink) {
  std::string directory = g_spill_directory.empty() ? plat::os::TempDirectory() : g_spill_directory;
  if (directory.empty() || (directory.back() != '/' && directory.back() != '\\')) directory += '/';
  for (int n = 0; n < kSpillNames; ++n) {
    char name[sizeof sink->spill_name];
    if (n == 0) std::snprintf(name, sizeof name, "$MIME_PART");
    else std::snprintf(name, sizeof name, "$MIME_PART_%d", n);
    const std::string path = directory + name;
    // The path and its terminator must fit spill_path: with its slash the directory may take 253
    // bytes before "$MIME_PART" (263 in all). Later names are never shorter, so trying on would be
    // pointless.
    if (path.size() >= sizeof sink->spill_path) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // Every failure counts as a taken name, so a directory that is missing or not writable costs
    // all the tries before the result is false.
    if (fd < 0) continue;
    std::FILE* file = ::fdopen(fd, "wb");
    // Without a stream the descriptor is still owned here: it is closed and the empty file removed
    // before the next name.
    if (!file) {
      ::close(fd);
      ::unlink(path.c_str());
      continue;
    }
    sink->file = file;
    std::memcpy(sink->spill_name, name, std::strlen(name) + 1);
    std::memcpy(sink->spill_path, path.c_str(), path.size() + 1);
    return true;
  }
  return false;
}

// Runs once the buffer is full. If no file can be created, the buffer keeps its bytes and file
// stays null, so failed is what stops further writes.
void Spill(cleaner_output_info* sink) {
  if (!OpenSpillFile(sink)) {
    sink->failed = 1;
    return;
  }
  if (std::fwrite(sink->buffer, 1, sink->used, sink->file) != sink->used) sink->failed = 1;
  // Cleared first, so no page text is left behind the shorter name.
  std::memset(sink->buffer, 0, sink->used);
  // The name, zero-terminated when the buffer has room for the terminator.
  const std::size_t name_length = std::strlen(sink->spill_name);
  // A capacity of 10 holds "$MIME_PART" with no terminator, and a capacity of 4 only "$MIM"; used
  // then gives the length.
  const std::size_t kept = name_length < sink->capacity ? name_length : sink->capacity;
  std::memcpy(sink->buffer, sink->spill_name, kept);
  if (kept < sink->capacity) sink->buffer[kept] = '\0';
  sink->used = static_cast<std::uint32_t>(kept);
}

}  // namespace

// The text is copied, and read only when a sink spills; null or empty brings back the temporary
// directory.
void SetCleanerSpillDirectory(const char* directory) { g_spill_directory = directory ? directory : ""; }

// Encoding, iso_state and failed keep the values the caller gave them.
cleaner_output_info* InitCleanerOutput(cleaner_output_info* sink, char* buffer, std::uint32_t capacity) {
  if (!sink || !buffer || !capacity) return nullptr;
  sink->file = nullptr;
  sink->buffer = buffer;
  sink->capacity = capacity;
  sink->used = 0;
  return sink;
}

void WriteCleanerOutput(std::uint8_t byte, cleaner_output_info* sink) {
  if (!sink) return;
  if (sink->file) {
    if (std::fputc(byte, sink->file) == EOF) sink->failed = 1;
    return;
  }
  // A sink that could not spill is full: nothing more is stored, and the loss is reported.
  if (!sink->buffer || sink->failed) {
    if (sink->buffer) sink->failed = 1;
    return;
  }
  if (sink->used >= sink->capacity) {
    sink->failed = 1;
    return;
  }
  sink->buffer[sink->used++] = static_cast<char>(byte);
  // The byte that fills the buffer spills it at once: with a capacity of 100, 99 bytes stay in
  // memory and the 100th moves all to the file.
  if (sink->used < sink->capacity) return;
  Spill(sink);
}

void WriteCleanerChar(std::uint32_t c, cleaner_output_info* sink) {
  if (!sink) return;
  switch (sink->encoding) {
    case kCleanerUtf8:
      // Code points beyond U+10FFFF have no UTF-8 form: U+FFFD stands for them.
      if (c > 0x10FFFF) c = 0xFFFD;
      if (c < 0x80) {
        WriteCleanerOutput(static_cast<std::uint8_t>(c), sink);
      } else if (c < 0x800) {
        // U+00E9 becomes C3 A9.
        WriteCleanerOutput(static_cast<std::uint8_t>(0xC0 | (c >> 6)), sink);
        WriteCleanerOutput(static_cast<std::uint8_t>(0x80 | (c & 0x3F)), sink);
      } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC.
        WriteCleanerOutput(static_cast<std::uint8_t>(0xE0 | (c >> 12)), sink);
        WriteCleanerOutput(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)), sink);
        WriteCleanerOutput(static_cast<std::uint8_t>(0x80 | (c & 0x3F)), sink);
      } else {
        WriteCleanerOutput(static_cast<std::uint8_t>(0xF0 | (c >> 18)), sink);
        WriteCleanerOutput(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)), sink);
        WriteCleanerOutput(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)), sink);
        WriteCleanerOutput(static_cast<std::uint8_t>(0x80 | (c & 0x3F)), sink);
      }
      return;
    case kCleanerIso2022: {
      std::uint8_t byte = static_cast<std::uint8_t>(c);
      if (byte == 27) {
        sink->iso_state = 1;
      } else {
        // The state lasts from call to call to follow escape sequences: ESC $ B goes 1, 2, 5 and
        // ESC $ ( D goes 1, 2, 3, 5, both ending in 5, where bytes lose their high bit (B0 is
        // written as 30). ESC ( B goes 1, 4, 0, back to unchanged bytes.
        switch (sink->iso_state) {
          case 1: sink->iso_state = byte == '$' ? 2 : byte == '(' ? 4 : 0; break;
          case 2: sink->iso_state = byte == '(' ? 3 : 5; break;
          case 3: sink->iso_state = 5; break;
          case 4: sink->iso_state = 0; break;
          case 5: byte &= 127; break;
          default: break;
        }
      }
      WriteCleanerOutput(byte, sink);
      return;
    }
    default:
      // Only the low eight bits are written, so 0x141 comes out as 0x41.
      WriteCleanerOutput(static_cast<std::uint8_t>(c), sink);
      return;
  }
}
