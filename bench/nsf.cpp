// The note store against plain SQLite: 100,000 small documents of ten items each inserted in batches of
// 1,000 and read back, once through the store and once as the same rows through the SQLite C API (same
// schema, same journal settings, cached prepared statements; the plain read takes the values where
// SQLite holds them, without copying them out).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/core/ini.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/schema.h"
#include "platform/time/time.h"

namespace {

constexpr int kDocuments = 100000;
constexpr int kBatch = 1000;

// A scratch data directory with its NOTES.INI, removed at the end.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvbenchXXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    std::ofstream(dir_ + "/notes.ini") << "[Notes]\nDirectory=" << dir_ << "\n";
    ::setenv("NOTES_INI", (dir_ + "/notes.ini").c_str(), 1);
    plat::IniReload();
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string File(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// The ten items of one document: six texts, three numbers and a time.
struct Doc {
  std::string texts[6];
  double numbers[3];
  plat::TIMEDATE when;
};

Doc MakeDoc(int i) {
  Doc d;
  d.texts[0] = "Memo";
  d.texts[1] = "Subject of document " + std::to_string(i);
  d.texts[2] = "CN=Author " + std::to_string(i % 97) + "/O=Acme";
  d.texts[3] = "Category " + std::to_string(i % 13);
  d.texts[4] = "A short body text for document number " + std::to_string(i) + ".";
  d.texts[5] = "Status" + std::to_string(i % 3);
  d.numbers[0] = i;
  d.numbers[1] = i * 0.5;
  d.numbers[2] = i % 1000;
  d.when = plat::TIMEDATE{{static_cast<std::uint32_t>(i % 8640000), 2461000u + static_cast<std::uint32_t>(i % 365)}};
  return d;
}

const char* const kTextNames[6] = {"Form", "Subject", "From", "Category", "Body", "Status"};
const char* const kNumberNames[3] = {"Number", "Half", "Mod"};

void InsertStore(const char* path) {
  using namespace plat::nsf;
  DBHANDLE db;
  DbOpen(path, &db);
  for (int b = 0; b < kDocuments / kBatch; ++b) {
    DbBatchBegin(db);
    for (int i = b * kBatch; i < (b + 1) * kBatch; ++i) {
      Doc d = MakeDoc(i);
      NOTEHANDLE n;
      NoteCreate(db, &n);
      for (int t = 0; t < 6; ++t) ItemSetText(n, kTextNames[t], d.texts[t]);
      for (int k = 0; k < 3; ++k) ItemSetNumber(n, kNumberNames[k], d.numbers[k]);
      ItemSetTime(n, "When", d.when);
      if (NoteUpdate(n, 0) != plat::NOERROR) std::abort();
      NoteClose(n);
    }
    DbBatchCommit(db);
  }
  DbClose(db);
}

void BM_StoreInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Scratch scratch;
    plat::nsf::DbCreate("bench.nsf", "Bench");
    state.ResumeTiming();
    InsertStore("bench.nsf");
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

void BM_StoreRead(benchmark::State& state) {
  using namespace plat::nsf;
  Scratch scratch;
  DbCreate("bench.nsf", "Bench");
  InsertStore("bench.nsf");
  DBHANDLE db;
  DbOpen("bench.nsf", &db);
  std::vector<NOTEID> ids;
  NoteIdsGet(db, NOTE_CLASS_DOCUMENT, &ids);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (NOTEID id : ids) {
      NOTEHANDLE n;
      if (NoteOpen(db, id, 0, &n) != plat::NOERROR) std::abort();
      ItemScan(n, [&](const ItemView& item) {
        bytes += item.name.size() + item.value.size();
        return plat::NOERROR;
      });
      NoteClose(n);
    }
    benchmark::DoNotOptimize(bytes);
  }
  DbClose(db);
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

// Plain SQLite: the same schema and the same rows.
sqlite3* OpenPlain(const std::string& file, bool create) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-16000;", nullptr,
               nullptr, nullptr);
  if (create) {
    sqlite3_exec(db, plat::nsf::schema::kCreateSql, nullptr, nullptr, nullptr);
    sqlite3_exec(db, plat::nsf::schema::kUpgrade1To2Sql, nullptr, nullptr, nullptr);
    sqlite3_exec(db, plat::nsf::schema::kUpgrade2To3Sql, nullptr, nullptr, nullptr);
  }
  return db;
}

void InsertPlain(sqlite3* db) {
  sqlite3_stmt *note, *item;
  sqlite3_prepare_v2(db,
                     "INSERT INTO notes (unid, sequence, sequence_time, class, modified, deleted) "
                     "VALUES (?, 1, ?, 1, ?, 0)",
                     -1, &note, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO items (note_id, seq, name, type, flags, value) VALUES (?, ?, ?, ?, 4, ?)", -1,
                     &item, nullptr);
  std::mt19937_64 rng(1);
  for (int b = 0; b < kDocuments / kBatch; ++b) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = b * kBatch; i < (b + 1) * kBatch; ++i) {
      Doc d = MakeDoc(i);
      std::uint64_t unid[2] = {rng(), rng()};
      plat::TIMEDATE now = plat::TimeNow();
      sqlite3_bind_blob(note, 1, unid, 16, SQLITE_STATIC);
      sqlite3_bind_blob(note, 2, &now, 8, SQLITE_STATIC);
      sqlite3_bind_blob(note, 3, &now, 8, SQLITE_STATIC);
      if (sqlite3_step(note) != SQLITE_DONE) std::abort();
      sqlite3_reset(note);
      sqlite3_int64 id = sqlite3_last_insert_rowid(db);
      int seq = 0;
      auto add = [&](const char* name, int type, const void* value, int size) {
        sqlite3_bind_int64(item, 1, id);
        sqlite3_bind_int(item, 2, seq++);
        sqlite3_bind_blob(item, 3, name, static_cast<int>(std::strlen(name)), SQLITE_STATIC);
        sqlite3_bind_int(item, 4, type);
        sqlite3_bind_blob(item, 5, value, size, SQLITE_STATIC);
        if (sqlite3_step(item) != SQLITE_DONE) std::abort();
        sqlite3_reset(item);
      };
      for (int t = 0; t < 6; ++t) add(kTextNames[t], 1280, d.texts[t].data(), static_cast<int>(d.texts[t].size()));
      for (int k = 0; k < 3; ++k) add(kNumberNames[k], 768, &d.numbers[k], 8);
      add("When", 1024, &d.when, 8);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(note);
  sqlite3_finalize(item);
}

void BM_PlainSqliteInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Scratch scratch;
    sqlite3* db = OpenPlain(scratch.File("plain.db"), true);
    state.ResumeTiming();
    InsertPlain(db);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

void BM_PlainSqliteRead(benchmark::State& state) {
  Scratch scratch;
  sqlite3* db = OpenPlain(scratch.File("plain.db"), true);
  InsertPlain(db);
  sqlite3_stmt *note, *items;
  sqlite3_prepare_v2(db, "SELECT unid, sequence, sequence_time, class, modified, deleted FROM notes WHERE note_id = ?",
                     -1, &note, nullptr);
  sqlite3_prepare_v2(db, "SELECT name, type, flags, value FROM items WHERE note_id = ? ORDER BY seq", -1, &items,
                     nullptr);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (int id = 1; id <= kDocuments; ++id) {
      // The values the store reads of each note and item, taken where SQLite holds them: no copies.
      sqlite3_bind_int64(note, 1, id);
      if (sqlite3_step(note) != SQLITE_ROW) std::abort();
      for (int c : {0, 2, 4}) {
        benchmark::DoNotOptimize(sqlite3_column_blob(note, c));
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(note, c));
      }
      for (int c : {1, 3, 5}) bytes += static_cast<std::size_t>(sqlite3_column_int64(note, c));
      sqlite3_reset(note);
      sqlite3_bind_int64(items, 1, id);
      while (sqlite3_step(items) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_blob(items, 0));
        benchmark::DoNotOptimize(sqlite3_column_blob(items, 3));
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(items, 0) + sqlite3_column_bytes(items, 3) +
                                          sqlite3_column_int(items, 1) + sqlite3_column_int(items, 2));
      }
      sqlite3_reset(items);
    }
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(note);
  sqlite3_finalize(items);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

BENCHMARK(BM_StoreInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainSqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainSqliteRead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
