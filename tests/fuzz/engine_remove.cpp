// Fuzz target: random item values as a note's rich text and a random chunk definition (or one of a few
// fixed ones) run a locate, a count and a removal; the lean locate must find the first and last target
// records the observed walk finds, and whatever the removal writes must load again whole.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/engine.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "body_reload.h"
#include "scratch_db.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;

constexpr const char* kDefinitions[] = {
    "Everything",        "Table 1",          "Inside Table 1",      "Table *; Row 2",  "Table 2; Row 3; Column 1",
    "Paragraph *",       "Paragraph 2-3",    "Text 'a' *",          "Section 1",       "Graphic 1",
    "Hotspot *",         "Text Starts 'x' 2", "Table *; Text 2",    "After Table 1",   "Before Paragraph 2",
    "Outside Table 1",   "Field *",          "Layer 1",             "PageBreak *",     "StylizedText *"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || !g_db) return 0;
  // Byte 0: definition choice (>= 20: the text that follows); byte 1: its length; then the body.
  std::string definition;
  std::size_t at = 2;
  if (data[0] < std::size(kDefinitions)) {
    definition = kDefinitions[data[0]];
  } else {
    const std::size_t n = std::min<std::size_t>(data[1], size - at);
    definition.assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  const std::span<const std::uint8_t> body(data + at, size - at);

  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, body);
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);
    if (item->ConnectBackend(note, "Body", 0) == plat::NOERROR) {
      if (NuvexRTChunk* chunk = item->DefineChunk(definition.c_str())) {
        // The lean locate reports the first and last records that the observed walk (the general
        // record-by-record steps) finds inside targets.
        const std::vector<std::uint32_t> ordinals = ChunkTargetOrdinals(chunk);
        std::uint32_t first = 0, last = 0;
        for (std::size_t i = 0; i < ordinals.size(); ++i) {
          if (!ordinals[i]) continue;
          if (!first) first = static_cast<std::uint32_t>(i + 1);
          last = static_cast<std::uint32_t>(i + 1);
        }
        globalvariables_info* g = session.globals;
        g->record_range_first = g->record_range_last = 0;
        chunk->AlterRichText(ALTER_LOCATE, ALTER_LAST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        if (g->record_range_first != first || g->record_range_last != last) std::abort();
        g->record_range_first = g->record_range_last = 0;
        chunk->Exists();
        chunk->GetCount("Paragraph");
        if (chunk->Remove() == plat::NOERROR) {
          // The body the removal wrote loads again without damage.
          RequireBodyLoadsAgain(session, item, note);
        }
      }
    }
  }
  plat::nsf::NoteClose(note);
  return 0;
}
