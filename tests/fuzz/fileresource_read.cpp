// Fuzz target: random item values, stored as the items of one field of a real note, read by
// ReadFileResource in every mode (file and text, blanks, comment stripping, whitespace collapsing) and
// written to disk by WriteFileResourceToDisk. The text read must end at its NUL within the buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/records/fileresource.h"
#include "scratch_db.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || !g_db) return 0;
  const std::uint8_t options = data[0];
  std::span<const std::uint8_t> rest(data + 2, size - 2);
  const std::size_t cut = std::min<std::size_t>(data[1] * 16u, rest.size());
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  for (const char* name : {"$FileData", "Text"}) {
    plat::nsf::ItemAppend(note, 0, name, plat::nsf::TYPE_COMPOSITE, rest.subspan(0, cut));
    if (cut < rest.size()) plat::nsf::ItemAppend(note, 0, name, plat::nsf::TYPE_COMPOSITE, rest.subspan(cut));
  }
  // A reused buffer, sized by the option bits, as a caller hands one back.
  std::uint32_t length = options >> 4;
  char* buffer = static_cast<char*>(std::malloc(length + 1));
  const char* name = (options & 1) ? "$FileData" : "Text";
  if (ReadFileResource(note, name, &buffer, &length, options & 2, options & 1, options & 4, options & 8) == 0 &&
      buffer) {
    if (std::strlen(buffer) > length) std::abort();
  }
  std::free(buffer);
  const std::string path = std::filesystem::temp_directory_path() / ("qvfuzz_fr" + std::to_string(getpid()));
  WriteFileResourceToDisk(note, path.c_str());
  std::filesystem::remove(path);
  plat::nsf::NoteClose(note);
  return 0;
}
