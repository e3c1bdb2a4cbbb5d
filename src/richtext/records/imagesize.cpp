// Image sizes, extraction and bitmap conversion over record lists (see imagesize.h).
#include "richtext/records/imagesize.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/imaging/bitmapgif.h"
#include "platform/imaging/imagesize.h"
#include "platform/os/files.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/imagerecords.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace imaging = plat::imaging;
using plat::LoadU16;

namespace {

// Width or height used when the caller passes 0 and no record gives a size.
constexpr std::uint16_t kDefaultSize = 100;
constexpr std::uint32_t kSegmentDataOffset = 10;
constexpr plat::STATUS kFileFailed = 0xFFFF;
// Accepted only when it comes back for a transparency table; for other records it ends the
// conversion.
constexpr plat::STATUS kIgnoredTransparencyStatus = 1173;
// "ZALTO: " takes 7 characters, so 7 + 4,089 gives at most 4,096 before the NUL. snprintf still
// cuts the text at the size of the buffer in use.
constexpr std::size_t kStatusTextLimit = 4089;

// A record's u16 at `at`, or nothing when the record is too short for it.
bool Field16(const cdrecord_info* r, std::uint32_t at, std::uint16_t* value) {
  // A field at 24 needs a record of at least 26 bytes. On failure *value is not touched, so
  // callers set it beforehand.
  if (r->data == nullptr || r->record_length < at + 2) return false;
  *value = LoadU16(r->data + at);
  return true;
}

// The image bytes of a segment record, bounded by the record.
std::span<const std::uint8_t> SegmentData(const cdrecord_info* r) {
  std::uint16_t size = 0;
  if (!Field16(r, 6, &size)) return {};
  // The inner min keeps the unsigned subtraction from wrapping for records shorter than 10 bytes.
  // A record of 110 bytes that claims 200 data bytes yields 100; one of 8 bytes yields none.
  const std::uint32_t room = r->record_length - std::min(r->record_length, kSegmentDataOffset);
  return std::span<const std::uint8_t>(r->data + kSegmentDataOffset, std::min<std::uint32_t>(size, room));
}

// The bytes of the segments from `segment` on, joined.
std::vector<std::uint8_t> JoinSegments(const cdrecord_info* segment) {
  std::vector<std::uint8_t> bytes;
  // Only an unbroken run of segments is joined; the first record of another kind ends the image.
  for (const cdrecord_info* r = segment; r != nullptr && r->signature == SIG_CD_IMAGESEGMENT; r = r->next) {
    const std::span<const std::uint8_t> data = SegmentData(r);
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  return bytes;
}

// Writes a new file (through a temporary file and a rename, so a failure leaves no half file).
bool WriteNewFile(const char* path, std::span<const std::uint8_t> bytes) {
  return path != nullptr && plat::os::WriteWholeFile(path, bytes) == plat::NOERROR;
}

// Text and paragraph records bound the search in FindImage, so an image that stands behind them is
// not taken for the one at the node.
bool EndsImageSearch(std::uint16_t signature) {
  return signature == SIG_CD_TEXT || signature == SIG_CD_PARAGRAPH || signature == SIG_CD_PABREFERENCE;
}

// The image record (bitmap or image header) after `node`, or null. For an image header, *first_segment is
// its first segment (right after it, or after a record 82).
const cdrecord_info* FindImage(const cdrecord_info* node, const cdrecord_info** first_segment) {
  *first_segment = nullptr;
  // The search starts with `node` itself, so a caller may pass the image record directly. Records
  // that neither match nor end the search, such as a graphic record, are skipped.
  for (const cdrecord_info* r = node; r != nullptr; r = r->next) {
    if (EndsImageSearch(r->signature)) return nullptr;
    if (r->signature != SIG_CD_BITMAPHEADER && r->signature != SIG_CD_IMAGEHEADER) continue;
    if (r->next == nullptr) return nullptr;  // an image record that ends the list holds nothing
    if (r->signature == SIG_CD_BITMAPHEADER) return r;
    const cdrecord_info* s = r->next;
    if (s->signature == SIG_CD_IMAGEBYTEFORM) s = s->next;
    // An image header without a segment ends the search; a later image is not tried in its place.
    if (s == nullptr || s->signature != SIG_CD_IMAGESEGMENT) return nullptr;
    *first_segment = s;
    return r;
  }
  return nullptr;
}

// Shows a failed conversion as "ZALTO: " and the status text.
void ShowConversionFailure(LSXLsiSession* session, plat::STATUS status) {
  // Stands in when there is no session. With a session the message is built in work_buffer1, which
  // overwrites what was there.
  char fallback[kMessageBufferSize] = {};
  std::span<char> buffer = session != nullptr ? std::span<char>(session->work_buffer1) : std::span<char>(fallback);
  const char* text = plat::StatusText(status);
  std::snprintf(buffer.data(), buffer.size(), "ZALTO: %.*s", static_cast<int>(std::min(std::strlen(text), kStatusTextLimit)),
                text);
  ShowStatusMessage(buffer.data());
}

struct ConversionFree {
  void operator()(imaging::BitmapConversion* c) const { imaging::BitmapConversionFree(c); }
};

// Hands the bitmap group at `header` to the conversion and, when every record was taken (and, with
// `need_segment`, a segment was among them), the GIF to the sink.
plat::STATUS ConvertBitmapGroup(LSXLsiSession* session, const cdrecord_info* header, bool need_segment,
                                imaging::ConvertedImageSink sink, void* sink_context, bool show_failure = true) {
  // The node must be the bitmap header itself, as nothing is searched here. This refusal and the
  // next one return before the message at the end, so they are not shown to the user.
  if (header == nullptr || header->signature != SIG_CD_BITMAPHEADER) return plat::ERR_NOT_FOUND;
  if (header->previous != nullptr && header->previous->signature == SIG_CD_STORAGELINK) return plat::ERR_NOT_FOUND;
  imaging::BitmapConversion* raw = nullptr;
  plat::STATUS status = plat::NOERROR;
  bool segment_seen = false;
  // Feeds the records to the conversion in list order, header first, until one does not belong to
  // the group or is refused.
  for (const cdrecord_info* r = header; r != nullptr; r = r->next) {
    const std::uint16_t sig = r->signature;
    const bool member = sig == imaging::kSigBitmapSegment || sig == imaging::kSigColorTable ||
                        sig == imaging::kSigPatternTable || sig == imaging::kSigTransparentTable ||
                        (sig == SIG_CD_BITMAPHEADER && r == header);
    if (!member || r->data == nullptr) break;  // the group ends (a second header starts another bitmap)
    status = imaging::BitmapConversionAdd(&raw, sig, std::span<const std::uint8_t>(r->data, r->record_length));
    // Clearing the status lets the loop go on to the records after the table; otherwise the next
    // line would stop the conversion.
    if (sig == imaging::kSigTransparentTable && status == kIgnoredTransparencyStatus) status = plat::NOERROR;
    if (status != plat::NOERROR) break;
    if (sig == imaging::kSigBitmapSegment) segment_seen = true;
  }
  // The loop passes the address of the raw pointer, so ownership is taken only here. Every break
  // above leads to this line, so a partly filled conversion is freed too.
  std::unique_ptr<imaging::BitmapConversion, ConversionFree> conversion(raw);
  // When a segment is required and none was seen, the sink is not called and the status stays
  // NOERROR. Success therefore does not prove that the sink received an image.
  if (status == plat::NOERROR && (segment_seen || !need_segment)) {
    status = imaging::BitmapConversionWriteGif(conversion.get(), sink, sink_context);
  }
  if (status != plat::NOERROR && show_failure) ShowConversionFailure(session, status);
  return status;
}

}  // namespace

plat::STATUS GetImageSizeFromRecords(const cdrecord_info* node, std::uint16_t* width, std::uint16_t* height) {
  if (width == nullptr || height == nullptr) return plat::ERR_NOT_FOUND;
  // The sizes are both input and output: a nonzero value from the caller stays when no record
  // gives a better one. As the result is NOERROR either way, it does not tell whether a size was
  // found.
  if (*width == 0) *width = kDefaultSize;
  if (*height == 0) *height = kDefaultSize;
  bool have_width = false, have_height = false;
  std::uint16_t image_type = 0;
  // A zero dimension is not taken, so width and height may come from different records. A later
  // record can also replace a value already found: 0 x 50 followed by 200 x 80 ends as 200 x 80.
  auto take = [&](std::uint16_t w, std::uint16_t h) {
    if (w != 0) *width = w, have_width = true;
    if (h != 0) *height = h, have_height = true;
  };
  for (const cdrecord_info* r = node; r != nullptr && !(have_width && have_height); r = r->next) {
    std::uint16_t w = 0, h = 0, flag = 0;
    switch (r->signature) {
      case SIG_CD_BITMAPHEADER:
        if (Field16(r, 22, &w) && Field16(r, 24, &h)) take(w, h);
        break;
      case SIG_CD_GRAPHIC:
        // The graphic record's size counts only when its field at 22 is nonzero; otherwise the
        // search goes on to the image's own records.
        if (Field16(r, 22, &flag) && flag != 0 && Field16(r, 6, &w) && Field16(r, 8, &h)) take(w, h);
        break;
      case SIG_CD_IMAGEHEADER:
        if (Field16(r, 8, &w) && Field16(r, 10, &h)) take(w, h);
        // A nonzero type here stops the segments below from being examined, even when the header
        // gave no usable size.
        Field16(r, 6, &image_type);
        break;
      case SIG_CD_IMAGESEGMENT: {
        if (image_type != 0) break;
        const std::span<const std::uint8_t> data = SegmentData(r);
        // Setting the type also keeps later segments, which hold the middle of the image, from
        // being tested for a signature.
        if (data.size() >= 3 && std::memcmp(data.data(), "GIF", 3) == 0) {
          image_type = 1;
          if (imaging::GifScreenSize(data, true, &w, &h)) {
            *width = w;
            *height = h;
            have_width = have_height = true;
          }
        } else if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M') {
          // No size is read in this case; the nonzero type just ends the examination of further
          // segments.
          image_type = 3;
        } else if (imaging::JpegFrameSize(data, imaging::JpegFrames::All, &w, &h)) {
          // Each segment is searched from its own start.
          *width = w;
          *height = h;
          have_width = have_height = true;
        }
        break;
      }
      default:
        break;
    }
  }
  return plat::NOERROR;
}

plat::STATUS GetGifSize(const std::uint8_t* bytes, std::uint32_t length, std::uint16_t* width, std::uint16_t* height) {
  if (width == nullptr || height == nullptr) return plat::ERR_NOT_FOUND;
  if (*width == 0) *width = kDefaultSize;
  if (*height == 0) *height = kDefaultSize;
  // Null or unreadable bytes leave the caller's sizes, or 100, in place and still return NOERROR.
  if (bytes != nullptr) {
    std::uint16_t w = 0, h = 0;
    if (imaging::GifScreenSize(std::span<const std::uint8_t>(bytes, length), true, &w, &h)) {
      *width = w;
      *height = h;
    }
  }
  return plat::NOERROR;
}

// The length is 16 bits wide, so one call writes at most 65,535 bytes.
plat::STATUS WriteBufferToFile(const char* path, const std::uint8_t* bytes, std::uint16_t length) {
  if (bytes == nullptr && length != 0) return kFileFailed;
  return WriteNewFile(path, std::span<const std::uint8_t>(bytes, length)) ? plat::NOERROR : kFileFailed;
}

plat::STATUS ExtractImageToFile(LSXLsiSession* session, const char* path, const cdrecord_info* node) {
  const cdrecord_info* segment = nullptr;
  const cdrecord_info* image = FindImage(node, &segment);
  if (image == nullptr || path == nullptr) return plat::ERR_NOT_FOUND;
  // A bitmap is converted and lands in the file as a GIF, whatever the path's extension; other
  // images are written byte for byte as stored.
  if (image->signature == SIG_CD_BITMAPHEADER) return ConvertBitmapToFile(session, path, image);
  return WriteNewFile(path, JoinSegments(segment)) ? plat::NOERROR : kFileFailed;
}

// The buffer must have room for length + 1 bytes, because a NUL is written after the image.
// `length` must be the exact size of the joined segments.
std::uint32_t CopyImageToBuffer(const cdrecord_info* node, std::uint8_t* buffer, std::uint32_t length) {
  if (buffer == nullptr) return 0;
  const cdrecord_info* segment = nullptr;
  const cdrecord_info* image = FindImage(node, &segment);
  if (image == nullptr || image->signature == SIG_CD_BITMAPHEADER) return 0;
  std::uint32_t total = 0;
  bool fits = true;
  for (const cdrecord_info* r = segment; r != nullptr && r->signature == SIG_CD_IMAGESEGMENT; r = r->next) {
    const std::span<const std::uint8_t> data = SegmentData(r);
    // total never exceeds length, so the subtraction cannot wrap, while adding the sizes could.
    if (data.size() > length - total) {
      fits = false;
      break;
    }
    if (!data.empty()) std::memcpy(buffer + total, data.data(), data.size());
    total += static_cast<std::uint32_t>(data.size());
  }
  // For segments of 10,240 and 500 bytes, only a length of 10,740 succeeds. With 10,739 the second
  // does not fit, and with 11,000 the total falls short; both times the bytes copied so far are
  // zeroed and 0 is returned.
  if (!fits || total != length) {
    std::memset(buffer, 0, total);
    return 0;
  }
  buffer[length] = 0;
  return length;
}

plat::STATUS SaveImageResourceToFile(LSXLsiSession* session, const char* server, const char* db_path,
                                     const char* name, const char* path) {
  if (session == nullptr || path == nullptr) return plat::ERR_NOT_FOUND;
  std::unique_ptr<NuvexRTItem> item(new (std::nothrow) NuvexRTItem(session));
  if (!item) return plat::ERR_NO_MEMORY;
  item->ConnectImageResource(server, db_path, name, nullptr);
  // The outcome is judged by the item's connected flag, not by what the connect call returns.
  if (!item->IsConnected) return plat::ERR_NOT_FOUND;
  rtbody_info* body = LoadItemRecords(item.get(), 0, nullptr, 0, item->FieldName);
  if (body == nullptr) return plat::ERR_NOT_FOUND;
  // The first image header of the resource, then its segments (after a record 82 for PNG images).
  const cdrecord_info* header = body->first_record;
  while (header != nullptr && header->signature != SIG_CD_IMAGEHEADER) header = header->next;
  // Unlike FindImage, this search passes over text and bitmap records, as it looks for the first
  // image header anywhere in the list.
  const cdrecord_info* segment = header != nullptr ? header->next : nullptr;
  if (segment != nullptr && segment->signature == SIG_CD_IMAGEBYTEFORM) segment = segment->next;
  plat::STATUS status = plat::ERR_NOT_FOUND;
  // A failed write keeps ERR_NOT_FOUND, so callers cannot tell it from a missing image;
  // ExtractImageToFile returns 0xFFFF there.
  if (segment != nullptr && segment->signature == SIG_CD_IMAGESEGMENT && WriteNewFile(path, JoinSegments(segment))) {
    status = plat::NOERROR;
  }
  // The segments point into the body, so it is released only after they were joined and written.
  FreeRecordBody(session, body);
  PoolFree(session, __LINE__, "imagesize", body);
  return status;
}

// Conversion sink whose context is the path. Each call writes a complete file, so it relies on
// getting the whole GIF in one call; a second call would replace the first.
plat::STATUS WriteConvertedImageFile(void* context, const std::uint8_t* bytes, std::uint32_t length) {
  if (bytes == nullptr && length != 0) return plat::ERR_NOT_FOUND;
  return WriteNewFile(static_cast<const char*>(context), std::span<const std::uint8_t>(bytes, length)) ? plat::NOERROR
                                                                                                      : plat::ERR_NOT_FOUND;
}

plat::STATUS AppendConvertedGif(void* context, const std::uint8_t* bytes, std::uint32_t length) {
  auto* alter = static_cast<AlterContext*>(context);
  if (alter == nullptr || bytes == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  const std::span<const std::uint8_t> gif(bytes, length);
  std::uint16_t width = 0, height = 0;
  if (!imaging::GifScreenSize(gif, false, &width, &height)) return plat::ERR_NOT_FOUND;
  // Writes image type 1 without a graphic record. A GIF of 25,000 bytes becomes segments of
  // 10,240, 10,240 and 4,520.
  return AppendImageHeaderAndSegments(&alter->out, 1, width, height, gif);
}

plat::STATUS ConvertBitmapToFile(LSXLsiSession* session, const char* path, const cdrecord_info* node) {
  if (path == nullptr) return plat::ERR_NOT_FOUND;
  // The cast only lets the path pass through the void pointer; the sink reads it back as const. A
  // segment is not required here, so a group without one still reaches the GIF writer.
  return ConvertBitmapGroup(session, node, false, &WriteConvertedImageFile, const_cast<char*>(path));
}

plat::STATUS ConvertBitmapToBuffer(AlterContext* context, const cdrecord_info* node) {
  if (context == nullptr) return plat::ERR_NOT_FOUND;
  return ConvertBitmapGroup(context->session, node, true, &AppendConvertedGif, context);
}

plat::STATUS ConvertBitmapToGif(const cdrecord_info* node, std::vector<std::uint8_t>* gif) {
  if (gif == nullptr) return plat::ERR_NOT_FOUND;
  gif->clear();
  // Appends, so unlike the other two sinks it would also work if the GIF came in pieces. It
  // captures nothing, which lets it convert to the plain function pointer the conversion takes.
  const auto keep = [](void* out, const std::uint8_t* bytes, std::uint32_t length) -> plat::STATUS {
    auto* v = static_cast<std::vector<std::uint8_t>*>(out);
    v->insert(v->end(), bytes, bytes + length);
    return plat::NOERROR;
  };
  // Failures are reported by status alone, with no message, which is why no session is needed. The
  // vector is cleared on failure so that no partial GIF remains, but it can be empty on success
  // when the group had no segment.
  const plat::STATUS status = ConvertBitmapGroup(nullptr, node, true, keep, gif, false);
  if (status != plat::NOERROR) gif->clear();
  return status;
}
