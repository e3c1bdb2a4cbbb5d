// Redrawing the icons of file attachments, and renaming them (see attachicons.h).
#include "richtext/ops/attachicons.h"

#include <cstring>
#include <span>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/core/text.h"
#include "platform/imaging/annotate.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/graphicfields.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/imagerecords.h"
#include "richtext/records/imageresource.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

constexpr std::uint32_t kIconArea = 65406;
constexpr std::size_t kDisplayCaptionLimit = 255;
constexpr std::size_t kNewNameLimit = 130;
constexpr std::uint16_t kFontValueLimit = 132;  // font values are read up to 131 characters
constexpr std::string_view kCustom = "CUSTOM,";
constexpr std::size_t kHotspotHead = 12;
constexpr std::uint16_t kSigCaption = 0xFF76;

// `text` cut to at most `limit` bytes, never inside a UTF-8 character.
std::string CutUtf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte to be dropped. If it continues a character, the cut moves back to
  // that character's first byte: with a limit of 130 and a two-byte character at 129, 129 bytes
  // remain.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

// The 16-bit word at offset 10 is the length of the hotspot's data. A file hotspot with none holds
// no names to read or replace, so it does not count here.
bool IsFileHotspotBegin(std::uint16_t signature, std::basic_string_view<std::uint8_t> r) {
  return gfx::IsFileHotspot(signature, r) && gfx::U16(r, 10) != 0;
}

// The records of an icon picture; the caption record only where the op removes it.
bool IsIconPictureRecord(std::uint16_t signature, bool with_caption) {
  switch (signature) {
    case gfx::kSigImageHeader:
    case gfx::kSigImageSegment:
    case gfx::kSigPngHeader:
    case SIG_CD_BITMAPHEADER:
    case gfx::kSigBitmapSegment:
    case gfx::kSigColorTable:
    case gfx::kSigPatternTable:
      return true;
    case kSigCaption:
      return with_caption;
    default:
      return false;
  }
}

// The text after the last '.', or empty.
std::string ExtensionOf(std::string_view text) {
  const std::size_t dot = text.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(text.substr(dot + 1));
}

// The drawing call is given null, not an empty string, for an icon, extension or colour that is
// absent.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// One option of the pending option text ("" when absent).
std::string Option(const char* options, const char* key, std::uint16_t cap = 4096) {
  if (!options) return {};
  // `cap` includes the terminating zero, which is why a limit of 132 leaves room for 131
  // characters.
  std::vector<char> value(cap, '\0');
  if (GetPropertyValueN(options, key, value.data(), cap) != 1) return {};
  return std::string(value.data());
}

// The display name of the file hotspot the current record lies in, as UTF-8 (at most 255 bytes).
std::string DisplayCaption(const AlterContext* c) {
  // Searches backwards from the record before the current one. Meeting a hotspot end first means
  // that the record lies outside a file hotspot, and the name stays empty; begin records of other
  // kinds are passed over.
  for (const cdrecord_info* n = c->current_record ? c->current_record->previous : nullptr; n; n = n->previous) {
    const auto r = gfx::Bytes(n);
    if (n->signature == SIG_CD_HOTSPOTEND || n->signature == SIG_CD_V4HOTSPOTEND) break;
    if (!IsFileHotspotBegin(n->signature, r)) continue;
    const std::string_view data = gfx::HotspotData(r);
    // Text 0 of the data is the attachment name and text 1 the display name, in the order
    // RenamedHotspotBegin writes them.
    return CutUtf8(plat::charset::LmbcsToUtf8(gfx::NthText(data, 1)), kDisplayCaptionLimit);
  }
  return {};
}

// The new display name of op 2815 (at most 130 bytes).
std::string NewName(const AlterContext* c) { return CutUtf8(c->second_text ? c->second_text : "", kNewNameLimit); }

// Draws the icons of one file hotspot in turn, each drawing the input of the next.
class IconDrawing {
 public:
  IconDrawing(LSXLsiSession* session, std::string icon) : session_(session), input_(std::move(icon)), area_(kIconArea) {}

  std::uint16_t Draw(const std::string& caption, int layout, std::uint32_t point_size, const std::string& extension,
                     const std::string& colour, const std::string& font) {
    // Clears the previous picture from the shared area. Nothing is lost between two drawings,
    // because Chain has already copied the picture into `input_` as text.
    std::fill(area_.begin(), area_.end(), 0);
    size_ = kIconArea;
    width_ = height_ = 0;
    status_ = AnnotateGifToBuffer(OrNull(input_), caption.c_str(), area_.data(), &size_, layout, point_size,
                                  OrNull(extension), OrNull(colour), font.c_str(), &width_, &height_);
    return status_;
  }
  // The last picture becomes the icon of the next drawing, as "CUSTOM," and its base64 text.
  bool Chain() {
    // Refuses a drawing that failed, came out empty or exceeds the area. The callers then skip the
    // next drawing, so the state of the last one is what Write sees.
    if (status_ != 0 || size_ == 0 || size_ > kIconArea) return false;
    std::string text(Base64EncodedLength(size_, 0, 0) + 8, '\0');
    std::uint32_t count = 0;
    if (EncodeBufferBase64(session_, std::span<char>(text.data(), text.size()),
                           std::span<const std::uint8_t>(area_.data(), size_), nullptr, 0, 0, &count) != plat::NOERROR)
      return false;
    // The buffer was allocated with room to spare, so it is cut to the length the encoder reports
    // before the prefix goes in front.
    text.resize(count);
    input_ = std::string(kCustom) + text;
    return true;
  }
  plat::STATUS Write(AlterContext* c) {
    // Reports the status of the last drawing only. Nothing is appended if that one failed, even
    // when an earlier drawing in the chain succeeded.
    if (status_ != 0) return status_;
    if (size_ == 0 || size_ > kIconArea) return plat::ERR_BAD_ARGUMENT_SYS;
    return AppendImageFromBuffer(area_.data(), size_, 1, &c->out, width_, height_, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, 1);
  }

 private:
  LSXLsiSession* session_;
  std::string input_;
  std::vector<std::uint8_t> area_;
  std::uint32_t size_ = 0;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
  std::uint16_t status_ = 0;
};

// The icon picture of a caption: the "FileIcon=" image resource, else "custom/fileicon/<ext>.gif" of the
// caption's extension; "" when there is none.
std::string IconPicture(AlterContext* c, const char* options, const std::string& caption) {
  std::string name = Option(options, "FileIcon=");
  if (name.empty()) {
    const std::string extension = ExtensionOf(caption);
    if (extension.empty()) return {};
    name = "custom/fileicon/" + extension + ".gif";
  }
  // The item's database is preferred; the context's own handle is used when there is no item.
  const std::uint32_t db = c->item ? c->item->db_handle : c->db;
  std::int32_t big = 0;
  // data() can be passed as a C string only because kCustom views a whole string literal, which
  // ends in a zero byte.
  char* text = ReadImageResource(c->session, db, name.c_str(), nullptr, nullptr, &big, kCustom.data(), 0, 0, nullptr);
  if (!text) return {};
  // Copied before the release below, so the caller's string does not depend on the resource's
  // memory.
  std::string icon(text);
  FreeImageResourceText(c->session, text, big);
  return icon;
}

// Looks only at the start of the text and is case-sensitive, so "RGBA(0,0,0,1)" is not taken as a
// colour.
bool IsRgba(const std::string& colour) { return colour.rfind("rgba", 0) == 0; }

// Replaces the file hotspot's icon: the old graphic goes, the new captioned icon is written in its place.
plat::STATUS RedrawIcon(AlterContext* c, bool rename) {
  const char* options = c->session && c->session->globals ? c->session->globals->current_option_string : nullptr;
  const std::string caption = rename ? NewName(c) : DisplayCaption(c);
  IconDrawing drawing(c->session, IconPicture(c, options, caption));
  const int layout = static_cast<int>(c->arg1);
  const std::string prefix = Option(options, "PrefixText=");
  const std::string suffix = Option(options, "SuffixText=");
  if (!prefix.empty()) {
    const std::string colour = rename ? std::string() : Option(options, "PrefixColor=");
    const std::string font = Option(options, "PreviewFont=", kFontValueLimit);
    // The caption is drawn only if the prefix was drawn and could be chained, since its input is
    // the prefix's picture. A colour that does not start with "rgba" is left out.
    if (drawing.Draw(prefix, layout, 10, ExtensionOf(prefix), IsRgba(colour) ? colour : "", font) == 0 && drawing.Chain())
      drawing.Draw(caption, layout, 12, ExtensionOf(caption), "",
                   rename ? Option(options, "IconFont=", kFontValueLimit) : font);
  } else {
    drawing.Draw(caption, layout, 12, ExtensionOf(caption), "", Option(options, "IconFont=", kFontValueLimit));
    if (!suffix.empty() && drawing.Chain()) {
      // Renaming always uses this colour. Refreshing takes SuffixColor= instead and, when that is
      // missing or no rgba value, the same grey with 1 as its last component.
      std::string colour = "rgba(239,239,239,0)";
      if (!rename) {
        colour = Option(options, "SuffixColor=");
        if (!IsRgba(colour)) colour = "rgba(239,239,239,1)";
      }
      // The suffix has a fixed layout of 1, whatever layout the context asks for the caption.
      drawing.Draw(suffix, 1, 10, ExtensionOf(suffix), colour, Option(options, "SuffixFont=", kFontValueLimit));
    }
  }
  const plat::STATUS status = drawing.Write(c);
  if (status == plat::NOERROR && c->item) c->item->Modified = 1;
  return status;
}

// Shared by both operations and called for one record at a time. The begin record of a file
// hotspot is rewritten when renaming. Inside the hotspot the old picture's records are dropped,
// and the graphic record is the point where the new icon is written. Every other record passes
// unchanged.
plat::STATUS IconAction(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length, AlterContext* c,
                        RecordActionOutput* out, bool rename) {
  if (!record || !c) return plat::NOERROR;
  const std::basic_string_view<std::uint8_t> r(record, length);
  if (IsFileHotspotBegin(signature, r)) {
    if (!rename) return plat::NOERROR;
    // Must outlive this call, because the exit of ActOnRecord reads the output record after the
    // action has returned. The next rename on the same thread overwrites it.
    static thread_local std::basic_string<std::uint8_t> rebuilt;
    rebuilt = RenamedHotspotBegin(r, plat::charset::Utf8ToLmbcs(NewName(c)));
    // An empty result means the record could not be rebuilt, so the original goes through
    // unchanged.
    if (rebuilt.empty()) return plat::NOERROR;
    out->record = rebuilt.data();
    out->length = static_cast<std::uint32_t>(rebuilt.size());
    if (c->item) c->item->Modified = 1;
    return plat::NOERROR;
  }
  // Relies on the writer's own record of what is open, so pictures outside a file hotspot are left
  // alone.
  if (!c->out.file_hotspot_open && !c->out.v4_file_hotspot_open) return plat::NOERROR;
  if (IsIconPictureRecord(signature, !rename)) {
    out->length = 0;
    return plat::NOERROR;
  }
  if (signature != SIG_CD_GRAPHIC) return plat::NOERROR;
  // RedrawIcon appends the new icon directly to the writer. The zero length keeps the exit from
  // writing the old graphic after it.
  out->length = 0;
  return RedrawIcon(c, rename);
}

}  // namespace

std::basic_string<std::uint8_t> RenamedHotspotBegin(std::basic_string_view<std::uint8_t> record,
                                                    std::string_view new_name) {
  // The size is tested first, as the checks after it read fields from the fixed head.
  if (record.size() < kHotspotHead || !IsFileHotspotBegin(gfx::U16(record, 0), record)) return {};
  const std::string_view stored = gfx::NthText(gfx::HotspotData(record), 0);
  // The 2 stands for the zero byte after each name. Stored "a.txt" renamed to "b.txt" gives 5 + 5
  // + 2 = 12 bytes of data and a record of 24.
  const std::size_t data_length = stored.size() + new_name.size() + 2;
  // Both lengths are stored in 16 bits, so a record that would exceed them is refused with an
  // empty result.
  if (kHotspotHead + data_length > 0xFFFF) return {};
  std::basic_string<std::uint8_t> out(record.substr(0, kHotspotHead));
  out.append(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size());
  out.push_back(0);
  out.append(reinterpret_cast<const std::uint8_t*>(new_name.data()), new_name.size());
  out.push_back(0);
  // Stores the low byte first. The head was copied with the old lengths, so both the data length
  // at 10 and the record length at 2 have to be replaced.
  const auto store16 = [&](std::size_t at, std::size_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  store16(10, data_length);
  store16(2, kHotspotHead + data_length);
  return out;
}

plat::STATUS ActRefreshAttachmentIcon(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                      AlterContext* c, RecordActionOutput* out) {
  return IconAction(record, signature, length, c, out, false);
}

plat::STATUS ActRenameAttachment(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                 AlterContext* c, RecordActionOutput* out) {
  return IconAction(record, signature, length, c, out, true);
}
