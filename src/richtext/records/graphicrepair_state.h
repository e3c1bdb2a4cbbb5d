// Inside the graphic repair: the scan state of one graphic, the repairer that holds one call's texts and
// counters, bounds-checked field access on record nodes, and the recognisers of image data kinds.
// Shared by graphicrepair.cpp (call, scan, finish, messages, record builders), graphicrepair_steps.cpp
// (repair mode) and graphicrepair_verify.cpp (verify mode).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/core/bytes.h"
#include "platform/core/status.h"
#include "richtext/records/cdrecord.h"

struct AlterContext;
class LSXLsiSession;

namespace graphicrepair {

// Field access that never reads or writes past the record (missing fields read as 0).
inline std::uint16_t U16(const cdrecord_info* r, std::size_t offset) {
  return r && r->data && offset + 2 <= r->record_length ? plat::LoadU16(r->data + offset) : 0;
}
inline std::uint32_t U32(const cdrecord_info* r, std::size_t offset) {
  return r && r->data && offset + 4 <= r->record_length ? plat::LoadU32(r->data + offset) : 0;
}
inline void SetU16(cdrecord_info* r, std::size_t offset, std::uint16_t value) {
  if (r && r->data && offset + 2 <= r->record_length) plat::StoreU16(r->data + offset, value);
}
inline void SetU32(cdrecord_info* r, std::size_t offset, std::uint32_t value) {
  if (r && r->data && offset + 4 <= r->record_length) plat::StoreU32(r->data + offset, value);
}

// Field offsets (record header included).
namespace off {
inline constexpr std::size_t kGraphicDestWidth = 6, kGraphicDestHeight = 8, kGraphicResize = 22, kGraphicVersion = 24;
inline constexpr std::size_t kImageType = 6, kImageWidth = 8, kImageHeight = 10, kImageSize = 12, kImageSegments = 16;
inline constexpr std::size_t kPngType = 2, kPngSize = 4, kPngSegments = 8;
inline constexpr std::size_t kSegDataSize = 6, kSegSize = 8, kSegData = 10;
inline constexpr std::size_t kBmpDestWidth = 6, kBmpDestHeight = 8, kBmpWidth = 22, kBmpHeight = 24,
                             kBmpSegments = 32;
inline constexpr std::size_t kBmpSegDataSize = 16;
inline constexpr std::size_t kMetaSegDataSize = 6;
inline constexpr std::size_t kMetaHeaderSize = 16, kMetaHeaderSegments = 20;
}  // namespace off

// Image data kinds at the start of an image segment's data.
bool StartsGif(const cdrecord_info* segment);
bool StartsPng(const cdrecord_info* segment);
bool StartsJpeg(const cdrecord_info* segment);
// The data of an image segment (its data size, cut to the record).
std::span<const std::uint8_t> SegmentData(const cdrecord_info* segment);
// A GIF's logical screen size and a PNG's IHDR size from the segment that starts it (0 x 0 when the
// data is too short to hold them).
void GifSize(const cdrecord_info* segment, std::uint16_t* width, std::uint16_t* height);
void PngSize(const cdrecord_info* segment, std::uint16_t* width, std::uint16_t* height);
// Whether a metafile segment's data begins with a valid Windows metafile header.
bool ValidMetaHeader(const cdrecord_info* segment);

// Scan state of one graphic; everything empty or zero at the start of a graphic.
struct GraphicScan {
  cdrecord_info* graphic = nullptr;
  cdrecord_info* image_header = nullptr;
  cdrecord_info* png_header = nullptr;
  cdrecord_info* bitmap_header = nullptr;
  cdrecord_info* meta_header = nullptr;
  cdrecord_info* pattern_table = nullptr;
  cdrecord_info* begin_record = nullptr;
  cdrecord_info* end_record = nullptr;

  // The first valid image segment. In verify mode a GIF header segment that repair mode would insert is
  // stood in for by the broken segment it would replace (`first_segment_virtual`): the list is left as it
  // is, and only the segment's place is used.
  cdrecord_info* first_segment = nullptr;
  bool first_segment_virtual = false;
  std::uint32_t image_segments = 0, image_bytes = 0;
  std::uint32_t gif_segments = 0, gif_bytes = 0;
  cdrecord_info* last_gif_start = nullptr;
  std::uint32_t png_segments = 0, png_bytes = 0;

  cdrecord_info* first_bitmap_segment = nullptr;
  std::uint32_t bitmap_segments = 0, bitmap_bytes = 0;
  cdrecord_info* first_meta_segment = nullptr;
  std::uint32_t meta_segments = 0, meta_bytes = 0;

  bool second_image_header = false, second_png_header = false, second_bitmap_header = false,
       second_meta_header = false;
  std::uint16_t width = 100, height = 100;
  cdrecord_info* split_graphic = nullptr;
  // The record before the split graphic's records: the last one of this graphic. Its records are
  // written before the split graphic's, which the split graphic's finish writes; a later split inside
  // the split graphic then never finds its place already written.
  cdrecord_info* split_stop = nullptr;

  // Where the scan stopped, and the first record that is not part of the graphic (null: none left).
  cdrecord_info* stop = nullptr;
  cdrecord_info* after = nullptr;
  bool finding = false;
};

class Repairer {
 public:
  explicit Repairer(AlterContext* context);
  std::uint16_t Run();

  // ---- graphicrepair.cpp ----
  void Scan();
  // Returns the record the scan goes on with; `kept` gets the record that now stands last in the scan.
  cdrecord_info* ImageSegment(cdrecord_info* segment, cdrecord_info* last_kept, cdrecord_info** kept);
  cdrecord_info* Split(cdrecord_info* at, int kind);  // kind: 1 GIF, 2 PNG, 3 bitmap
  void Finish();

  void AddDefect();
  void Mark() { s_.finding = true; }
  void ResetDisplaySize();
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Log();      // server log, and the status line above verbosity 2
  void LogOnly();  // server log only
  void ListEntry();
  void NextListNumber();
  // Writes the records from the first one this call has not written through `through`, leaving out
  // those `skip` names (they count as consumed). Each write's status becomes the call's status.
  using SkipFn = std::function<bool(const cdrecord_info*)>;
  void WriteThrough(cdrecord_info* through, const SkipFn& skip = {});
  // The last record consumed becomes the number of `r` (of the nearest numbered record before it).
  void ConsumeThrough(const cdrecord_info* r);
  // Whether `a` stands before `b` in the list.
  static bool Precedes(const cdrecord_info* a, const cdrecord_info* b);
  // Unlinks and frees a node, keeping every pointer of the scan state valid.
  void Remove(cdrecord_info* node);

  // New records (record number 0, flag 2); null, with the out-of-memory mark set and logged, when the
  // heap has no room.
  cdrecord_info* NewNode(std::uint32_t length, std::uint16_t signature);
  cdrecord_info* NewTextRun();
  cdrecord_info* NewGraphicCopy();
  cdrecord_info* NewBitmapSplitGraphic();
  cdrecord_info* NewImageHeader(std::uint16_t type, std::uint16_t width, std::uint16_t height, std::uint32_t size,
                                std::uint32_t segments);
  cdrecord_info* NewPngHeader(std::uint32_t size, std::uint32_t segments);
  cdrecord_info* NewGifHeaderSegment(std::uint16_t width, std::uint16_t height);
  cdrecord_info* NewBitmapHeader();
  // Frees nodes built but not linked.
  static void Discard(cdrecord_info* node);

  // ---- graphicrepair_steps.cpp ----
  enum class After { Finish, Return };
  After RepairSteps();
  void JpegSize(const cdrecord_info* segment, std::uint16_t* width, std::uint16_t* height);

  // ---- graphicrepair_verify.cpp ----
  void VerifyChecks();

  AlterContext* ctx_;
  LSXLsiSession* session_;
  bool repair_;
  std::uint32_t verbosity_;
  // The record tag, the bare universal id and the headline of the call's messages, made on first use.
  void MakeTexts();
  const char* Tag() { return MakeTexts(), tag_; }
  const char* BareId() { return MakeTexts(), bare_id_; }
  const char* Headline() { return MakeTexts(), headline_; }
  bool texts_ready_ = false;
  std::uint32_t call_record_number_ = 0;
  char tag_[96] = {};
  char bare_id_[40] = {};
  char headline_[96] = {};
  cdrecord_info* start_ = nullptr;
  cdrecord_info* written_tail_ = nullptr;  // last record written by this call
  bool out_of_memory_ = false;
  std::uint16_t status_ = 0;
  GraphicScan s_;
};

}  // namespace graphicrepair
