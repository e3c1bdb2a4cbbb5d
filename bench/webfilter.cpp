// The web filter's hot paths: the busy lock handed between 8 contending threads next to a plain
// std::mutex under the same load, and sending a 1 MB result through SendCachedResult next to copying the
// same bytes once (the least work that delivers them).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "session/lsxsessi.h"
#include "webfilter/busylock.h"
#include "webfilter/replies.h"
#include "webfilter/requestcontext.h"

namespace {

constexpr std::size_t kResultBytes = 1 << 20;

// Work done while holding the lock: a few shared counter updates.
std::uint64_t g_shared = 0;
void Work() {
  for (int i = 0; i < 16; ++i) benchmark::DoNotOptimize(++g_shared);
}

BusyLock g_busy;
std::mutex g_mutex;

void BM_BusyLockHandoff(benchmark::State& state) {
  for (auto _ : state) {
    if (!g_busy.Acquire()) state.SkipWithError("lock not taken within its bound");
    Work();
    g_busy.Release();
  }
}
BENCHMARK(BM_BusyLockHandoff)->Threads(8)->UseRealTime();

void BM_StdMutex(benchmark::State& state) {
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Work();
  }
}
BENCHMARK(BM_StdMutex)->Threads(8)->UseRealTime();

// A request context over a private session whose writes land in one reply area.
struct Sink {
  LSXLsiSession session;
  RequestContext request{};
  FilterContext context{};
  std::vector<char> reply = std::vector<char>(kResultBytes + 4096);
  std::size_t used = 0;

  Sink() {
    request.session = &session;
    context.host = this;
    context.private_slot = &request;
    context.write_raw = [](FilterContext* c, const char* bytes, std::uint32_t length, std::uint32_t,
                           std::uint32_t*) {
      Sink* self = static_cast<Sink*>(c->host);
      std::memcpy(self->reply.data() + self->used, bytes, length);
      self->used += length;
      return 1;
    };
  }
};

const std::string& Result() {
  static const std::string text = [] {
    std::string t(kResultBytes, '\0');
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>('a' + i % 26);
    return t;
  }();
  return text;
}

void Fill(Sink& sink) {
  const std::string& text = Result();
  sink.session.CopyToCachedStuff(static_cast<std::uint32_t>(text.size()), kResultBuffer, text.data(), 0);
}

void BM_SendCachedResult1MB(benchmark::State& state) {
  Sink sink;
  for (auto _ : state) {
    state.PauseTiming();
    Fill(sink);
    sink.used = 0;
    state.ResumeTiming();
    SendCachedResult(&sink.context, nullptr, kFormatJson, nullptr);
    benchmark::DoNotOptimize(sink.reply.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kResultBytes));
}
BENCHMARK(BM_SendCachedResult1MB);

// Floor: the same bytes copied once into the reply area.
void BM_CopyOnce1MB(benchmark::State& state) {
  Sink sink;
  const std::string& text = Result();
  for (auto _ : state) {
    std::memcpy(sink.reply.data(), text.data(), text.size());
    benchmark::DoNotOptimize(sink.reply.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kResultBytes));
}
BENCHMARK(BM_CopyOnce1MB);

}  // namespace
