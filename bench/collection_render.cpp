// Rendering export speed: an HTML export of 1,000 documents with one rich-text body each, one file per
// document (Capsule='No'), beside the floor: the same documents written one by one with the item's own
// ExportToHTML (connect, render, write; what the export cannot do without). Also the peak memory a
// capsule mode 1 export of the 1,000 documents adds (one combined body, written once).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collection/colli.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "memo_documents.h"
#include "peak_memory.h"
#include "scratch_data.h"
#include "session/lsxsessi.h"

using namespace plat;

namespace {

constexpr int kDocs = 1000;

struct Fixture {
  std::string dir;
  nsf::DBHANDLE db = 0;
  std::vector<nsf::NOTEID> ids;
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<NuvexCollection> collection;
  Fixture() {
    dir = MakeScratchDataDirectory();
    nsf::DbCreate("render.nsf", "Rendering export bench");
    nsf::DbOpen("render.nsf", &db);
    benchmemo::WriteMemoDocuments(db, kDocs, &ids);
    session = std::make_unique<LSXLsiSession>();
    collection = std::make_unique<NuvexCollection>(session.get());
    collection->AddByFormula("", "render.nsf", "", "");
    std::filesystem::create_directories(dir + "/out");
    std::filesystem::create_directories(dir + "/floor");
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_CollectionExportHtmlNoCapsule(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    f.collection->ExportToHTML("out\\report.html", "HTML", "Capsule='No'", 0);
    if (f.collection->entries_processed != static_cast<std::uint32_t>(kDocs))
      state.SkipWithError("not every document was rendered");
  }
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_CollectionExportHtmlNoCapsule)->Unit(benchmark::kMillisecond);

// The floor: each document opened and written on its own by the item's ExportToHTML.
void BM_ItemExportToHtmlOneByOne(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    for (const nsf::NOTEID id : f.ids) {
      nsf::NOTEHANDLE note = 0;
      if (nsf::NoteOpen(f.db, id, 0, &note)) continue;
      {
        NuvexRTItem item(f.session.get());
        if (item.ConnectBackend(note, "Body", 0) == NOERROR)
          item.ExportToHTML(("floor\\" + std::to_string(id) + ".html").c_str(), "HTML", "", 0, nullptr);
      }
      nsf::NoteClose(note);
    }
  }
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_ItemExportToHtmlOneByOne)->Unit(benchmark::kMillisecond);

std::size_t g_bytes = 0;
std::uint16_t Count(NuvexCollection*, const char*, std::uint16_t length) {
  g_bytes += length;
  return 0;
}

void BM_CollectionExportCapsulePeak(benchmark::State& state) {
  Fixture& f = F();
  long peak = 0;
  for (auto _ : state) {
    g_bytes = 0;
    peak = PeakGrowthKb([&] {
      f.collection->GenerateHTML("HTML", "Capsule='Yes'", 0, nullptr, nullptr, nullptr, Count, nullptr, nullptr);
    });
  }
  state.counters["bytes"] = static_cast<double>(g_bytes);
  state.counters["peak_growth_kB"] = static_cast<double>(peak);
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_CollectionExportCapsulePeak)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
