// The attachment builder (see attachbuilder.h).
#include "richtext/ops/attachbuilder.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/directory/idfile.h"
#include "platform/imaging/annotate.h"
#include "platform/imaging/fileicon.h"
#include "platform/nsf/object.h"
#include "platform/os/path.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/buildrecord.h"
#include "richtext/records/imageresource.h"
#include "richtext/ops/attachfilter.h"
#include "richtext/records/imagerecords.h"
#include "richtext/records/imagesize.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"

using rtbuild::Form;
using rtbuild::Record;
using rtbuild::Sequence;

namespace {

// Serves both as the size of the pool block and as the largest picture accepted from the drawing
// step.
constexpr std::uint32_t kWorkBlock = 65406;
constexpr std::uint16_t kSigHotspotBegin = 0xFFA9;
constexpr std::uint16_t kSigHotspotEnd = 170;
constexpr std::uint16_t kSigGraphic = 153;
constexpr std::uint16_t kSigImageHeader = 125;
constexpr std::uint16_t kSigImageSegment = 124;
constexpr std::uint16_t kBeginInner = 0xFFAD;
constexpr std::uint16_t kEndInner = 174;
constexpr std::uint16_t kFileHotspot = 4;
constexpr std::uint32_t kNoBorder = 0x08;
constexpr std::uint32_t kSigned = 0x10000;
constexpr std::uint16_t kImportFailed = 20014;
constexpr std::size_t kMaxCaption = 256;
constexpr std::size_t kMaxFontName = 63;

// Either separator counts, whichever comes last: with "\\/" the text "dir\sub/a.txt" gives
// "a.txt". Text without a separator comes back whole, and text ending in one gives an empty view.
// The view points into the caller's text.
std::string_view AfterLast(std::string_view text, std::string_view separators) {
  const std::size_t at = text.find_last_of(separators);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

// The built-in icon: graphic, image header and one segment holding the whole GIF.
void WriteBuiltInIcon(Sequence& seq) {
  const auto gif = plat::imaging::BuiltInFileIcon();
  Record graphic(kSigGraphic, 28, Form::kLong);
  graphic.U8(24, 2);
  Record header(kSigImageHeader, 28, Form::kLong);
  header.U16(6, 1);
  header.U16(8, plat::imaging::kFileIconWidth);
  header.U16(10, plat::imaging::kFileIconHeight);
  header.U32(12, plat::imaging::kFileIconSize);
  header.U32(16, 1);
  Record segment(kSigImageSegment, 10, Form::kLong);
  // Both size fields carry the full GIF size, because this single segment holds all of its bytes.
  segment.U16(6, plat::imaging::kFileIconSize);
  segment.U16(8, plat::imaging::kFileIconSize);
  segment.Append(gif.data(), gif.size());
  // Stops at the first write that fails. The failure stays in the sequence, where
  // AttachFileWithIcon looks for it before going on.
  seq.Write(graphic) && seq.Write(header) && seq.Write(segment);
}

// The captioned icon drawn into the work area; false when it could not be drawn.
bool WriteDrawnIcon(Sequence& seq, AlterContext* c, const char* properties, std::string_view display,
                    std::uint8_t* area, std::uint16_t flag) {
  // Works in three stages: read the icon resource, draw the caption with it into `area`, then
  // append the resulting GIF. False is returned only before anything is appended, so the caller
  // can write the built-in icon in its place without leaving half a picture behind.
  const std::string resource = AttachmentIconResource(properties, std::string(display).c_str());
  std::int32_t count = 0, big = 0;
  char* icon = resource.empty() ? nullptr
                                : ReadImageResource(c->session, c->item->db_handle, resource.c_str(), nullptr, &count,
                                                    &big, "CUSTOM,", 0, 0, nullptr);
  // The drawing gets UTF-8. If the conversion yields nothing, the stored bytes are used as they
  // are, so a name is not lost from the picture.
  std::string caption = plat::charset::LmbcsToUtf8(display);
  if (caption.empty()) caption = std::string(display);
  if (caption.size() > kMaxCaption) caption.resize(kMaxCaption);
  std::string font;
  const std::uint16_t points = AttachmentIconSettings(properties, &font);
  // Looked up after the caption was cut, so a dot beyond the first 256 bytes does not count. No
  // dot passes a null extension below, while a name ending in a dot passes an empty one.
  const std::size_t dot = caption.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : caption.substr(dot + 1);
  // Goes in as the room in the work area and comes back as the length of the picture drawn.
  std::uint32_t size = kWorkBlock;
  std::uint16_t width = 0, height = 0;
  const std::uint16_t drawn = AnnotateGifToBuffer(icon, caption.c_str(), area, &size, flag, points,
                                                  dot == std::string::npos ? nullptr : extension.c_str(), nullptr,
                                                  font.c_str(), &width, &height);
  // Released before the result is examined, so the early returns below have nothing left to free.
  // `big` must be the value that the read filled in.
  if (icon) FreeImageResourceText(c->session, icon, big);
  if (drawn != 0 || size > kWorkBlock) return false;
  // Takes the dimensions from the finished GIF, replacing those the drawing call reported.
  if (GetGifSize(area, size, &width, &height) != plat::NOERROR) return false;
  // The append writes straight to the writer behind the sequence, so its status has to be handed
  // to the sequence by hand. A failed append still returns true: the drawing itself succeeded, and
  // the built-in icon must not follow it.
  if (seq.ok()) {
    const plat::STATUS s =
        AppendImageFromBuffer(area, size, 1, seq.out(), width, height, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    if (s != plat::NOERROR) seq.Fail(s);
  }
  return true;
}

}  // namespace

std::uint16_t AttachmentIconSettings(const char* properties, std::string* font) {
  std::string value;
  if (rtbuild::Value(properties, "IconFont=", &value) && !value.empty()) *font = value;
  else *font = plat::IniGetString("QuorvelIconFont").value_or("");
  if (font->size() > kMaxFontName) font->resize(kMaxFontName);
  if (font->empty()) *font = "Arial";
  char buffer[kPropertyValueCap + 1] = {};
  // Zero stands for "not given", so an explicit IconPtSize=0 falls through to the NOTES.INI value
  // just as a missing one does.
  long points = properties ? GetPropertyClampedShort(properties, "IconPtSize=", buffer, 0, 72, 0) : 0;
  if (points == 0) {
    std::string ini = plat::IniGetString("QuorvelIconPtSize").value_or("");
    // Cut to three characters before it is read, so "1000" becomes "100" and then ends at the
    // upper limit of 72.
    if (ini.size() > 3) ini.resize(3);
    points = rtbuild::Decimal(ini);
  }
  if (points <= 0) return 12;
  // Applies to both sources: 5 becomes 8, 40 stays, 100 becomes 72.
  return static_cast<std::uint16_t>(points > 72 ? 72 : points < 8 ? 8 : points);
}

std::string AttachmentIconResource(const char* properties, const char* display_name) {
  std::string value;
  if (rtbuild::Value(properties, "FileIcon=", &value) && !value.empty()) return value;
  const std::string_view display = display_name ? display_name : "";
  const std::size_t dot = display.rfind('.');
  if (dot == std::string_view::npos) return "";
  // Only the part after the last dot counts: "report.tar.gz" asks for "custom/fileicon/gz.gif".
  return "custom/fileicon/" + std::string(display.substr(dot + 1)) + ".gif";
}

// Attaches the file first, signs the names next and only then writes records. A signing failure
// therefore returns with the file attached but no hotspot begun.
std::uint16_t AttachFileWithIcon(const char* file_path, const char* attachment_name, const char* display_name,
                                 std::uint16_t flag, const char* properties, AlterContext* context) {
  AlterContext* c = context;
  if (!c || !c->session || !c->item || !c->item->state || !file_path || !attachment_name)
    return plat::ERR_BAD_ARGUMENT_SYS;
  // From here on, empty properties and null properties are the same case.
  const char* p = properties && *properties ? properties : nullptr;
  const std::string display = display_name ? std::string(display_name) : std::string(AfterLast(file_path, "\\/"));
  const std::string attachment(attachment_name);

  if (!rtbuild::YesNo(p, "AlreadyAttached=")) {
    std::string host;
    // The path is stored text (LMBCS); the host names its files in UTF-8.
    plat::STATUS s = plat::os::HostPath(plat::charset::LmbcsToUtf8(file_path), &host);
    // The item's own note is preferred; the context's note serves an item that carries no handle.
    const std::uint32_t note = c->item->note_handle ? c->item->note_handle : c->note_handle;
    if (s == plat::NOERROR) s = plat::nsf::AttachHostFile(note, host, attachment, 0);
    if (s != plat::NOERROR) {
      plat::LogEvent(s, "Failed to attach '%s'", file_path);
      return s;
    }
  }

  // The hotspot's data: the attachment name and the display name, each ended by a zero byte.
  std::string data = attachment;
  data.push_back('\0');
  data += display;
  data.push_back('\0');
  std::string sign_value;
  // Signing is the default: a missing Sign= signs, and a value that is present signs only when it
  // is "Yes" in any letter case.
  const bool sign = !rtbuild::Value(p, "Sign=", &sign_value) || rtbuild::EqualsNoCase(sign_value, "Yes");
  std::vector<std::uint8_t> signature;
  if (sign) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    // The signature covers both names with their zero bytes, exactly as they are appended to the
    // record below. Changing `data` after this point would make the two disagree.
    if (plat::STATUS s = plat::directory::SignWithId(std::span<const std::uint8_t>(bytes, data.size()), &signature))
      return s;
  }

  Sequence seq(&c->out);
  if (!seq.Begin(kBeginInner, 0)) return seq.status();
  Record begin(kSigHotspotBegin, 12, Form::kWord);
  begin.U16(4, kFileHotspot);
  begin.U32(6, kNoBorder | (sign ? kSigned : 0));
  // Counts both names and both zero bytes but not the signature: "a.txt" shown as "A" gives 5 + 1
  // + 1 + 1 = 8.
  begin.U16(10, static_cast<std::uint16_t>(data.size()));
  begin.Append(data);
  if (sign) {
    // The signature follows the names behind a two-byte length. Its position is taken before the
    // two bytes are reserved, so that the length can be filled in there.
    const std::size_t at = begin.size();
    begin.Zeros(2);
    begin.U16(at, static_cast<std::uint16_t>(signature.size()));
    begin.Append(signature.data(), signature.size());
  }
  if (!seq.Write(begin)) return seq.status();

  plat::STATUS kept = plat::NOERROR;  // a status returned once the hotspot is closed
  std::string graphic;
  if (!rtbuild::Value(p, "UseGraphic=", &graphic) || graphic.empty()) {
    PoolBlock* block = PoolAllocate(c->session, __LINE__, __FILE__, kWorkBlock, 0);
    if (!block || !block->data || block->size < kWorkBlock) {
      // A block that is too small is given back by hand, since the guard that releases it is not
      // set up until the branch below.
      if (block) PoolReleaseBlock(c->session, block);
      kept = rtbuild::kNoMemory;
    } else {
      const rtbuild::ScopedWorkBlock release(c->session, block);
      auto* area = static_cast<std::uint8_t*>(block->data);
      if (!WriteDrawnIcon(seq, c, p, display, area, flag)) {
        WriteBuiltInIcon(seq);
        // The built-in icon has no caption drawn into it, so the name follows as ordinary text.
        seq.Text(" - " + display, c->item->state->current_text_header);
      }
    }
  } else {
    std::string host;
    // Like the file's own path, the picture's path is stored text (LMBCS); the host names it in UTF-8.
    plat::STATUS s = plat::os::HostPath(plat::charset::LmbcsToUtf8(graphic), &host);
    if (s == plat::NOERROR) s = rtbuild::AppendFilteredPicture(c, host);
    // A file no import filter takes shows no picture; any other failure is the filter's.
    if (s != plat::NOERROR && s != plat::ERR_ITEM_NOT_FOUND) {
      // Keeps a code that an earlier step already recorded.
      if (c->chunk && !c->chunk->last_program_code) c->chunk->last_program_code = kImportFailed;
      kept = s;
    }
  }
  // A failed write ends here with the hotspot still open, as the sequence can take no more
  // records. A status in `kept` does not stop the work: the text and the closing records are still
  // written.
  if (!seq.ok()) return seq.status();

  std::string use_text;
  if (rtbuild::Value(p, "UseText=", &use_text) && !use_text.empty())
    seq.Text(use_text, c->item->state->current_text_header);
  Record end(kSigHotspotEnd, 2, Form::kByte);
  seq.Write(end) && seq.End(kEndInner, 0);
  // A failed write outranks the kept status, which is reported only when every record went out.
  return seq.ok() ? kept : seq.status();
}
