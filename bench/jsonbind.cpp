// 10,000 small documents added with db.addDocsWithJSON through the JSON-RPC engine in-process (one batch
// of ten requests of 1,000 documents each: a text parameter holds at most 65,341 bytes), against the
// floor: the same three items of each document saved through the note store directly. Each iteration
// works on a new database (made outside the timing), so both sides write into the same empty file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "api/rpcreply.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "scratch_data.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "webfilter/qvconfig.h"

namespace {

constexpr int kRequests = 10;
constexpr int kPerRequest = 1000;

std::string Subject(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "Document %05d", n);
  return text;
}

// One request's source: kPerRequest documents as a JSON array, escaped as a JSON string.
std::string Source(int first) {
  std::string json = "[";
  for (int i = 0; i < kPerRequest; ++i) {
    if (i) json += ",";
    json += R"({"Form":"Memo","Subject":")" + Subject(first + i) + R"(","N":)" + std::to_string(first + i) + "}";
  }
  json += "]";
  std::string escaped;
  AppendJsonEscaped(escaped, json);
  return escaped;
}

std::string Batch() {
  std::string text = "[";
  for (int r = 0; r < kRequests; ++r) {
    if (r) text += ",";
    text += R"({"jsonrpc":"2.0","method":"db.addDocsWithJSON","params":{"source_Type":"INLINE","source":")" +
            Source(r * kPerRequest) + R"("},"id":)" + std::to_string(r + 1) + "}";
  }
  return text + "]";
}

// A new configured database for one iteration.
struct BenchDatabase {
  LSXLsiSession session;
  NuvexDatabase* database = nullptr;
  explicit BenchDatabase(int n) {
    const std::string path = "bind" + std::to_string(n) + ".nsf";
    plat::nsf::DbCreate(path.c_str(), "JSON binding benchmark");
    quorvel_db* entry = AppendQuorvelDB(&session);
    std::snprintf(entry->path, sizeof entry->path, "%s", path.c_str());
    entry->flags = kQvRest | kQvRpc;
    database = new NuvexDatabase(&session, "", path.c_str());
    if (database->last_status != 0) std::abort();
  }
  ~BenchDatabase() {
    delete database;
    FreeConfigurationDatabase(&session);
  }
};

void BM_AddDocsWithJsonRpc(benchmark::State& state) {
  MakeScratchDataDirectory();
  const std::string text = Batch();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* bench = new BenchDatabase(n++);
    state.ResumeTiming();
    JsonRpcProcessRequest(&bench->session, bench->database, kRpcDatabase, text, nullptr, nullptr, 0, 1, 0);
    benchmark::DoNotOptimize(bench->session.LengthOfCachedStuff(kQuorvelResultName));
    state.PauseTiming();
    // Every request must have been answered with a count, never an error.
    if (bench->session.reply_status != 200) {
      state.SkipWithError("the batch was not answered 200");
      delete bench;
      break;
    }
    delete bench;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRequests * kPerRequest);
}
BENCHMARK(BM_AddDocsWithJsonRpc)->Unit(benchmark::kMillisecond);

// Floor: the same documents' items written and saved note by note.
void BM_SaveDocsFloor(benchmark::State& state) {
  MakeScratchDataDirectory();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* bench = new BenchDatabase(n++);
    state.ResumeTiming();
    for (int i = 0; i < kRequests * kPerRequest; ++i) {
      plat::nsf::NOTEHANDLE note = 0;
      plat::nsf::NoteCreate(bench->database->db_handle, &note);
      plat::nsf::ItemSetText(note, "Form", "Memo");
      plat::nsf::ItemSetText(note, "Subject", Subject(i));
      plat::nsf::ItemSetNumber(note, "N", i);
      plat::nsf::NoteUpdate(note, 0);
      plat::nsf::NoteClose(note);
    }
    state.PauseTiming();
    delete bench;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRequests * kPerRequest);
}
BENCHMARK(BM_SaveDocsFloor)->Unit(benchmark::kMillisecond);

}  // namespace
