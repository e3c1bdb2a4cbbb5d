// A batch of 100 db.getTitle requests through the JSON-RPC engine (strict check, parse, dispatch, 100
// replies into the session's result buffer) against the floor: cJSON parsing the same text and printing
// it back unformatted.
#include <benchmark/benchmark.h>

#include <cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "platform/nsf/database.h"
#include "scratch_data.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "webfilter/qvconfig.h"

namespace {

std::string Batch() {
  std::string text = "[";
  for (int i = 0; i < 100; ++i) {
    if (i) text += ", ";
    text += R"({"jsonrpc": "2.0", "method": "db.getTitle", "params": [], "id": )" + std::to_string(i + 1) + "}";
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

}  // namespace
