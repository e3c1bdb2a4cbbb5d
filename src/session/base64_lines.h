// The line engine shared by the base64 writers: the form of a line (width, lead, line ends, escaping),
// the destination (stream, caller's area with its capacity, or a named output buffer, whose segments
// the lines are encoded into in place) and the writer that turns whole lines and the padded tail into
// text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "platform/core/status.h"

class LSXLsiSession;
struct RenderContext;
struct cachedstuff_info;

struct Base64LineForm {
  std::uint32_t chars = 76;     // characters per full line (a multiple of 4)
  std::string_view lead;        // written before the characters of every line
  std::string_view end;         // after the last line of the data (and after every line but in mode 2)
  std::string_view fold;        // after a full line that does not end the data
  bool escape = false;          // JSON-escape each whole line
  bool broken = true;           // false: no lead, no line ends at all
  std::uint32_t Bytes() const { return chars / 4 * 3; }
};

// Forms of the image and buffer writers, by mode and breaks.
Base64LineForm ImageLineForm(std::uint16_t mode, std::uint32_t breaks);

// Where the lines go; exactly one destination is used: the stream, else the area, else the named buffer.
class Base64Sink {
 public:
  static Base64Sink ToStream(std::FILE* file);
  static Base64Sink ToArea(std::span<char> area, RenderContext* context = nullptr);
  static Base64Sink ToCache(LSXLsiSession* session, const char* name);

  // Writes one line. In the area, a line that would not fit with the NUL empties the area and marks the
  // sink as overflowed; nothing more is written then. A named buffer takes it across segments.
  void Put(std::string_view line);
  // Room for `n` more characters, for writers that encode in place: in the area (with the NUL after
  // them), or in the named buffer's segment that text goes into next; null for a stream or when they do
  // not fit there.
  char* Reserve(std::size_t n);
  void Commit(std::size_t n);
  // Flushes a stream.
  void Finish();

  bool overflowed() const { return overflow_; }
  std::uint32_t used() const { return used_; }          // characters in the area
  std::uint32_t appended() const { return appended_; }  // characters appended to the named buffer
  bool is_area() const { return !file_ && !area_.empty(); }
  bool is_stream() const { return file_ != nullptr; }
  bool is_cache() const { return !file_ && area_.empty() && session_ && name_; }
  // A named buffer's free room, where whole lines may be encoded in place: the segment that text goes
  // into next (a fresh one when the last is full); null when none can be made. `*room` gets its size.
  char* CacheRoom(std::size_t* room);
  // Whole runs may be written at once (not while lines are handed to a render output one by one).
  bool takes_runs() const { return context_ == nullptr; }

 private:
  void AfterLine();
  void Overflow();

  std::FILE* file_ = nullptr;
  std::span<char> area_;
  RenderContext* context_ = nullptr;
  LSXLsiSession* session_ = nullptr;
  const char* name_ = nullptr;
  cachedstuff_info* segment_ = nullptr;  // the named buffer's segment that CacheRoom or Reserve handed out
  std::uint32_t used_ = 0;
  std::uint32_t appended_ = 0;
  bool overflow_ = false;
};

class Base64LineWriter {
 public:
  Base64LineWriter(const Base64LineForm& form, Base64Sink& sink);
  // Whole lines: `bytes` holds a multiple of the form's bytes per line; `ends_data` says the last of them
  // is the end of the data (mode 2 then ends it with LF alone).
  void Lines(std::span<const std::uint8_t> bytes, bool ends_data);
  // The rest (fewer bytes than a line, may be empty: then nothing is written), padded, with its line end.
  void Tail(std::span<const std::uint8_t> bytes);

 private:
  void Emit(const std::uint8_t* bytes, std::size_t n, std::string_view end);
  // Writes whole lines [first, stop) of `bytes` (each lead, encoded groups and fold, the last of the
  // data with its end when `ends_data`) at `p`, which has room; returns where it stopped.
  char* PutLines(char* p, std::span<const std::uint8_t> bytes, std::size_t first, std::size_t stop, bool ends_data) const;

  Base64LineForm form_;
  Base64Sink& sink_;
};

// Encodes whole groups of three bytes (n a multiple of 3) and answers the characters written (4n/3).
std::size_t Base64EncodeGroups(const std::uint8_t* in, std::size_t n, char* out);
// Encodes the last 1 or 2 bytes with padding into 4 characters.
void Base64EncodeLast(const std::uint8_t* in, std::size_t n, char* out);
