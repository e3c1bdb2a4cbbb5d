// Fuzz target: random item values as a note's rich text (graphic runs whose segment counts, data sizes
// and record lengths may lie) through the graphic actions: the storage property read, set to "storage"
// and back to "inline", the export of the first image, the bitmap conversion, the graphic digest and
// the encoded value. Whatever the writing actions store from a body that loads must load again whole.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "body_reload.h"
#include "scratch_db.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;
std::string g_export;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  const char* folder = std::getenv("TMPDIR");
  g_export = std::string(folder && *folder ? folder : "/tmp") + "/quorvel_fuzz_export_" + std::to_string(::getpid()) + ".gif";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || !g_db) return 0;
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, std::span<const std::uint8_t>(data, size));
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);
    // A body that does not load whole to begin with (a record that claims more bytes than it holds)
    // cannot be asked to load whole after the actions: they must still not crash on it.
    const bool loads = BodyLoads(session, item, note);
    if (item->ConnectBackend(note, "Body", 0) == plat::NOERROR) {
      if (NuvexRTChunk* chunk = item->DefineChunk("Everything")) {
        char text[512];
        chunk->GetPropertyText("GraphicStorage", text, sizeof text);
        chunk->GetPropertyText("GraphicMD5", text, sizeof text);
        chunk->GetPropertyText("GraphicOffset", text, sizeof text);
        chunk->GetPropertyNumber("GraphicWidth");
        chunk->GetPropertyNumber("GraphicRatio");
        chunk->GetEncodedValue(0, 0, 1);
        chunk->ExportGraphic(g_export.c_str(), "");
        std::remove(g_export.c_str());
        if (chunk->SetPropertyText("GraphicStorage", "storage", 0) && loads) RequireBodyLoadsAgain(session, item, note);
        if (chunk->SetPropertyText("GraphicStorage", "inline", 0) && loads) RequireBodyLoadsAgain(session, item, note);
        chunk->ConvertBitmaps("B");
        if (loads) RequireBodyLoadsAgain(session, item, note);
      }
    }
  }
  plat::nsf::NoteClose(note);
  return 0;
}
