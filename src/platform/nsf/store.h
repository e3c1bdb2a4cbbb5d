// Internal to the note store: the objects behind database and note handles, the SQLite connection of
// an open database with its cached statements, and the transaction guard every write runs in.
#pragma once
#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/handles.h"
#include "platform/nsf/types.h"
#include "platform/nsf/valuebytes.h"
#include "platform/nsf/values.h"

namespace plat::nsf::detail {

// How long a connection waits for another connection's write lock before giving up with "Database is
// busy": NOTES.INI `QuorvelDbBusyTimeout` in milliseconds (default 10,000; at most 300,000; 0 does not
// wait).
int BusyTimeoutMs();

struct HeldObject;
struct Note;

// One open database: its own SQLite connection, used under its mutex.
struct Database {
  sqlite3* db = nullptr;
  std::recursive_mutex mutex;
  // Prepared statements by their SQL text (two texts at one address, or one text at two, are told apart
  // by what they say).
  struct SqlHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
  };
  using StatementMap = std::unordered_map<std::string, sqlite3_stmt*, SqlHash, std::equal_to<>>;
  StatementMap statements;
  std::string canonical_path;  // as the caller named it (without a server part)
  std::string host_path;       // absolute
  // The file the connection was opened on; when set, closing hands the connection to the per-process
  // cache (connection_cache.h) instead of closing it.
  bool cacheable = false;
  dev_t file_device = 0;
  ino_t file_inode = 0;
  std::uint16_t open_mode = 0;
  std::vector<std::string> names;  // the names list of a user open
  // The access of a user open, from the access control list when it was opened (a plain open has the
  // server's: Manager with every right).
  std::uint16_t access_level = 6;
  bool access_delete = true;
  bool access_create = true;
  int batch_depth = 0;
  // Inside a batch the modification counter is kept here (read once, raised per change) and written
  // to the database row once when the batch commits: one row update per batch instead of per save.
  // -1 when no batch holds it.
  std::int64_t batch_counter = -1;
  std::uint64_t serial = NextSerial();  // tells this open apart from a later one under the same handle
  // A read transaction kept open between the note store's reads (see HeldRead): its wal-index header
  // when it began, and whether the idle reaper knows of it.
  bool read_held = false;
  int read_users = 0;
  int wal_state = 0;  // 0 not yet asked, 1 write-ahead log in shared memory, -1 anything else
  sqlite3_file* main_file = nullptr;  // the connection's main file, once asked
  std::uint8_t wal_header[48] = {};
  const volatile void* wal_index = nullptr;  // the shared memory the header is in, while one is held
  bool read_registered = false;
  // Reads ended so far (counted instead of timed, so that a read does not pay for a clock), and the
  // count the reaper saw at its last look with the time of that look: a connection is idle once no read
  // has ended for kHeldReadIdleMs of looks.
  std::uint64_t reads_ended = 0;
  std::uint64_t reaper_seen_reads = 0;
  std::int64_t reaper_seen_ns = 0;
  // Raised whenever a held read transaction begins or ends: what was read under one value was read
  // from one state of the database.
  std::uint64_t read_generation = 1;
  // The notes row that the last NoteIdFromUnid read inside a held read transaction (row_generation is
  // that transaction's read_generation, 0 for none), so that the open that usually follows it does not
  // read the same row again while that transaction lasts.
  struct NoteRow {
    NOTEID id = 0;
    UNIVERSALNOTEID unid{};
    std::uint32_t sequence = 0;
    TIMEDATE sequence_time{};
    std::uint16_t note_class = 0;
    TIMEDATE modified{};
    bool deleted = false;
  };
  NoteRow last_row;
  std::uint64_t row_generation = 0;
  // Statements of the hottest reads, by slot, so that they are found without hashing their text (the
  // statement map still owns them).
  sqlite3_stmt* hot[4] = {};
  // A cursor that walks the notes table in note id order inside a held read transaction: a run of
  // lookups and opens in that order (a collection walked from its first document) reads each note's row
  // (its items included) where the last read stopped instead of seeking it again. A walk belongs to one
  // held transaction (its generation) and is reset when that transaction ends (EndHeld); the statement
  // map owns the statement.
  struct Walk {
    sqlite3_stmt* st = nullptr;
    std::uint64_t generation = 0;  // the read_generation the walk was started in
    bool armed = false;            // bound to a start, not yet stepped
    bool row = false;              // positioned on a row, whose note id is `at`
    NOTEID at = 0;
  };
  Walk note_walk;  // notes rows after a note id, each compared with the universal id asked for
  // Lookups the note walk missed since it last hit, and lookups since the walk was last armed after
  // misses: a walk that keeps missing (notes asked for in another order) is armed again only now and then.
  std::uint32_t walk_misses = 0;
  std::uint32_t walk_skipped = 0;
  // Reused for the packed items of each note a save writes.
  std::vector<std::uint8_t> pack_buffer;
  // Attachment bytes held by open notes not yet saved, by provisional object id (see HeldObject), so
  // that a read by (database, object id) finds them too. The notes own the bytes; an entry whose bytes
  // every note has let go of is swept out when more are registered. A freed entry (ObjectFree) stays
  // as long as a note holds the bytes, so that its id is not given out again meanwhile.
  struct HeldEntry {
    std::weak_ptr<const HeldObject> object;
    bool freed = false;
  };
  std::unordered_map<std::uint32_t, HeldEntry> held_objects;
  std::size_t held_sweep_at = 64;

  ~Database();
  static std::uint64_t NextSerial();
};

// The bytes of an object that an unsaved note's attachment refers to, kept in memory until the note is
// saved (the save writes them as an object row in its own transaction). Copies of the note share them.
// Their provisional ids lie at kHeldObjectFirst and above, where no stored object's id ever lies.
struct HeldObject {
  std::uint16_t object_class = 0;
  std::vector<std::uint8_t> bytes;  // as they are to be stored (deflated or plain)
};
inline constexpr std::uint32_t kHeldObjectFirst = 0xF0000000u;
inline bool IsHeldObjectId(std::uint32_t object_id) { return object_id >= kHeldObjectFirst; }
// Registers `object` with the database under a provisional id no other held object of it uses.
std::uint32_t RegisterHeldObject(Database& d, std::shared_ptr<const HeldObject> object);
// The held object of that provisional id, whichever open note of the database holds it (an item may
// have been copied from another note). Null when none is held under it or it was freed.
std::shared_ptr<const HeldObject> FindHeldObject(Database& d, std::uint32_t object_id);
// Lets the held object of that provisional id go, as ObjectFree does a stored one: false when none.
bool FreeHeldObject(Database& d, std::uint32_t object_id);
struct Note;
// An item value (type word first) appended to `n`: when it is a file object under a provisional id that
// another open note of the database holds, `n` holds those bytes too, so that they outlive the note they
// were attached to and reach this note's save.
void ShareHeldObject(Note& n, std::span<const std::uint8_t> value);
// Inserts an object row of `size` bytes, the first of them `bytes` and the rest zeros, in the caller's
// transaction, and gives its id (always below kHeldObjectFirst). The bytes go into the object's pages
// through a blob handle, not through a row built in memory first, and each page reaches the
// write-ahead log once, at the caller's commit.
STATUS InsertObjectRow(Database& d, std::uint16_t object_class, std::uint32_t size,
                       std::span<const std::uint8_t> bytes, std::uint32_t* object_id);

struct Item {
  ITEMID id = 0;
  std::string name;
  std::uint16_t flags = 0;
  ValueBytes value;  // the type word, then the value bytes

  Item() = default;
  // Not copied whole: a copy of the value would go byte by byte (see AssignBytes).
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  std::uint16_t type() const { return static_cast<std::uint16_t>(value[0] | (value[1] << 8)); }
  std::span<const std::uint8_t> data() const { return std::span(value).subspan(2); }
};

struct Note {
  DBHANDLE db = NULLHANDLE;
  std::uint64_t db_serial = 0;  // the serial of the open database the note belongs to
  NOTEID id = 0;  // 0 until first saved
  ORIGINATORID oid;
  std::uint16_t note_class = NOTE_CLASS_DOCUMENT;
  TIMEDATE modified;
  std::uint32_t loaded_sequence = 0;  // sequence of the stored note when it was opened
  std::vector<std::unique_ptr<Item>> items;
  ITEMID next_item_id = 1;
  // Attachment bytes not yet saved, by provisional object id (see HeldObject).
  std::map<std::uint32_t, std::shared_ptr<const HeldObject>> held;
  // Items of an earlier use of this object (see TakeNote), whose name and value storage the next loaded
  // items reuse; never read as items.
  std::vector<std::unique_ptr<Item>> spare;

  Item* Find(std::string_view name, std::size_t from = 0, std::size_t* index = nullptr) const;
  std::size_t IndexOf(ITEMID id) const;  // items.size() when absent
  // To be called after items are removed, inserted before the last one or reordered (appends need no
  // call): the name index is built again at the next lookup.
  void ItemsChanged() const {
    by_name_.clear();
    indexed_ = 0;
    ids_ascending_ = true;
  }

 private:
  // Index of item names, so that a lookup by name costs the same for a note of 10 items as for one of
  // 100,000: for each name in ASCII lower case, how many items carry it and the first of them. It covers
  // items[0, indexed_); items appended since are added at the next lookup.
  struct NameEntry {
    std::uint32_t count = 0;
    Item* first = nullptr;
  };
  void IndexItems() const;
  mutable std::unordered_map<std::string, NameEntry> by_name_;
  mutable std::size_t indexed_ = 0;
  // Item ids grow along items[0, indexed_) (true while items are only appended): IndexOf can bisect.
  mutable bool ids_ascending_ = true;
};

// A note object to load a stored note into: as a new one is (no database, no items), taken from the
// notes closed lately when there is one, so that a walk opening one note after another does not
// allocate each note and each of its items afresh.
std::unique_ptr<Note> TakeNote();
// Keeps a closed note's object (and the storage of its smaller items) for TakeNote, or frees it.
void RecycleNote(std::unique_ptr<Note> n);
// The item to load the next stored item of `n` into: a spare one when `n` has one (its old name and
// value storage kept, to be overwritten), else a new one.
inline std::unique_ptr<Item> TakeItem(Note& n) {
  if (n.spare.empty()) return std::make_unique<Item>();
  std::unique_ptr<Item> item = std::move(n.spare.back());
  n.spare.pop_back();
  return item;
}

HandleTable<Database>& Databases();
HandleTable<Note>& Notes();

// A cached prepared statement, reset and unbound when the guard goes.
class Stmt {
 public:
  Stmt(Database& d, const char* sql);
  // The same, remembered in slot `hot` of the database (each slot always holds one text).
  Stmt(Database& d, const char* sql, int hot);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  void Bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Bind(int i, std::span<const std::uint8_t> bytes) {
    sqlite3_bind_blob(stmt_, i, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                      static_cast<int>(bytes.size()), SQLITE_STATIC);
  }
  void Bind(int i, std::string_view text) {
    sqlite3_bind_blob(stmt_, i, text.empty() ? "" : text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  template <typename T>
  void BindRaw(int i, const T& value) {
    sqlite3_bind_blob(stmt_, i, &value, sizeof(T), SQLITE_TRANSIENT);
  }
  void BindNull(int i) { sqlite3_bind_null(stmt_, i); }
  int Step() { return sqlite3_step(stmt_); }
  // Hands the statement over without resetting it; the guard then does nothing.
  sqlite3_stmt* Release() {
    sqlite3_stmt* st = stmt_;
    stmt_ = nullptr;
    return st;
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::span<const std::uint8_t> Blob(int col) const;
  std::string_view Text(int col) const;
  template <typename T>
  T Raw(int col) const {
    T value{};
    auto b = Blob(col);
    if (b.size() == sizeof(T)) std::memcpy(&value, b.data(), sizeof(T));
    return value;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs one write as a transaction (a savepoint inside an open batch). Commit() makes it durable;
// a guard left without Commit() rolls the write back.
class Transaction {
 public:
  explicit Transaction(Database& d);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  STATUS status() const { return status_; }
  STATUS Commit();

 private:
  Database& d_;
  bool savepoint_ = false;
  bool open_ = false;
  STATUS status_ = NOERROR;
};

// Holds one read transaction for a run of reads that must see one state of the database (nothing is
// begun inside an open batch, which is already a transaction).
class ReadTransaction {
 public:
  explicit ReadTransaction(Database& d);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  STATUS status() const { return status_; }

 private:
  Database& d_;
  bool open_ = false;
  STATUS status_ = NOERROR;
};

// Keeps one read transaction open across consecutive reads of the note store (NoteIdFromUnid, then
// NoteOpen, for each document of a long walk), where each read would otherwise begin and end a
// transaction of its own (the write-ahead log's read locks, two system calls each time).
//
// Every reader still sees every write committed before its read began: at each use the guard compares
// the write-ahead log's index header in shared memory (which every commit, by any connection or
// process, changes) with the header read before the held transaction began; when it differs, the held
// transaction ends and a new one begins. Any other use of the connection (a statement, a write, a
// batch, a blob, a scan's own read transaction) ends it first, and a held transaction idle for
// kHeldReadIdleMs is ended by a background reaper, so that an idle connection never keeps the log
// from being checkpointed. Nothing is held inside a batch or another open transaction, nor on a
// database that is not in WAL mode.
class HeldRead {
 public:
  explicit HeldRead(Database& d);
  ~HeldRead();
  HeldRead(const HeldRead&) = delete;
  HeldRead& operator=(const HeldRead&) = delete;

 private:
  Database& d_;
};
inline constexpr int kHeldReadIdleMs = 10;
// Ends the held read transaction of the connection, if there is one and no HeldRead is using it.
void LeaveHeldRead(Database& d);
// Resets the note walk (it never outlives the held transaction it was started in).
void ResetWalks(Database& d);
// Hot statement slots.
inline constexpr int kHotUnidLookup = 0;
inline constexpr int kHotItems = 1;  // the packed items of one notes row
inline constexpr int kHotNoteRow = 2;

// The status for an SQLite result code.
STATUS SqlStatus(int rc);
STATUS Exec(Database& d, const char* sql);
// The same for one statement without parameters, prepared once per connection.
STATUS ExecCached(Database& d, const char* sql);

// Raises the database's modification counter (inside the caller's transaction) and gives its new value.
STATUS BumpModCounter(Database& d, std::int64_t* counter);
// The current modification counter, including what a running batch has raised it to.
STATUS ReadModCounter(Database& d, std::int64_t* counter);
// Writes a batch's counter to the database row (before its commit) and forgets it.
STATUS FlushBatchCounter(Database& d);

// A fresh universal id: random file part, current time as note part.
UNIVERSALNOTEID NewUnid();

// Lookups of the handles, with the status for a stale one.
Database* GetDb(DBHANDLE h);
Note* GetNote(NOTEHANDLE h);
// The open database of a note; null when that database was closed (even if its handle was reused).
Database* DbOfNote(const Note& n);
// Binds a note to an open database.
void BindNote(Note& n, DBHANDLE db);

// Runs `use(Stmt&)` with the cached statement of `sql` on the open database `db`, under its lock.
template <typename F>
STATUS WithStatement(DBHANDLE db, const char* sql, F use) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  Stmt st(*d, sql);
  if (!st.ok()) return ERR_NSF_DB_IO;
  return use(st);
}

}  // namespace plat::nsf::detail
