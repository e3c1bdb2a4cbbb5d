// Appending through the chunk: AppendText and AppendTable at "Everything" on a 1 MB body with CacheRecords
// on (each call walks the body once and writes the new content at its end: the first append copies the
// body into a new output, later ones keep the cached body the writer made and copy only what cannot stay
// in place), side by side with one plain walk of the same body per call through the engine (a locate
// that writes nothing) and with a walk that writes every record through the record writer one by one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"
#include "scratch_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// About 1 MB of paragraphs of text runs, cut into item values at record boundaries.
std::vector<Bytes> BodyValues() {
  std::vector<Bytes> values(1);
  std::size_t total = 0;
  for (int i = 0; total < (1u << 20); ++i) {
    Bytes text(8 + 60, static_cast<std::uint8_t>('a' + i % 26));
    plat::StoreU16(text.data(), 0xFF85);
    plat::StoreU16(text.data() + 2, static_cast<std::uint16_t>(text.size()));
    text[4] = 1;
    text[5] = text[6] = 0;
    text[7] = 10;
    for (const Bytes& r : {Bytes{129, 2}, text}) {
      if (values.back().size() + r.size() > kItemSplitSize) values.emplace_back();
      values.back().insert(values.back().end(), r.begin(), r.end());
      total += r.size();
    }
  }
  return values;
}

struct Fixture {
  Fixture() {
    dir = MakeScratchDataDirectory();
    plat::nsf::DbCreate("bench.nsf", "Bench");
    plat::nsf::DbOpen("bench.nsf", &db);
    values = BodyValues();
  }
  ~Fixture() {
    plat::nsf::DbClose(db);
    std::filesystem::remove_all(dir);
  }
  plat::nsf::NOTEHANDLE NewNote() const {
    plat::nsf::NOTEHANDLE note = 0;
    plat::nsf::NoteCreate(db, &note);
    for (const Bytes& v : values) plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, v);
    return note;
  }
  std::string dir;
  plat::nsf::DBHANDLE db = 0;
  std::vector<Bytes> values;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

// A new note holding the body, an item connected to it and the chunk "Everything".
struct OpenBody {
  explicit OpenBody(bool cache) : note(Shared().NewNote()), item(new NuvexRTItem(&session)) {
    item->ConnectBackend(note, "Body", 0);
    item->CacheRecords = cache ? 1 : 0;
    chunk = item->DefineChunk("Everything");
  }
  ~OpenBody() {
    delete item;
    plat::nsf::NoteClose(note);
  }
  OpenBody(const OpenBody&) = delete;
  OpenBody& operator=(const OpenBody&) = delete;
  LSXLsiSession session;
  plat::nsf::NOTEHANDLE note;
  NuvexRTItem* item;
  NuvexRTChunk* chunk = nullptr;
};

// One timed call each, out of line so that bench/callgrind.sh can count its instructions alone.
[[gnu::noinline]] std::uint16_t AppendTextOnce(NuvexRTChunk* chunk) { return chunk->AppendText("appended", 8, nullptr); }
[[gnu::noinline]] std::uint16_t AppendTableOnce(NuvexRTChunk* chunk, const char* const* texts) {
  return chunk->AppendTable(2, 3, "", texts);
}
[[gnu::noinline]] void PlainWalkOnce(NuvexRTChunk* chunk) {
  chunk->AlterRichText(ALTER_LOCATE, ALTER_LAST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

void BM_ChunkAppendTextAtEverything(benchmark::State& state) {
  OpenBody b(true);
  NuvexRTItem* item = b.item;
  for (auto _ : state) {
    if (AppendTextOnce(b.chunk) != 0) state.SkipWithError("append failed");
  }
  // The appended runs are in the body, the last one at its end.
  std::size_t runs = 0;
  const cdrecord_info* last = nullptr;
  for (const cdrecord_info* r = item->state->loaded_body ? item->state->loaded_body->first_record : nullptr; r;
       r = r->next) {
    if (r->signature == 0xFF85 && r->record_length == 16 && std::memcmp(r->data + 8, "appended", 8) == 0) ++runs;
    last = r;
  }
  if (runs != static_cast<std::size_t>(state.iterations()) || !last || last->record_length != 16) state.SkipWithError("appended runs missing");
}
BENCHMARK(BM_ChunkAppendTextAtEverything)->Iterations(1000)->Unit(benchmark::kMillisecond);

// 100 tables of 2 x 3 cells appended at "Everything" on the same body, CacheRecords on.
void BM_ChunkAppendTableAtEverything(benchmark::State& state) {
  OpenBody b(true);
  NuvexRTItem* item = b.item;
  const char* texts[20] = {"Width=1in", "Width=2in"};
  for (auto _ : state) {
    if (AppendTableOnce(b.chunk, texts) != 0) state.SkipWithError("append failed");
  }
  // Every table is in the body.
  std::size_t tables = 0;
  for (const cdrecord_info* r = item->state->loaded_body ? item->state->loaded_body->first_record : nullptr; r;
       r = r->next)
    if (r->signature == 163) ++tables;
  if (tables != static_cast<std::size_t>(state.iterations())) state.SkipWithError("appended tables missing");
}
BENCHMARK(BM_ChunkAppendTableAtEverything)->Iterations(100)->Unit(benchmark::kMillisecond);

// The floor: one walk of the loaded body per call, every record written to a new output.
void BM_ChunkAppendFloorOneWalk(benchmark::State& state) {
  OpenBody b(false);
  NuvexRTItem* item = b.item;
  item->state->loaded_body = LoadItemRecords(item, 0, nullptr, 0, item->FieldName);
  for (auto _ : state) {
    cdoutput_info out{};
    out.session = &b.session;
    out.target_item = item;
    plat::STATUS s = StartOutputSegment(&out);
    for (const cdrecord_info* r = item->state->loaded_body->first_record; s == plat::NOERROR && r; r = r->next)
      s = AppendCDRecord(r->data, r->signature, static_cast<std::uint16_t>(r->record_length), &out);
    CloseOutputSegment(&out);
    if (s != plat::NOERROR) state.SkipWithError("walk failed");
    item->FreeOutputBody();
  }
}
BENCHMARK(BM_ChunkAppendFloorOneWalk)->Iterations(1000)->Unit(benchmark::kMillisecond);

// One plain walk of the same body through the engine per call: a locate over "Everything" that visits
// every record and writes nothing.
void BM_ChunkAppendPlainWalk(benchmark::State& state) {
  OpenBody b(true);
  for (auto _ : state) {
    PlainWalkOnce(b.chunk);
    if (b.session.globals->record_range_last == 0) state.SkipWithError("walk found nothing");
  }
}
BENCHMARK(BM_ChunkAppendPlainWalk)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace
