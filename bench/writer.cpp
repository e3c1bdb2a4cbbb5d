// The CD record writer against the floor: 100,000 text runs, each followed by a paragraph record,
// written through AppendCDRecord into an item's output body, side by side with appending the same
// bytes to a std::vector (the floor, BM_VectorFloor).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace {

constexpr int kRuns = 100000;

std::vector<std::uint8_t> TextRun() {
  const char text[] = "The quick brown fox jumps over the lazy dog.";
  std::vector<std::uint8_t> r(8 + sizeof text - 1, 0);
  r[0] = 0x85;
  r[1] = 0xFF;
  r[2] = static_cast<std::uint8_t>(r.size());
  r[4] = 1;
  r[7] = 10;
  std::memcpy(r.data() + 8, text, sizeof text - 1);
  return r;
}

const std::uint8_t kParagraph[2] = {0x81, 0x02};

// One timed pass of each side, kept out of line so that callgrind can count it alone
// (--toggle-collect='*WriterOnce*' and '*VectorOnce*'; see bench/callgrind.sh).
[[gnu::noinline]] void WriterOnce(const std::vector<std::uint8_t>& run, cdoutput_info* out) {
  for (int i = 0; i < kRuns; ++i) {
    AppendCDRecord(run.data(), 0xFF85, static_cast<std::uint16_t>(run.size()), out);
    AppendCDRecord(kParagraph, 129, 2, out);
  }
  CloseOutputSegment(out);
}

[[gnu::noinline]] void VectorOnce(const std::vector<std::uint8_t>& run, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  for (int i = 0; i < kRuns; ++i) {
    bytes.insert(bytes.end(), run.begin(), run.end());
    bytes.insert(bytes.end(), kParagraph, kParagraph + 2);
  }
  benchmark::DoNotOptimize(bytes.data());
}

void BM_WriterTextAndParagraphs(benchmark::State& st) {
  const std::vector<std::uint8_t> run = TextRun();
  for (auto _ : st) {
    st.PauseTiming();
    auto session = std::make_unique<LSXLsiSession>();
    auto* item = new NuvexRTItem(session.get());
    auto out = std::make_unique<cdoutput_info>();
    out->session = session.get();
    out->target_item = item;
    StartOutputSegment(out.get());
    st.ResumeTiming();
    WriterOnce(run, out.get());
    benchmark::DoNotOptimize(item->state->output_body->tail_record);
    st.PauseTiming();
    session.reset();  // frees the item and its body
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * kRuns * 2);
}
BENCHMARK(BM_WriterTextAndParagraphs)->Unit(benchmark::kMillisecond);

void BM_VectorFloor(benchmark::State& st) {
  const std::vector<std::uint8_t> run = TextRun();
  // The buffer keeps its memory from one pass to the next, as the writer's arenas keep their blocks:
  // neither side pays for fresh pages, whatever the allocator did before.
  std::vector<std::uint8_t> bytes;
  for (auto _ : st) VectorOnce(run, bytes);
  st.SetItemsProcessed(st.iterations() * kRuns * 2);
}
BENCHMARK(BM_VectorFloor)->Unit(benchmark::kMillisecond);

}  // namespace
