// Notes: open and load, save in one transaction, delete with or without a stub, copies and lookups.
#include "platform/nsf/note.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "platform/nsf/acl_store.h"
#include "platform/nsf/object.h"
#include "platform/nsf/packed.h"
#include "platform/nsf/store.h"
#include "platform/nsf/values.h"
#include "platform/time/time.h"

namespace plat::nsf {

using namespace detail;

namespace {

STATUS Register(std::unique_ptr<Note> n, NOTEHANDLE* note) {
  STATUS s;
  *note = detail::Notes().Insert(std::move(n), &s);
  return s;
}

// The blob of column `col` of the current row of `st` (empty for NULL).
std::span<const std::uint8_t> ColumnBlob(sqlite3_stmt* st, int col) {
  const void* p = sqlite3_column_blob(st, col);
  const int size = sqlite3_column_bytes(st, col);
  if (!p || size <= 0) return {};
  return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(size)};
}

// The statement of `sql` from the database's statement map, prepared the first time.
sqlite3_stmt* WalkStatement(Database& d, const char* sql) {
  Stmt found(d, sql);
  return found.Release();
}

// Steps a walk and notes where it stands: NOERROR on a row (its note id in column 0) or at the end.
STATUS StepWalk(Database::Walk& w) {
  w.armed = false;
  const int rc = sqlite3_step(w.st);
  w.row = rc == SQLITE_ROW;
  if (w.row) {
    w.at = static_cast<NOTEID>(sqlite3_column_int64(w.st, 0));
    return NOERROR;
  }
  sqlite3_reset(w.st);
  return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
}

// Starts walk `w` (statement `sql`, one parameter) after note id `from` in the current held transaction:
// its next row is the first whose note id is above `from`. False when the statement cannot be prepared.
bool ArmWalk(Database& d, Database::Walk& w, const char* sql, std::int64_t from) {
  if (!w.st && !(w.st = WalkStatement(d, sql))) return false;
  if (w.armed || w.row) sqlite3_reset(w.st);
  sqlite3_bind_int64(w.st, 1, from);
  w.generation = d.read_generation;
  w.armed = true;
  w.row = false;
  w.at = static_cast<NOTEID>(std::clamp<std::int64_t>(from, 0, std::numeric_limits<NOTEID>::max()));
  return true;
}

constexpr const char* kNoteWalkSql =
    "SELECT note_id, unid, class, deleted, sequence, sequence_time, modified, items FROM notes WHERE note_id > ? "
    "ORDER BY note_id";
constexpr int kNoteWalkItems = 7;  // the column of the packed items

template <typename T>
T ColumnRaw(sqlite3_stmt* st, int col) {
  T value{};
  const void* p = sqlite3_column_blob(st, col);
  if (p && sqlite3_column_bytes(st, col) == static_cast<int>(sizeof(T))) std::memcpy(&value, p, sizeof(T));
  return value;
}

// The notes row `id` from the current row of `st` (class, deleted, sequence, sequence time and modified
// from column `first` on).
Database::NoteRow RowOf(sqlite3_stmt* st, int first, NOTEID id, const UNIVERSALNOTEID& unid) {
  Database::NoteRow row;
  row.id = id;
  row.unid = unid;
  row.note_class = static_cast<std::uint16_t>(sqlite3_column_int64(st, first));
  row.deleted = sqlite3_column_int64(st, first + 1) != 0;
  row.sequence = static_cast<std::uint32_t>(sqlite3_column_int64(st, first + 2));
  row.sequence_time = ColumnRaw<TIMEDATE>(st, first + 3);
  row.modified = ColumnRaw<TIMEDATE>(st, first + 4);
  return row;
}

// The notes row the note walk of the held transaction stands before, when it is the one `wanted` takes
// (the last lookup or open found the note before it). The walk then moves on at the next lookup.
template <typename Wanted>
bool FindWalkingIf(Database& d, Database::NoteRow* row, const Wanted& wanted) {
  Database::Walk& w = d.note_walk;
  if (w.generation != d.read_generation || !(w.armed || w.row)) return false;
  if (w.armed && StepWalk(w) != NOERROR) return false;
  if (w.row) {
    const void* p = sqlite3_column_blob(w.st, 1);
    if (p && sqlite3_column_bytes(w.st, 1) == static_cast<int>(sizeof(UNIVERSALNOTEID))) {
      UNIVERSALNOTEID unid;
      std::memcpy(&unid, p, sizeof unid);
      if (wanted(w.at, unid)) {
        *row = RowOf(w.st, 2, w.at, unid);
        w.armed = true;  // the next lookup steps to the row after this one
        d.walk_misses = 0;
        return true;
      }
    }
  }
  ++d.walk_misses;
  return false;
}

// The notes row of `unid` from the note walk.
bool FindWalking(Database& d, const UNIVERSALNOTEID& unid, Database::NoteRow* row) {
  return FindWalkingIf(d, row, [&](NOTEID, const UNIVERSALNOTEID& at) { return std::memcmp(&at, &unid, sizeof unid) == 0; });
}

// Arms the note walk after the notes row of `id` just read, unless the walk keeps missing (notes asked
// for in another order), when it is tried again only every 64th time.
void ArmNoteWalkAfter(Database& d, NOTEID id) {
  if (d.walk_misses < 4 || ++d.walk_skipped % 64 == 0) ArmWalk(d, d.note_walk, kNoteWalkSql, id);
}

// Whether the note walk of the held transaction can give the row of `note_id` by stepping: it stands on
// that row, or its next row is the first above the one it last gave, and `note_id` is the next id. For
// any other id a step could only give a row the open does not want (a collection in another order than
// note ids jumps back and forth), so the walk is not stepped for it.
bool WalkMayReach(const Database& d, NOTEID note_id) {
  const Database::Walk& w = d.note_walk;
  if (w.generation != d.read_generation) return false;
  if (w.armed) return static_cast<std::int64_t>(note_id) == static_cast<std::int64_t>(w.at) + 1;
  return w.row && w.at == note_id;
}

// Sets the header of note `n` (id, originator id, class, modified, loaded sequence) from its stored row.
void SetNoteHeader(Note* n, NOTEID note_id, const Database::NoteRow& row) {
  n->id = note_id;
  n->oid.File = row.unid.File;
  n->oid.Note = row.unid.Note;
  n->oid.Sequence = row.sequence;
  n->oid.SequenceTime = row.sequence_time;
  n->note_class = row.note_class;
  n->modified = row.modified;
  n->loaded_sequence = n->oid.Sequence;
}

// Steps the note walk, just armed before `note_id`, and reads the note from the row it stands on then.
STATUS LoadWalkRow(Database& d, NOTEID note_id, Note* n) {
  Database::Walk& w = d.note_walk;
  if (STATUS s = StepWalk(w)) return s;
  if (!w.row || w.at != note_id) return ERR_NOT_FOUND;  // the walk stands on the next row, if any
  w.armed = true;  // the next lookup steps to the row after this one
  const Database::NoteRow row = RowOf(w.st, 2, w.at, ColumnRaw<UNIVERSALNOTEID>(w.st, 1));
  if (row.deleted) return ERR_NOTE_DELETED;
  SetNoteHeader(n, note_id, row);
  return UnpackNoteItems(ColumnBlob(w.st, kNoteWalkItems), n);
}

// Places the note walk of the held transaction on the row of `note_id` (a seek, as a lookup by note id
// costs) and reads the note from it; the walk then goes on from that row, for the opens that follow it
// in note id order. ERR_NOT_FOUND when no row has that id. False (nothing read) when the walk's
// statement cannot be prepared.
bool LoadBySeekingWalk(Database& d, NOTEID note_id, Note* n, STATUS* status) {
  Database::Walk& w = d.note_walk;
  if (!ArmWalk(d, w, kNoteWalkSql, static_cast<std::int64_t>(note_id) - 1)) return false;
  *status = LoadWalkRow(d, note_id, n);
  return true;
}

// Loads the stored note `note_id` into `n` (header and items).
STATUS Load(Database& d, NOTEID note_id, Note* n) {
  n->items.reserve(8);
  Database::NoteRow walked;
  const bool have_last = d.read_held && d.row_generation == d.read_generation && d.last_row.id == note_id;
  const bool have_row =
      have_last || (d.read_held && WalkMayReach(d, note_id) &&
                    FindWalkingIf(d, &walked, [&](NOTEID at, const UNIVERSALNOTEID&) { return at == note_id; }));
  // Any other open inside a held transaction seeks the walk to its note (unless the walk keeps missing
  // the notes asked for by universal id), so that the notes after it are read in turn.
  STATUS sought = NOERROR;
  if (!have_row && d.read_held && (d.walk_misses < 4 || ++d.walk_skipped % 64 == 0) &&
      LoadBySeekingWalk(d, note_id, n, &sought))
    return sought;
  if (have_row) {
    // The row NoteIdFromUnid has just read in this same read transaction, or the next row of the note
    // walk (the notes opened one after another in note id order).
    const Database::NoteRow& row = have_last ? d.last_row : walked;
    if (row.deleted) return ERR_NOTE_DELETED;
    SetNoteHeader(n, note_id, row);
    // The items from the walk's row when the walk stands on this note (it found the row), else read.
    const Database::Walk& w = d.note_walk;
    if (w.generation == d.read_generation && w.row && w.at == note_id)
      return UnpackNoteItems(ColumnBlob(w.st, kNoteWalkItems), n);
    Stmt st(d, "SELECT items FROM notes WHERE note_id = ?", kHotItems);
    if (!st.ok()) return ERR_NSF_DB_IO;
    st.Bind(1, static_cast<std::int64_t>(note_id));
    const int rc = st.Step();
    if (rc == SQLITE_DONE) return ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return SqlStatus(rc);
    return UnpackNoteItems(st.Blob(0), n);
  }
  Stmt st(d, "SELECT unid, sequence, sequence_time, class, modified, deleted, items FROM notes WHERE note_id = ?",
          kHotNoteRow);
  if (!st.ok()) return ERR_NSF_DB_IO;
  st.Bind(1, static_cast<std::int64_t>(note_id));
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERR_NOT_FOUND;
  if (rc != SQLITE_ROW) return SqlStatus(rc);
  if (st.Int(5)) return ERR_NOTE_DELETED;
  UNIVERSALNOTEID unid = st.Raw<UNIVERSALNOTEID>(0);
  n->id = note_id;
  n->oid.File = unid.File;
  n->oid.Note = unid.Note;
  n->oid.Sequence = static_cast<std::uint32_t>(st.Int(1));
  n->oid.SequenceTime = st.Raw<TIMEDATE>(2);
  n->note_class = static_cast<std::uint16_t>(st.Int(3));
  n->modified = st.Raw<TIMEDATE>(4);
  n->loaded_sequence = n->oid.Sequence;
  return UnpackNoteItems(st.Blob(6), n);
}

STATUS OpenById(DBHANDLE db, NOTEID note_id, NOTEHANDLE* note) {
  if (!note) return ERR_BAD_PARAM;
  *note = NULLHANDLE;
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::unique_ptr<Note> n = detail::TakeNote();
  n->db = db;
  n->db_serial = d->serial;  // as BindNote gives it, from the database already looked up
  {
    std::lock_guard lock(d->mutex);
    detail::HeldRead read(*d);
    STATUS s = Load(*d, note_id, n.get());
    if (!s) s = detail::AclCheckRead(*d, *n);
    if (s) {
      detail::RecycleNote(std::move(n));
      return s;
    }
  }
  return Register(std::move(n), note);
}

// Frees the attachment objects that the stored items of a note refer to, except those that the items
// of `kept` (the ones a save is about to write) still refer to. The items themselves go with the notes
// row the caller writes next.
STATUS FreeDroppedObjects(Database& d, NOTEID note_id, const std::vector<std::unique_ptr<Item>>& kept) {
  std::set<std::uint32_t> dropped;
  FileObject fo;
  {
    Stmt st(d, "SELECT items FROM notes WHERE note_id = ?");
    if (!st.ok()) return ERR_NSF_DB_IO;
    st.Bind(1, static_cast<std::int64_t>(note_id));
    const int rc = st.Step();
    if (rc == SQLITE_ROW) {
      STATUS s = ForEachPackedItem(st.Blob(0), [&](const PackedItem& item) {
        if (item.type() == TYPE_OBJECT && FileObjectRead(item.data(), &fo)) dropped.insert(fo.ObjectId);
      });
      if (s) return s;
    } else if (rc != SQLITE_DONE) {
      return SqlStatus(rc);
    }
  }
  for (const auto& item : kept)
    if (item->type() == TYPE_OBJECT && FileObjectRead(item->data(), &fo)) dropped.erase(fo.ObjectId);
  for (std::uint32_t id : dropped) {
    Stmt st(d, "DELETE FROM objects WHERE object_id = ?");
    if (!st.ok()) return ERR_NSF_DB_IO;
    st.Bind(1, static_cast<std::int64_t>(id));
    if (STATUS s = SqlStatus(st.Step())) return s;
  }
  return NOERROR;
}

// The design name ("$TITLE" entries joined by '|', so that each list entry counts as an alias) and the
// design flags ("$Flags") kept beside a design note for name lookups.
void DesignColumns(const Note& n, std::string* title, std::string* flags, bool* has_flags) {
  std::vector<std::string_view> entries;
  if (const Item* t = n.Find("$TITLE"); t && ValueTextEntries(t->type(), t->data(), &entries)) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i) title->push_back('|');
      title->append(entries[i]);
    }
  }
  *has_flags = false;
  if (const Item* f = n.Find("$Flags"); f && ValueTextEntries(f->type(), f->data(), &entries)) {
    *has_flags = true;
    for (auto e : entries) flags->append(e);
  }
}

bool ParentUnid(const Note& n, UNIVERSALNOTEID* parent) {
  const Item* ref = n.Find("$REF");
  if (!ref || ref->type() != TYPE_NOTEREF_LIST) return false;
  auto data = ref->data();
  if (data.size() < 2 + sizeof(UNIVERSALNOTEID) || LoadLE16(data, 0) == 0) return false;
  std::memcpy(parent, data.data() + 2, sizeof(UNIVERSALNOTEID));
  return true;
}

// Writes the note row with its packed items: an update of row `target`, or an insert (with `target` as
// its id, or a new id when `target` is 0), marked as changed at modification counter `counter`. A
// unique-id collision on insert gives ERR_NSF_CONFLICT without an error state.
STATUS WriteNoteRow(Database& d, const Note& n, bool update, NOTEID target, std::uint32_t sequence,
                    const TIMEDATE& now, std::int64_t counter, NOTEID* written) {
  std::uint16_t item_flags = 0;
  if (STATUS s = PackNoteItems(n, &d.pack_buffer, &item_flags)) return s;
  // The row holds the items in one value, which the store takes only up to its length limit: a note past
  // it cannot be written (its value would not be bound, and the row would be stored without any item).
  if (d.pack_buffer.size() > static_cast<std::size_t>(sqlite3_limit(d.db, SQLITE_LIMIT_LENGTH, -1)))
    return ERR_NSF_DB_IO;
  std::string title, design_flags;
  bool has_flags = false;
  bool design = (n.note_class & kNoteClassMask) != NOTE_CLASS_DOCUMENT;
  if (design) DesignColumns(n, &title, &design_flags, &has_flags);
  UNIVERSALNOTEID parent;
  bool has_parent = ParentUnid(n, &parent);
  Stmt st(d, update ? "UPDATE notes SET unid = ?1, sequence = ?2, sequence_time = ?3, class = ?4, "
                      "modified = ?5, parent_unid = ?6, deleted = 0, design_title = ?7, "
                      "design_flags = ?8, changed = ?10, items = ?11, item_flags = ?12 WHERE note_id = ?9"
                    : "INSERT INTO notes (unid, sequence, sequence_time, class, modified, parent_unid, "
                      "deleted, design_title, design_flags, note_id, changed, items, item_flags) VALUES (?1, ?2, "
                      "?3, ?4, ?5, ?6, 0, ?7, ?8, ?9, ?10, ?11, ?12)");
  if (!st.ok()) return ERR_NSF_DB_IO;
  st.BindRaw(1, UnidOf(n.oid));
  st.Bind(2, static_cast<std::int64_t>(sequence));
  st.BindRaw(3, now);
  st.Bind(4, static_cast<std::int64_t>(n.note_class));
  st.BindRaw(5, now);
  if (has_parent) st.BindRaw(6, parent);
  if (design) st.Bind(7, std::string_view(title));
  if (design && has_flags) st.Bind(8, std::string_view(design_flags));
  if (target) st.Bind(9, static_cast<std::int64_t>(target));
  st.Bind(10, counter);
  st.Bind(11, std::span<const std::uint8_t>(d.pack_buffer));
  st.Bind(12, static_cast<std::int64_t>(item_flags));
  int rc = st.Step();
  if (!update && (rc & 0xFF) == SQLITE_CONSTRAINT) return ERR_NSF_CONFLICT;
  if (STATUS s = SqlStatus(rc)) return s;
  if (update || target) {
    *written = target;
    return NOERROR;
  }
  auto rowid = sqlite3_last_insert_rowid(d.db);
  if (rowid <= 0 || rowid >= static_cast<std::int64_t>(kNoteIdCategory)) return ERR_NSF_NO_NOTE_ID;
  *written = static_cast<NOTEID>(rowid);
  return NOERROR;
}

// Brings the open note up to the row a committed save wrote.
void Saved(Note& n, NOTEID written, std::uint32_t sequence, const TIMEDATE& now) {
  n.id = written;
  n.oid.Sequence = sequence;
  n.oid.SequenceTime = now;
  n.modified = now;
  n.loaded_sequence = sequence;
}

// The object id of an object item's value (the type word, then the file object), patched in place.
constexpr std::size_t kObjectIdAt = 2 + 2;

// Writes the held objects that the note's items refer to as object rows, in the save's transaction
// (in the order they were attached, so that they number as objects written at attach time would), and
// points those items at the rows. Until Keep() the items are pointed back at the held objects when
// the guard goes, so that a save that fails leaves the note as it was.
class HeldObjectsWritten {
 public:
  explicit HeldObjectsWritten(Note& n) : n_(n) {}
  ~HeldObjectsWritten() {
    if (kept_) return;
    for (const auto& [item, held_id] : patched_) StoreU32(item->value.data() + kObjectIdAt, held_id);
  }
  HeldObjectsWritten(const HeldObjectsWritten&) = delete;
  HeldObjectsWritten& operator=(const HeldObjectsWritten&) = delete;

  STATUS Write(Database& d) {
    std::map<std::uint32_t, std::vector<Item*>> referring;  // by provisional id
    FileObject fo;
    for (const auto& item : n_.items)
      if (item->type() == TYPE_OBJECT && FileObjectRead(item->data(), &fo) && IsHeldObjectId(fo.ObjectId))
        referring[fo.ObjectId].push_back(item.get());
    for (const auto& [held_id, items] : referring) {
      const std::shared_ptr<const HeldObject> held = FindHeldObject(d, held_id);
      // A provisional id that no open note holds (its bytes were freed, or the value was made up) would
      // be stored pointing at nothing, or at the bytes another note holds under that id in a later run:
      // the save is refused.
      if (!held) return ERR_NSF_NO_OBJECT;
      std::uint32_t object_id = 0;
      if (STATUS s = InsertObjectRow(d, held->object_class, static_cast<std::uint32_t>(held->bytes.size()),
                                     held->bytes, &object_id))
        return s;
      for (Item* item : items) {
        StoreU32(item->value.data() + kObjectIdAt, object_id);
        patched_.emplace_back(item, held_id);
      }
    }
    return NOERROR;
  }
  // The save committed: the items keep the stored ids and the note lets go of its held bytes (any not
  // written were no longer referred to).
  void Keep() {
    kept_ = true;
    n_.held.clear();
  }

 private:
  Note& n_;
  std::vector<std::pair<Item*, std::uint32_t>> patched_;
  bool kept_ = false;
};

STATUS SaveNote(Database& d, Note& n, std::uint16_t flags) {
  detail::Transaction tx(d);
  if (tx.status()) return tx.status();
  // Attachment bytes held with the note become object rows of this same transaction.
  HeldObjectsWritten held(n);
  if (STATUS s = held.Write(d)) return s;
  TIMEDATE now = TimeNow();
  NOTEID written = 0;
  std::int64_t counter = 0;
  if (STATUS s = detail::BumpModCounter(d, &counter)) return s;

  // A new note is inserted at once; only when its universal id is taken does it replace that row.
  if (n.id == 0) {
    STATUS s = WriteNoteRow(d, n, false, 0, n.oid.Sequence + 1, now, counter, &written);
    if (s && s != ERR_NSF_CONFLICT) return s;
    if (s == NOERROR) {
      if ((s = tx.Commit()) != NOERROR) return s;
      held.Keep();
      Saved(n, written, n.oid.Sequence + 1, now);
      return NOERROR;
    }
  }

  // The stored row this save replaces: by note id, or for a new note by universal id.
  NOTEID target = n.id;
  bool exists = false;
  std::uint32_t stored_sequence = 0;
  {
    Stmt st(d, n.id ? "SELECT note_id, sequence FROM notes WHERE note_id = ?"
                    : "SELECT note_id, sequence FROM notes WHERE unid = ?");
    if (!st.ok()) return ERR_NSF_DB_IO;
    if (n.id) st.Bind(1, static_cast<std::int64_t>(n.id));
    else st.BindRaw(1, UnidOf(n.oid));
    int rc = st.Step();
    if (rc == SQLITE_ROW) {
      exists = true;
      target = static_cast<NOTEID>(st.Int(0));
      stored_sequence = static_cast<std::uint32_t>(st.Int(1));
    } else if (rc != SQLITE_DONE) {
      return SqlStatus(rc);
    }
  }
  if (n.id && !(flags & NOTE_UPDATE_FORCE) && (!exists || stored_sequence != n.loaded_sequence))
    return ERR_NSF_CONFLICT;

  // Objects that the stored items refer to and the new ones do not are freed with this save.
  if (exists)
    if (STATUS s = FreeDroppedObjects(d, target, n.items)) return s;
  std::uint32_t sequence = std::max(stored_sequence, n.oid.Sequence) + 1;
  if (STATUS s = WriteNoteRow(d, n, exists, target, sequence, now, counter, &written)) return s;
  if (STATUS s = tx.Commit()) return s;
  held.Keep();
  Saved(n, written, sequence, now);
  return NOERROR;
}

}  // namespace

STATUS NoteCreate(DBHANDLE db, NOTEHANDLE* note) {
  if (!note) return ERR_BAD_PARAM;
  *note = NULLHANDLE;
  if (!GetDb(db)) return ERR_INVALID_HANDLE;
  auto n = std::make_unique<Note>();
  detail::BindNote(*n, db);
  UNIVERSALNOTEID unid = detail::NewUnid();
  n->oid.File = unid.File;
  n->oid.Note = unid.Note;
  n->oid.SequenceTime = unid.Note;
  n->modified = unid.Note;
  return Register(std::move(n), note);
}

STATUS NoteOpen(DBHANDLE db, NOTEID note_id, std::uint16_t /*flags*/, NOTEHANDLE* note) {
  if (note_id == 0 || (note_id & kNoteIdCategory)) {
    if (note) *note = NULLHANDLE;
    return ERR_NOT_FOUND;
  }
  return OpenById(db, note_id, note);
}

STATUS NoteOpenByUnid(DBHANDLE db, const UNIVERSALNOTEID& unid, std::uint16_t /*flags*/, NOTEHANDLE* note) {
  if (note) *note = NULLHANDLE;
  NOTEID id;
  STATUS s = NoteIdFromUnid(db, unid, &id);
  if (s) return s;
  return OpenById(db, id, note);
}

STATUS NoteClose(NOTEHANDLE note) {
  std::unique_ptr<Note> n = detail::Notes().Remove(note);
  if (!n) return ERR_INVALID_HANDLE;
  detail::RecycleNote(std::move(n));
  return NOERROR;
}

STATUS NoteHeaderGet(NOTEHANDLE note, std::uint16_t selector, void* out) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  if (!out) return ERR_BAD_PARAM;
  switch (selector) {
    case NOTE_HDR_DB:
      *static_cast<DBHANDLE*>(out) = n->db;
      return NOERROR;
    case NOTE_HDR_ID:
      *static_cast<NOTEID*>(out) = n->id;
      return NOERROR;
    case NOTE_HDR_OID:
      *static_cast<ORIGINATORID*>(out) = n->oid;
      return NOERROR;
    case NOTE_HDR_CLASS:
      *static_cast<std::uint16_t*>(out) = n->note_class;
      return NOERROR;
    case NOTE_HDR_MODIFIED:
      *static_cast<TIMEDATE*>(out) = n->modified;
      return NOERROR;
    case NOTE_HDR_RESPONSES: {
      auto* ids = static_cast<std::vector<NOTEID>*>(out);
      ids->clear();
      Database* d = detail::DbOfNote(*n);
      if (!d) return ERR_INVALID_HANDLE;
      std::lock_guard lock(d->mutex);
      Stmt st(*d, "SELECT note_id FROM notes WHERE parent_unid = ? AND deleted = 0 ORDER BY note_id");
      if (!st.ok()) return ERR_NSF_DB_IO;
      st.BindRaw(1, UnidOf(n->oid));
      int rc;
      while ((rc = st.Step()) == SQLITE_ROW) ids->push_back(static_cast<NOTEID>(st.Int(0)));
      return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
    }
    default:
      return ERR_NSF_SELECTOR;
  }
}

STATUS NoteHeaderSet(NOTEHANDLE note, std::uint16_t selector, const void* value) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  if (!value) return ERR_BAD_PARAM;
  switch (selector) {
    case NOTE_HDR_ID: {
      NOTEID id = *static_cast<const NOTEID*>(value);
      if (id & kNoteIdCategory) return ERR_BAD_PARAM;
      n->id = id;
      if (id == 0) n->loaded_sequence = 0;
      return NOERROR;
    }
    case NOTE_HDR_OID:
      n->oid = *static_cast<const ORIGINATORID*>(value);
      return NOERROR;
    case NOTE_HDR_CLASS:
      return NoteClassSet(note, *static_cast<const std::uint16_t*>(value));
    default:
      return ERR_NSF_SELECTOR;
  }
}

STATUS NoteIdGet(NOTEHANDLE note, NOTEID* note_id) { return NoteHeaderGet(note, NOTE_HDR_ID, note_id); }

STATUS NoteUnidGet(NOTEHANDLE note, UNIVERSALNOTEID* unid) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  if (!unid) return ERR_BAD_PARAM;
  *unid = UnidOf(n->oid);
  return NOERROR;
}

STATUS NoteClassGet(NOTEHANDLE note, std::uint16_t* note_class) {
  return NoteHeaderGet(note, NOTE_HDR_CLASS, note_class);
}

STATUS NoteClassSet(NOTEHANDLE note, std::uint16_t note_class) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  // Exactly one class bit, with or without the private and default flags.
  std::uint16_t base = note_class & kNoteClassMask;
  if (base == 0 || (base & (base - 1)) != 0 || (note_class & 0x6000)) return ERR_NSF_NOTE_CLASS;
  n->note_class = note_class;
  return NOERROR;
}

DBHANDLE NoteDb(NOTEHANDLE note) {
  Note* n = GetNote(note);
  return n ? n->db : NULLHANDLE;
}

bool NoteHandleIsOpen(NOTEHANDLE note) { return note != NULLHANDLE && GetNote(note) != nullptr; }

STATUS NoteHandleFromText(std::string_view text, NOTEHANDLE* note) {
  NOTEHANDLE parsed = NULLHANDLE;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, parsed);
  if (text.empty() || ec != std::errc() || at != end || !NoteHandleIsOpen(parsed)) return ERR_NOT_FOUND;
  if (note) *note = parsed;
  return NOERROR;
}

STATUS DbHandleFromText(std::string_view text, DBHANDLE* db) {
  DBHANDLE parsed = NULLHANDLE;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, parsed);
  if (text.empty() || ec != std::errc() || at != end || parsed == NULLHANDLE || !GetDb(parsed)) return ERR_NOT_FOUND;
  if (db) *db = parsed;
  return NOERROR;
}

STATUS NoteUpdate(NOTEHANDLE note, std::uint16_t flags) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  Database* d = detail::DbOfNote(*n);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  if (STATUS s = detail::AclCheckWrite(*d, *n)) return s;
  return SaveNote(*d, *n, flags);
}

STATUS NoteDelete(DBHANDLE db, NOTEID note_id, std::uint16_t flags) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  if (STATUS s = detail::AclCheckDelete(*d, note_id)) return s;
  detail::Transaction tx(*d);
  if (tx.status()) return tx.status();
  {
    Stmt st(*d, "SELECT deleted FROM notes WHERE note_id = ?");
    if (!st.ok()) return ERR_NSF_DB_IO;
    st.Bind(1, static_cast<std::int64_t>(note_id));
    int rc = st.Step();
    if (rc == SQLITE_DONE) return ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return SqlStatus(rc);
    if (st.Int(0) && !(flags & NOTE_DELETE_NOSTUB)) return ERR_NOTE_DELETED;
  }
  if (STATUS s = FreeDroppedObjects(*d, note_id, {})) return s;
  std::int64_t counter = 0;
  if (STATUS s = detail::BumpModCounter(*d, &counter)) return s;
  if (flags & NOTE_DELETE_NOSTUB) {
    // The note leaves no row behind: its deletion is remembered for readers of the changes.
    Stmt st(*d, "INSERT OR REPLACE INTO purged (note_id, unid, class, changed) "
                "SELECT note_id, unid, class, ?2 FROM notes WHERE note_id = ?1");
    if (!st.ok()) return ERR_NSF_DB_IO;
    st.Bind(1, static_cast<std::int64_t>(note_id));
    st.Bind(2, counter);
    if (STATUS s = SqlStatus(st.Step())) return s;
  }
  {
    // The note leaves every folder it was in (and a folder note takes its member rows with it), in the
    // same transaction as the deletion itself.
    Stmt st(*d, "DELETE FROM folder_members WHERE note_id = ?1 OR "
                "folder_unid = (SELECT unid FROM notes WHERE note_id = ?1)");
    if (!st.ok()) return ERR_NSF_DB_IO;
    st.Bind(1, static_cast<std::int64_t>(note_id));
    if (STATUS s = SqlStatus(st.Step())) return s;
  }
  {
    Stmt st(*d, (flags & NOTE_DELETE_NOSTUB)
                    ? "DELETE FROM notes WHERE note_id = ?1"
                    : "UPDATE notes SET deleted = 1, sequence = sequence + 1, modified = ?2, sequence_time = ?2, "
                      "parent_unid = NULL, design_title = NULL, design_flags = NULL, changed = ?3, "
                      "items = NULL, item_flags = 0 "
                      "WHERE note_id = ?1");
    if (!st.ok()) return ERR_NSF_DB_IO;
    st.Bind(1, static_cast<std::int64_t>(note_id));
    if (!(flags & NOTE_DELETE_NOSTUB)) {
      st.BindRaw(2, TimeNow());
      st.Bind(3, counter);
    }
    if (STATUS s = SqlStatus(st.Step())) return s;
  }
  return tx.Commit();
}

namespace {

std::unique_ptr<Note> CloneNote(const Note& n) {
  auto copy = std::make_unique<Note>();
  copy->db = n.db;
  copy->db_serial = n.db_serial;
  copy->id = n.id;
  copy->oid = n.oid;
  copy->note_class = n.note_class;
  copy->modified = n.modified;
  copy->loaded_sequence = n.loaded_sequence;
  copy->held = n.held;  // the copy shares the held bytes; each copy's save writes its own rows
  for (const auto& item : n.items) {
    // Field by field: the value in one memcpy (a copy of the vector would go byte by byte).
    auto c = std::make_unique<Item>();
    c->id = copy->next_item_id++;
    c->name = item->name;
    c->flags = item->flags;
    AssignBytes(c->value, item->value);
    copy->items.push_back(std::move(c));
  }
  return copy;
}

}  // namespace

STATUS NoteCopy(NOTEHANDLE note, NOTEHANDLE* copy) {
  if (!copy) return ERR_BAD_PARAM;
  *copy = NULLHANDLE;
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  return Register(CloneNote(*n), copy);
}

STATUS NoteCopyToDatabase(NOTEHANDLE note, DBHANDLE target, NOTEHANDLE* copy) {
  if (!copy) return ERR_BAD_PARAM;
  *copy = NULLHANDLE;
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  if (!GetDb(target) || !detail::DbOfNote(*n)) return ERR_INVALID_HANDLE;
  auto c = CloneNote(*n);
  detail::BindNote(*c, target);
  c->id = 0;
  c->loaded_sequence = 0;
  c->held.clear();
  Database* target_db = GetDb(target);
  Database* source_db = detail::DbOfNote(*n);
  // The copy holds the bytes of each attachment for the target, under a provisional id of the target,
  // until its save there writes them: those the source holds unsaved are shared, stored ones are read
  // now. A copy closed unsaved leaves no object row in the target.
  for (auto& item : c->items) {
    FileObject fo;
    std::string_view name;
    if (item->type() != TYPE_OBJECT || !FileObjectRead(item->data(), &fo, &name)) continue;
    std::shared_ptr<const HeldObject> bytes;
    if (IsHeldObjectId(fo.ObjectId)) {
      std::lock_guard lock(source_db->mutex);
      bytes = FindHeldObject(*source_db, fo.ObjectId);
    }
    if (!bytes) {
      auto stored = std::make_shared<HeldObject>();
      stored->object_class = OBJECT_CLASS_FILE;
      if (STATUS s = ObjectRead(n->db, fo.ObjectId, 0, 0, &stored->bytes)) return s;
      bytes = std::move(stored);
    }
    std::uint32_t new_id = 0;
    {
      std::lock_guard lock(target_db->mutex);
      new_id = RegisterHeldObject(*target_db, bytes);
    }
    c->held.emplace(new_id, std::move(bytes));
    StoreU32(item->value.data() + kObjectIdAt, new_id);
  }
  return Register(std::move(c), copy);
}

STATUS DbNewOriginatorId(DBHANDLE db, ORIGINATORID* oid) {
  if (!oid) return ERR_BAD_PARAM;
  if (!GetDb(db)) return ERR_INVALID_HANDLE;
  UNIVERSALNOTEID unid = detail::NewUnid();
  *oid = ORIGINATORID{unid.File, unid.Note, 0, unid.Note};
  return NOERROR;
}

STATUS NoteIdFromUnid(DBHANDLE db, const UNIVERSALNOTEID& unid, NOTEID* note_id, std::uint16_t* note_class) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  detail::HeldRead read(*d);
  Database::NoteRow row;
  if (!d->read_held || !FindWalking(*d, unid, &row)) {
    Stmt st(*d, "SELECT note_id, class, deleted, sequence, sequence_time, modified FROM notes WHERE unid = ?",
            kHotUnidLookup);
    if (!st.ok()) return ERR_NSF_DB_IO;
    st.BindRaw(1, unid);
    int rc = st.Step();
    if (rc == SQLITE_DONE) return ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return SqlStatus(rc);
    row = RowOf(st.get(), 1, static_cast<NOTEID>(st.Int(0)), unid);
    // The notes after this one are read by the walk, where the next lookup usually asks for the next
    // note; a walk that keeps missing is tried again only every 64th lookup.
    if (d->read_held) ArmNoteWalkAfter(*d, row.id);
  }
  if (d->read_held) {
    // Kept for the open that usually follows (see Load).
    d->last_row = row;
    d->row_generation = d->read_generation;
  }
  if (note_id) *note_id = row.id;
  if (note_class) *note_class = row.note_class;
  return row.deleted ? ERR_NOTE_DELETED : NOERROR;
}

STATUS NoteUnidFromId(DBHANDLE db, NOTEID note_id, UNIVERSALNOTEID* unid, std::uint16_t* note_class) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  detail::HeldRead read(*d);
  Stmt st(*d, "SELECT unid, class, deleted FROM notes WHERE note_id = ?");
  if (!st.ok()) return ERR_NSF_DB_IO;
  st.Bind(1, static_cast<std::int64_t>(note_id));
  int rc = st.Step();
  if (rc == SQLITE_DONE) return ERR_NOT_FOUND;
  if (rc != SQLITE_ROW) return SqlStatus(rc);
  if (st.Int(2)) return ERR_NOTE_DELETED;
  if (unid) *unid = st.Raw<UNIVERSALNOTEID>(0);
  if (note_class) *note_class = static_cast<std::uint16_t>(st.Int(1));
  return NOERROR;
}

STATUS NoteIdsGet(DBHANDLE db, std::uint16_t class_mask, std::vector<NOTEID>* ids) {
  if (!ids) return ERR_BAD_PARAM;
  ids->clear();
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  Stmt st(*d, "SELECT note_id FROM notes WHERE deleted = 0 AND (class & ?) <> 0 ORDER BY note_id");
  if (!st.ok()) return ERR_NSF_DB_IO;
  st.Bind(1, static_cast<std::int64_t>(class_mask & kNoteClassMask));
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) ids->push_back(static_cast<NOTEID>(st.Int(0)));
  return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
}

}  // namespace plat::nsf
