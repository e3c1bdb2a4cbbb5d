// The CD record writer against the floor: 100,000 text runs, each followed by a paragraph record,
// written through AppendCDRecord into an item's output body, side by side with appending the same
// bytes to a std::vector (the floor, BM_VectorFloor). BM_WriterNodesOnly is a reference beside them, not a
// floor: the same records made into the same nodes of the same body, as the writer makes them (node and
// record copy carved from the body's arena, linked at the tail), without any of the writer's checks and
// rules, so that the writer's figure splits into what the record list's nodes cost and what the writer's
// own steps add. BM_WriterRunsOfEight is another reference: the same records through the writer in runs of
// eight (AppendCDRecords, as the element builders write), which checks the writer's pointers and the
// unchanging states once a run instead of once a record and, for a run of text runs and paragraphs only,
// stores the state its records step once after the run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/record_arena.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "richtext/records/writer_run.h"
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

// The writer's node for one record (as its WriteNode makes it): carved in place when the arena block
// has room, else through AppendArenaRecord.
[[gnu::always_inline]] inline void Node(rtbody_info* body, const std::uint8_t* record, std::uint32_t length,
                                        std::uint16_t signature) {
  if (AppendArenaRecordInPlace(body, record, length, signature, 0) == nullptr)
    AppendArenaRecord(body, record, length, signature, 0);
}

[[gnu::noinline]] void NodesOnce(const std::vector<std::uint8_t>& run, rtbody_info* body) {
  for (int i = 0; i < kRuns; ++i) {
    Node(body, run.data(), static_cast<std::uint32_t>(run.size()), 0xFF85);
    Node(body, kParagraph, 2, 129);
  }
}

[[gnu::noinline]] void RunsOnce(const std::vector<std::uint8_t>& run, cdoutput_info* out) {
  const WriterRecord text{run.data(), 0xFF85, static_cast<std::uint16_t>(run.size())};
  const WriterRecord paragraph{kParagraph, 129, 2};
  const WriterRecord eight[8] = {text, paragraph, text, paragraph, text, paragraph, text, paragraph};
  for (int i = 0; i < kRuns; i += 4) AppendCDRecords(eight, out);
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

// A pass of the writer or of a reference into a fresh item's output body; only the pass is timed.
template <typename Pass>
void TimeIntoFreshBody(benchmark::State& st, Pass pass) {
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
    pass(run, out.get());
    benchmark::DoNotOptimize(item->state->output_body->tail_record);
    st.PauseTiming();
    session.reset();  // frees the item and its body
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * kRuns * 2);
}

void BM_WriterTextAndParagraphs(benchmark::State& st) { TimeIntoFreshBody(st, WriterOnce); }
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

// Registered after the writer and its floor, so that those two run first as before.
void BM_WriterNodesOnly(benchmark::State& st) {
  TimeIntoFreshBody(st, [](const std::vector<std::uint8_t>& run, cdoutput_info* out) {
    NodesOnce(run, out->target_item->state->output_body);
  });
}
BENCHMARK(BM_WriterNodesOnly)->Unit(benchmark::kMillisecond);

void BM_WriterRunsOfEight(benchmark::State& st) { TimeIntoFreshBody(st, RunsOnce); }
BENCHMARK(BM_WriterRunsOfEight)->Unit(benchmark::kMillisecond);

}  // namespace
