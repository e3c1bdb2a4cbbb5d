// Databases: network paths, open and close, create and delete, database information and batches.
#include "platform/nsf/database.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/core/bytes.h"
#include "platform/core/identity.h"
#include "platform/core/ini.h"
#include "platform/core/text.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/acl_store.h"
#include "platform/nsf/connection_cache.h"
#include "platform/nsf/packed.h"
#include "platform/nsf/schema.h"
#include "platform/nsf/store.h"
#include "platform/os/files.h"
#include "platform/os/path.h"
#include "platform/time/time.h"

namespace plat::nsf {

using namespace detail;

STATUS NetPathBuild(std::string_view server, std::string_view path, std::string* out) {
  if (!out) return ERR_BAD_PARAM;
  if (path.empty()) return ERR_NSF_BAD_NETPATH;
  if (server.empty() || server.front() == ' ') {
    out->assign(path);
  } else {
    out->assign(server);
    out->append("!!");
    out->append(path);
  }
  return NOERROR;
}

STATUS NetPathSplit(std::string_view net_path, std::string* server, std::string* path) {
  std::string_view srv, p = net_path;
  if (auto at = net_path.find("!!"); at != std::string_view::npos) {
    srv = net_path.substr(0, at);
    p = net_path.substr(at + 2);
  }
  if (p.empty()) return ERR_NSF_BAD_NETPATH;
  if (server) server->assign(srv);
  if (path) path->assign(p);
  return NOERROR;
}

namespace {

// Resolves a (network) path to the host file: local server only, confined to the data directory. With
// `found`, the file's status when the path exists as written (see os::DataPath).
STATUS ResolvePath(std::string_view net_path, std::string* relative, std::string* host,
                   struct stat* found = nullptr) {
  std::string server;
  STATUS s = NetPathSplit(net_path, &server, relative);
  if (s) return s;
  if (!server.empty() && !IsLocalServer(server)) return ERR_NSF_REMOTE_SERVER;
  return found ? os::DataPath(*relative, host, found) : os::DataPath(*relative, host);
}

STATUS Configure(sqlite3* db) {
  // WAL with synchronous=NORMAL: a committed save is in the log before the commit returns, so it
  // survives a crash of the process; the file is never left half-written. Reads go through a memory
  // map of the file (up to 256 MB), so a page already in the system's cache is read without a copy
  // through a read call; writes still go through the write-ahead log.
  const char* pragmas =
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;"
      "PRAGMA cache_size=-16000; PRAGMA mmap_size=268435456;";
  return SqlStatus(sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr));
}

// The schema version of the file (0 when it is not a database of the note store).
STATUS CheckSchema(sqlite3* db, std::int64_t* version_out) {
  sqlite3_stmt* st = nullptr;
  std::int64_t app = 0, version = 0;
  int rc = sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &st, nullptr);
  if (rc != SQLITE_OK) return SqlStatus(rc);
  rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) app = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW) return SqlStatus(rc);
  if (app != schema::kApplicationId) return ERR_NSF_NOT_A_DATABASE;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) != SQLITE_OK) return ERR_NSF_DB_IO;
  if (sqlite3_step(st) == SQLITE_ROW) version = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  if (version > schema::kVersion) return ERR_NSF_SCHEMA_NEWER;
  if (version < 1) return ERR_NSF_NOT_A_DATABASE;
  *version_out = version;
  return NOERROR;
}

// Version 3 to 4: every note's item rows, in their order, packed into its notes row (with the OR of
// their flags), then the item rows dropped with their table. On a new file there are no rows to pack.
STATUS Upgrade3To4(sqlite3* db) {
  if (STATUS s = SqlStatus(sqlite3_exec(db, schema::kUpgrade3To4Sql, nullptr, nullptr, nullptr))) return s;
  struct Finalize {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
  };
  std::unique_ptr<sqlite3_stmt, Finalize> rows, write;
  {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT note_id, name, type, flags, value FROM items ORDER BY note_id, seq", -1,
                                &st, nullptr);
    rows.reset(st);
    if (rc != SQLITE_OK) return SqlStatus(rc);
    rc = sqlite3_prepare_v2(db, "UPDATE notes SET items = ?2, item_flags = ?3 WHERE note_id = ?1", -1, &st, nullptr);
    write.reset(st);
    if (rc != SQLITE_OK) return SqlStatus(rc);
  }
  std::vector<std::uint8_t> blob, typed;
  std::int64_t note = 0;
  std::int64_t flags_union = 0;
  auto flush = [&]() -> STATUS {
    sqlite3_bind_int64(write.get(), 1, note);
    sqlite3_bind_blob(write.get(), 2, blob.empty() ? "" : static_cast<const void*>(blob.data()),
                      static_cast<int>(blob.size()), SQLITE_STATIC);
    sqlite3_bind_int64(write.get(), 3, flags_union);
    const int rc = sqlite3_step(write.get());
    sqlite3_reset(write.get());
    blob.clear();
    flags_union = 0;
    return SqlStatus(rc);
  };
  int rc;
  while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
    sqlite3_stmt* st = rows.get();
    const std::int64_t id = sqlite3_column_int64(st, 0);
    if (id != note && !blob.empty())
      if (STATUS s = flush()) return s;
    note = id;
    const auto* name = static_cast<const char*>(sqlite3_column_blob(st, 1));
    const std::string_view name_view(name ? name : "", name ? static_cast<std::size_t>(sqlite3_column_bytes(st, 1)) : 0);
    const auto type = static_cast<std::uint16_t>(sqlite3_column_int64(st, 2));
    const auto flags = static_cast<std::uint16_t>(sqlite3_column_int64(st, 3));
    const auto* value = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 4));
    const auto size = value ? static_cast<std::size_t>(sqlite3_column_bytes(st, 4)) : 0;
    typed.resize(2 + size);
    plat::StoreU16(typed.data(), type);
    if (size) std::memcpy(typed.data() + 2, value, size);
    if (STATUS s = detail::PackItem(name_view, flags, typed, &blob)) return s;
    flags_union |= flags;
  }
  if (rc != SQLITE_DONE) return SqlStatus(rc);
  if (!blob.empty())
    if (STATUS s = flush()) return s;
  rows.reset();
  write.reset();
  return SqlStatus(sqlite3_exec(db, schema::kUpgrade3To4EndSql, nullptr, nullptr, nullptr));
}

// Brings a file of an older schema version up to the current one, in one write transaction (another
// process may be doing the same: the version is read again under the write lock).
STATUS Upgrade(sqlite3* db) {
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return ERR_NSF_BUSY;
  std::int64_t version = 0;
  STATUS s = CheckSchema(db, &version);
  if (s == NOERROR && version == 1) s = SqlStatus(sqlite3_exec(db, schema::kUpgrade1To2Sql, nullptr, nullptr, nullptr));
  if (s == NOERROR && version <= 2) s = SqlStatus(sqlite3_exec(db, schema::kUpgrade2To3Sql, nullptr, nullptr, nullptr));
  if (s == NOERROR && version <= 3) s = Upgrade3To4(db);
  if (s == NOERROR) s = SqlStatus(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  if (s != NOERROR) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return s;
}

// The schema of a kept connection's file: its application id and version from the header. Anything but this store's current version fails, and the caller then opens the file anew,
// which checks (and upgrades) it in full.
STATUS CheckKeptSchema(Database& d) {
  // Two pragma statements kept with the connection, each reading its header field (the table-valued
  // form of a pragma prepares a statement of its own every time it runs).
  std::int64_t values[2] = {};
  const char* const sql[2] = {"PRAGMA application_id", "PRAGMA user_version"};
  for (int i = 0; i < 2; ++i) {
    Stmt st(d, sql[i]);
    if (!st.ok() || st.Step() != SQLITE_ROW) return ERR_NSF_DB_IO;
    values[i] = st.Int(0);
  }
  if (values[0] != schema::kApplicationId || values[1] != schema::kVersion) return ERR_NSF_NOT_A_DATABASE;
  return NOERROR;
}

// What an open does once the file is checked (DbOpenAsUser: the names list and the access from the
// ACL). On a kept connection it runs in the same read transaction as the schema check, so that the
// open reads the file once.
using AfterCheck = STATUS (*)(Database& d, void* context);

STATUS OpenFile(std::string_view net_path, std::unique_ptr<Database>* out, AfterCheck after = nullptr,
                void* context = nullptr) {
  auto d = std::make_unique<Database>();
  std::string relative;
  struct stat st {};
  STATUS s = ResolvePath(net_path, &relative, &d->host_path, &st);
  if (s) return s;
  // The path's status comes with it when it exists as written; a name matched in another case is
  // looked at here.
  if ((st.st_ino == 0 && ::stat(d->host_path.c_str(), &st) != 0) || !S_ISREG(st.st_mode)) {
    if (!os::FileExists(d->host_path)) return ERR_FILE_NOT_FOUND;
  } else {
    d->file_device = st.st_dev;
    d->file_inode = st.st_ino;
    // The connection the last close of this file left behind, when there is one: configured already;
    // its schema is read again (another program may have changed the file in place).
    // A file of another schema version is opened anew, which checks and upgrades it.
    if (ConnectionCacheTake(d->host_path, st.st_dev, st.st_ino, &d->db, &d->statements)) {
      d->canonical_path = relative;
      d->cacheable = true;  // whatever the open decides, the connection goes back to the cache
      bool checked = false;
      {
        // The check and what the open decides are read in a held read transaction (see HeldRead), in
        // which the reads that usually follow an open (a note's lookup and open) go on. Under the
        // connection's lock: the reaper of idle held reads may look at the connection from here on.
        std::lock_guard lock(d->mutex);
        detail::HeldRead held(*d);
        std::optional<ReadTransaction> tx;
        if (!d->read_held) tx.emplace(*d);
        if ((!tx || tx->status() == NOERROR) && CheckKeptSchema(*d) == NOERROR) {
          checked = true;
          s = after ? after(*d, context) : NOERROR;
        }
      }
      if (checked) {
        if (s) return s;
        *out = std::move(d);
        return NOERROR;
      }
      {
        std::lock_guard lock(d->mutex);
        LeaveHeldRead(*d);
      }
      d->cacheable = false;
      for (auto& [sql, stmt] : d->statements) sqlite3_finalize(stmt);
      d->statements.clear();
      std::fill(std::begin(d->hot), std::end(d->hot), nullptr);
      d->note_walk = {};
      sqlite3_close_v2(d->db);
      d->db = nullptr;
    }
  }
  int rc = sqlite3_open_v2(d->host_path.c_str(), &d->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) return SqlStatus(rc);
  // Waits for other writers from the first read on: reading the schema may meet a connection that is
  // recovering or checkpointing the write-ahead log.
  sqlite3_busy_timeout(d->db, BusyTimeoutMs());
  sqlite3_extended_result_codes(d->db, 1);
  std::int64_t version = 0;
  if ((s = CheckSchema(d->db, &version)) != NOERROR) return s;
  if ((s = Configure(d->db)) != NOERROR) return s;
  if (version < schema::kVersion && (s = Upgrade(d->db)) != NOERROR) return s;
  d->canonical_path = relative;
  d->cacheable = d->file_inode != 0;
  if (after && (s = after(*d, context)) != NOERROR) return s;
  *out = std::move(d);
  return NOERROR;
}

STATUS Register(std::unique_ptr<Database> d, DBHANDLE* db) {
  STATUS s;
  *db = detail::Databases().Insert(std::move(d), &s);
  return s;
}

}  // namespace

STATUS DbOpen(std::string_view net_path, DBHANDLE* db) {
  if (!db) return ERR_BAD_PARAM;
  *db = NULLHANDLE;
  std::unique_ptr<Database> d;
  STATUS s = OpenFile(net_path, &d);
  if (s) return s;
  return Register(std::move(d), db);
}

STATUS DbOpenAsUser(std::string_view net_path, std::string_view user_name, DBHANDLE* db) {
  if (!db) return ERR_BAD_PARAM;
  *db = NULLHANDLE;
  std::unique_ptr<Database> d;
  auto apply_user = [](Database& d, void* context) -> STATUS {
    const std::string_view user_name = *static_cast<std::string_view*>(context);
    // A names list that cannot be built fails the open: it never falls back to the server's rights.
    if (const auto* names = NamesListScope::Find(user_name)) d.names = *names;
    else if (STATUS s = NamesListBuild(user_name, &d.names); s != NOERROR) return s;
    d.open_mode = DB_OPEN_AS_USER;
    return detail::AclApplyOnOpen(d);
  };
  STATUS s = OpenFile(net_path, &d, apply_user, &user_name);
  if (s) return s;
  return Register(std::move(d), db);
}

STATUS DbClose(DBHANDLE db) {
  return detail::Databases().Remove(db) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS DbCreate(std::string_view net_path, std::string_view title) {
  std::string relative, host;
  STATUS s = ResolvePath(net_path, &relative, &host);
  if (s) return s;
  if (os::FileExists(host)) return ERR_FILE_EXISTS;
  std::filesystem::path parent = std::filesystem::path(host).parent_path();
  if ((s = os::CreateDirectories(parent.string())) != NOERROR) return s;

  Database d;
  int rc = sqlite3_open_v2(host.c_str(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                     SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) return SqlStatus(rc);
  sqlite3_busy_timeout(d.db, BusyTimeoutMs());
  if ((s = Configure(d.db)) != NOERROR) return s;
  {
    detail::Transaction tx(d);
    if (tx.status()) return tx.status();
    if ((s = detail::Exec(d, schema::kCreateSql)) != NOERROR) return s;
    if ((s = detail::Exec(d, schema::kUpgrade1To2Sql)) != NOERROR) return s;
    if ((s = detail::Exec(d, schema::kUpgrade2To3Sql)) != NOERROR) return s;
    if ((s = Upgrade3To4(d.db)) != NOERROR) return s;
    char pragmas[128];
    std::snprintf(pragmas, sizeof pragmas, "PRAGMA application_id=%d; PRAGMA user_version=%d;",
                  schema::kApplicationId, schema::kVersion);
    if ((s = detail::Exec(d, pragmas)) != NOERROR) return s;
    TIMEDATE now = TimeNow();
    // The replica id is a time value made unique by the random file part of a fresh universal id.
    TIMEDATE replica = detail::NewUnid().File;
    Stmt st(d, "INSERT INTO database (id, title, replica_id, created) VALUES (1, ?, ?, ?)");
    if (!st.ok()) return ERR_NSF_DB_IO;
    st.Bind(1, title);
    st.BindRaw(2, replica);
    st.BindRaw(3, now);
    if ((s = SqlStatus(st.Step())) != NOERROR) return s;
    if ((s = tx.Commit()) != NOERROR) return s;
  }
  return NOERROR;
}

STATUS DbDelete(std::string_view net_path) {
  std::string relative, host;
  STATUS s = ResolvePath(net_path, &relative, &host);
  if (s) return s;
  if (!os::FileExists(host)) return ERR_FILE_NOT_FOUND;
  ConnectionCachePurge(host);  // kept connections go before their file
  if ((s = os::RemoveFile(host)) != NOERROR) return s;
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string side = host + suffix;
    if (os::FileExists(side)) os::RemoveFile(side);
  }
  return NOERROR;
}

namespace {

// Runs a one-row query on the database row and hands the statement to `read`. It reads inside the
// connection's held read transaction (see HeldRead), so that a read of the row between the note
// store's reads (a document's lookup, then its replica id, then its open) does not end that
// transaction and begin two more.
template <typename F>
STATUS ReadDatabaseRow(DBHANDLE db, const char* sql, F read) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  detail::HeldRead held(*d);
  Stmt st(*d, sql);
  if (!st.ok()) return ERR_NSF_DB_IO;
  int rc = st.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERR_NSF_NOT_A_DATABASE : SqlStatus(rc);
  read(st);
  return NOERROR;
}

STATUS WriteDatabaseColumn(DBHANDLE db, const char* sql, std::span<const std::uint8_t> bytes) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  detail::Transaction tx(*d);
  if (tx.status()) return tx.status();
  Stmt st(*d, sql);
  if (!st.ok()) return ERR_NSF_DB_IO;
  st.Bind(1, bytes);
  STATUS s = SqlStatus(st.Step());
  return s ? s : tx.Commit();
}

}  // namespace

STATUS DbTitleGet(DBHANDLE db, std::string* title) {
  if (!title) return ERR_BAD_PARAM;
  return ReadDatabaseRow(db, "SELECT title FROM database WHERE id = 1",
                         [&](Stmt& st) { title->assign(st.Text(0)); });
}

STATUS DbTitleSet(DBHANDLE db, std::string_view title) {
  return WriteDatabaseColumn(db, "UPDATE database SET title = ? WHERE id = 1",
                             {reinterpret_cast<const std::uint8_t*>(title.data()), title.size()});
}

STATUS DbReplicaIdGet(DBHANDLE db, TIMEDATE* replica_id) {
  if (!replica_id) return ERR_BAD_PARAM;
  return ReadDatabaseRow(db, "SELECT replica_id FROM database WHERE id = 1",
                         [&](Stmt& st) { *replica_id = st.Raw<TIMEDATE>(0); });
}

STATUS DbCreatedGet(DBHANDLE db, TIMEDATE* created) {
  if (!created) return ERR_BAD_PARAM;
  return ReadDatabaseRow(db, "SELECT created FROM database WHERE id = 1",
                         [&](Stmt& st) { *created = st.Raw<TIMEDATE>(0); });
}

STATUS DbModCounterGet(DBHANDLE db, std::uint64_t* counter) {
  if (!counter) return ERR_BAD_PARAM;
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  std::int64_t value = 0;
  if (STATUS s = detail::ReadModCounter(*d, &value)) return s;
  *counter = static_cast<std::uint64_t>(value);
  return NOERROR;
}

STATUS DbAclGet(DBHANDLE db, std::vector<std::uint8_t>* acl) {
  if (!acl) return ERR_BAD_PARAM;
  return ReadDatabaseRow(db, "SELECT acl FROM database WHERE id = 1", [&](Stmt& st) {
    auto b = st.Blob(0);
    acl->assign(b.begin(), b.end());
  });
}

STATUS DbAclSet(DBHANDLE db, std::span<const std::uint8_t> acl) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  if (STATUS s = detail::AclCheckManager(*d)) return s;
  return WriteDatabaseColumn(db, "UPDATE database SET acl = ? WHERE id = 1", acl);
}

STATUS DbPathGet(DBHANDLE db, std::string* canonical, std::string* absolute) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  if (canonical) *canonical = d->canonical_path;
  if (absolute) *absolute = d->host_path;
  return NOERROR;
}

STATUS DbOpenModeGet(DBHANDLE db, std::uint16_t* mode) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  if (!mode) return ERR_BAD_PARAM;
  *mode = d->open_mode;
  return NOERROR;
}

STATUS DbNamesGet(DBHANDLE db, std::vector<std::string>* names) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  if (!names) return ERR_BAD_PARAM;
  *names = d->names;
  return NOERROR;
}

STATUS DbNoteCounts(DBHANDLE db, std::uint32_t* documents, std::uint32_t* design) {
  return ReadDatabaseRow(
      db,
      "SELECT COALESCE(SUM((class & 4095) = 1), 0), COALESCE(SUM((class & 4095) <> 1), 0) "
      "FROM notes WHERE deleted = 0",
      [&](Stmt& st) {
        if (documents) *documents = static_cast<std::uint32_t>(st.Int(0));
        if (design) *design = static_cast<std::uint32_t>(st.Int(1));
      });
}

STATUS DbLocateByReplicaId(const TIMEDATE& replica_id, std::string* path) {
  if (!path) return ERR_BAD_PARAM;
  std::string root = IniDataDirectory();
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string name = it->path().filename().string();
    if (name.size() < 4 || !EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".nsf")) continue;
    std::string relative = os::RelativeToData(it->path().string());
    DBHANDLE h;
    if (DbOpen(relative, &h) != NOERROR) continue;
    TIMEDATE id;
    bool match = DbReplicaIdGet(h, &id) == NOERROR && id == replica_id;
    DbClose(h);
    if (match) {
      *path = relative;
      return NOERROR;
    }
  }
  return ERR_NOT_FOUND;
}

STATUS DbBatchBegin(DBHANDLE db) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  if (d->batch_depth == 0) {
    STATUS s = detail::Exec(*d, "BEGIN IMMEDIATE");
    if (s) return s;
  }
  ++d->batch_depth;
  return NOERROR;
}

STATUS DbBatchCommit(DBHANDLE db) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  if (d->batch_depth == 0) return ERR_NSF_NOT_IN_BATCH;
  if (d->batch_depth == 1) {
    // The counter goes in with the batch's own changes, in the same transaction.
    if (STATUS s = detail::FlushBatchCounter(*d)) return s;
    STATUS s = detail::Exec(*d, "COMMIT");
    if (s) return s;
  }
  --d->batch_depth;
  return NOERROR;
}

STATUS DbBatchRollback(DBHANDLE db) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  if (d->batch_depth == 0) return ERR_NSF_NOT_IN_BATCH;
  d->batch_depth = 0;
  d->batch_counter = -1;
  return detail::Exec(*d, "ROLLBACK");
}

}  // namespace plat::nsf
