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
#include "scratch_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char kLine[] =
    "Quarterly figures were read aloud while the needle of the old gauge trembled near the red mark again.";

void Add(Bytes& value, std::initializer_list<std::uint8_t> r) {
  value.insert(value.end(), r.begin(), r.end());
  if (r.size() & 1) value.push_back(0);
}
void AddText(Bytes& value, std::string_view text) {
  const auto n = static_cast<std::uint16_t>(8 + text.size());
  Bytes r{0x85, 0xFF, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 1, 0, 0, 10};
  r.insert(r.end(), text.begin(), text.end());
  value.insert(value.end(), r.begin(), r.end());
  if (n & 1) value.push_back(0);
}

std::vector<Bytes> BodyValues() {
  std::vector<Bytes> values(1);
  _CDPABDEFEXT d = DefaultPabDefinition(1);
  Bytes def(PABDEF_BASE_LENGTH);
  std::memcpy(def.data(), &d, def.size());
  values.back().insert(values.back().end(), def.begin(), def.end());
  for (int p = 0; p < 10000; ++p) {
    if (values.back().size() > 40000) values.emplace_back();
    Bytes& v = values.back();
    Add(v, {129, 2});
    Add(v, {131, 4, 1, 0});
    AddText(v, kLine);
    if (p % 20 == 19) {
      Bytes begin(14, 0);
      begin[0] = 163;
      begin[1] = 14;
      v.insert(v.end(), begin.begin(), begin.end());
      for (std::uint8_t row = 0; row < 3; ++row) {
        for (std::uint8_t column = 0; column < 3; ++column) {
          Bytes cell(18, 0);
          cell[0] = 164;
          cell[1] = 18;
          cell[2] = row;
          cell[3] = column;
          v.insert(v.end(), cell.begin(), cell.end());
          AddText(v, "cell");
        }
      }
      Add(v, {165, 4, 0, 0});
    }
  }
  return values;
}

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
void Swap(benchmark::State& state, Fixture& f) {
  bool forward = true;
  for (auto _ : state) {
    const std::uint16_t status = forward ? f.chunk->ReplaceText("needle", 6, "pinned", 6, nullptr)
                                         : f.chunk->ReplaceText("pinned", 6, "needle", 6, nullptr);
    if (status != 0) state.SkipWithError("ReplaceText failed");
    forward = !forward;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 10000 * (sizeof kLine - 1));
}

void BM_ReplaceTextInMemory(benchmark::State& state) {
  static Fixture* f = new Fixture("replace_memory.nsf");
  f->item->CacheRecords = 1;
  Swap(state, *f);
}
BENCHMARK(BM_ReplaceTextInMemory)->Unit(benchmark::kMillisecond);

void BM_ReplaceTextWriteBack(benchmark::State& state) {
  static Fixture* f = new Fixture("replace_writeback.nsf");
  f->item->CacheRecords = 0;
  Swap(state, *f);
}
BENCHMARK(BM_ReplaceTextWriteBack)->Unit(benchmark::kMillisecond);

// The floor: the same loaded records walked once, each text extracted and the word replaced in a string.
void BM_FloorWalkAndStringReplace(benchmark::State& state) {
  static Fixture* f = new Fixture("replace_floor.nsf");
  rtbody_info* body = LoadItemRecords(f->item, 0, nullptr, 0, f->item->FieldName);
  for (auto _ : state) {
    std::size_t total = 0;
    for (cdrecord_info* n = NextRecordNode(body, nullptr); n; n = NextRecordNode(body, n)) {
      if (n->signature != SIG_CD_TEXT || n->record_length <= 8) continue;
      std::string text(reinterpret_cast<const char*>(n->data) + 8, n->record_length - 8);
      for (std::size_t at = text.find("needle"); at != std::string::npos; at = text.find("needle", at + 6))
        text.replace(at, 6, "pinned");
      total += text.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 10000 * (sizeof kLine - 1));
}
BENCHMARK(BM_FloorWalkAndStringReplace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
