// Collection speed: AddByView of a 100,000-document view followed by a full NextEntry walk, beside
// reading the same view's UNIDs through CollectionRead into a vector (the floor); and sorting 100,000
// titled entries (the list sort of SortCollection) beside std::stable_sort of pointers to the same titles
// with the same case-insensitive comparison.
#include <benchmark/benchmark.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collection/colli.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/collection.h"
#include "platform/view/design.h"
#include "scratch_data.h"
#include "session/lsxsessi.h"

using namespace plat;

namespace {

constexpr int kDocs = 100000;

std::string TitleOf(int i) {
  const unsigned h = static_cast<unsigned>(i) * 2654435761u;
  char text[40];
  std::snprintf(text, sizeof text, "%c%c%c title %08u", 'a' + h % 26, 'A' + (h >> 5) % 26, 'a' + (h >> 10) % 26, h);
  return text;
}

struct Fixture {
  std::string dir;
  nsf::NOTEID view = 0;
  nsf::DBHANDLE db = 0;
  std::unique_ptr<LSXLsiSession> session;

  Fixture() {
    dir = MakeScratchDataDirectory();
    nsf::DbCreate("coll.nsf", "Collection bench");
    nsf::DbOpen("coll.nsf", &db);
    nsf::DbBatchBegin(db);
    for (int i = 0; i < kDocs; ++i) {
      nsf::NOTEHANDLE note;
      nsf::NoteCreate(db, &note);
      nsf::ItemSetText(note, "Form", "Doc");
      nsf::ItemSetText(note, "Subject", TitleOf(i));
      nsf::NoteUpdate(note, 0);
      nsf::NoteClose(note);
    }
    nsf::DbBatchCommit(db);
    view::ViewDesign d;
    d.title = "Docs";
    d.selection = "SELECT Form = \"Doc\"";
    view::ViewColumn subject;
    subject.flags = view::kColSorted;
    subject.item_name = "Subject";
    d.format.columns = {subject};
    d.column_formulas = {""};
    view::ViewDesignWrite(db, d, &view, nullptr);
    // Build and store the index once, so that both sides open an index that is up to date.
    for (int i = 0; i < 2; ++i) {
      view::HCOLLECTION c = 0;
      view::CollectionOpen(db, view, &c);
      view::CollectionClose(c);
    }
    session = std::make_unique<LSXLsiSession>();
  }
  ~Fixture() {
    session.reset();
    nsf::DbClose(db);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

// The floor: open the database and the view, read every entry's UNID into a vector.
void BM_ViewReadIntoVector(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    nsf::DBHANDLE db = 0;
    nsf::DbOpen("coll.nsf", &db);
    nsf::NOTEID id = 0;
    view::ViewFind(db, "Docs", &id);
    view::HCOLLECTION c = 0;
    view::CollectionOpen(db, id, &c);
    std::vector<view::UnidBytes> unids;
    view::CollectionPosition pos = view::CollectionPosition::First();
    bool first = true;
    for (;;) {
      view::ReadResult r;
      if (view::CollectionRead(c, &pos, view::Navigate::Next, first ? 0 : 1, view::Navigate::Next, 0xFFFFFFFFu,
                               view::kReadUnid | view::kReadNoteClass | view::kReadIndent, &r))
        break;
      first = false;
      for (const auto& e : r.entries) unids.push_back(e.unid);
      if (!r.more || r.entries.empty()) break;
    }
    view::CollectionClose(c);
    nsf::DbClose(db);
    if (unids.size() != static_cast<std::size_t>(kDocs)) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(unids.data());
  }
  (void)f;
}
BENCHMARK(BM_ViewReadIntoVector)->Unit(benchmark::kMillisecond);

void BM_AddByViewAndWalk(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    NuvexCollection c(f.session.get());
    const std::uint32_t added = c.AddByView("", "coll.nsf", "Docs", "", "");
    std::size_t walked = 0;
    for (nuvex_collection* e = NextEntry(c.first_entry, 1, 1); e; e = NextEntry(e, 0, 1)) ++walked;
    if (added != static_cast<std::uint32_t>(kDocs) || walked != added) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_AddByViewAndWalk)->Unit(benchmark::kMillisecond);

struct SortFixture {
  std::unique_ptr<LSXLsiSession> session = std::make_unique<LSXLsiSession>();
  std::unique_ptr<NuvexCollection> coll = std::make_unique<NuvexCollection>(session.get());
  std::vector<nuvex_collection*> original;
  std::vector<const char*> titles;

  SortFixture() {
    for (int i = 0; i < kDocs; ++i) {
      collection_note_link link;
      link.note.File.Innards[0] = static_cast<std::uint32_t>(i + 1);
      nuvex_collection* e = NewCollectionEntry(coll.get(), link, 1);
      std::snprintf(e->Payload()->title, kCollectionTitleSize, "%s", TitleOf(i).c_str());
      original.push_back(e);
      titles.push_back(e->Payload()->title);
    }
  }
  // Puts the list back in its first order.
  void Restore() {
    for (std::size_t i = 0; i + 1 < original.size(); ++i) original[i]->next = original[i + 1];
    original.back()->next = nullptr;
    coll->first_entry = original.front();
    coll->last_entry = original.back();
  }
};

SortFixture& S() {
  static SortFixture s;
  return s;
}

void BM_SortEntries(benchmark::State& state) {
  SortFixture& s = S();
  for (auto _ : state) {
    state.PauseTiming();
    s.Restore();
    state.ResumeTiming();
    s.coll->SortEntries("");
    benchmark::DoNotOptimize(s.coll->first_entry);
  }
}
BENCHMARK(BM_SortEntries)->Unit(benchmark::kMillisecond);

void BM_StableSortTitles(benchmark::State& state) {
  SortFixture& s = S();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<const char*> titles = s.titles;
    state.ResumeTiming();
    std::stable_sort(titles.begin(), titles.end(), [](const char* a, const char* b) { return strcasecmp(a, b) < 0; });
    benchmark::DoNotOptimize(titles.data());
  }
}
BENCHMARK(BM_StableSortTitles)->Unit(benchmark::kMillisecond);

}  // namespace
