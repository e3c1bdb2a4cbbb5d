// The GIF a rich-text bitmap travels as in a MIME message. The renderer asks it before it names a bitmap
// by content id, and the message writer for the part's bytes, so that the page names only bitmaps that
// the message carries. The conversion is the record layer's one bitmap converter; within an export each
// bitmap converts once and every later ask gets the GIF kept then.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct cdrecord_info;

// The GIF that a bitmap (the record group of a bitmap header: segments, colour, pattern and transparency
// tables) converts to; empty when it does not convert (logged when `log_failure`) or is a stored-graphic
// reference. A caller that only asks whether the bitmap converts passes false, so that a failure is
// logged once, by the rendering that shows the bitmap.
std::vector<std::uint8_t> MimeBitmapGif(const cdrecord_info* header, bool log_failure = true);

// While one lives on this thread (one export), each bitmap converts once: later asks for the same
// header get the kept GIF, or the kept failure. Scopes nest; the innermost keeps.
class MimeBitmapScope {
 public:
  MimeBitmapScope();
  ~MimeBitmapScope();
  MimeBitmapScope(const MimeBitmapScope&) = delete;
  MimeBitmapScope& operator=(const MimeBitmapScope&) = delete;

  struct Kept;

 private:
  friend std::vector<std::uint8_t> MimeBitmapGif(const cdrecord_info*, bool);
  std::unordered_map<const cdrecord_info*, std::unique_ptr<Kept>> kept_;  // by header node
  MimeBitmapScope* outer_;
};

// Bitmap conversions run by MimeBitmapGif in this process (kept answers not counted).
std::uint64_t MimeBitmapConversions();
