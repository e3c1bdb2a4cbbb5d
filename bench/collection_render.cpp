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
  std::string first_unid;  // the first document's page is "report_<UNID>.html"
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<NuvexCollection> collection;
  Fixture() {
    dir = MakeScratchDataDirectory();
    nsf::DbCreate("render.nsf", "Rendering export bench");
    nsf::DbOpen("render.nsf", &db);
    benchmemo::WriteMemoDocuments(db, kDocs, &ids);
    plat::UNIVERSALNOTEID unid{};
    if (nsf::NoteUnidFromId(db, ids.front(), &unid) == NOERROR) first_unid = plat::UnidToText(unid);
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

// One export (out of line, so that bench/callgrind.sh can count its instructions). The paths are absolute:
// a relative one is taken from the working directory, where the output folders do not exist.
[[gnu::noinline]] void ExportOnce(Fixture& f) {
  f.collection->ExportToHTML((f.dir + "/out/report.html").c_str(), "HTML", "Capsule='No'", 0);
}

void BM_CollectionExportHtmlNoCapsule(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    ExportOnce(f);
    if (f.collection->entries_processed != static_cast<std::uint32_t>(kDocs) || f.collection->export_state != 0)
      state.SkipWithError("not every document was rendered");
  }
  if (!std::filesystem::exists(f.dir + "/out/report_" + f.first_unid + ".html"))
    state.SkipWithError("the export wrote no page");
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_CollectionExportHtmlNoCapsule)->Unit(benchmark::kMillisecond);

// The floor: each document opened and written on its own by the item's ExportToHTML.
// Answers the number of pages written.
[[gnu::noinline]] int FloorOnce(Fixture& f) {
  int written = 0;
  for (const nsf::NOTEID id : f.ids) {
    nsf::NOTEHANDLE note = 0;
    if (nsf::NoteOpen(f.db, id, 0, &note)) continue;
    {
      NuvexRTItem item(f.session.get());
      if (item.ConnectBackend(note, "Body", 0) == NOERROR) {
        item.ExportToHTML((f.dir + "/floor/" + std::to_string(id) + ".html").c_str(), "HTML", "", 0, nullptr);
        written += item.last_notes_status == 0 && item.last_program_code == 0;
      }
    }
    nsf::NoteClose(note);
  }
  return written;
}

void BM_ItemExportToHtmlOneByOne(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    if (FloorOnce(f) != kDocs) state.SkipWithError("the floor did not write every page");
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
