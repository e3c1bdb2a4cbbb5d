// View index speed: building the index of a 100,000-document view (one category, two sorted columns) and
// reading all its entries, side by side with SQLite sorting the same values of one table with ORDER BY;
// the in-memory part alone; and reopening the view unchanged, after 100 changed documents, after 100
// new documents and after 100 deleted documents.
//
// Fair floors, each next to the measure it bounds:
//   BM_ViewFullBuildAndReadAll   BM_SqliteOrderByCollationFloor: SQLite ORDER BY through a collation
//                                registered with sqlite3_create_collation that calls the view's own text
//                                collation (same order, same switches), reading the same columns
//                                (BM_SqliteOrderByReadAll, with SQLite's NOCASE, is the older floor)
//   BM_ViewReopenUnchanged       BM_StoredIndexReadFloor: reading the view's stored index from its file
//                                and decoding every document's id and column values, nothing more
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/charset/compare.h"
#include "platform/core/bytes.h"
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

// The timed passes are kept out of line so that callgrind can count each alone (bench/callgrind.sh):
// FullBuildOnce, ReopenOnce, SqliteReadAll and StoredIndexRead.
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

[[gnu::noipa]] std::size_t FullBuildOnce(Fixture& f) { return OpenAndReadAll(f); }
[[gnu::noipa]] std::size_t ReopenOnce(Fixture& f) { return OpenAndReadAll(f); }

void BM_ViewFullBuildAndReadAll(benchmark::State& state) {
  Fixture& f = Shared();
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.DropIndex();
    state.ResumeTiming();
    n = FullBuildOnce(f);
  }
  state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(BM_ViewFullBuildAndReadAll)->Unit(benchmark::kMillisecond)->Iterations(3);

[[gnu::noinline]] std::size_t SqliteReadAll(sqlite3* sql, const char* query) {
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(sql, query, -1, &q, nullptr);
  std::size_t n = 0;
  while (sqlite3_step(q) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int(q, 0));
    benchmark::DoNotOptimize(sqlite3_column_text(q, 1));
    benchmark::DoNotOptimize(sqlite3_column_text(q, 2));
    benchmark::DoNotOptimize(sqlite3_column_double(q, 3));
    ++n;
  }
  sqlite3_finalize(q);
  return n;
}

void BM_SqliteOrderByReadAll(benchmark::State& state) {
  Fixture& f = Shared();
  std::size_t n = 0;
  for (auto _ : state)
    n = SqliteReadAll(f.sql,
                      "SELECT id, cat, name, amount FROM t ORDER BY cat COLLATE NOCASE, name COLLATE NOCASE, "
                      "amount DESC, id");
  state.counters["rows"] = static_cast<double>(n);
}
BENCHMARK(BM_SqliteOrderByReadAll)->Unit(benchmark::kMillisecond);

// The view's text collation (case, accents and width not counting), as an SQLite collation.
int ViewCollation(void*, int na, const void* a, int nb, const void* b) {
  static constexpr charset::CollateOptions kInsensitive{false, false, false};
  return charset::CollateUtf8(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)),
                              std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)), kInsensitive);
}

void BM_SqliteOrderByCollationFloor(benchmark::State& state) {
  Fixture& f = Shared();
  sqlite3_create_collation(f.sql, "VIEW", SQLITE_UTF8, nullptr, ViewCollation);
  std::size_t n = 0;
  for (auto _ : state)
    n = SqliteReadAll(f.sql,
                      "SELECT id, cat, name, amount FROM t ORDER BY cat COLLATE VIEW, name COLLATE VIEW, amount DESC, id");
  state.counters["rows"] = static_cast<double>(n);
}
BENCHMARK(BM_SqliteOrderByCollationFloor)->Unit(benchmark::kMillisecond);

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
  for (auto _ : state) benchmark::DoNotOptimize(ReopenOnce(f));
}
BENCHMARK(BM_ViewReopenUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor of a reopen: the stored index read from its file (one blob) and every document's note id
// and column values decoded from it, as the view's entries carry them; no tree, no keys, no checks.
std::size_t StoredIndexRead(sqlite3* file);

void BM_StoredIndexReadFloor(benchmark::State& state) {
  Fixture& f = Shared();
  OpenAndReadAll(f);
  sqlite3* file = nullptr;
  sqlite3_open_v2((f.dir + "/bench.nsf.views").c_str(), &file, SQLITE_OPEN_READONLY, nullptr);
  std::size_t docs = 0;
  for (auto _ : state) docs = StoredIndexRead(file);
  sqlite3_close(file);
  state.counters["docs"] = static_cast<double>(docs);
}
BENCHMARK(BM_StoredIndexReadFloor)->Unit(benchmark::kMillisecond);

[[gnu::noinline]] std::size_t StoredIndexRead(sqlite3* file) {
  std::size_t docs = 0;
  {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(file, "SELECT docs FROM view_index", -1, &q, nullptr);
    if (sqlite3_step(q) == SQLITE_ROW) {
      ByteReader r(std::span(static_cast<const std::uint8_t*>(sqlite3_column_blob(q, 0)),
                             static_cast<std::size_t>(sqlite3_column_bytes(q, 0))));
      r.Text(4);
      const std::uint16_t ncols = r.U16();
      r.Bytes(ncols);
      const std::uint32_t n = r.U32();
      r.U32();
      std::vector<view::ReadEntry> entries(n);
      for (std::uint32_t i = 0; i < n && !r.failed(); ++i) {
        entries[i].note_id = r.U32();
        r.Bytes(16 + 2 + 4);
        auto row = std::make_shared<std::vector<view::ColumnValue>>(ncols);
        for (auto& v : *row) {
          v.kind = static_cast<view::ColumnValue::Kind>(r.U8());
          const std::uint32_t count = r.U32();
          for (std::uint32_t e = 0; e < count && !r.failed(); ++e) {
            if (v.kind == view::ColumnValue::Kind::Text)
              v.texts.emplace_back(r.View(r.U32()));
            else if (v.kind == view::ColumnValue::Kind::Number)
              v.numbers.push_back(r.F64());
            else
              r.Bytes(8);
          }
        }
        entries[i].values = view::ValueRow(std::move(row));
        const std::uint32_t nkeys = r.U32();
        for (std::uint32_t k = 0; k < nkeys && !r.failed(); ++k) r.Bytes(r.U32());
        r.Bytes(4u * (ncols + 1u));
      }
      docs = entries.size();
      benchmark::DoNotOptimize(entries.data());
    }
    sqlite3_finalize(q);
  }
  return docs;
}

// Each kind of reopen after 100 changes has its own out-of-line pass, so that callgrind can count each
// alone (bench/callgrind.sh).
[[gnu::noipa]] std::size_t ReopenAfterChangesOnce(Fixture& f) { return OpenAndReadAll(f); }
[[gnu::noipa]] std::size_t ReopenAfterNewOnce(Fixture& f) { return OpenAndReadAll(f); }
[[gnu::noipa]] std::size_t ReopenAfterDeletedOnce(Fixture& f) { return OpenAndReadAll(f); }

// Reopens the view with `reopen` after `change(round, i)` ran for i = 0..99 before each timed open.
template <typename Change>
void ReopenAfter100(benchmark::State& state, std::size_t (*reopen)(Fixture&), Change change) {
  Fixture& f = Shared();
  OpenAndReadAll(f);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 100; ++i) change(f, round, i);
    ++round;
    state.ResumeTiming();
    benchmark::DoNotOptimize(reopen(f));
  }
}

void BM_ViewReopenAfter100Changes(benchmark::State& state) {
  ReopenAfter100(state, ReopenAfterChangesOnce, [](Fixture& f, int round, int i) {
    nsf::NOTEHANDLE note;
    nsf::NoteOpen(f.db, f.ids[static_cast<std::size_t>((round * 100 + i) * 997) % f.ids.size()], 0, &note);
    nsf::ItemSetText(note, "Name", "changed " + std::to_string(round) + "-" + std::to_string(i));
    nsf::NoteUpdate(note, 0);
    nsf::NoteClose(note);
  });
}
BENCHMARK(BM_ViewReopenAfter100Changes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ViewReopenAfter100NewDocuments(benchmark::State& state) {
  ReopenAfter100(state, ReopenAfterNewOnce, [](Fixture& f, int round, int i) {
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
  ReopenAfter100(state, ReopenAfterDeletedOnce, [](Fixture& f, int round, int i) {
    nsf::NoteDelete(f.db, f.ids[static_cast<std::size_t>(round * 100 + i) * 7 + 3], 0);
  });
}
BENCHMARK(BM_ViewReopenAfter100Deleted)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
