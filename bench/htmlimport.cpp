// HTML import speed: ImportHtmlText (through the chunk's HTML append) of the generated 1 MB page with a
// style sheet into a rich-text field of a real database, every record flushed to the item, side by side
// with libtidy's own parse and clean of the same page (the floor). The aim is within 2 times the floor;
// the converters that later work adds will raise the import's figure.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "htmlimport/frontends.h"
#include "htmlpage.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "scratch_data.h"
#include "session/lsxsessi.h"

namespace {

struct Fixture {
  Fixture() {
    dir = MakeScratchDataDirectory();
    plat::nsf::DbCreate("bench.nsf", "Bench");
    plat::nsf::DbOpen("bench.nsf", &db);
  }
  ~Fixture() {
    plat::nsf::DbClose(db);
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  plat::nsf::DBHANDLE db = 0;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_ImportHtmlText_1MB(benchmark::State& state) {
  const std::string& page = benchhtml::Page();
  Fixture& f = Shared();
  const std::vector<std::uint8_t> empty_text = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  for (auto _ : state) {
    state.PauseTiming();
    plat::nsf::NOTEHANDLE note = 0;
    plat::nsf::NoteCreate(f.db, &note);
    plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, empty_text);
    auto session = std::make_unique<LSXLsiSession>();
    auto* item = new NuvexRTItem(session.get());  // deleted with the session
    item->ConnectBackend(note, "Body", 0);
    NuvexRTChunk* chunk = item->DefineChunk("Everything");
    state.ResumeTiming();
    chunk->AlterRichText(2448, 3, 0, 0, 0, page.c_str(), nullptr, nullptr, nullptr);
    if (LastHtmlImportStatus() != 0) state.SkipWithError("import failed");
    state.PauseTiming();
    session.reset();
    plat::nsf::NoteClose(note);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_TidyParseClean_1MB(benchmark::State& state) { benchhtml::TidyParseClean(state); }

BENCHMARK(BM_ImportHtmlText_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidyParseClean_1MB)->Unit(benchmark::kMillisecond);

}  // namespace
