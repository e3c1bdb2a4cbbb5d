// Fuzz target: the packed items blob of a notes row. The reader never reads past the blob; a blob it
// accepts packs back to the same bytes; and the same bytes stored as a note's items in a real database
// open (and scan) as exactly those items, or are refused with the store's error status.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/packed.h"
#include "platform/nsf/scan.h"
#include "scratch_db.h"

namespace {

namespace nsf = plat::nsf;

nsf::DBHANDLE g_db = 0;
nsf::NOTEID g_note = 0;
sqlite3* g_raw = nullptr;
sqlite3_stmt* g_store = nullptr;

struct Seen {
  std::string name;
  std::uint16_t flags, type;
  std::vector<std::uint8_t> value;
  bool operator==(const Seen&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  nsf::NOTEHANDLE note = 0;
  if (!g_db || nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  nsf::ItemSetText(note, "Subject", "seed");
  if (nsf::NoteUpdate(note, 0) == plat::NOERROR) nsf::NoteIdGet(note, &g_note);
  nsf::NoteClose(note);
  // A second connection writes the fuzzed bytes into the note's row, as a damaged file would hold them.
  const std::string file = (std::filesystem::temp_directory_path() / ("qvfuzz" + std::to_string(getpid())) / "fuzz.nsf").string();
  if (sqlite3_open(file.c_str(), &g_raw) != SQLITE_OK ||
      sqlite3_prepare_v2(g_raw, "UPDATE notes SET items = ?1 WHERE note_id = ?2", -1, &g_store, nullptr) != SQLITE_OK)
    g_store = nullptr;
  sqlite3_busy_timeout(g_raw, 5000);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> blob(data, size);

  // The reader alone: every view inside the blob, and what it accepts packs back byte for byte.
  std::vector<Seen> decoded;
  std::vector<std::uint8_t> packed;
  nsf::detail::PackedReader reader(blob);
  nsf::detail::PackedItem item;
  while (reader.Next(&item)) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(item.name.data());
    if (begin < data || begin + item.name.size() > data + size || item.typed_value.size() < 2 ||
        item.typed_value.data() < data || item.typed_value.data() + item.typed_value.size() > data + size)
      std::abort();
    decoded.push_back({std::string(item.name), item.flags, item.type(),
                       std::vector<std::uint8_t>(item.data().begin(), item.data().end())});
    if (nsf::detail::PackItem(item.name, item.flags, item.typed_value, &packed) != plat::NOERROR) std::abort();
  }
  const bool accepted = !reader.malformed();
  if (accepted && (packed.size() != size || (size && std::memcmp(packed.data(), data, size) != 0))) std::abort();

  // The same bytes as the items of a stored note.
  if (!g_store || !g_note) return 0;
  sqlite3_bind_blob(g_store, 1, size ? static_cast<const void*>(data) : "", static_cast<int>(size), SQLITE_STATIC);
  sqlite3_bind_int64(g_store, 2, g_note);
  const int rc = sqlite3_step(g_store);
  sqlite3_reset(g_store);
  if (rc != SQLITE_DONE) return 0;

  nsf::NOTEHANDLE note = 0;
  const plat::STATUS opened = nsf::NoteOpen(g_db, g_note, 0, &note);
  if (opened != (accepted ? plat::NOERROR : plat::ERR_NSF_DB_IO)) std::abort();
  if (opened == plat::NOERROR) {
    std::vector<Seen> items;
    nsf::ItemScan(note, [&](const nsf::ItemView& v) {
      items.push_back({std::string(v.name), v.flags, v.type,
                       std::vector<std::uint8_t>(v.value.begin() + 2, v.value.end())});
      return plat::NOERROR;
    });
    nsf::NoteClose(note);
    if (items != decoded) std::abort();
  }
  std::vector<Seen> scanned;
  nsf::NoteScanOptions only;
  only.only_listed = true;
  const nsf::NOTEID ids[] = {g_note};
  only.note_ids = ids;
  const plat::STATUS s = nsf::NoteScan(g_db, only, [&](const nsf::ScannedNote& n) {
    for (const auto& i : n.items)
      scanned.push_back({std::string(i.name), i.flags, i.type, std::vector<std::uint8_t>(i.value.begin(), i.value.end())});
    return plat::NOERROR;
  });
  if (s != (accepted ? plat::NOERROR : plat::ERR_NSF_DB_IO) || (accepted && scanned != decoded)) std::abort();
  return 0;
}
