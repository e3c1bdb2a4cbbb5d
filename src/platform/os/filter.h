// Import and export filter modules and external procedure modules: loading a module named by NOTES.INI
// or by a caller (always below the data directory), its main entry and its status texts, the two
// built-in image import filters, and the pixel size read from a GIF or JPEG header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/status.h"
#include "platform/os/module.h"

namespace plat::os {

// The main entry a filter library exports under this name: (call buffer holding a CD file name that the
// filter may change, call mode 3, the module, the entry name from NOTES.INI, the other file: the source
// of an import, the target of an export) -> status. The buffer is 100 bytes for an import.
inline constexpr const char* kFilterMainEntry = "FilterMainEntry";
using FilterEntryFn = STATUS (*)(char* buffer, std::uint16_t mode, void* module, const char* entry,
                                 const char* other_file);
// Optional export of a filter library: writes the text of one of its statuses (NUL-terminated, at most
// `size` bytes) and answers its length.
inline constexpr const char* kFilterStatusTextEntry = "FilterStatusText";
using FilterStatusTextFn = std::uint16_t (*)(STATUS status, char* out, std::uint16_t size);
inline constexpr std::size_t kFilterCallBuffer = 100;

// A loaded filter: a library, or one of the built-in image import filters, which answer to module names
// holding "IGIF" or "IJPEG" (without regard to case).
class FilterModule {
 public:
  // Loads `name`: a built-in filter, else a library below the data directory (absolute names and ".."
  // are refused with ERR_PATH_ABSOLUTE / ERR_PATH_ESCAPES), and finds its main entry.
  STATUS Load(std::string_view name);
  // Calls the main entry (ERR_MODULE_LOAD when nothing is loaded).
  STATUS Call(char* buffer, std::uint16_t mode, const char* entry, const char* other_file);
  // The module's text for one of its statuses: the library's own when it gives one, else the platform's.
  std::string StatusTextOf(STATUS status) const;
  void Unload();
  FilterEntryFn entry() const { return entry_; }

 private:
  Module module_;
  FilterEntryFn entry_ = nullptr;
};

// Case-insensitive search of filter values and module names.
bool FilterTextContains(std::string_view text, std::string_view word);
// Image kind of a built-in image filter's module name: 2 ("IJPEG"), 1 ("IGIF"), else 0.
std::uint16_t BuiltinImageKind(std::string_view module);

// Loads a library named relative to the data directory (the only place modules are taken from).
STATUS LoadModuleInDataDirectory(std::string_view name, Module* module);

// The built-in image import: writes to the CD file named in `buffer` a 16-bit word 1, a graphic record
// and a bitmap header carrying the picture's width and height from the source's own header.
STATUS BuiltinImageImport(char* buffer, std::uint16_t mode, void* module, const char* entry, const char* source);

// Pixel width and height from a GIF header or a JPEG frame marker (through the shared readers of
// platform/imaging); false for anything else.
bool ImagePixelSize(std::span<const std::uint8_t> image, std::uint16_t* width, std::uint16_t* height);

}  // namespace plat::os
