// Filter and procedure modules over the dlopen loader, and the built-in image import filters.
#include "platform/os/filter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/imaging/imagesize.h"
#include "platform/os/path.h"

namespace plat::os {

namespace {

// Stored record layouts written by the built-in filter (long records: u16 signature, u32 length).
constexpr std::uint16_t kSigGraphic = 153;
constexpr std::uint16_t kSigBitmapHeader = 97;
// Both sizes include the record's own signature and length: the bitmap header starts kGraphicSize
// bytes after the graphic record does.
constexpr std::size_t kGraphicSize = 28;       // stored type 166
constexpr std::size_t kBitmapHeaderSize = 38;  // stored type 162

}  // namespace

// An empty word is found in any text but an empty one. The casts keep characters above 0x7F from
// reaching toupper as negative values.
bool FilterTextContains(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
         }) != text.end();
}

// IJPEG is tested first, so a name holding both words gives 2.
std::uint16_t BuiltinImageKind(std::string_view module) {
  if (FilterTextContains(module, "IJPEG")) return 2;
  if (FilterTextContains(module, "IGIF")) return 1;
  return 0;
}

STATUS LoadModuleInDataDirectory(std::string_view name, Module* module) {
  if (!module) return ERR_BAD_PARAM;
  std::string host;
  if (STATUS s = ConfinedPath(IniDataDirectory(), name, &host)) return s;
  return module->Load(host);
}

// `entry_` is set only on success, so after a failed load Call answers ERR_MODULE_LOAD. A name
// that matches a built-in filter never reaches the disk.
STATUS FilterModule::Load(std::string_view name) {
  Unload();
  if (BuiltinImageKind(name) != 0) {
    entry_ = &BuiltinImageImport;
    return NOERROR;
  }
  if (STATUS s = LoadModuleInDataDirectory(name, &module_)) return s;
  void* p = nullptr;
  if (STATUS s = module_.Find(kFilterMainEntry, &p)) {
    // A library without the main entry is of no use as a filter and is let go at once.
    module_.Unload();
    return s;
  }
  entry_ = reinterpret_cast<FilterEntryFn>(p);
  return NOERROR;
}

STATUS FilterModule::Call(char* buffer, std::uint16_t mode, const char* entry, const char* other_file) {
  if (!entry_) return ERR_MODULE_LOAD;
  // The entry receives this FilterModule as its module argument, not the inner `module_`.
  return entry_(buffer, mode, this, entry, other_file);
}

// A built-in filter leaves `module_` unloaded and so gets the platform's text.
std::string FilterModule::StatusTextOf(STATUS status) const {
  void* p = nullptr;
  if (module_.IsLoaded() && module_.Find(kFilterStatusTextEntry, &p) == NOERROR) {
    char text[4096] = {};
    const std::uint16_t n = reinterpret_cast<FilterStatusTextFn>(p)(status, text, sizeof text - 1);
    // The text ends at the answered length or at the first NUL, whichever comes first; an answer
    // of 5000 is held to 4095.
    return std::string(text, strnlen(text, std::min<std::size_t>(n, sizeof text - 1)));
  }
  return StatusText(status);
}

void FilterModule::Unload() {
  module_.Unload();
  // The pointer leads into the library's code and must not outlive it.
  entry_ = nullptr;
}

bool ImagePixelSize(std::span<const std::uint8_t> image, std::uint16_t* width, std::uint16_t* height) {
  // The four bytes shared by GIF87a and GIF89a.
  if (image.size() >= 4 && std::memcmp(image.data(), "GIF8", 4) == 0) {
    return imaging::GifScreenSize(image, true, width, height);
  }
  if (image.size() < 4 || image[0] != 0xFF || image[1] != 0xD8) return false;
  return imaging::JpegFrameSize(image, imaging::JpegFrames::All, width, height);
}

STATUS BuiltinImageImport(char* buffer, std::uint16_t, void*, const char*, const char* source) {
  if (!buffer || !source) return ERR_BAD_PARAM;
  std::ifstream in(source, std::ios::binary);
  if (!in) return ERR_FILE_NOT_FOUND;
  std::vector<std::uint8_t> head(65536);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // A file shorter than 64 KB ends the read early; gcount gives what really arrived.
  head.resize(static_cast<std::size_t>(in.gcount()));
  std::uint16_t width = 0, height = 0;
  // The size is found before the CD file is opened, so an unreadable picture leaves an existing
  // file untouched.
  if (!ImagePixelSize(head, &width, &height)) return ERR_BAD_PARAM;

  // 2 + 28 + 38 = 68 bytes, zeroed so that fields not set below are stored as 0.
  std::uint8_t out[2 + kGraphicSize + kBitmapHeaderSize] = {};
  StoreU16(out, 1);
  std::uint8_t* g = out + 2;
  StoreU16(g, kSigGraphic);
  StoreU32(g + 2, kGraphicSize);
  std::uint8_t* b = g + kGraphicSize;
  StoreU16(b, kSigBitmapHeader);
  StoreU32(b + 2, kBitmapHeaderSize);
  // Width and height land at bytes 52 and 54 of the CD file: 2 + 28 + 22, and two further on.
  StoreU16(b + 22, width);
  StoreU16(b + 24, height);
  // The name may fill all 100 bytes without a NUL, so its length is bounded by the buffer size.
  std::ofstream cd(std::string(buffer, strnlen(buffer, kFilterCallBuffer)), std::ios::binary | std::ios::trunc);
  if (!cd) return ERR_FILE_IO;
  cd.write(reinterpret_cast<const char*>(out), sizeof out);
  return cd.good() ? NOERROR : ERR_FILE_IO;
}

}  // namespace plat::os
