// Fuzz target: random bytes loaded as an archive from memory are opened, listed and read member by
// member, and a path taken from the input is looked up among the members; nothing reads or writes
// outside the archive's buffer or the members' data. The first byte gives the length of the path that
// follows it; the rest is the archive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/ini.h"
#include "session/lsxsessi.h"
#include "session/zipstor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static LSXLsiSession* session = [] {
    plat::IniOverride("QuorvelZipMaxEntrySize", "1048576");  // declared sizes are believed only so far
    return new LSXLsiSession();
  }();
  if (size < 1) return 0;
  const std::size_t path_length = std::min<std::size_t>(data[0], size - 1);
  std::string path(reinterpret_cast<const char*>(data + 1), path_length);
  path = path.c_str();  // the lookup takes a NUL-terminated text
  const std::uint8_t* archive = data + 1 + path_length;
  const std::size_t archive_size = size - 1 - path_length;
  zipstorage zip(session);
  if (LoadZipFromMemory(&zip, archive, static_cast<std::uint32_t>(archive_size)) != 0) return 0;
  if (OpenZipForRead(&zip) != 0) return 0;
  zip.entries = ListZipEntries(&zip);
  for (zipentry* e = zip.entries; e; e = e->next) {
    ReadZipEntry(&zip, e, 0);
    if (e->data && e->data[e->allocated_size] != 0) std::abort();  // the data block always ends
    if (e->data_length > e->allocated_size) std::abort();
  }
  zipentry* found = FindZipEntry(&zip, path.data());
  if (found) {
    bool listed = false;
    for (zipentry* e = zip.entries; e; e = e->next) listed |= e == found;
    if (!listed) std::abort();
  }
  CloseZipEntry(&zip);
  return 0;
}
