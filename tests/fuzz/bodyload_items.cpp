// Fuzz target: random item values, stored as the items of one rich-text field of a real note, go through
// the body loader (with and without text translation) and back through the write-back.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "platform/core/ini.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "session/lsxsessi.h"
#include "scratch_db.h"
#include "session/pool.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || !g_db) return 0;
  // First byte: options; the next two: where the input is cut into up to three item values.
  const int translate = data[0] & 1;
  const bool mime = (data[0] & 2) != 0;
  std::span<const std::uint8_t> rest(data + 3, size - 3);
  const std::size_t cut1 = std::min<std::size_t>(data[1] * 64u, rest.size());
  const std::size_t cut2 = std::min<std::size_t>(cut1 + data[2] * 64u, rest.size());

  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  const std::uint16_t type = mime ? plat::nsf::TYPE_MIME_PART : plat::nsf::TYPE_COMPOSITE;
  plat::nsf::ItemAppend(note, 0, "Body", type, rest.subspan(0, cut1));
  if (cut2 > cut1 || cut1 < rest.size()) plat::nsf::ItemAppend(note, 0, "Body", type, rest.subspan(cut1, cut2 - cut1));
  if (cut2 < rest.size()) plat::nsf::ItemAppend(note, 0, "Body", type, rest.subspan(cut2));
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);
    if (item->ConnectBackend(note, "Body", 0) == plat::NOERROR) {
      if (mime) item->state->load_mode = kLoadModeMimeParts;
      plat::STATUS status = 0;
      rtbody_info* body = LoadItemRecords(item, translate, nullptr, 0, nullptr, &status);
      if (body) {
        item->state->loaded_body = body;
        item->RepairDamagedBody();
        item->Commit();  // writes what loaded back in place of the items
      }
    }
  }
  plat::nsf::NoteClose(note);
  return 0;
}
