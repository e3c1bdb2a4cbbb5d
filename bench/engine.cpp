// The alteration engine over a body of 10,000 paragraphs and 500 tables of 3 x 3 cells: parsing a deep
// definition and testing it with Exists, a locate of every paragraph over the whole body, and counting
// the paragraphs, side by side with the floor, a plain NextRecordNode walk over the same loaded records
// that reads each signature.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "session/lsxsessi.h"
#include "scratch_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Add(Bytes& value, std::initializer_list<std::uint8_t> r) {
  value.insert(value.end(), r.begin(), r.end());
  if (r.size() & 1) value.push_back(0);
}
void AddText(Bytes& value, const char* text) {
  const std::uint16_t n = static_cast<std::uint16_t>(8 + std::strlen(text));
  Bytes r{0x85, 0xFF, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 1, 0, 0, 10};
  r.insert(r.end(), text, text + std::strlen(text));
  value.insert(value.end(), r.begin(), r.end());
  if (n & 1) value.push_back(0);
}
void AddCell(Bytes& value, std::uint8_t row, std::uint8_t column) {
  Bytes r(18, 0);
  r[0] = 164;
  r[1] = 18;
  r[2] = row;
  r[3] = column;
  r[6] = 0x40;
  r[7] = 0x0B;
  value.insert(value.end(), r.begin(), r.end());
}

// Item values of the body: a paragraph definition, then 10,000 paragraphs with a table after every 20th.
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
    AddText(v, "paragraph text of some length");
    if (p % 20 == 19) {
      Bytes begin(14, 0);
      begin[0] = 163;
      begin[1] = 14;
      v.insert(v.end(), begin.begin(), begin.end());
      for (std::uint8_t row = 0; row < 3; ++row) {
        for (std::uint8_t column = 0; column < 3; ++column) {
          AddCell(v, row, column);
          AddText(v, "cell");
        }
      }
      Add(v, {165, 4, 0, 0});
    }
  }
  return values;
}

struct Fixture {
  Fixture() {
    MakeScratchDataDirectory();
    plat::nsf::DbCreate("engine.nsf", "Engine");
    plat::nsf::DbOpen("engine.nsf", &db);
    plat::nsf::NoteCreate(db, &note);
    for (const Bytes& v : BodyValues()) plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, v);
    item = new NuvexRTItem(&session);
    item->ConnectBackend(note, "Body", 0);
    item->state->loaded_body = LoadItemRecords(item, 0, nullptr, 0, item->FieldName);
  }
  LSXLsiSession session;
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::NOTEHANDLE note = 0;
  NuvexRTItem* item = nullptr;
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// The floor: every loaded record visited once, its signature read.
void BM_FloorRecordWalk(benchmark::State& state) {
  Fixture& f = Shared();
  rtbody_info* body = f.item->state->loaded_body;
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (cdrecord_info* n = NextRecordNode(body, nullptr); n; n = NextRecordNode(body, n)) sum += n->signature;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FloorRecordWalk);

void BM_ExistsDeepCell(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    NuvexRTChunk* chunk = f.item->DefineChunk("Table 500; Row 3; Column 2");
    benchmark::DoNotOptimize(chunk->Exists());
    delete chunk;
  }
}
BENCHMARK(BM_ExistsDeepCell);

void BM_LocateEveryParagraph(benchmark::State& state) {
  Fixture& f = Shared();
  NuvexRTChunk* chunk = f.item->DefineChunk("Paragraph *");
  for (auto _ : state) {
    f.session.globals->record_range_first = 0;
    chunk->AlterRichText(ALTER_LOCATE, ALTER_LAST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(f.session.globals->record_range_last);
  }
  delete chunk;
}
BENCHMARK(BM_LocateEveryParagraph);

void BM_CountParagraphs(benchmark::State& state) {
  Fixture& f = Shared();
  NuvexRTChunk* chunk = f.item->DefineChunk("Everything");
  for (auto _ : state) benchmark::DoNotOptimize(chunk->GetCount("Paragraph"));
  delete chunk;
}
BENCHMARK(BM_CountParagraphs);

}  // namespace

BENCHMARK_MAIN();
