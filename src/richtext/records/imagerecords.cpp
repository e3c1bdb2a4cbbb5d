// Pictures from image files, buffers and attachments (see imagerecords.h). The three front ends read and
// check the image, decide which records their variant writes, and hand one plan to WriteImage.
#include "richtext/records/imagerecords.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cd/header.h"
#include "platform/core/log.h"
#include "platform/imaging/imagesize.h"
#include "platform/nsf/note.h"
#include "platform/os/files.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/attachments.h"
#include "richtext/records/targetreaders.h"
#include "richtext/records/writer.h"
#include "session/base64.h"
#include "session/lsxsessi.h"

namespace {

using plat::StoreU16;
using plat::StoreU32;
namespace imaging = plat::imaging;

// The same signatures as targetprops.h names them (that header cannot be included beside the alteration
// context, whose property counts it declares again).
constexpr std::uint16_t SIG_CD_ALTTEXT = 0xFFCA;
constexpr std::uint16_t SIG_CD_HTMLATTRIBUTES = 0xFF7A;
constexpr std::uint16_t kDefaultSize = 100;
constexpr std::size_t kGraphicLength = 28;
constexpr std::size_t kImageHeaderLength = 28;
constexpr std::size_t kPngRecordLength = 20;
constexpr std::size_t kAltTextFixed = 12;
constexpr std::size_t kBorderLength = 58;
constexpr std::size_t kSpacingFixed = 26;
constexpr std::size_t kSegmentHeader = 10;

bool Given(const char* text) { return text != nullptr && *text != 0; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         }) != text.end();
}

// hspace and vspace go into an HTML attribute text: only a number (digits, then optionally "px" or "%")
// is taken.
bool IsSpacingNumber(const char* text) {
  if (!Given(text)) return false;
  std::string_view t(text);
  std::size_t digits = 0;
  while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits]))) ++digits;
  if (digits == 0) return false;
  const std::string_view unit = t.substr(digits);
  return unit.empty() || unit == "%" || EqualsNoCase(unit, "px");
}

// The border width text read as a decimal integer (0 when absent), kept within 16 bits.
std::uint16_t BorderWidth(const char* text) {
  if (!Given(text)) return 0;
  const long value = std::strtol(text, nullptr, 10);
  return static_cast<std::uint16_t>(std::clamp<long>(value, 0, 0xFFFF));
}

bool IsFloatWord(const char* align) {
  return Given(align) && (EqualsNoCase(align, "left") || EqualsNoCase(align, "right"));
}

// Which records one picture gets and what goes into them.
struct ImagePlan {
  std::uint16_t type = 0;
  std::uint16_t width = kDefaultSize;  // image header
  std::uint16_t height = kDefaultSize;
  bool header_counts = false;           // ImageDataSize and SegCount in the image header
  bool png_record = false;              // record 82 after the header
  std::uint16_t graphic_width = 0;      // DestSize of the graphic (the size it is shown at), 0 = none
  std::uint16_t graphic_height = 0;
  bool bracket = false;                 // begin and end records
  bool decorations = true;              // records 6, 8 and 9 by their own arguments
  bool border_record = false;
  bool border_flag_42 = false;          // u16 at 42 = 1 (buffer and attachment variants)
  const char* border_properties = nullptr;  // file variant: the property text for ParseBorderProperties
};

struct ImageTexts {
  const char* alt_text = nullptr;
  const char* align = nullptr;
  const char* hspace = nullptr;  // already checked: null unless a number
  const char* vspace = nullptr;
  const char* border = nullptr;
};

std::uint32_t SegmentCount(std::size_t bytes) {
  return static_cast<std::uint32_t>((bytes + kImageSegmentData - 1) / kImageSegmentData);
}

// Writes the records in order; the first failing write ends the sequence.
class RecordSequence {
 public:
  explicit RecordSequence(cdoutput_info* out) : out_(out) {}
  bool Write(const std::uint8_t* record, std::uint16_t signature, std::size_t length) {
    if (status_ != plat::NOERROR) return false;
    status_ = length > 0xFFFF ? plat::ERR_NOT_FOUND
                              : AppendCDRecord(record, signature, static_cast<std::uint16_t>(length), out_);
    return status_ == plat::NOERROR;
  }
  bool Begin() { return status_ == plat::NOERROR && (status_ = AppendCDBegin(SIG_CD_GRAPHIC, 1, out_)) == plat::NOERROR; }
  bool End() { return status_ == plat::NOERROR && (status_ = AppendCDEnd(SIG_CD_GRAPHIC, 1, out_)) == plat::NOERROR; }
  plat::STATUS status() const { return status_; }

 private:
  cdoutput_info* out_;
  plat::STATUS status_ = plat::NOERROR;
};

void WriteDecorations(RecordSequence& seq, LSXLsiSession* session, const ImagePlan& plan, const ImageTexts& texts) {
  if (Given(texts.alt_text)) {
    const std::size_t n = std::strlen(texts.alt_text);
    std::vector<std::uint8_t> r(kAltTextFixed + n, 0);
    StoreU16(r.data(), SIG_CD_ALTTEXT);
    StoreU16(r.data() + 2, static_cast<std::uint16_t>(std::min<std::size_t>(r.size(), 0xFFFF)));
    StoreU16(r.data() + 4, static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)));
    std::memcpy(r.data() + kAltTextFixed, texts.alt_text, n);
    seq.Write(r.data(), SIG_CD_ALTTEXT, r.size());
  }
  if (plan.border_record) {
    std::uint8_t r[kBorderLength] = {};
    StoreU16(r, SIG_CD_BORDERINFO);
    StoreU16(r + 2, kBorderLength);
    StoreU16(r + 8, 1);  // solid
    const std::uint16_t width = BorderWidth(texts.border);
    for (int at : {10, 12, 14, 16}) StoreU16(r + at, width);
    if (plan.border_flag_42) StoreU16(r + 42, 1);
    if (plan.border_properties != nullptr) {
      ParseBorderProperties(session, SIG_CD_BORDERINFO, std::span<std::uint8_t>(r, kBorderLength), plan.border_properties, 1);
    }
    seq.Write(r, SIG_CD_BORDERINFO, kBorderLength);
  }
  if (texts.hspace != nullptr || texts.vspace != nullptr) {
    std::string text;
    if (texts.hspace != nullptr) text += "hspace='" + std::string(texts.hspace) + "' ";
    if (texts.vspace != nullptr) text += "vspace='" + std::string(texts.vspace) + "'";
    const std::size_t length = kSpacingFixed + text.size();
    std::vector<std::uint8_t> r(length + (length & 1u), 0);  // an odd length gets a zero pad byte
    StoreU16(r.data(), SIG_CD_HTMLATTRIBUTES);
    StoreU16(r.data() + 2, static_cast<std::uint16_t>(length));
    StoreU16(r.data() + 12, static_cast<std::uint16_t>(text.size()));
    std::memcpy(r.data() + kSpacingFixed, text.data(), text.size());
    seq.Write(r.data(), SIG_CD_HTMLATTRIBUTES, r.size());
  }
  if (IsFloatWord(texts.align)) {
    std::uint8_t r[4] = {SIG_CD_FLOAT, 4};
    StoreU16(r + 2, EqualsNoCase(texts.align, "left") ? 1 : 2);
    seq.Write(r, SIG_CD_FLOAT, sizeof r);
  } else if (Given(texts.align)) {
    std::uint16_t value = 0;
    if (ContainsNoCase(texts.align, "top")) value = 2;
    else if (ContainsNoCase(texts.align, "middle")) value = 1;
    else if (ContainsNoCase(texts.align, "bottom")) value = 5;
    if (value != 0) {
      std::uint8_t r[4] = {SIG_CD_VERTICALALIGN, 4};
      StoreU16(r + 2, value);
      seq.Write(r, SIG_CD_VERTICALALIGN, sizeof r);
    }
  }
}

// The image header, record 82 when the plan asks for it, and the segments.
void WriteHeaderAndSegments(RecordSequence& seq, const ImagePlan& plan, std::span<const std::uint8_t> bytes) {
  const std::uint32_t segments = SegmentCount(bytes.size());
  std::uint8_t header[kImageHeaderLength] = {};
  StoreU16(header, SIG_CD_IMAGEHEADER);
  StoreU32(header + 2, kImageHeaderLength);
  StoreU16(header + 6, plan.type);
  StoreU16(header + 8, plan.width);
  StoreU16(header + 10, plan.height);
  if (plan.header_counts) {
    StoreU32(header + 12, static_cast<std::uint32_t>(bytes.size()));
    StoreU32(header + 16, segments);
  }
  seq.Write(header, SIG_CD_IMAGEHEADER, sizeof header);

  if (plan.png_record) {
    std::uint8_t png[kPngRecordLength] = {static_cast<std::uint8_t>(SIG_CD_IMAGEBYTEFORM), kPngRecordLength};
    StoreU16(png + 2, 4);
    StoreU32(png + 4, static_cast<std::uint32_t>(bytes.size()));
    StoreU32(png + 8, segments);
    seq.Write(png, SIG_CD_IMAGEBYTEFORM, sizeof png);
  }

  // Every byte of the image goes into segments, whatever the header's counts say.
  std::vector<std::uint8_t> segment(kSegmentHeader + kImageSegmentData, 0);
  for (std::size_t at = 0; at < bytes.size() && seq.status() == plat::NOERROR; at += kImageSegmentData) {
    const std::size_t n = std::min<std::size_t>(kImageSegmentData, bytes.size() - at);
    const std::size_t even = n + (n & 1u);
    StoreU16(segment.data(), SIG_CD_IMAGESEGMENT);
    StoreU32(segment.data() + 2, static_cast<std::uint32_t>(even + kSegmentHeader));
    StoreU16(segment.data() + 6, static_cast<std::uint16_t>(n));
    StoreU16(segment.data() + 8, static_cast<std::uint16_t>(even));
    std::memcpy(segment.data() + kSegmentHeader, bytes.data() + at, n);
    if (n & 1u) segment[kSegmentHeader + n] = 0;  // the pad byte of an odd count; a full segment has none
    seq.Write(segment.data(), SIG_CD_IMAGESEGMENT, even + kSegmentHeader);
  }

}

plat::STATUS WriteImage(cdoutput_info* out, LSXLsiSession* session, std::span<const std::uint8_t> bytes,
                        const ImagePlan& plan, const ImageTexts& texts) {
  RecordSequence seq(out);
  if (plan.bracket) seq.Begin();

  std::uint8_t graphic[kGraphicLength] = {};
  StoreU16(graphic, SIG_CD_GRAPHIC);
  StoreU32(graphic + 2, kGraphicLength);
  graphic[24] = 2;  // version
  if (plan.graphic_width != 0) {
    StoreU16(graphic + 6, plan.graphic_width);
    StoreU16(graphic + 22, 1);
    graphic[25] = 1;
  }
  if (plan.graphic_height != 0) {
    StoreU16(graphic + 8, plan.graphic_height);
    StoreU16(graphic + 22, 1);
    graphic[25] = 1;
  }
  if (IsFloatWord(texts.align)) graphic[25] |= 0x02;
  seq.Write(graphic, SIG_CD_GRAPHIC, sizeof graphic);

  WriteHeaderAndSegments(seq, plan, bytes);
  if (plan.decorations) WriteDecorations(seq, session, plan, texts);
  if (plan.bracket) seq.End();
  return seq.status();
}

// Width and height by type for the file and buffer variants; false when the image cannot be sized.
bool ReadImageSize(std::uint16_t type, std::span<const std::uint8_t> bytes, std::uint16_t* width, std::uint16_t* height) {
  switch (type) {
    case 1:
      return imaging::GifScreenSize(bytes, false, width, height);
    case 2:
      return imaging::JpegFrameSize(bytes, imaging::JpegFrames::Baseline, width, height);
    case 3:
      return imaging::PngHeaderSize(bytes, width, height);
    default:
      return false;
  }
}

// The plan's type and sizes: the image header keeps the size read from the picture, and a width or
// height argument other than 0 and the picture's own becomes the size the graphic is shown at (its
// DestSize, in pixels), as the attachment variant writes it: a header that claimed the shown size would
// no longer describe the picture's own bytes. Only GIF and JPEG headers carry the byte and segment counts.
ImagePlan SizedPlan(std::uint16_t type, std::uint16_t width, std::uint16_t height, std::uint16_t read_width,
                    std::uint16_t read_height) {
  ImagePlan plan;
  plan.type = type;
  plan.width = read_width;
  plan.height = read_height;
  plan.graphic_width = width != read_width ? width : 0;
  plan.graphic_height = height != read_height ? height : 0;
  plan.header_counts = type == 1 || type == 2;
  return plan;
}

// Spacing texts that are not numbers count as not given.
ImageTexts CheckedTexts(const char* alt_text, const char* align, const char* hspace, const char* vspace, const char* border) {
  return ImageTexts{alt_text, align, IsSpacingNumber(hspace) ? hspace : nullptr, IsSpacingNumber(vspace) ? vspace : nullptr,
                    border};
}

}  // namespace

plat::STATUS AppendImageFromFile(const char* path, std::uint16_t type, AlterContext* context, std::uint16_t width,
                                 std::uint16_t height, const char* alt_text, const char* align, const char* hspace,
                                 const char* vspace, const char* border, const char* border_properties) {
  if (context == nullptr || path == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  // The file is read whole (at most what the image header's 32-bit byte count can describe).
  std::vector<std::uint8_t> bytes;
  const plat::STATUS read = plat::os::ReadWholeFile(path, &bytes, 0xFFFFFFFFu);
  if (read == plat::ERR_FILE_TOO_LARGE || read == plat::ERR_NO_MEMORY) return plat::ERR_NO_MEMORY;
  if (read != plat::NOERROR) {
    plat::LogEvent(plat::ERR_UNKNOWN_DESIGN_KIND, "Unable to open file '%s'", path);
    return plat::ERR_UNKNOWN_DESIGN_KIND;
  }
  if (bytes.empty()) return plat::NOERROR;

  std::uint16_t read_width = kDefaultSize, read_height = kDefaultSize;
  if (!ReadImageSize(type, bytes, &read_width, &read_height)) return plat::ERR_BAD_ARGUMENT_SYS;

  const ImageTexts texts = CheckedTexts(alt_text, align, hspace, vspace, border);
  ImagePlan plan = SizedPlan(type, width, height, read_width, read_height);
  plan.png_record = type == 3 && imaging::HasPngHeaderChunk(bytes);
  plan.bracket = Given(texts.alt_text) || Given(texts.align) || texts.hspace != nullptr || texts.vspace != nullptr ||
                 Given(border_properties);
  plan.decorations = plan.bracket;
  plan.border_record = plan.bracket && (Given(texts.border) || Given(border_properties));
  plan.border_properties = Given(border_properties) ? border_properties : nullptr;
  return WriteImage(&context->out, context->session, bytes, plan, texts);
}

plat::STATUS AppendImageFromBuffer(const std::uint8_t* bytes, std::uint32_t count, std::uint16_t type,
                                   cdoutput_info* out, std::uint16_t width, std::uint16_t height,
                                   const char* alt_text, const char* align, const char* hspace, const char* vspace,
                                   const char* border, int no_bracket) {
  if (out == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  if (bytes == nullptr || count < 10) return plat::ERR_NO_MEMORY;
  const std::span<const std::uint8_t> image(bytes, count);
  std::uint16_t read_width = kDefaultSize, read_height = kDefaultSize;
  if (!ReadImageSize(type, image, &read_width, &read_height)) {
    if (type == 2) return plat::ERR_BAD_ARGUMENT_SYS;
    read_width = read_height = kDefaultSize;
  }
  const ImageTexts texts = CheckedTexts(alt_text, align, hspace, vspace, border);
  ImagePlan plan = SizedPlan(type, width, height, read_width, read_height);
  plan.png_record = type == 3;
  plan.bracket = Given(texts.align) && no_bracket == 0;
  plan.border_record = Given(texts.border);
  plan.border_flag_42 = true;
  return WriteImage(out, out->session, image, plan, texts);
}

plat::STATUS AppendImageFromAttachment(std::uint32_t /*db*/, std::uint32_t note, const char* name, std::uint16_t type,
                                       AlterContext* context, std::uint16_t width, std::uint16_t height,
                                       const char* alt_text, const char* align, const char* hspace,
                                       const char* vspace, const char* border) {
  if (context == nullptr || name == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  char stored[256] = {};
  if (FindAttachment(note, name, 0, stored) != plat::NOERROR) return plat::ERR_NOT_FOUND;
  std::uint8_t* raw = nullptr;
  std::uint32_t count = 0;
  // ReadAttachmentToMemory logs a failing read with the note's universal id.
  if (const plat::STATUS status = ReadAttachmentToMemory(note, stored, &raw, &count, 0)) return status;
  std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(raw, &std::free);
  const std::span<const std::uint8_t> image(raw, count);

  std::uint16_t read_width = 0, read_height = 0;
  bool read = false;
  if (type == 1) read = imaging::GifScreenSize(image, false, &read_width, &read_height);
  if (type == 2) read = imaging::JpegFrameSize(image, imaging::JpegFrames::Baseline, &read_width, &read_height);

  const ImageTexts texts = CheckedTexts(alt_text, align, hspace, vspace, border);
  ImagePlan plan;
  plan.type = type;
  plan.width = read ? read_width : (width != 0 ? width : kDefaultSize);
  plan.height = read ? read_height : (height != 0 ? height : kDefaultSize);
  plan.header_counts = true;
  plan.graphic_width = width;
  plan.graphic_height = height;
  plan.bracket = Given(texts.alt_text) || Given(texts.align) || texts.hspace != nullptr || texts.vspace != nullptr;
  plan.border_record = Given(texts.border);
  plan.border_flag_42 = true;
  return WriteImage(&context->out, context->session, image, plan, texts);
}

plat::STATUS AppendImageHeaderAndSegments(cdoutput_info* out, std::uint16_t type, std::uint16_t width, std::uint16_t height,
                                          std::span<const std::uint8_t> bytes) {
  if (out == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  ImagePlan plan;
  plan.type = type;
  plan.width = width;
  plan.height = height;
  plan.header_counts = true;
  RecordSequence seq(out);
  WriteHeaderAndSegments(seq, plan, bytes);
  return seq.status();
}
