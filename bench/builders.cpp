// The element builders against the floor: a 20 x 10 table with column options (BuildTable) and a run of
// 200 link hotspots with formula data (BuildHotspot, Sign=No: signing is measured apart by libsodium's
// own numbers), each written through the record writer into an item's output body, side by side with
// appending the same records' bytes to a std::vector (the floors).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/hotspotbuilder.h"
#include "richtext/ops/tablebuilder.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "session/lsxsessi.h"

namespace {

constexpr int kColumns = 10;
constexpr int kRows = 20;
constexpr int kHotspots = 200;
char kColumnOptions[] = "Text=cell CellColor=red VertAlign=center";

struct Fixture {
  std::unique_ptr<LSXLsiSession> session = std::make_unique<LSXLsiSession>();
  NuvexRTItem* item = new NuvexRTItem(session.get());
  std::unique_ptr<AlterContext> context = std::make_unique<AlterContext>();
  Fixture() {
    context->session = session.get();
    context->item = item;
    context->out.session = session.get();
    context->out.target_item = item;
    StartOutputSegment(&context->out);
    globalvariables_info* g = session->globals;
    g->table_width[0] = 14400;
    for (int c = 0; c < kColumns; ++c) {
      g->column_width[0][c] = 1440;
      g->cell_options[c] = kColumnOptions;
    }
    const char code[] = "@Command([FileSave])";
    std::memcpy(session->scratch, code, sizeof code - 1);
    session->scratch_length = sizeof code - 1;
  }
  ~Fixture() {
    for (char*& option : session->globals->cell_options) option = nullptr;
  }
  // The records written, each as its stored bytes.
  std::vector<std::vector<std::uint8_t>> Records() const {
    std::vector<std::vector<std::uint8_t>> records;
    for (const cdrecord_info* n = item->state->output_body->first_record; n; n = n->next)
      records.emplace_back(n->data, n->data + n->record_length);
    return records;
  }
};

// The timed passes are out of line under names of their own, so that bench/callgrind.sh can count the
// instructions of one pass of each.
void Table(AlterContext* c) {
  c->options = "TableName=T CellBorder=S";
  BuildTable(kColumns, kRows, c);
}
void Hotspots(AlterContext* c) {
  for (int i = 0; i < kHotspots; ++i) BuildHotspot(2, kHotspotFormula, "link", 4, "Sign=No", 0, c);
}
[[gnu::noipa]] void BuildTableOnce(AlterContext* c) { Table(c); }
[[gnu::noipa]] void BuildHotspotsOnce(AlterContext* c) { Hotspots(c); }
// The floor: the same records' bytes appended to a vector.
[[gnu::noinline]] void AppendBytes(const std::vector<std::vector<std::uint8_t>>& records) {
  std::vector<std::uint8_t> bytes;
  for (const auto& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
  benchmark::DoNotOptimize(bytes.data());
}
[[gnu::noipa]] void TableFloorOnce(const std::vector<std::vector<std::uint8_t>>& records) { AppendBytes(records); }
[[gnu::noipa]] void HotspotFloorOnce(const std::vector<std::vector<std::uint8_t>>& records) { AppendBytes(records); }

// Each pass builds into a fresh fixture, made and freed outside the timed part. The time of the build
// alone is taken with the steady clock and given as the pass's time (manual time): pausing and resuming
// the benchmark's own timers reads the process's processor-time clock through a system call, which cost
// about 3.8 us per pass on the measuring machine (a fifth of a table's build) and no floor pays it.
template <void (*Build)(AlterContext*)>
void BM_Builder(benchmark::State& st) {
  for (auto _ : st) {
    auto f = std::make_unique<Fixture>();
    const auto start = std::chrono::steady_clock::now();
    Build(f->context.get());
    benchmark::DoNotOptimize(f->item->state->output_body->tail_record);
    const auto stop = std::chrono::steady_clock::now();
    st.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    f.reset();
  }
}

template <void (*Build)(AlterContext*), void (*Floor)(const std::vector<std::vector<std::uint8_t>>&)>
void BM_Floor(benchmark::State& st) {
  Fixture f;
  Build(f.context.get());
  const std::vector<std::vector<std::uint8_t>> records = f.Records();
  for (auto _ : st) Floor(records);
  st.counters["records"] = static_cast<double>(records.size());
}

BENCHMARK(BM_Builder<BuildTableOnce>)->Name("BM_BuildTable20x10")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor<Table, TableFloorOnce>)->Name("BM_TableVectorFloor")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Builder<BuildHotspotsOnce>)->Name("BM_BuildHotspot200")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor<Hotspots, HotspotFloorOnce>)->Name("BM_HotspotVectorFloor")->Unit(benchmark::kMicrosecond);

}  // namespace
