// A batch of 100 db.getTitle requests through the JSON-RPC engine (strict check, parse, dispatch, 100
// replies into the session's result buffer) against the floor: cJSON parsing the same text and printing
// it back unformatted. And a batch of 100 rtc.getCount calls on a document's chunk through the engine
// against its floor: 100 direct GetCount calls on the same chunk.
#include <benchmark/benchmark.h>

#include <cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "platform/nsf/database.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "scratch_data.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "webfilter/qvconfig.h"

namespace {

std::string Batch(const char* method = "db.getTitle", const char* params = "[]") {
  std::string text = "[";
  for (int i = 0; i < 100; ++i) {
    if (i) text += ", ";
    text += std::string(R"({"jsonrpc": "2.0", "method": ")") + method + R"(", "params": )" + params +
            R"(, "id": )" + std::to_string(i + 1) + "}";
  }
  return text + "]";
}

void BM_JsonRpcBatch(benchmark::State& state) {
  MakeScratchDataDirectory();
  plat::nsf::DbCreate("bench.nsf", "Benchmark database");
  LSXLsiSession session;
  quorvel_db* entry = AppendQuorvelDB(&session);
  std::snprintf(entry->path, sizeof entry->path, "%s", "bench.nsf");
  entry->flags = kQvRest | kQvRpc;
  {
    NuvexDatabase database(&session, "", "bench.nsf");
    if (database.last_status != 0) std::abort();
    const std::string text = Batch();
    for (auto _ : state) {
      JsonRpcProcessRequest(&session, &database, kRpcDatabase, text, nullptr, nullptr, 0, 1, 0);
      benchmark::DoNotOptimize(session.LengthOfCachedStuff(kQuorvelResultName));
      session.CleanUpCachedStuff(kQuorvelResultName);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  }
  FreeConfigurationDatabase(&session);
}
BENCHMARK(BM_JsonRpcBatch);

void BM_CJsonParsePrintFloor(benchmark::State& state) {
  const std::string text = Batch();
  for (auto _ : state) {
    cJSON* tree = cJSON_ParseWithOpts(text.c_str(), nullptr, 1);
    char* printed = cJSON_PrintUnformatted(tree);
    benchmark::DoNotOptimize(printed);
    std::free(printed);
    cJSON_Delete(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CJsonParsePrintFloor);

// A configured bench database whose current document's Body holds a few paragraphs and a table; the
// engine's first call makes the document's chunk.
struct ChunkBench {
  LSXLsiSession session;
  NuvexDatabase* database = nullptr;
  ChunkBench() {
    MakeScratchDataDirectory();
    plat::nsf::DbCreate("chunk.nsf", "Chunk benchmark");
    quorvel_db* entry = AppendQuorvelDB(&session);
    std::snprintf(entry->path, sizeof entry->path, "%s", "chunk.nsf");
    entry->flags = kQvRest | kQvRpc;
    database = new NuvexDatabase(&session, "", "chunk.nsf");
    plat::nsf::NOTEHANDLE note = 0;
    plat::nsf::NoteCreate(database->db_handle, &note);
    plat::nsf::NoteUpdate(note, 0);
    plat::UNIVERSALNOTEID unid{};
    plat::nsf::NoteUnidGet(note, &unid);
    plat::nsf::NoteClose(note);
    if (database->OpenNote(unid) != 0) std::abort();
    const std::string setup = R"([
        {"jsonrpc": "2.0", "method": "rtc.appendText", "params": ["one"]},
        {"jsonrpc": "2.0", "method": "rtc.appendNewLines", "params": [1, true]},
        {"jsonrpc": "2.0", "method": "rtc.appendText", "params": ["two"]},
        {"jsonrpc": "2.0", "method": "rtc.appendTable", "params": {"rowCount": 2, "columnCount": 2}}])";
    JsonRpcProcessRequest(&session, database, kRpcChunk, setup, nullptr, nullptr, 0, 1, 0);
    session.CleanUpCachedStuff(kQuorvelResultName);
    if (!database->document || !database->document->chunk || Chunk()->GetCount("Table") != 1) std::abort();
  }
  ~ChunkBench() {
    delete database;
    FreeConfigurationDatabase(&session);
  }
  NuvexRTChunk* Chunk() { return database->document->chunk; }
};

void BM_JsonRpcChunkGetCountBatch(benchmark::State& state) {
  ChunkBench bench;
  const std::string text = Batch("rtc.getCount", R"(["Table"])");
  for (auto _ : state) {
    JsonRpcProcessRequest(&bench.session, bench.database, kRpcChunk, text, nullptr, nullptr, 0, 1, 0);
    benchmark::DoNotOptimize(bench.session.LengthOfCachedStuff(kQuorvelResultName));
    bench.session.CleanUpCachedStuff(kQuorvelResultName);
  }
}
BENCHMARK(BM_JsonRpcChunkGetCountBatch);

// Floor: the same 100 counts asked of the chunk directly.
void BM_ChunkGetCountFloor(benchmark::State& state) {
  ChunkBench bench;
  NuvexRTChunk* chunk = bench.Chunk();
  for (auto _ : state) {
    long total = 0;
    for (int i = 0; i < 100; ++i) total += chunk->GetCount("Table");
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ChunkGetCountFloor);

}  // namespace
