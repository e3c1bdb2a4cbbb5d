// Iteration export speed: the document loop writing record openings only (the Domino layout with its
// metadata keys: @unid, @noteid, @created, @modified, @authors, @form, @parentunid) over 100,000
// documents, handed out through ActOnText; beside SQLite building the same keys for the same values with
// json_group_array(json_object(...)) over one table in memory (the floor), in the same process; and, for
// reference, the note store's reads alone (finding and opening each note). Also the JSON export of the
// same 100,000 documents with values (a text, a number, a time and a text list per document) through the
// stream form, beside SQLite's json_group_array(json_object(...)) over one table of the same rows, with
// the peak memory each run adds (and the size of the note store's database file).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "collection/colli.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/time/time.h"
#include "peak_memory.h"
#include "scratch_data.h"
#include "session/datetime.h"
#include "session/lsxsessi.h"

using namespace plat;

namespace {

// 100,000 documents; QV_EXPORT_DOCS=N runs with N (a smaller view for callgrind, where the fixture's
// 100,000 note writes alone take minutes).
const int kDocs = [] {
  const char* n = std::getenv("QV_EXPORT_DOCS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 100000;
}();
std::size_t g_bytes = 0;

std::uint16_t Count(NuvexCollection*, const char*, std::uint16_t length) {
  g_bytes += length;
  return 0;
}

std::string Iso(const TIMEDATE& td) {
  char out[64] = {};
  std::uint16_t n = 0;
  FormatIsoDateTime(&td, out, &n, 0);
  return std::string(out, n);
}

struct Fixture {
  std::string dir;
  nsf::DBHANDLE db = 0;
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<NuvexCollection> collection;
  sqlite3* floor = nullptr;
  std::int64_t db_bytes = 0;

  Fixture() {
    dir = MakeScratchDataDirectory();
    nsf::DbCreate("iter.nsf", "Iteration export bench");
    nsf::DbOpen("iter.nsf", &db);
    sqlite3_open(":memory:", &floor);
    sqlite3_exec(floor,
                 "CREATE TABLE docs(unid TEXT, noteid TEXT, created TEXT, modified TEXT, authors TEXT, form TEXT, "
                 "parent TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(floor, "CREATE TABLE vals(subject TEXT, amount REAL, whenv TEXT, tags TEXT)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(floor, "INSERT INTO docs VALUES(?,?,?,?,?,?,?)", -1, &insert, nullptr);
    sqlite3_stmt* values_insert = nullptr;
    sqlite3_prepare_v2(floor, "INSERT INTO vals VALUES(?,?,?,?)", -1, &values_insert, nullptr);
    sqlite3_exec(floor, "BEGIN", nullptr, nullptr, nullptr);
    nsf::DbBatchBegin(db);
    for (int i = 0; i < kDocs; ++i) {
      nsf::NOTEHANDLE note;
      nsf::NoteCreate(db, &note);
      nsf::ItemSetText(note, "Form", i % 3 ? "Memo" : "Reply");
      nsf::ItemSetText(note, "$UpdatedBy", "CN=Author " + std::to_string(i % 50) + "/O=Bench");
      const std::string subject = "Subject of document " + std::to_string(i);
      const double amount = i * 1.25;
      TIMEDATE when{};
      when = TimeNow();
      const std::string tag1 = "tag" + std::to_string(i % 7), tag2 = "group" + std::to_string(i % 11);
      nsf::ItemSetText(note, "Subject", subject);
      nsf::ItemSetNumber(note, "Amount", amount);
      nsf::ItemSetTime(note, "When", when);
      nsf::ItemSetTextList(note, "Tags", {tag1, tag2});
      nsf::NoteUpdate(note, 0);
      sqlite3_bind_text(values_insert, 1, subject.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(values_insert, 2, amount);
      sqlite3_bind_text(values_insert, 3, Iso(when).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(values_insert, 4, ("[\"" + tag1 + "\",\"" + tag2 + "\"]").c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(values_insert);
      sqlite3_reset(values_insert);
      UNIVERSALNOTEID unid{};
      nsf::NOTEID id = 0;
      TIMEDATE modified{};
      nsf::NoteUnidGet(note, &unid);
      nsf::NoteIdGet(note, &id);
      nsf::NoteHeaderGet(note, nsf::NOTE_HDR_MODIFIED, &modified);
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(id));
      const std::string values[] = {UnidToText(unid), hex, Iso(unid.Note), Iso(modified),
                                    "CN=Author " + std::to_string(i % 50) + "/O=Bench", i % 3 ? "Memo" : "Reply",
                                    "00000000000000000000000000000000"};
      for (int k = 0; k < 7; ++k) sqlite3_bind_text(insert, k + 1, values[k].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      nsf::NoteClose(note);
    }
    nsf::DbBatchCommit(db);
    sqlite3_exec(floor, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_finalize(values_insert);
    session = std::make_unique<LSXLsiSession>();
    collection = std::make_unique<NuvexCollection>(session.get());
    collection->AddByFormula("", "iter.nsf", "", "");
    // The database's size as SQLite counts it (pages in use, whether still in the write-ahead log or not).
    sqlite3* file = nullptr;
    sqlite3_stmt* size = nullptr;
    if (sqlite3_open_v2((dir + "/iter.nsf").c_str(), &file, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(file, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()", -1,
                           &size, nullptr) == SQLITE_OK &&
        sqlite3_step(size) == SQLITE_ROW)
      db_bytes = sqlite3_column_int64(size, 0);
    sqlite3_finalize(size);
    sqlite3_close(file);
  }
  ~Fixture() {
    collection.reset();
    session.reset();
    sqlite3_close(floor);
    nsf::DbClose(db);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_IterExportRecordOpenings(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    g_bytes = 0;
    // An item list that names no item: the record openings alone. ("*", or no list, now exports every
    // item of each document as well.)
    f.collection->SaveAsIterInternal(nullptr, nullptr, " ", nullptr, 2,
                                     "JSONFormat='domino' Single='No' OutputToEvent='Yes'", 0, nullptr, 0, nullptr,
                                     nullptr, Count);
    if (f.collection->entries_processed != static_cast<std::uint32_t>(kDocs)) state.SkipWithError("not every document was exported");
    benchmark::DoNotOptimize(g_bytes);
  }
  state.counters["bytes"] = static_cast<double>(g_bytes);
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_IterExportRecordOpenings)->Unit(benchmark::kMillisecond);

void BM_SqliteJsonFloor(benchmark::State& state) {
  Fixture& f = F();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(f.floor,
                     "SELECT json_group_array(json_object('@unid',unid,'@noteid',noteid,'@created',created,"
                     "'@modified',modified,'@authors',authors,'@form',form,'@parentunid',parent)) FROM docs",
                     -1, &st, nullptr);
  std::size_t bytes = 0;
  for (auto _ : state) {
    sqlite3_step(st);
    bytes = static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
    benchmark::DoNotOptimize(bytes);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_SqliteJsonFloor)->Unit(benchmark::kMillisecond);

// For reference: only the note store's reads that the loop cannot avoid (find each entry's note by its
// UNID, open it, close it), without writing anything.
void BM_NoteOpensOnly(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    std::size_t opened = 0;
    for (nuvex_collection* e = f.collection->first_entry; e; e = e->next) {
      nsf::NOTEID id = 0;
      nsf::NOTEHANDLE note = 0;
      if (nsf::NoteIdFromUnid(f.db, e->link.note, &id) == NOERROR && nsf::NoteOpen(f.db, id, 1, &note) == NOERROR) {
        ++opened;
        nsf::NoteClose(note);
      }
    }
    if (opened != static_cast<std::size_t>(kDocs)) state.SkipWithError("not every note opened");
  }
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_NoteOpensOnly)->Unit(benchmark::kMillisecond);

// The same reads in a shuffled order (a view sorted by a value reads its notes so), for reference.
[[gnu::noinline]] std::size_t OpenShuffledOnce(nsf::DBHANDLE db, const std::vector<const nuvex_collection*>& entries) {
  std::size_t opened = 0;
  for (const nuvex_collection* e : entries) {
    nsf::NOTEID id = 0;
    nsf::NOTEHANDLE note = 0;
    if (nsf::NoteIdFromUnid(db, e->link.note, &id) == NOERROR && nsf::NoteOpen(db, id, 1, &note) == NOERROR) {
      ++opened;
      nsf::NoteClose(note);
    }
  }
  return opened;
}

void BM_NoteOpensShuffled(benchmark::State& state) {
  Fixture& f = F();
  std::vector<const nuvex_collection*> entries;
  for (nuvex_collection* e = f.collection->first_entry; e; e = e->next) entries.push_back(e);
  std::shuffle(entries.begin(), entries.end(), std::mt19937(7));
  for (auto _ : state)
    if (OpenShuffledOnce(f.db, entries) != static_cast<std::size_t>(kDocs)) state.SkipWithError("not every note opened");
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_NoteOpensShuffled)->Unit(benchmark::kMillisecond);

void BM_IterExportJsonValues(benchmark::State& state) {
  Fixture& f = F();
  long peak = 0;
  for (auto _ : state) {
    g_bytes = 0;
    peak = PeakGrowthKb([&] {
      f.collection->SaveAsIterInternal(nullptr, nullptr, "Subject,Amount,When,Tags", nullptr, 2, "OutputToEvent='Yes'",
                                       0, nullptr, 0, nullptr, nullptr, Count);
    });
    if (f.collection->entries_processed != static_cast<std::uint32_t>(kDocs)) state.SkipWithError("not every document was exported");
    benchmark::DoNotOptimize(g_bytes);
  }
  state.counters["bytes"] = static_cast<double>(g_bytes);
  state.counters["peak_growth_kB"] = static_cast<double>(peak);
  state.counters["db_kB"] = static_cast<double>(f.db_bytes / 1024);
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_IterExportJsonValues)->Unit(benchmark::kMillisecond);

void BM_SqliteJsonValues(benchmark::State& state) {
  Fixture& f = F();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(f.floor,
                     "SELECT json_group_array(json_object('Subject',subject,'Amount',amount,'When',whenv,"
                     "'Tags',json(tags))) FROM vals",
                     -1, &st, nullptr);
  std::size_t bytes = 0;
  long peak = 0;
  for (auto _ : state) {
    peak = PeakGrowthKb([&] {
      sqlite3_step(st);
      bytes = static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
      benchmark::DoNotOptimize(bytes);
      sqlite3_reset(st);
    });
  }
  sqlite3_finalize(st);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["peak_growth_kB"] = static_cast<double>(peak);
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_SqliteJsonValues)->Unit(benchmark::kMillisecond);

}  // namespace
