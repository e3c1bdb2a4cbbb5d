// Attachment placeholders for EPUB packages and the attachments-only test (see epubattachments.h).
#include "richtext/ops/epubattachments.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/core/text.h"
#include "platform/imaging/annotate.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/ops/graphicfields.h"
#include "session/base64.h"
#include "session/epubmanifest.h"
#include "session/escape.h"
#include "session/lsxsessi.h"
#include "session/zipstor.h"

namespace {

// Replaces each attachment of a chunk by a picture in an EPUB package, and tests whether a chunk
// holds only attachments. For a placeholder, the cleaned names become a path, the path a zip
// entry, and the entry a manifest id, while the picture is drawn in two passes with the first
// drawing serving as icon of the second. The session's work, message and scratch buffers carry the
// path, the entry name and the encoded icon, so their earlier contents are lost. A step that fails
// skips that attachment and still returns NOERROR, so the walk goes on.
constexpr std::uint32_t kPictureArea = 65406;
constexpr std::size_t kManifestLimit = 4096;
constexpr std::size_t kIdLength = 32;

// A dot counts only after the last '/', so "a.b/c" has no extension while "a/b.txt" has one at 3.
// Paths must already use '/' as separator.
std::size_t ExtensionAt(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : std::string::npos;
}

// The word at offset 10 is the hotspot's data length; with 0 there are no names to build a
// placeholder from.
bool IsFileHotspotBegin(std::uint16_t signature, std::basic_string_view<std::uint8_t> r) {
  return gfx::IsFileHotspot(signature, r) && gfx::U16(r, 10) != 0;
}

}  // namespace

// Replaces byte for byte, so the length stays the same and UTF-8 bytes from 0x80 up pass
// unchanged. "a b#1.pdf" becomes "a_b_1.pdf".
std::string PlaceholderFilePart(std::string_view name) {
  static constexpr std::string_view kRefused = " \"#%*/:<>?\\|";
  std::string part(name);
  for (char& ch : part) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F || kRefused.find(ch) != std::string_view::npos) ch = '_';
  }
  return part;
}

// With folder "img", stored name "ATT1.tmp" and original "plan.pdf" the result is
// "img/ATT1.tmp.pdf": the extension is added, not exchanged. A stored "ATT1.PDF" stays as it is,
// since case is ignored. Backslashes are turned last, which covers the joint as well as those
// within the folder.
std::string PlaceholderPath(std::string_view folder, std::string_view stored, std::string_view original) {
  std::string path(stored);
  if (!folder.empty()) path = std::string(folder) + (folder.back() == '\\' ? "" : "\\") + std::string(stored);
  const std::size_t original_dot = original.rfind('.');
  if (original_dot != std::string_view::npos) {
    const std::string_view ext = original.substr(original_dot);
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || !plat::EqualsNoCase(std::string_view(path).substr(dot), ext)) path += ext;
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string PlaceholderEntry(const std::string& path) {
  // Turns away an empty path, a leading '/' and a drive such as "c:". Callers must treat the empty
  // result as "no entry".
  if (path.empty() || path.front() == '/' || (path.size() > 1 && path[1] == ':')) return {};
  // Compares whole parts between slashes, so "a/../b" is refused while "a..b" passes. After the
  // last part, at becomes size + 1 and ends the loop.
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (path.compare(at, end - at, "..") == 0) return {};
    at = end + 1;
  }
  const std::size_t dot = ExtensionAt(path);
  if (dot == std::string::npos || plat::EqualsNoCase(std::string_view(path).substr(dot), ".gif")) return path + ".gif";
  return path.substr(0, dot) + ".gif";
}

// "img/plan.v2.gif" gives "img_plan_v2". The cut keeps the end of the path, where the file name
// is. The first character is tested only after the cut, because the cut can put a digit or '_' in
// front; "1/a.gif" gives "x_a".
std::string PlaceholderId(const std::string& path) {
  const std::size_t dot = ExtensionAt(path);
  std::string id = dot == std::string::npos ? path : path.substr(0, dot);
  std::replace(id.begin(), id.end(), '/', '_');
  std::replace(id.begin(), id.end(), '.', '_');
  if (id.size() > kIdLength) id = id.substr(id.size() - kIdLength);
  if (!id.empty() && !std::isalpha(static_cast<unsigned char>(id[0]))) id[0] = 'x';
  return id;
}

plat::STATUS ActAttachmentPlaceholder(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                      AlterContext* c, RecordActionOutput*) {
  if (!record) return plat::NOERROR;
  const std::basic_string_view<std::uint8_t> r(record, length);
  if (!IsFileHotspotBegin(signature, r)) return plat::NOERROR;
  LSXLsiSession* s = c->session;
  const std::string_view data = gfx::HotspotData(r);
  // The names are stored in LMBCS; the package names its files in UTF-8, as the page does.
  const std::string stored = plat::charset::LmbcsToUtf8(gfx::NthText(data, 0));
  const std::string original = plat::charset::LmbcsToUtf8(gfx::NthText(data, 1));
  const char* folder = c->data_text ? c->data_text : "";
  // Only the two names are cleaned. The folder must not be, since its '/' and ':' would turn into
  // '_'.
  const std::string path = PlaceholderPath(folder, PlaceholderFilePart(stored), PlaceholderFilePart(original));
  std::snprintf(s->work_buffer1, kMessageBufferSize, "%s", path.c_str());
  // The caption shows the name as it is.
  const std::string shown = PlaceholderPath(folder, stored, original);
  // The caption leaves out the folder and shows only what follows the last slash.
  const std::size_t slash = shown.rfind('/');
  const std::string base = slash == std::string::npos ? shown : shown.substr(slash + 1);
  const std::size_t dot = ExtensionAt(path);
  const std::string extension = dot == std::string::npos ? "" : path.substr(dot);
  std::vector<std::uint8_t> area(kPictureArea, 0);
  // Goes in as the capacity of the area and comes back as the size of the picture drawn.
  std::uint32_t size = kPictureArea;
  if (AnnotateGifToBuffer(nullptr, base.c_str(), area.data(), &size, 1, 12, extension.c_str(), nullptr, nullptr,
                          nullptr, nullptr) != 0)
    return plat::NOERROR;
  // The captioned icon becomes the icon of the second drawing, as "CUSTOM," and its base64.
  static constexpr std::string_view kCustom = "CUSTOM,";
  std::memcpy(s->scratch, kCustom.data(), kCustom.size());
  std::uint32_t count = 0;
  if (EncodeBufferBase64(s, std::span<char>(s->scratch + kCustom.size(), kScratchSize - kCustom.size()),
                         std::span<const std::uint8_t>(area.data(), size), nullptr, 0, 0, &count) != plat::NOERROR ||
      count + kCustom.size() >= kScratchSize)
    return plat::NOERROR;
  // The second drawing takes scratch as a C string, so it must be terminated. The check above
  // rejects any count that leaves no room for this byte. scratch_length covers the base64 without
  // the 7 bytes of the prefix.
  s->scratch[kCustom.size() + count] = '\0';
  s->scratch_length = static_cast<std::uint16_t>(count);
  // The icon now lives in scratch, so the area can be reused. The size must go back to the full
  // capacity, or the second drawing would be held to the size of the first.
  std::fill(area.begin(), area.end(), 0);
  size = kPictureArea;
  if (AnnotateGifToBuffer(s->scratch, "(Attachment removed)", area.data(), &size, 1, 11, extension.c_str(),
                          "rgba(255,255,0,1)", nullptr, nullptr, nullptr) != 0)
    return plat::NOERROR;
  std::string* manifest = EpubManifestOf(s);
  // The context's second text is really the zip handle, passed through a text pointer; the caller
  // must put nothing else there for this action.
  auto* zip = reinterpret_cast<zipstorage*>(const_cast<char*>(c->second_text));
  // Tested before the zip is touched, so that no picture goes in without room for its manifest
  // line. The 80 allows for the markup: 4000 bytes of manifest and a path of 20 make 4100, over
  // the limit, and the attachment is skipped.
  if (!manifest || !zip || manifest->size() + path.size() + 80 > kManifestLimit) return plat::NOERROR;
  const std::string entry = PlaceholderEntry(path);
  if (entry.empty()) return plat::NOERROR;
  std::snprintf(s->message_buffer, kMessageBufferSize, "%s", entry.c_str());
  if (AddBufferToZip(zip, entry.c_str(), reinterpret_cast<const char*>(area.data()), size, 1, 1, 0) != 0) {
    // A failed write still ends the entry; no manifest line names it.
    AddBufferToZip(zip, entry.c_str(), "", 0, 0, 1, 0);
    return plat::NOERROR;
  }
  *manifest += "    <item href=\"" + XMLEscaped(entry) + "\" ";
  *manifest += "id=\"" + XMLEscaped(PlaceholderId(entry)) + "\" media-type=\"image/gif\"/>\r\n";
  return plat::NOERROR;
}

// found means "inside a file hotspot" and has to be 0 when the walk starts. Everything outside is
// judged by ActContainsSomething.
plat::STATUS ActOnlyAttachments(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                AlterContext* c, RecordActionOutput* out) {
  const std::basic_string_view<std::uint8_t> r(record, record ? length : 0);
  // The records of a file hotspot, begin to end, are the attachment itself.
  if (gfx::IsFileHotspot(signature, r)) {
    c->found = 1;
    return plat::NOERROR;
  }
  if (c->found) {
    // The end record clears the state but is itself still passed over, as it belongs to the
    // attachment.
    if (signature == SIG_CD_HOTSPOTEND || signature == SIG_CD_V4HOTSPOTEND) c->found = 0;
    return plat::NOERROR;
  }
  return ActContainsSomething(record, signature, length, c, out);
}
