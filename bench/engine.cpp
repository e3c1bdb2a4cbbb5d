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
#include "paragraph_body.h"
#include "scratch_data.h"

namespace {

using benchbody::Bytes;

std::vector<Bytes> BodyValues() { return benchbody::ParagraphBodyValues("paragraph text of some length"); }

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
