// Import and export filters over the platform's filter modules, the image CD file rebuild and the CD
// file writer.
#include "session/filters.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/os/files.h"
#include "platform/os/filter.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"

namespace nsf = plat::nsf;

namespace {

// Filter modules are looked up in the ini settings, loaded, and called with one fixed buffer that
// carries a CD file name in and the result back out. After an import by a built-in image filter,
// the CD file can be rebuilt around the original image; the rebuilt file replaces the filter's own
// only when the whole rebuild succeeds. A separate writer turns a note's rich-text items into a CD
// file. Failure texts go through the session's message buffer, which the ini lookup also uses as
// its work area.
constexpr std::uint16_t kMissing = 257;
constexpr std::uint16_t kNotRichText = 20026;
constexpr std::uint16_t kFilterCallMode = 3;

// Stored record layouts of the image CD file (long records: u16 signature, u32 length).
constexpr std::size_t kGraphicSize = 28;       // stored type 166; version byte at 24
constexpr std::size_t kBitmapHeaderSize = 38;  // stored type 162; width at 22, height at 24
constexpr std::size_t kImageHeaderSize = 28;   // stored type 705
constexpr std::size_t kImageSegmentSize = 10;  // stored type 706
constexpr std::uint16_t kSigImageHeader = 125;
constexpr std::uint16_t kSigImageSegment = 124;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Bounded copy that always terminates; false when the text had to be cut.
bool CopyName(char* out, std::size_t size, std::string_view text) {
  // `size` must be at least 1, or the subtraction wraps.
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n == text.size();
}

// The n-th comma-separated field (0-based) when the value has at least `need` fields.
bool Field(std::string_view value, std::size_t index, std::size_t need, std::string_view* out) {
  // Empty fields count, also at the end: "a,b,," has four. `index` must be below `need`, which is
  // what keeps the access below in range.
  std::vector<std::string_view> fields;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = value.find(',', from);
    fields.push_back(value.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  if (fields.size() < need) return false;
  *out = fields[index];
  return true;
}

}  // namespace

int FindEditFilter(LSXLsiSession* session, const char* name, char* module, char* entry, int import,
                   int is_extension) {
  if (!session || !name || !module || !entry) return 0;
  std::string_view ext(name);
  if (!is_extension) {
    // The last dot decides, so "a.tar.gz" is looked up as ".gz".
    const std::size_t dot = ext.rfind('.');
    if (dot == std::string_view::npos) return 0;
    ext = ext.substr(dot);
  }
  std::string upper(ext.substr(0, kFilterExtensionMax));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.empty()) return 0;
  for (int n = 1; n <= 99; ++n) {
    char key[16];
    std::snprintf(key, sizeof key, import ? "EDITIMP%d" : "EDITEXP%d", n);
    const auto value = plat::IniGetString(key);
    // A missing number is skipped rather than ending the search, so the numbering may have gaps.
    if (!value) continue;
    // The value is parsed in the session's message buffer, so an earlier message there is lost,
    // and a value longer than the buffer is matched and split in its cut form.
    CopyName(session->message_buffer, kMessageBufferSize, *value);
    const std::string_view held(session->message_buffer);
    if (!plat::os::FilterTextContains(held, upper)) continue;
    std::string_view mod, ent;
    // For "Name,0,MOD,ENT,.TXT" these give MOD and ENT. An entry that matches but has too few
    // fields does not stop the search.
    if (!Field(held, 2, 4, &mod) || !Field(held, 3, 4, &ent)) continue;
    CopyName(module, kFilterNameSize, mod);
    CopyName(entry, kFilterNameSize, ent);
    return 1;
  }
  return 0;
}

std::uint16_t RebuildImageCDFile(const char* source, const char* cd_file, const char* output, std::uint16_t kind) {
  if (!source) return kRebuildNoSource;
  File src(std::fopen(source, "rb"));
  if (!src) return kRebuildNoSource;
  std::fseek(src.get(), 0, SEEK_END);
  const long size = std::ftell(src.get());
  std::rewind(src.get());
  // This also covers a failed ftell, which answers -1. The source is checked before the other
  // arguments, so its status wins when several are bad.
  if (size <= 0) return kRebuildNoSource;
  if (!cd_file || !output) return kRebuildBadFile;
  File cd(std::fopen(cd_file, "rb"));
  if (!cd) return kRebuildBadFile;
  std::uint8_t head[2 + kGraphicSize + kBitmapHeaderSize];
  // The head is read in full before the output is opened, so a short CD file neither creates nor
  // truncates the output.
  if (std::fread(head, 1, sizeof head, cd.get()) != sizeof head) return kRebuildBadFile;
  File out(std::fopen(output, "w+b"));
  if (!out) return kRebuildBadFile;

  std::uint8_t* graphic = head + 2;
  const std::uint8_t* bitmap = graphic + kGraphicSize;
  // The change is made in `head`, which is written out below up to the end of the graphic record;
  // the bitmap header after it serves only for its width and height.
  graphic[24] = 2;
  const std::uint32_t data_size = static_cast<std::uint32_t>(size);
  // Rounds up: 25,001 bytes give (25001 + 10239) / 10240 = 3 segments.
  const std::uint32_t segments = (data_size + kImageSegmentData - 1) / kImageSegmentData;
  // Starts zeroed, so the bytes after the segment count go out as 0.
  std::uint8_t header[kImageHeaderSize] = {};
  plat::StoreU16(header, kSigImageHeader);
  plat::StoreU32(header + 2, kImageHeaderSize);
  plat::StoreU16(header + 6, kind);
  plat::StoreU16(header + 8, plat::LoadU16(bitmap + 22));
  plat::StoreU16(header + 10, plat::LoadU16(bitmap + 24));
  plat::StoreU32(header + 12, data_size);
  plat::StoreU32(header + 16, segments);
  bool ok = std::fwrite(head, 1, 2 + kGraphicSize, out.get()) == 2 + kGraphicSize &&
            std::fwrite(header, 1, sizeof header, out.get()) == sizeof header;
  // The extra byte takes the 0 stored behind the data, which is written even after a full segment.
  std::vector<std::uint8_t> segment(kImageSegmentSize + kImageSegmentData + 1);
  for (std::uint32_t i = 0; ok && i < segments; ++i) {
    const std::size_t got = std::fread(segment.data() + kImageSegmentSize, 1, kImageSegmentData, src.get());
    if (got == 0) break;
    // Rounds up to an even size. The last segment of 25,001 bytes holds 4,521, padded to 4,522, so
    // its record length is 4,532; both sizes are stored, so a reader can tell data from padding.
    const std::size_t padded = (got + 1) & ~std::size_t{1};
    segment[kImageSegmentSize + got] = 0;
    plat::StoreU16(segment.data(), kSigImageSegment);
    plat::StoreU32(segment.data() + 2, static_cast<std::uint32_t>(kImageSegmentSize + padded));
    plat::StoreU16(segment.data() + 6, static_cast<std::uint16_t>(got));
    plat::StoreU16(segment.data() + 8, static_cast<std::uint16_t>(padded));
    ok = std::fwrite(segment.data(), 1, kImageSegmentSize + padded, out.get()) == kImageSegmentSize + padded;
  }
  // The flush brings out errors of writes still buffered. It stands first so that it runs even
  // when `ok` is already false.
  ok = std::fflush(out.get()) == 0 && ok;
  if (!ok) {
    // The file is closed before it is removed, as some systems refuse to delete an open file.
    out.reset();
    std::remove(output);
    return kRebuildBadFile;
  }
  return 0;
}

std::uint16_t RunImportFilter(LSXLsiSession* session, const char* source, const char* module, const char* entry,
                              char* out_cd, std::uint16_t rebuild, const char* start_cd) {
  if (!session || !source || !module || !out_cd || !start_cd) return kRebuildBadFile;
  plat::os::FilterModule filter;
  if (plat::STATUS s = filter.Load(module)) return s;
  char buffer[plat::os::kFilterCallBuffer] = {};
  // A path that does not fit is refused, since a cut one would name another file.
  if (!CopyName(buffer, sizeof buffer, start_cd)) return kRebuildBadFile;
  const plat::STATUS st = filter.Call(buffer, kFilterCallMode, entry ? entry : "", source);
  if (st != plat::NOERROR) {
    // The status text is asked for while the module is still loaded.
    CopyName(session->message_buffer, kMessageBufferSize, filter.StatusTextOf(st));
    ShowStatusMessage(session->message_buffer);
    return st;
  }
  // The result lies in this function's own buffer, so it outlasts the module.
  filter.Unload();
  // strnlen bounds the read in case the filter left no NUL in the buffer.
  CopyName(out_cd, kFilterNameSize, std::string_view(buffer, strnlen(buffer, sizeof buffer)));
  if (!rebuild) return 0;
  const std::uint16_t kind = plat::os::BuiltinImageKind(module);
  if (!kind) return 0;
  // A unique file of the temporary directory, so that runs never share or overwrite one another's.
  std::string converted;
  // From here on a failure is not an error: the import has succeeded, and `out_cd` still names the
  // filter's own CD file.
  if (plat::os::CreateTempFile("CONVRTED", ".CD", &converted) != plat::NOERROR) return 0;
  // The length is tested first, so no rebuild is done under a name that would be cut in `out_cd`.
  if (converted.size() < kFilterNameSize &&
      RebuildImageCDFile(source, out_cd, converted.c_str(), kind) == 0) {
    // The old file must go while `out_cd` still holds its name; the next line overwrites it.
    plat::os::RemoveFile(out_cd);
    CopyName(out_cd, kFilterNameSize, converted);
  } else {
    plat::os::RemoveFile(converted);
  }
  return 0;
}

std::uint16_t RunExportFilter(LSXLsiSession* session, const char* target, const char* module, const char* entry,
                              char* inout, const char* cd_file) {
  if (!session || !target || !module || !inout || !cd_file) return kRebuildBadFile;
  plat::os::FilterModule filter;
  if (plat::STATUS s = filter.Load(module)) return s;
  char buffer[plat::os::kFilterCallBuffer] = {};
  if (!CopyName(buffer, sizeof buffer, cd_file)) return kRebuildBadFile;
  const plat::STATUS st = filter.Call(buffer, kFilterCallMode, entry ? entry : "", target);
  if (st != plat::NOERROR) {
    std::string text = filter.StatusTextOf(st);
    // The 7 is the length of "ZALTO: ". Prefix and text then never exceed the buffer size, and
    // CopyName keeps the last byte for the NUL.
    if (text.size() > kMessageBufferSize - 7) text.resize(kMessageBufferSize - 7);
    CopyName(session->message_buffer, kMessageBufferSize, "ZALTO: " + text);
    ShowStatusMessage(session->message_buffer);
    plat::LogEvent(st, "FileName=%s, ModulePath=%s, EntryPoint=%s, inputFileName=%s, tempfile=%s", target, module,
                   entry ? entry : "", inout, cd_file);
    return st;
  }
  // The bound here is the call buffer's size, not kFilterNameSize as in the import, so `inout`
  // needs only that much room.
  CopyName(inout, plat::os::kFilterCallBuffer, std::string_view(buffer, strnlen(buffer, sizeof buffer)));
  return 0;
}

std::uint16_t WriteRichTextToCDFile(NuvexRTItem* item, const char* path) {
  if (!item || !path || !*path || !item->note_handle || !item->FieldName) return kMissing;
  const nsf::NOTEHANDLE note = item->note_handle;
  File out(std::fopen(path, "w+b"));
  if (!out) return plat::ERR_FILE_IO;
  std::uint8_t word[2];
  plat::StoreU16(word, 1);
  // Remembers a failed write through all later steps; the status is decided once, after the flush.
  bool written = std::fwrite(word, 1, 2, out.get()) == 2;
  auto write_value = [&](const nsf::ItemRef& ref) -> std::uint16_t {
    std::span<const std::uint8_t> value;
    if (plat::STATUS s = nsf::ItemValue(note, ref.id, &value)) return s;
    // The first two bytes are the item's type word, so a value of two bytes or fewer adds nothing.
    // After one failed write the && skips the rest.
    if (value.size() > 2) written = written && std::fwrite(value.data() + 2, 1, value.size() - 2, out.get()) == value.size() - 2;
    return 0;
  };
  nsf::ItemRef ref;
  // The font table goes in front of the field's records. A note without one is accepted, but one
  // of another type ends the export.
  if (nsf::ItemFind(note, "$Fonts", &ref) == plat::NOERROR) {
    if (ref.type != nsf::TYPE_COMPOSITE) return kMissing;
    if (std::uint16_t s = write_value(ref)) return s;
  }
  plat::STATUS found = nsf::ItemFind(note, item->FieldName, &ref);
  // A long field can be spread over several items of the same name; they are written one after
  // another in the order they are found.
  while (found == plat::NOERROR) {
    if (ref.type != nsf::TYPE_COMPOSITE) {
      item->last_program_code = kNotRichText;
      return kMissing;
    }
    if (std::uint16_t s = write_value(ref)) return s;
    found = nsf::ItemFindNext(note, ref.id, item->FieldName, &ref);
  }
  if (std::fflush(out.get()) != 0 || !written) return plat::ERR_FILE_IO;
  return 0;
}
