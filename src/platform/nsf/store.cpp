// Internal to the note store: handle tables, the statement cache, transactions and small helpers.
#include "platform/nsf/store.h"

#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>

#include "platform/core/ini.h"
#include "platform/nsf/connection_cache.h"
#include "platform/core/text.h"
#include "platform/time/time.h"

namespace plat::nsf::detail {

static_assert(std::endian::native == std::endian::little, "stored values are little-endian");

namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The connections that hold a read transaction, for the reaper that ends idle ones. Never destroyed: the
// reaper thread may still be waiting on it while the process exits.
struct HeldReads {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Database*> held;
  bool started = false;
  // The reaper waits without a timeout (nothing held, nothing registered in its last round): only then
  // does a registration wake it. Otherwise it looks every kHeldReadIdleMs on its own, so that a busy
  // process does not pay a wake-up and a thread switch for each read it holds.
  bool asleep = false;
  std::uint64_t registered = 0;  // registrations so far
};
HeldReads& Reaper() {
  static auto* reaper = new HeldReads;
  return *reaper;
}
// A child process of a fork (the host's workers) starts with an empty list and no reaper thread; the
// first read transaction it holds starts its own. The list's lock is taken across the fork so that the
// child never inherits it locked by the parent's reaper.
void BeforeFork() { Reaper().mutex.lock(); }
void AfterForkInParent() { Reaper().mutex.unlock(); }
void AfterForkInChild() {
  HeldReads& r = Reaper();
  for (Database* d : r.held) d->read_registered = false;
  r.held.clear();
  r.started = false;
  r.asleep = false;
  new (&r.wake) std::condition_variable();  // no thread of the parent waits on it here
  r.mutex.unlock();
}

void EndHeld(Database& d) {
  ResetWalks(d);
  d.read_held = false;  // first, so that the statement below does not come back here
  d.wal_index = nullptr;
  ++d.read_generation;
  ExecCached(d, "COMMIT");
}

void ReapIdle() {
  HeldReads& r = Reaper();
  std::unique_lock lock(r.mutex);
  std::uint64_t seen = r.registered;
  for (;;) {
    if (r.held.empty() && r.registered == seen) {
      r.asleep = true;
      r.wake.wait(lock, [&] { return !r.held.empty(); });
      r.asleep = false;
    }
    seen = r.registered;
    r.wake.wait_for(lock, std::chrono::milliseconds(kHeldReadIdleMs));
    const std::int64_t now = NowNs();
    for (std::size_t i = 0; i < r.held.size();) {
      Database* d = r.held[i];
      // Never waits for a connection in use (its user may be waiting for this lock).
      if (d->mutex.try_lock()) {
        // Idle: nothing in use now, and no read ended since a look at least kHeldReadIdleMs ago (a read
        // in use at that look has ended since, or is still in use).
        bool idle = false;
        if (d->read_users == 0 && d->reads_ended == d->reaper_seen_reads) {
          idle = now - d->reaper_seen_ns >= std::int64_t{kHeldReadIdleMs} * 1000000;
        } else {
          d->reaper_seen_reads = d->reads_ended;
          d->reaper_seen_ns = now;
        }
        if (idle || !d->read_held) {
          if (d->read_held) EndHeld(*d);
          d->read_registered = false;
          r.held.erase(r.held.begin() + static_cast<std::ptrdiff_t>(i));
          d->mutex.unlock();
          continue;
        }
        d->mutex.unlock();
      }
      ++i;
    }
  }
}

// Hands a connection that now holds a read transaction to the reaper (starting it the first time).
bool RegisterHeld(Database& d) {
  HeldReads& r = Reaper();
  std::lock_guard lock(r.mutex);
  if (!r.started) {
    try {
      std::thread(ReapIdle).detach();
    } catch (...) {
      return false;
    }
    static const bool fork_handlers = (pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild), true);
    (void)fork_handlers;
    r.started = true;
  }
  if (!d.read_registered) {
    r.held.push_back(&d);
    d.read_registered = true;
  }
  ++r.registered;
  if (r.asleep) r.wake.notify_one();
  return true;
}

void UnregisterHeld(Database& d) {
  HeldReads& r = Reaper();
  std::lock_guard lock(r.mutex);
  if (!d.read_registered) return;
  std::erase(r.held, &d);
  d.read_registered = false;
}

// The write-ahead log's index header from `region` (region 0 of the wal-index) as it holds it now (both
// copies, which a commit writes one after the other, must agree). False while a commit is writing it.
bool CopyWalIndexHeader(const volatile void* region, std::uint8_t (&out)[48]) {
  // Copied as SQLite itself reads it: the two copies one after the other, then compared.
  const auto* shm = const_cast<const std::uint8_t*>(static_cast<const volatile std::uint8_t*>(region));
  std::uint8_t first[48], second[48];
  std::memcpy(first, shm, sizeof first);
  std::atomic_thread_fence(std::memory_order_acquire);
  std::memcpy(second, shm + 48, sizeof second);
  // Byte 12 is the header's "initialised" flag.
  if (std::memcmp(first, second, sizeof first) != 0 || first[12] == 0) return false;
  std::memcpy(out, first, sizeof first);
  return true;
}

// The header as the connection's shared memory holds it now, and where that memory is mapped. False when
// there is none to read: not in WAL mode, the shared memory not mapped, or a commit writing it at this
// moment.
bool WalIndexHeader(Database& d, std::uint8_t (&out)[48], const volatile void** mapped) {
  if (d.wal_state == 0) {
    Stmt st(d, "PRAGMA journal_mode");
    d.wal_state = st.ok() && st.Step() == SQLITE_ROW && st.Text(0) == "wal" ? 1 : -1;
  }
  if (d.wal_state < 0) return false;
  // The main file of a connection stays the same object for the connection's life.
  sqlite3_file* file = d.main_file;
  if (!file && (sqlite3_file_control(d.db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file))
    return false;
  d.main_file = file;
  if (!file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) return false;
  volatile void* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, 32 * 1024, 0, &region) != SQLITE_OK || !region) return false;
  *mapped = region;
  return CopyWalIndexHeader(region, out);
}

}  // namespace

HeldRead::HeldRead(Database& d) : d_(d) {
  if (d.read_users++ > 0) return;  // an outer read of this call holds or declined already
  if (d.read_held) {
    // The header is read where the shared memory was mapped when the held transaction began: SQLite
    // unmaps it only when the connection closes its log, which cannot happen inside a transaction (nor
    // can the journal mode change there).
    std::uint8_t now[48];
    if (d.wal_index && CopyWalIndexHeader(d.wal_index, now) && std::memcmp(now, d.wal_header, sizeof now) == 0)
      return;
    EndHeld(d);  // something was committed since it began: read the new state
  }
  if (d.batch_depth > 0 || !sqlite3_get_autocommit(d.db)) return;
  // The header is read before the transaction begins, so that the transaction sees at least what the
  // header says: a commit in between makes the next comparison fail (a new transaction), never a
  // transaction older than its header.
  const volatile void* mapped = nullptr;
  if (!WalIndexHeader(d, d.wal_header, &mapped)) return;
  if (ExecCached(d, "BEGIN") != NOERROR) return;
  d.read_held = true;
  d.wal_index = mapped;
  ++d.read_generation;
  if (!RegisterHeld(d)) EndHeld(d);
}

HeldRead::~HeldRead() {
  if (--d_.read_users == 0) ++d_.reads_ended;
}

void ResetWalks(Database& d) {
  for (Database::Walk* w : {&d.note_walk}) {
    if (w->st && (w->armed || w->row)) sqlite3_reset(w->st);
    w->armed = w->row = false;
    w->generation = 0;
  }
}

void LeaveHeldRead(Database& d) {
  if (d.read_held && d.read_users == 0) {
    EndHeld(d);
    UnregisterHeld(d);
  }
}

Database::~Database() {
  UnregisterHeld(*this);
  if (read_held) EndHeld(*this);
  if (db && cacheable && batch_depth == 0 && sqlite3_get_autocommit(db) && ConnectionCacheEnabled()) {
    for (auto& [sql, stmt] : statements) sqlite3_reset(stmt), sqlite3_clear_bindings(stmt);
    ConnectionCachePut(host_path, file_device, file_inode, db, std::move(statements));
    return;
  }
  for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
  if (db) {
    if (batch_depth > 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
  }
}

namespace {

// Closed notes kept for reuse: a few, each with a bounded number of small items, so that what is kept
// stays small whatever was opened. The sanitizer build keeps none: each closed note is freed, so that a
// use after its close is caught there.
#if defined(QUORVEL_POOL_DIRECT) && QUORVEL_POOL_DIRECT
constexpr std::size_t kKeptNotes = 0;
#else
constexpr std::size_t kKeptNotes = 8;
#endif
constexpr std::size_t kKeptItems = 64;
constexpr std::size_t kKeptValueCapacity = 1024;

struct NotePool {
  // The note closed last, given back and taken again without the lock (a walk opens and closes one note
  // after another); the others kept, up to kKeptNotes in all, under the lock.
  std::atomic<Note*> last{nullptr};
  std::mutex mutex;
  std::vector<std::unique_ptr<Note>> notes;
};

NotePool& Pool() {
  static NotePool* pool = new NotePool;  // never destroyed: notes may still be closed at exit
  return *pool;
}

}  // namespace

std::unique_ptr<Note> TakeNote() {
  NotePool& pool = Pool();
  if (Note* last = pool.last.exchange(nullptr, std::memory_order_acquire)) return std::unique_ptr<Note>(last);
  {
    std::lock_guard lock(pool.mutex);
    if (!pool.notes.empty()) {
      std::unique_ptr<Note> n = std::move(pool.notes.back());
      pool.notes.pop_back();
      return n;
    }
  }
  return std::make_unique<Note>();
}

void RecycleNote(std::unique_ptr<Note> n) {
  if (!n) return;
  // The items become spares (the larger ones are freed); everything else is as a new note has it. A
  // note that loaded every spare it had (a walk's usual case) hands its items over whole.
  const auto small = [](const std::unique_ptr<Item>& item) {
    return item->value.capacity() <= kKeptValueCapacity && item->name.capacity() <= kKeptValueCapacity;
  };
  if (n->spare.empty() && n->items.capacity() <= kKeptItems &&
      std::all_of(n->items.begin(), n->items.end(), small)) {
    n->spare.swap(n->items);
  } else {
    for (auto& item : n->items) {
      if (n->spare.size() >= kKeptItems) break;
      if (small(item)) n->spare.push_back(std::move(item));
    }
  }
  n->items.clear();
  n->ItemsChanged();
  if (n->items.capacity() > kKeptItems) n->items.shrink_to_fit();
  n->db = NULLHANDLE;
  n->db_serial = 0;
  n->id = 0;
  n->oid = ORIGINATORID{};
  n->note_class = NOTE_CLASS_DOCUMENT;
  n->modified = TIMEDATE{};
  n->loaded_sequence = 0;
  n->next_item_id = 1;
  n->held.clear();  // attachment bytes never saved go with the note
  if constexpr (kKeptNotes == 0) return;
  NotePool& pool = Pool();
  Note* none = nullptr;
  if (pool.last.compare_exchange_strong(none, n.get(), std::memory_order_release, std::memory_order_relaxed)) {
    n.release();
    return;
  }
  std::lock_guard lock(pool.mutex);
  if (pool.notes.size() + 1 < kKeptNotes) pool.notes.push_back(std::move(n));
}

void Note::IndexItems() const {
  if (indexed_ > items.size()) ItemsChanged();
  std::string key;
  for (; indexed_ < items.size(); ++indexed_) {
    Item* item = items[indexed_].get();
    if (indexed_ > 0 && item->id <= items[indexed_ - 1]->id) ids_ascending_ = false;
    key.assign(item->name);
    for (char& c : key) c = AsciiLower(c);
    NameEntry& entry = by_name_[key];
    if (entry.count++ == 0) entry.first = item;
  }
}

Item* Note::Find(std::string_view name, std::size_t from, std::size_t* index) const {
  IndexItems();
  std::string key(name);
  for (char& c : key) c = AsciiLower(c);
  auto it = by_name_.find(key);
  if (it == by_name_.end()) return nullptr;
  if (from == 0 && !index) return it->second.first;
  for (std::size_t i = from; i < items.size(); ++i) {
    // Names of another length, or whose first letters differ in more than case, never match; a name
    // spelt as asked matches without the case-blind compare.
    const std::string& have = items[i]->name;
    if (have.size() != name.size()) continue;
    if (!name.empty() && AsciiLower(have[0]) != AsciiLower(name[0])) continue;
    if (std::memcmp(have.data(), name.data(), name.size()) == 0 || EqualsNoCase(have, name)) {
      if (index) *index = i;
      return items[i].get();
    }
  }
  return nullptr;
}

std::size_t Note::IndexOf(ITEMID item_id) const {
  IndexItems();
  if (ids_ascending_) {
    auto it = std::lower_bound(items.begin(), items.end(), item_id,
                               [](const std::unique_ptr<Item>& item, ITEMID id) { return item->id < id; });
    return it != items.end() && (*it)->id == item_id ? static_cast<std::size_t>(it - items.begin()) : items.size();
  }
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i]->id == item_id) return i;
  return items.size();
}

HandleTable<Database>& Databases() {
  static HandleTable<Database> table(0xFFFF);
  return table;
}

HandleTable<Note>& Notes() {
  static HandleTable<Note> table;
  return table;
}

Database* GetDb(DBHANDLE h) { return Databases().Get(h); }

std::uint64_t Database::NextSerial() {
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

Database* DbOfNote(const Note& n) {
  Database* d = GetDb(n.db);
  return d && d->serial == n.db_serial ? d : nullptr;
}

void BindNote(Note& n, DBHANDLE db) {
  n.db = db;
  Database* d = GetDb(db);
  n.db_serial = d ? d->serial : 0;
}
Note* GetNote(NOTEHANDLE h) { return Notes().Get(h); }

int BusyTimeoutMs() {
  constexpr long kDefault = 10000, kMax = 300000;
  const auto text = IniGetString("QuorvelDbBusyTimeout");
  if (!text || text->empty()) return kDefault;
  char* end = nullptr;
  const long v = std::strtol(text->c_str(), &end, 10);
  if (end == text->c_str()) return kDefault;
  return static_cast<int>(std::clamp(v, 0L, kMax));
}

Stmt::Stmt(Database& d, const char* sql, int hot) {
  LeaveHeldRead(d);
  if ((stmt_ = d.hot[hot]) != nullptr) return;
  Stmt found(d, sql);
  d.hot[hot] = stmt_ = found.Release();
}

Stmt::Stmt(Database& d, const char* sql) {
  LeaveHeldRead(d);
  auto it = d.statements.find(std::string_view(sql));
  if (it != d.statements.end()) {
    stmt_ = it->second;
    return;
  }
  if (sqlite3_prepare_v3(d.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
    stmt_ = nullptr;
    return;
  }
  d.statements.emplace(sql, stmt_);
}

Stmt::~Stmt() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

std::span<const std::uint8_t> Stmt::Blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return {};
  return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
}

std::string_view Stmt::Text(int col) const {
  auto b = Blob(col);
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

STATUS SqlStatus(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return NOERROR;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERR_NSF_BUSY;
    case SQLITE_NOMEM:
      return ERR_NO_MEMORY;
    case SQLITE_NOTADB:
      return ERR_NSF_NOT_A_DATABASE;
    case SQLITE_CANTOPEN:
      return ERR_FILE_NOT_FOUND;
    case SQLITE_TOOBIG:
      return ERR_NSF_VALUE_TOO_LARGE;
    default:
      return ERR_NSF_DB_IO;
  }
}

STATUS Exec(Database& d, const char* sql) {
  LeaveHeldRead(d);
  return SqlStatus(sqlite3_exec(d.db, sql, nullptr, nullptr, nullptr));
}

STATUS ExecCached(Database& d, const char* sql) {
  Stmt st(d, sql);
  if (!st.ok()) return ERR_NSF_DB_IO;
  return SqlStatus(st.Step());
}

Transaction::Transaction(Database& d) : d_(d) {
  if (d.read_held) {
    EndHeld(d);
    UnregisterHeld(d);
  }
  savepoint_ = d.batch_depth > 0;
  // A writer takes the write lock at once, so that it waits for another writer (busy timeout) instead
  // of failing when it later upgrades a read transaction.
  status_ = ExecCached(d, savepoint_ ? "SAVEPOINT nsf_write" : "BEGIN IMMEDIATE");
  open_ = status_ == NOERROR;
}

Transaction::~Transaction() {
  if (!open_) return;
  if (savepoint_) {
    ExecCached(d_, "ROLLBACK TO nsf_write");
    ExecCached(d_, "RELEASE nsf_write");
  } else {
    ExecCached(d_, "ROLLBACK");
  }
}

STATUS Transaction::Commit() {
  if (!open_) return status_ ? status_ : ERR_NSF_DB_IO;
  STATUS s = ExecCached(d_, savepoint_ ? "RELEASE nsf_write" : "COMMIT");
  if (s == NOERROR) open_ = false;
  return s;
}

ReadTransaction::ReadTransaction(Database& d) : d_(d) {
  if (d.batch_depth > 0) return;
  // Inside one of the note store's reads the held transaction (just checked) serves.
  if (d.read_held && d.read_users > 0) return;
  status_ = ExecCached(d, "BEGIN");
  open_ = status_ == NOERROR;
}

ReadTransaction::~ReadTransaction() {
  if (open_) ExecCached(d_, "COMMIT");
}

STATUS ReadModCounter(Database& d, std::int64_t* counter) {
  if (d.batch_counter >= 0) {
    *counter = d.batch_counter;
    return NOERROR;
  }
  Stmt st(d, "SELECT mod_counter FROM database WHERE id = 1");
  if (!st.ok()) return ERR_NSF_DB_IO;
  int rc = st.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERR_NSF_NOT_A_DATABASE : SqlStatus(rc);
  *counter = st.Int(0);
  return NOERROR;
}

STATUS BumpModCounter(Database& d, std::int64_t* counter) {
  if (d.batch_depth > 0) {
    if (d.batch_counter < 0) {
      std::int64_t now = 0;
      if (STATUS s = ReadModCounter(d, &now)) return s;
      d.batch_counter = now;
    }
    *counter = ++d.batch_counter;
    return NOERROR;
  }
  Stmt st(d, "UPDATE database SET mod_counter = mod_counter + 1 WHERE id = 1 RETURNING mod_counter");
  if (!st.ok()) return ERR_NSF_DB_IO;
  int rc = st.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERR_NSF_NOT_A_DATABASE : SqlStatus(rc);
  *counter = st.Int(0);
  // The statement runs to its end, so that the update is complete before the guard resets it.
  return SqlStatus(st.Step());
}

STATUS FlushBatchCounter(Database& d) {
  if (d.batch_counter < 0) return NOERROR;
  Stmt st(d, "UPDATE database SET mod_counter = ? WHERE id = 1");
  if (!st.ok()) return ERR_NSF_DB_IO;
  st.Bind(1, d.batch_counter);
  STATUS s = SqlStatus(st.Step());
  if (s == NOERROR) d.batch_counter = -1;
  return s;
}

UNIVERSALNOTEID NewUnid() {
  auto seed = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  };
  thread_local std::mt19937_64 rng(seed());
  // A process forked from this one would otherwise make the same ids as its parent and siblings.
  thread_local pid_t seeded_in = ::getpid();
  if (seeded_in != ::getpid()) {
    seeded_in = ::getpid();
    rng.seed(seed());
  }
  UNIVERSALNOTEID unid;
  std::uint64_t r = rng();
  unid.File.Innards[0] = static_cast<std::uint32_t>(r);
  unid.File.Innards[1] = static_cast<std::uint32_t>(r >> 32);
  unid.Note = TimeNow();
  return unid;
}

}  // namespace plat::nsf::detail
