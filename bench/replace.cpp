// Find-and-replace over a body of about 1 MB: 10,000 paragraphs of about 100 bytes of text, each holding
// one occurrence of the word sought, with a 3 x 3 table after every 20th. ReplaceText runs with the item's
// records kept in memory (CacheRecords on) and written back after every operation (off), side by side with
// the floor: a plain walk of the same loaded records that extracts each text and replaces the word in a
// std::string. Each iteration swaps the word for one of the same length and the next swaps it back, so
// every iteration finds the same 10,000 matches.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "session/lsxsessi.h"
#include "paragraph_body.h"
#include "scratch_data.h"

namespace {

using benchbody::Bytes;

constexpr const char kLine[] =
    "Quarterly figures were read aloud while the needle of the old gauge trembled near the red mark again.";

std::vector<Bytes> BodyValues() { return benchbody::ParagraphBodyValues(kLine); }

struct Fixture {
  explicit Fixture(const char* name) {
    MakeScratchDataDirectory();
    plat::nsf::DbCreate(name, "Replace");
    plat::nsf::DbOpen(name, &db);
    plat::nsf::NoteCreate(db, &note);
    for (const Bytes& v : BodyValues()) plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, v);
    item = new NuvexRTItem(&session);
    item->ConnectBackend(note, "Body", 0);
    chunk = item->DefineChunk("Everything");
  }
  LSXLsiSession session;
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::NOTEHANDLE note = 0;
  NuvexRTItem* item = nullptr;
  NuvexRTChunk* chunk = nullptr;
};

// Swaps "needle" and "pinned" in turn: every call finds 10,000 matches.
std::uint16_t SwapOnce(Fixture& f, bool forward) {
  return forward ? f.chunk->ReplaceText("needle", 6, "pinned", 6, nullptr)
                 : f.chunk->ReplaceText("pinned", 6, "needle", 6, nullptr);
}

// One pass of each mode, out of line so that bench/callgrind.sh can count them apart.
[[gnu::noinline]] std::uint16_t InMemoryOnce(Fixture& f, bool forward) { return SwapOnce(f, forward); }
[[gnu::noinline]] std::uint16_t WriteBackOnce(Fixture& f, bool forward) { return SwapOnce(f, forward); }

void Swap(benchmark::State& state, Fixture& f, std::uint16_t (*once)(Fixture&, bool)) {
  bool forward = true;
  for (auto _ : state) {
    if (once(f, forward) != 0) state.SkipWithError("ReplaceText failed");
    forward = !forward;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 10000 * (sizeof kLine - 1));
}

void BM_ReplaceTextInMemory(benchmark::State& state) {
  static Fixture* f = new Fixture("replace_memory.nsf");
  f->item->CacheRecords = 1;
  Swap(state, *f, InMemoryOnce);
}
BENCHMARK(BM_ReplaceTextInMemory)->Unit(benchmark::kMillisecond);

void BM_ReplaceTextWriteBack(benchmark::State& state) {
  static Fixture* f = new Fixture("replace_writeback.nsf");
  f->item->CacheRecords = 0;
  Swap(state, *f, WriteBackOnce);
}
BENCHMARK(BM_ReplaceTextWriteBack)->Unit(benchmark::kMillisecond);

// The floor: the same loaded records walked once, each text extracted and the word replaced in a string.
// Out of line so that bench/callgrind.sh can count one pass.
[[gnu::noinline]] std::size_t FloorOnce(rtbody_info* body) {
  std::size_t total = 0;
  for (cdrecord_info* n = NextRecordNode(body, nullptr); n; n = NextRecordNode(body, n)) {
    if (n->signature != SIG_CD_TEXT || n->record_length <= 8) continue;
    std::string text(reinterpret_cast<const char*>(n->data) + 8, n->record_length - 8);
    for (std::size_t at = text.find("needle"); at != std::string::npos; at = text.find("needle", at + 6))
      text.replace(at, 6, "pinned");
    total += text.size();
  }
  return total;
}

void BM_FloorWalkAndStringReplace(benchmark::State& state) {
  static Fixture* f = new Fixture("replace_floor.nsf");
  rtbody_info* body = LoadItemRecords(f->item, 0, nullptr, 0, f->item->FieldName);
  for (auto _ : state) benchmark::DoNotOptimize(FloorOnce(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 10000 * (sizeof kLine - 1));
}
BENCHMARK(BM_FloorWalkAndStringReplace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
