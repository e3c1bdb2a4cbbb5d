// The REST POST of an array of small documents (CreateDocumentsFromJSON: strict check, streamed parse,
// one note per element with its items, all in one note-store batch) against the floor: the same notes
// with the same items saved through the note store directly in one batch. Each case also runs once in a
// fresh process that reports how far its resident memory grew past the body (peak_growth_kB): streaming
// keeps it flat however long the array is, where a parse that keeps the whole tree grows with it.
#include <benchmark/benchmark.h>
#include <cJSON.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>

#include "api/jsonimport.h"
#include "api/nuvexdb.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "scratch_data.h"
#include "session/lsxsessi.h"
#include "webfilter/qvconfig.h"

namespace {

std::string Subject(int i) { return "Quarterly report " + std::to_string(i); }

std::string Body(int documents) {
  std::string body = "[";
  for (int i = 0; i < documents; ++i) {
    if (i) body += ",\n";
    body += R"({"Form":"Memo","Subject":")" + Subject(i) + R"(","Count":)" + std::to_string(i) +
            R"(,"Tags":["sales","north"]})";
  }
  return body + "]";
}

std::string NextDatabase() {
  static int n = 0;
  return "bench" + std::to_string(++n) + ".nsf";
}

std::string Post(const std::string& body) {
  const std::string path = NextDatabase();
  if (plat::nsf::DbCreate(path, "Benchmark") != plat::NOERROR) std::abort();
  LSXLsiSession session;
  quorvel_db* entry = AppendQuorvelDB(&session);
  std::snprintf(entry->path, sizeof entry->path, "%s", path.c_str());
  entry->flags = kQvRest | kQvRpc | kQvCreateDocs;
  {
    NuvexDatabase database(&session, "", path.c_str());
    std::int32_t parse_error = 0;
    char batch_id[kBatchIdSize] = {};
    char error_text[kComputeErrorTextSize] = {};
    plat::UNIVERSALNOTEID unid{};
    if (CreateDocumentsFromJSON(&database, body, "", 1, &unid, &parse_error, batch_id, 0, nullptr, error_text) != 0) {
      std::fprintf(stderr, "POST failed: %s\n", error_text);
      std::abort();
    }
  }
  FreeConfigurationDatabase(&session);
  return path;
}

// The least work with the same result: the same notes and items, one batch.
std::string Floor(int documents) {
  namespace nsf = plat::nsf;
  const std::string path = NextDatabase();
  if (nsf::DbCreate(path, "Benchmark") != plat::NOERROR) std::abort();
  nsf::DBHANDLE db = 0;
  if (nsf::DbOpen(path, &db) != plat::NOERROR) std::abort();
  const std::string batch = std::to_string(NextQuorvelBatchId());
  nsf::DbBatchBegin(db);
  for (int i = 0; i < documents; ++i) {
    nsf::NOTEHANDLE note = 0;
    if (nsf::NoteCreate(db, &note) != plat::NOERROR) std::abort();
    nsf::ItemSetText(note, "Form", "Memo");
    nsf::ItemSetText(note, "Subject", Subject(i));
    nsf::ItemSetNumber(note, "Count", i);
    nsf::ItemSetTextList(note, "Tags", {"sales", "north"});
    nsf::ItemSetText(note, "$QuorvelBatch", batch);
    if (nsf::NoteUpdate(note, 1) != plat::NOERROR) std::abort();
    nsf::NoteClose(note);
  }
  if (nsf::DbBatchCommit(db) != plat::NOERROR) std::abort();
  nsf::DbClose(db);
  return path;
}

void Drop(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  plat::nsf::DbDelete(path);
  state.ResumeTiming();
}

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:").
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  }
  return -1;
}

// The memory figure of a case is taken in a fresh process (this program again, running only the case
// named in QV_JSON_POST_MEMORY): a process that ran other cases before would reuse their freed heap and
// hide the growth. The case makes its body, then reports how far the peak resident size rose above the
// size it had before the work.
constexpr char kMemoryCaseVariable[] = "QV_JSON_POST_MEMORY";

void BM_MemoryCase(benchmark::State& state) {
  const std::string spec = std::getenv(kMemoryCaseVariable);
  const std::string kind = spec.substr(0, spec.find(':'));
  const int documents = std::atoi(spec.c_str() + spec.find(':') + 1);
  MakeScratchDataDirectory();
  std::string body = kind == "post" || kind == "tree" ? Body(documents) : std::string();
  ::malloc_trim(0);
  const long start = StatusKb("VmRSS:");
  for (auto _ : state) {
    if (kind == "post") {
      Post(body);
    } else if (kind == "floor") {
      Floor(documents);
    } else {
      cJSON* tree = cJSON_ParseWithLength(body.data(), body.size());
      benchmark::DoNotOptimize(tree);
    }
  }
  std::printf("QVPEAK %ld\n", StatusKb("VmHWM:") - start);
  std::fflush(stdout);
  std::_Exit(0);
}

const bool kMemoryCaseRegistered = [] {
  if (!std::getenv(kMemoryCaseVariable)) return false;
  benchmark::RegisterBenchmark("MemoryCase", BM_MemoryCase)->Iterations(1);
  return true;
}();

long PeakGrowthKb(const char* kind, int documents) {
  char exe[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  const std::string command = std::string(kMemoryCaseVariable) + "=" + kind + ":" + std::to_string(documents) +
                              " '" + std::string(exe, static_cast<std::size_t>(n)) +
                              "' --benchmark_filter=^MemoryCase/ 2>/dev/null";
  FILE* child = ::popen(command.c_str(), "r");
  if (!child) return -1;
  long growth = -1;
  char line[256];
  while (std::fgets(line, sizeof line, child)) {
    if (std::strncmp(line, "QVPEAK ", 7) == 0) growth = std::atol(line + 7);
  }
  ::pclose(child);
  return growth;
}

void BM_JsonPost(benchmark::State& state) {
  MakeScratchDataDirectory();
  const int documents = static_cast<int>(state.range(0));
  const std::string body = Body(documents);
  for (auto _ : state) Drop(state, Post(body));
  state.SetItemsProcessed(state.iterations() * documents);
  state.counters["body_kB"] = static_cast<double>(body.size()) / 1024;
  state.counters["peak_growth_kB"] = static_cast<double>(PeakGrowthKb("post", documents));
}
BENCHMARK(BM_JsonPost)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NoteStoreFloor(benchmark::State& state) {
  MakeScratchDataDirectory();
  const int documents = static_cast<int>(state.range(0));
  for (auto _ : state) Drop(state, Floor(documents));
  state.SetItemsProcessed(state.iterations() * documents);
  state.counters["peak_growth_kB"] = static_cast<double>(PeakGrowthKb("floor", documents));
}
BENCHMARK(BM_NoteStoreFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference for the memory figure only: the whole body parsed into one cJSON tree that is kept, as a
// parse without streaming would hold it.
void BM_WholeTreeReference(benchmark::State& state) {
  const std::string body = Body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    cJSON* tree = cJSON_ParseWithLength(body.data(), body.size());
    benchmark::DoNotOptimize(tree);
    cJSON_Delete(tree);
  }
  state.counters["peak_growth_kB"] = static_cast<double>(PeakGrowthKb("tree", static_cast<int>(state.range(0))));
}
BENCHMARK(BM_WholeTreeReference)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
