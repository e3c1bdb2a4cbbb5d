// View index speed: building the index of a 100,000-document view (one category, two sorted columns) and
// reading all its entries, side by side with SQLite sorting the same values of one table with ORDER BY;
// the in-memory part alone; and reopening the view unchanged, after 100 changed documents, after 100
// new documents and after 100 deleted documents.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/ini.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/collection.h"
#include "platform/view/design.h"
#include "scratch_data.h"

using namespace plat;

namespace {

constexpr int kDocs = 100000;

struct Sample {
  std::string cat, name;
  double amount;
};

Sample Make(int i) {
  char name[32];
  // Names in an order unrelated to creation, with mixed case.
  const unsigned h = static_cast<unsigned>(i) * 2654435761u;
  std::snprintf(name, sizeof name, "%c%c%c name %08u", 'a' + h % 26, 'A' + (h >> 5) % 26, 'a' + (h >> 10) % 26, h);
  return {"Category " + std::to_string(h % 50), name, static_cast<double>((h >> 3) % 1000)};
}

struct Fixture {
  std::string dir;
  nsf::DBHANDLE db = NULLHANDLE;
  nsf::NOTEID view = 0;
  std::vector<nsf::NOTEID> ids;
  sqlite3* sql = nullptr;

  Fixture() {
    dir = MakeScratchDataDirectory();
    nsf::DbCreate("bench.nsf", "View bench");
    nsf::DbOpen("bench.nsf", &db);
    nsf::DbBatchBegin(db);
    for (int i = 0; i < kDocs; ++i) {
      const Sample s = Make(i);
      nsf::NOTEHANDLE note;
      nsf::NoteCreate(db, &note);
      nsf::ItemSetText(note, "Form", "Doc");
      nsf::ItemSetText(note, "Cat", s.cat);
      nsf::ItemSetText(note, "Name", s.name);
      nsf::ItemSetNumber(note, "Amount", s.amount);
      nsf::ItemSetText(note, "Body", "some text that the view does not show");
      nsf::NoteUpdate(note, 0);
      nsf::NOTEID id = 0;
      nsf::NoteIdGet(note, &id);
      ids.push_back(id);
      nsf::NoteClose(note);
    }
    nsf::DbBatchCommit(db);

    view::ViewDesign d;
    d.title = "Bench";
    d.selection = "SELECT Form = \"Doc\"";
    view::ViewColumn cat, name, amount;
    cat.flags = view::kColCategory | view::kColSorted;
    cat.item_name = "Cat";
    name.flags = view::kColSorted;
    name.item_name = "Name";
    amount.flags = view::kColSorted | view::kColDescending;
    amount.item_name = "Amount";
    d.format.columns = {cat, name, amount};
    view::ViewDesignWrite(db, d, &view, nullptr);

    sqlite3_open((dir + "/plain.sqlite").c_str(), &sql);
    sqlite3_exec(sql, "CREATE TABLE t (id INTEGER PRIMARY KEY, cat TEXT, name TEXT, amount REAL); BEGIN", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(sql, "INSERT INTO t (cat, name, amount) VALUES (?, ?, ?)", -1, &ins, nullptr);
    for (int i = 0; i < kDocs; ++i) {
      const Sample s = Make(i);
      sqlite3_bind_text(ins, 1, s.cat.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, s.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 3, s.amount);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~Fixture() {
    sqlite3_close(sql);
    nsf::DbClose(db);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void DropIndex() {
    std::error_code ec;
    for (const char* suffix : {".views", ".views-wal", ".views-shm"})
      std::filesystem::remove(dir + "/bench.nsf" + suffix, ec);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

std::size_t OpenAndReadAll(Fixture& f) {
  view::HCOLLECTION h = 0;
  if (view::CollectionOpen(f.db, f.view, &h) != NOERROR) return 0;
  std::size_t n = 0;
  view::CollectionPosition pos = view::CollectionPosition::First();
  std::uint32_t skip = 0;
  for (;;) {
    view::ReadResult r;
    view::CollectionRead(h, &pos, view::Navigate::Next, skip, view::Navigate::Next, 0xFFFFFFFF,
                         view::kReadNoteId | view::kReadValues, &r);
    n += r.entries.size();
    if (!r.more) break;
    skip = 1;
  }
  view::CollectionClose(h);
  return n;
}

void BM_ViewFullBuildAndReadAll(benchmark::State& state) {
  Fixture& f = Shared();
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.DropIndex();
    state.ResumeTiming();
    n = OpenAndReadAll(f);
  }
  state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(BM_ViewFullBuildAndReadAll)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteOrderByReadAll(benchmark::State& state) {
  Fixture& f = Shared();
  std::size_t n = 0;
  for (auto _ : state) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(f.sql,
                       "SELECT id, cat, name, amount FROM t ORDER BY cat COLLATE NOCASE, name COLLATE NOCASE, "
                       "amount DESC, id",
                       -1, &q, nullptr);
    n = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(q, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(q, 2));
      benchmark::DoNotOptimize(sqlite3_column_double(q, 3));
      ++n;
    }
    sqlite3_finalize(q);
  }
  state.counters["rows"] = static_cast<double>(n);
}
BENCHMARK(BM_SqliteOrderByReadAll)->Unit(benchmark::kMillisecond);

// The index alone: collation keys, sort, category rows and reading, from values already in memory.
void BM_InMemoryIndexBuildAndReadAll(benchmark::State& state) {
  std::vector<view::IndexDocument> docs;
  for (int i = 0; i < kDocs; ++i) {
    const Sample s = Make(i);
    view::IndexDocument d;
    d.note_id = static_cast<view::NoteId>(i + 1);
    d.values = {view::ColumnValue::Text(s.cat), view::ColumnValue::Text(s.name), view::ColumnValue::Number(s.amount)};
    docs.push_back(std::move(d));
  }
  std::unique_ptr<view::TextCollator> collator;
  view::TextCollator::Create(&collator);
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<view::IndexDocument> input = docs;
    state.ResumeTiming();
    view::ViewIndex index({{.categorized = true}, {.sorted = true}, {.sorted = true, .descending = true}});
    for (auto& d : input) index.Upsert(std::move(d), *collator);
    index.Rebuild();
    view::CollectionPosition pos = view::CollectionPosition::First();
    std::uint32_t skip = 0;
    n = 0;
    for (;;) {
      view::ReadResult r;
      index.Read(&pos, view::Navigate::Next, skip, view::Navigate::Next, 0xFFFFFFFF,
                 view::kReadNoteId | view::kReadValues, &r);
      n += r.entries.size();
      if (!r.more) break;
      skip = 1;
    }
  }
  state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(BM_InMemoryIndexBuildAndReadAll)->Unit(benchmark::kMillisecond);

void BM_ViewReopenUnchanged(benchmark::State& state) {
  Fixture& f = Shared();
  OpenAndReadAll(f);
  for (auto _ : state) benchmark::DoNotOptimize(OpenAndReadAll(f));
}
BENCHMARK(BM_ViewReopenUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

// Reopens the view after `change(round, i)` ran for i = 0..99 before each timed open.
template <typename Change>
void ReopenAfter100(benchmark::State& state, Change change) {
  Fixture& f = Shared();
  OpenAndReadAll(f);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 100; ++i) change(f, round, i);
    ++round;
    state.ResumeTiming();
    benchmark::DoNotOptimize(OpenAndReadAll(f));
  }
}

void BM_ViewReopenAfter100Changes(benchmark::State& state) {
  ReopenAfter100(state, [](Fixture& f, int round, int i) {
    nsf::NOTEHANDLE note;
    nsf::NoteOpen(f.db, f.ids[static_cast<std::size_t>((round * 100 + i) * 997) % f.ids.size()], 0, &note);
    nsf::ItemSetText(note, "Name", "changed " + std::to_string(round) + "-" + std::to_string(i));
    nsf::NoteUpdate(note, 0);
    nsf::NoteClose(note);
  });
}
BENCHMARK(BM_ViewReopenAfter100Changes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ViewReopenAfter100NewDocuments(benchmark::State& state) {
  ReopenAfter100(state, [](Fixture& f, int round, int i) {
    const Sample s = Make(kDocs + round * 100 + i);
    nsf::NOTEHANDLE note;
    nsf::NoteCreate(f.db, &note);
    nsf::ItemSetText(note, "Form", "Doc");
    nsf::ItemSetText(note, "Cat", s.cat);
    nsf::ItemSetText(note, "Name", s.name);
    nsf::ItemSetNumber(note, "Amount", s.amount);
    nsf::NoteUpdate(note, 0);
    nsf::NoteClose(note);
  });
}
BENCHMARK(BM_ViewReopenAfter100NewDocuments)->Unit(benchmark::kMillisecond)->Iterations(3);

// Deletions leave stubs; every round deletes documents not deleted before.
void BM_ViewReopenAfter100Deleted(benchmark::State& state) {
  ReopenAfter100(state, [](Fixture& f, int round, int i) {
    nsf::NoteDelete(f.db, f.ids[static_cast<std::size_t>(round * 100 + i) * 7 + 3], 0);
  });
}
BENCHMARK(BM_ViewReopenAfter100Deleted)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
