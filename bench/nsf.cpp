// The note store against plain SQLite: 100,000 small documents of ten items each inserted in batches of
// 1,000 and read back, once through the store and once as the same rows through the SQLite C API (same
// schema, same journal settings, cached prepared statements). The plain side packs each document's items
// into its notes row as the store does, and reads the rows back with one statement stepped from row to
// row, decoding each packed blob in place in a plain loop, without copying the values out.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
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

// One read of every document through the store, kept out of line so that callgrind can count it alone
// (see bench/callgrind.sh); the bytes of the names and values seen.
[[gnu::noinline]] std::size_t StoreReadOnce(plat::nsf::DBHANDLE db, const std::vector<plat::nsf::NOTEID>& ids) {
  using namespace plat::nsf;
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
  return bytes;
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
  for (auto _ : state) benchmark::DoNotOptimize(StoreReadOnce(db, ids));
  DbClose(db);
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

// Plain SQLite: the same schema, the same journal settings and the same rows.
sqlite3* OpenPlain(const std::string& file, bool create) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-16000; "
               "PRAGMA mmap_size=268435456;",
               nullptr, nullptr, nullptr);
  if (create) {
    namespace schema = plat::nsf::schema;
    for (const char* sql : {schema::kCreateSql, schema::kUpgrade1To2Sql, schema::kUpgrade2To3Sql,
                            schema::kUpgrade3To4Sql, schema::kUpgrade3To4EndSql})
      if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  return db;
}

constexpr std::uint16_t kSummary = 4;  // the flags the store gives every item set here

// Appends one item in the packed layout of a notes row: name length, flags, value length, the name, the
// type word, the value; all little-endian.
void PackItem(std::vector<std::uint8_t>& out, const char* name, std::uint16_t type, const void* value,
              std::size_t size) {
  const std::size_t name_length = std::strlen(name);
  const std::size_t at = out.size();
  out.resize(at + 8 + name_length + 2 + size);
  std::uint8_t* p = out.data() + at;
  plat::StoreU16(p, static_cast<std::uint16_t>(name_length));
  plat::StoreU16(p + 2, kSummary);
  plat::StoreU32(p + 4, static_cast<std::uint32_t>(size));
  std::memcpy(p + 8, name, name_length);
  plat::StoreU16(p + 8 + name_length, type);
  std::memcpy(p + 8 + name_length + 2, value, size);
}

void InsertPlain(sqlite3* db) {
  sqlite3_stmt* note;
  sqlite3_prepare_v2(db,
                     "INSERT INTO notes (unid, sequence, sequence_time, class, modified, deleted, changed, items, "
                     "item_flags) VALUES (?, 1, ?, 1, ?, 0, ?, ?, ?)",
                     -1, &note, nullptr);
  std::mt19937_64 rng(1);
  std::vector<std::uint8_t> items;
  for (int b = 0; b < kDocuments / kBatch; ++b) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = b * kBatch; i < (b + 1) * kBatch; ++i) {
      Doc d = MakeDoc(i);
      std::uint64_t unid[2] = {rng(), rng()};
      plat::TIMEDATE now = plat::TimeNow();
      sqlite3_bind_blob(note, 1, unid, 16, SQLITE_STATIC);
      sqlite3_bind_blob(note, 2, &now, 8, SQLITE_STATIC);
      sqlite3_bind_blob(note, 3, &now, 8, SQLITE_STATIC);
      sqlite3_bind_int64(note, 4, i + 1);
      items.clear();
      for (int t = 0; t < 6; ++t) PackItem(items, kTextNames[t], 1280, d.texts[t].data(), d.texts[t].size());
      for (int k = 0; k < 3; ++k) PackItem(items, kNumberNames[k], 768, &d.numbers[k], 8);
      PackItem(items, "When", 1024, &d.when, 8);
      sqlite3_bind_blob(note, 5, items.data(), static_cast<int>(items.size()), SQLITE_STATIC);
      sqlite3_bind_int(note, 6, kSummary);
      if (sqlite3_step(note) != SQLITE_DONE) std::abort();
      sqlite3_reset(note);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(note);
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

// The bytes of the names and values (type word included) of one packed blob, as the store's item scan
// counts them; the blob is walked in place with every length checked against what is left.
[[gnu::always_inline]] inline std::size_t PackedBytes(const std::uint8_t* p, std::size_t left) {
  std::size_t bytes = 0;
  while (left) {
    if (left < 8) std::abort();
    const std::size_t name_length = plat::LoadU16(p);
    const std::size_t value_length = plat::LoadU32(p + 4);
    const std::size_t size = 8 + name_length + 2 + value_length;
    if (left < size) std::abort();
    benchmark::DoNotOptimize(p + 8);  // the name and the value, where SQLite holds them
    bytes += name_length + 2 + value_length;
    p += size;
    left -= size;
  }
  return bytes;
}

// One read of every document's row as plain SQLite: the statement steps from row to row (rows of ids
// not asked for are passed over), and each row's values are taken where SQLite holds them. Out of line
// for callgrind, as StoreReadOnce.
[[gnu::noinline]] std::size_t PlainReadOnce(sqlite3_stmt* rows, const std::vector<sqlite3_int64>& ids) {
  std::size_t bytes = 0;
  sqlite3_bind_int64(rows, 1, ids.front());
  for (sqlite3_int64 id : ids) {
    do {
      if (sqlite3_step(rows) != SQLITE_ROW) std::abort();
    } while (sqlite3_column_int64(rows, 0) < id);
    if (sqlite3_column_int64(rows, 0) != id || sqlite3_column_int(rows, 6)) std::abort();
    for (int c : {1, 3, 5}) {
      benchmark::DoNotOptimize(sqlite3_column_blob(rows, c));
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(rows, c));
    }
    bytes += static_cast<std::size_t>(sqlite3_column_int64(rows, 2) + sqlite3_column_int64(rows, 4));
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(rows, 7));
    bytes += PackedBytes(blob, static_cast<std::size_t>(sqlite3_column_bytes(rows, 7)));
  }
  sqlite3_reset(rows);
  return bytes;
}

void BM_PlainSqliteRead(benchmark::State& state) {
  Scratch scratch;
  sqlite3* db = OpenPlain(scratch.File("plain.db"), true);
  InsertPlain(db);
  // Closed and opened again, as the store's file is between its insert and its read, so that both read
  // a checkpointed file.
  sqlite3_close(db);
  db = OpenPlain(scratch.File("plain.db"), false);
  std::vector<sqlite3_int64> ids;
  for (int id = 1; id <= kDocuments; ++id) ids.push_back(id);
  // One statement for the whole read: each document's row, the packed items with it, in note id order.
  sqlite3_stmt* rows;
  sqlite3_prepare_v2(db,
                     "SELECT note_id, unid, sequence, sequence_time, class, modified, deleted, items FROM notes "
                     "WHERE note_id >= ? ORDER BY note_id",
                     -1, &rows, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(PlainReadOnce(rows, ids));
  sqlite3_finalize(rows);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

BENCHMARK(BM_StoreInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainSqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainSqliteRead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
