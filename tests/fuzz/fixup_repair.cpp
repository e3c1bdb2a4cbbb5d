// Fuzz target: random item values as a note's rich text run through Fixup in one of its repair modes
// (table repair, form controls and check lists to text, hotspot nesting, check lists eliminated); the
// repair must not fault, and whatever it writes must load again whole.
#include <cstdint>
#include <span>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "body_reload.h"
#include "scratch_db.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;

struct Mode {
  std::uint16_t kind;
  const char* options;
};
constexpr Mode kModes[] = {{0, ""}, {1, ""}, {11, ""}, {11, "EliminateCheckmarkList=Yes"}, {12, ""}, {14, ""}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || !g_db) return 0;
  // Byte 0: the mode; then the body.
  const Mode& mode = kModes[data[0] % std::size(kModes)];
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, body);
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);
    // A body that does not load whole to begin with cannot be asked to load whole after the repair,
    // which must still not crash on it.
    const bool loads = BodyLoads(session, item, note);
    if (item->ConnectBackend(note, "Body", 0) == plat::NOERROR) {
      if (NuvexRTChunk* chunk = item->DefineChunk("Everything")) {
        chunk->Fixup(mode.kind, mode.options);
        if (loads) RequireBodyLoadsAgain(session, item, note);
      }
    }
  }
  plat::nsf::NoteClose(note);
  return 0;
}
