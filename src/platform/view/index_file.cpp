// The view index file (see index_file.h).
#include "platform/view/index_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/nsf/database.h"
#include "platform/nsf/folders.h"
#include "platform/view/crc32.h"

namespace plat::view {

namespace {

// Layout version of the file (SQLite user_version). Version 0 files kept folder memberships here and
// stored indexes without a checksum.
constexpr int kFileVersion = 2;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS owner (id INTEGER PRIMARY KEY CHECK (id = 1), replica_id BLOB NOT NULL,
                                  created BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS view_index (view_unid BLOB PRIMARY KEY, signature INTEGER NOT NULL,
                                       collator TEXT NOT NULL, counter INTEGER NOT NULL, docs BLOB NOT NULL,
                                       seen BLOB NOT NULL, checksum INTEGER NOT NULL);
)sql";

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  bool ok() const { return stmt_ != nullptr; }
  void Blob(int i, const void* data, std::size_t n) {
    sqlite3_bind_blob(stmt_, i, n ? data : "", static_cast<int>(n), SQLITE_STATIC);
  }
  void Int(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Text(int i, const std::string& t) { sqlite3_bind_text(stmt_, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC); }
  int Step() { return sqlite3_step(stmt_); }
  void Reset() { sqlite3_reset(stmt_); }
  std::vector<std::uint8_t> ColumnBlob(int c) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, c));
    return std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt_, c));
  }
  std::int64_t ColumnInt(int c) { return sqlite3_column_int64(stmt_, c); }
  std::string ColumnText(int c) {
    const auto* p = sqlite3_column_text(stmt_, c);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

IndexFile::~IndexFile() {
  if (db_) sqlite3_close(db_);
}

namespace {

int UserVersion(sqlite3* db) {
  Statement q(db, "PRAGMA user_version");
  return q.ok() && q.Step() == SQLITE_ROW ? static_cast<int>(q.ColumnInt(0)) : -1;
}

bool HasTable(sqlite3* db, const std::string& name) {
  Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  q.Text(1, name);
  return q.ok() && q.Step() == SQLITE_ROW;
}

// Removes the file with its write-ahead log and shared-memory index.
void RemoveFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

}  // namespace

bool IndexFile::OpenFile() {
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return false;
  sqlite3_busy_timeout(db_, 10000);
  // Stored indexes can always be rebuilt, so their writes are not synced one by one.
  if (!Exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) return false;
  const int version = UserVersion(db_);
  if (version < 0) return false;
  if (version < kFileVersion) {
    // Stored indexes of the older layout are dropped (they carry no checksum); folder memberships stay
    // until MoveMembers has taken them into the database.
    if (!Exec(db_, "BEGIN IMMEDIATE")) return false;
    const bool ok = Exec(db_, "DROP TABLE IF EXISTS view_index") && Exec(db_, kSchema) &&
                    Exec(db_, ("PRAGMA user_version = " + std::to_string(kFileVersion)).c_str());
    if (!ok || !Exec(db_, "COMMIT")) {
      Exec(db_, "ROLLBACK");
      return false;
    }
  }
  if (!Exec(db_, kSchema)) return false;

  // A file left by an earlier database of the same path is emptied.
  Statement owner(db_, "SELECT replica_id, created FROM owner WHERE id = 1");
  if (!owner.ok()) return false;
  bool ours = false;
  const int rc = owner.Step();
  if (rc == SQLITE_ROW) {
    auto r = owner.ColumnBlob(0), c = owner.ColumnBlob(1);
    ours = r.size() == 8 && c.size() == 8 && std::memcmp(r.data(), &replica_, 8) == 0 &&
           std::memcmp(c.data(), &created_, 8) == 0;
  } else if (rc != SQLITE_DONE) {
    return false;
  }
  owner.Reset();
  if (ours) return true;
  if (!Exec(db_, "BEGIN IMMEDIATE; DELETE FROM view_index; DROP TABLE IF EXISTS folder_members; DELETE FROM owner;"))
    return false;
  Statement put(db_, "INSERT INTO owner (id, replica_id, created) VALUES (1, ?, ?)");
  put.Blob(1, &replica_, 8);
  put.Blob(2, &created_, 8);
  if (put.Step() != SQLITE_DONE || !Exec(db_, "COMMIT")) {
    Exec(db_, "ROLLBACK");
    return false;
  }
  return true;
}

bool IndexFile::Recreate() {
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  RemoveFiles(path_);
  return OpenFile();
}

STATUS IndexFile::MoveMembers(nsf::DBHANDLE db) {
  if (!HasTable(db_, "folder_members")) return NOERROR;
  std::map<std::vector<std::uint8_t>, std::vector<nsf::NOTEID>> by_folder;
  {
    Statement q(db_, "SELECT folder_unid, note_id FROM folder_members");
    if (!q.ok()) return ERR_VIEW_INDEX_FILE;
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) by_folder[q.ColumnBlob(0)].push_back(static_cast<nsf::NOTEID>(q.ColumnInt(1)));
    if (rc != SQLITE_DONE) return ERR_VIEW_INDEX_FILE;
  }
  // Into the database first, then out of this file: an interruption in between moves them again, which
  // adds nothing twice.
  for (const auto& [unid, ids] : by_folder) {
    if (unid.size() != sizeof(UNIVERSALNOTEID)) continue;
    UNIVERSALNOTEID folder;
    std::memcpy(&folder, unid.data(), sizeof folder);
    if (STATUS s = nsf::FolderMembersMoveIn(db, folder, ids)) return s;
  }
  return Exec(db_, "DROP TABLE folder_members") ? NOERROR : ERR_VIEW_INDEX_FILE;
}

STATUS IndexFile::Open(nsf::DBHANDLE db, std::unique_ptr<IndexFile>* out) {
  std::unique_ptr<IndexFile> f(new IndexFile());
  std::string absolute;
  if (STATUS s = nsf::DbPathGet(db, nullptr, &absolute)) return s;
  if (STATUS s = nsf::DbReplicaIdGet(db, &f->replica_)) return s;
  if (STATUS s = nsf::DbCreatedGet(db, &f->created_)) return s;
  f->path_ = absolute + ".views";
  // Nothing in the file is lost for good by making it anew: its indexes are rebuilt from the database.
  if (!f->OpenFile() && !f->Recreate()) return ERR_VIEW_INDEX_FILE;
  if (STATUS s = f->MoveMembers(db)) return s;
  *out = std::move(f);
  return NOERROR;
}

namespace {

// Reads a blob column of one row straight into `out`: one copy, where reading it through a statement
// makes two.
bool ReadBlob(sqlite3* db, const char* column, std::int64_t rowid, StoredBytes* out) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "view_index", column, rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return false;
  }
  const int n = sqlite3_blob_bytes(blob);
  out->resize(static_cast<std::size_t>(n));
  const bool ok = n == 0 || sqlite3_blob_read(blob, out->data(), n, 0) == SQLITE_OK;
  sqlite3_blob_close(blob);
  return ok;
}

}  // namespace

namespace {

// CRC-32 over everything a load reads: any one damaged byte, or any run of up to four, changes it.
std::uint32_t Checksum(const StoredView& v) {
  std::uint32_t crc = 0;
  auto add = [&](const void* data, std::size_t n) {
    crc = Crc32(crc, std::span(static_cast<const std::uint8_t*>(data), n));
  };
  auto add_u64 = [&](std::uint64_t x) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(x >> (8 * i));
    add(b, 8);
  };
  add_u64(v.signature);
  add_u64(v.counter);
  add_u64(v.collator.size());
  add(v.collator.data(), v.collator.size());
  add_u64(v.docs.size());
  add(v.docs.data(), v.docs.size());
  add_u64(v.seen.size());
  add(v.seen.data(), v.seen.size());
  return crc;
}

}  // namespace

STATUS IndexFile::Load(const UNIVERSALNOTEID& view, StoredView* out) {
  // One read transaction, so that the blobs belong to the row read first.
  if (!Exec(db_, "BEGIN")) return ERR_VIEW_INDEX_FILE;
  STATUS status = NOERROR;
  std::int64_t checksum = -1;
  {
    Statement q(db_, "SELECT signature, collator, counter, rowid, checksum FROM view_index WHERE view_unid = ?");
    if (!q.ok()) {
      status = ERR_VIEW_INDEX_FILE;
    } else {
      q.Blob(1, &view, 16);
      const int rc = q.Step();
      if (rc == SQLITE_DONE) {
        status = ERR_NOT_FOUND;
      } else if (rc != SQLITE_ROW) {
        status = ERR_VIEW_INDEX_FILE;
      } else {
        out->signature = static_cast<std::uint64_t>(q.ColumnInt(0));
        out->collator = q.ColumnText(1);
        out->counter = static_cast<std::uint64_t>(q.ColumnInt(2));
        const std::int64_t rowid = q.ColumnInt(3);
        checksum = q.ColumnInt(4);
        if (!ReadBlob(db_, "docs", rowid, &out->docs) || !ReadBlob(db_, "seen", rowid, &out->seen))
          status = ERR_VIEW_INDEX_FILE;
      }
    }
  }
  Exec(db_, "COMMIT");
  // SQLite found the file damaged: the next save makes it anew.
  if (status == ERR_VIEW_INDEX_FILE) damaged_ = true;
  if (status == NOERROR && checksum != static_cast<std::int64_t>(Checksum(*out))) status = ERR_VIEW_INDEX_UNREADABLE;
  return status;
}

STATUS IndexFile::Save(const UNIVERSALNOTEID& view, const StoredView& stored) {
  if (damaged_) {
    if (!Recreate()) return ERR_VIEW_INDEX_FILE;
    damaged_ = false;
  }
  Statement q(db_,
              "INSERT OR REPLACE INTO view_index (view_unid, signature, collator, counter, docs, seen, checksum) "
              "VALUES (?, ?, ?, ?, ?, ?, ?)");
  if (!q.ok()) return ERR_VIEW_INDEX_FILE;
  q.Blob(1, &view, 16);
  q.Int(2, static_cast<std::int64_t>(stored.signature));
  q.Text(3, stored.collator);
  q.Int(4, static_cast<std::int64_t>(stored.counter));
  q.Blob(5, stored.docs.data(), stored.docs.size());
  q.Blob(6, stored.seen.data(), stored.seen.size());
  q.Int(7, Checksum(stored));
  return q.Step() == SQLITE_DONE ? NOERROR : ERR_VIEW_INDEX_FILE;
}

}  // namespace plat::view
