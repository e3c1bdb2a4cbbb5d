// Access control lists: their stored form, the access of a names list, and the checks of user opens.
#include "platform/nsf/acl.h"

#include <algorithm>

#include "platform/charset/lmbcs.h"
#include "platform/core/bytes.h"
#include "platform/core/identity.h"
#include "platform/core/text.h"
#include "platform/nsf/acl_store.h"
#include "platform/nsf/database.h"
#include "platform/nsf/packed.h"
#include "platform/nsf/values.h"

namespace plat::nsf {

using namespace detail;

namespace {

// Encodes and decodes access control lists, works out what a list of names may do, and enforces
// the result on databases opened as a user. AclApplyOnOpen reads the stored list, or takes the
// default one, matches it against the database's names and keeps the level and the two rights in
// the Database. The read, write, delete and manager checks then use those kept values and do not
// decode the list again. For documents they also look at readers and authors items, gathered into
// ReaderFacts. Other opens pass these checks unrestricted.
constexpr char kMagic[4] = {'Q', 'A', 'C', 'L'};
constexpr std::uint16_t kLayoutVersion = 1;
constexpr std::uint8_t kFlagDelete = 0x01;
constexpr std::uint8_t kFlagCreate = 0x02;
constexpr std::size_t kMaxName = 255;

// Both arrays are indexed by the numeric access level, so their order must follow the ACL_LEVEL
// values.
constexpr const char* kLevelNames[] = {"No Access", "Depositor", "Reader", "Author", "Editor", "Designer", "Manager"};
constexpr const char* kLevelWords[] = {"noaccess", "depositor", "reader", "author", "editor", "designer", "manager"};

// Two names are the same when they are equal without regard to case, either as written or after
// both have gone through AbbreviateName. A name can therefore match an entry that is written in
// another form.
bool SameName(std::string_view a, std::string_view b) {
  return EqualsNoCase(a, b) || EqualsNoCase(AbbreviateName(a), AbbreviateName(b));
}

// The innermost NamesListScope of this thread, and the head of a chain linked through previous_.
// Other threads have their own chain and do not see it.
thread_local NamesListScope* installed = nullptr;

// Readers and authors items of a stored note: whether it has readers items and whether any entry of
// either kind names a member of `names`.
struct ReaderFacts {
  bool has_readers = false;
  bool names_match = false;  // an entry of a readers or authors item names the user
  bool author_match = false;  // an entry of an authors item names the user
};

// Adds one item to the facts. It only ever turns flags on, so items can be added in any order and
// several readers items act as one joined list.
void AddItem(std::uint16_t flags, std::uint16_t type, std::span<const std::uint8_t> value,
             std::span<const std::string> names, ReaderFacts* facts) {
  if (!(flags & (ITEM_READERS | ITEM_AUTHORS))) return;
  // Set before the value is parsed: a readers item whose value gives no text entries still
  // restricts the note, and then only another matching item opens it.
  if (flags & ITEM_READERS) facts->has_readers = true;
  std::vector<std::string_view> entries;
  if (!ValueTextEntries(type, value, &entries)) return;
  for (std::string_view e : entries) {
    // Item text is stored in LMBCS, so each entry is trimmed and converted to UTF-8 before it is
    // compared with the names.
    if (!NamesListHas(names, charset::LmbcsToUtf8(TrimView(e)))) continue;
    // Set for authors entries too, so an author can see a document whose readers items do not name
    // them.
    facts->names_match = true;
    if (flags & ITEM_AUTHORS) facts->author_match = true;
  }
}

ReaderFacts FactsOfNote(const Note& n, std::span<const std::string> names) {
  ReaderFacts facts;
  for (const auto& item : n.items) AddItem(item->flags, item->type(), item->data(), names, &facts);
  return facts;
}

// The facts of the packed items of a stored note.
STATUS AddPacked(std::span<const std::uint8_t> packed, std::span<const std::string> names, ReaderFacts* facts) {
  return ForEachPackedItem(packed, [&](const PackedItem& item) {
    AddItem(item.flags, item.type(), item.data(), names, facts);
  });
}

// Reads the saved items rather than a note in memory. The mask 1056 is 1024 for readers plus 32
// for authors. When no row matches, the facts stay as they were and the result is NOERROR, which
// covers both a note without such items and a missing note.
STATUS FactsOfStored(Database& d, NOTEID id, std::span<const std::string> names, ReaderFacts* facts) {
  // Only a note with a readers or authors item has anything to unpack.
  Stmt st(d, "SELECT items FROM notes WHERE note_id = ? AND (item_flags & 1056) <> 0");
  if (!st.ok()) return ERR_NSF_DB_IO;
  st.Bind(1, static_cast<std::int64_t>(id));
  const int rc = st.Step();
  if (rc == SQLITE_ROW) return AddPacked(st.Blob(0), names, facts);
  return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
}

// A note without readers items is open as far as its items go; callers test the access level
// separately.
bool Visible(const ReaderFacts& facts) { return !facts.has_readers || facts.names_match; }

bool IsDocument(std::uint16_t note_class) { return (note_class & kNoteClassMask) == NOTE_CLASS_DOCUMENT; }

// Every restriction here hangs on this test.
bool UserOpen(const Database& d) { return d.open_mode == DB_OPEN_AS_USER; }

// The stored class of a live note (found by id, or by universal id for a note not yet saved).
STATUS StoredNote(Database& d, const Note& n, NOTEID* id, std::uint16_t* note_class, bool* exists) {
  *exists = false;
  // An id of 0 marks a note that was not saved yet, but its universal id may already be stored, so
  // that is searched instead.
  Stmt st(d, n.id ? "SELECT note_id, class, deleted FROM notes WHERE note_id = ?"
                  : "SELECT note_id, class, deleted FROM notes WHERE unid = ?");
  if (!st.ok()) return ERR_NSF_DB_IO;
  if (n.id) st.Bind(1, static_cast<std::int64_t>(n.id));
  else st.BindRaw(1, UNIVERSALNOTEID{n.oid.File, n.oid.Note});
  const int rc = st.Step();
  // No row is a normal answer, not an error: exists stays false, and id and note_class are left
  // untouched.
  if (rc == SQLITE_DONE) return NOERROR;
  if (rc != SQLITE_ROW) return SqlStatus(rc);
  if (st.Int(2)) return NOERROR;  // a deletion stub: the save brings the note back as new
  *exists = true;
  *id = static_cast<NOTEID>(st.Int(0));
  *note_class = static_cast<std::uint16_t>(st.Int(1));
  return NOERROR;
}

// Whether the user may change the stored document `id` (Editor, or an Author its authors items name).
STATUS CheckDocumentChange(Database& d, NOTEID id, STATUS refusal) {
  // Judged by the stored items, so a user who adds their own name to the authors item of the note
  // being saved gains nothing by it.
  ReaderFacts facts;
  if (STATUS s = FactsOfStored(d, id, d.names, &facts)) return s;
  // Comes before the level tests so that a hidden document is reported as not found, even to an
  // Editor, instead of revealing that it exists.
  if (d.access_level < ACL_LEVEL_READER || !Visible(facts)) return ERR_NOT_FOUND;
  if (d.access_level >= ACL_LEVEL_EDITOR) return NOERROR;
  // The Author level alone is not enough; an authors item has to name the user. Being named only
  // in a readers item gives sight of the document but no right to change it.
  if (d.access_level == ACL_LEVEL_AUTHOR && facts.author_match) return NOERROR;
  return refusal;
}

}  // namespace

// Returns the first match as a pointer into entries, so adding or removing entries can leave it
// dangling.
AclEntry* Acl::Find(std::string_view name) {
  for (AclEntry& e : entries)
    if (SameName(e.name, name)) return &e;
  return nullptr;
}

// Shares the search of the other overload; the cast is harmless because that search changes
// nothing.
const AclEntry* Acl::Find(std::string_view name) const { return const_cast<Acl*>(this)->Find(name); }

// Ignores case and spaces, so "No Access" becomes "noaccess" and gives level 0. The level pointer
// may be null when only the validity of the word matters, and it is not written on failure.
bool AclLevelFromText(std::string_view text, std::uint16_t* level) {
  std::string word = ToLowerAscii(TrimView(text));
  word.erase(std::remove(word.begin(), word.end(), ' '), word.end());
  for (std::uint16_t i = 0; i <= ACL_LEVEL_MANAGER; ++i) {
    if (word == kLevelWords[i]) {
      if (level) *level = i;
      return true;
    }
  }
  return false;
}

const char* AclLevelName(std::uint16_t level) {
  return level <= ACL_LEVEL_MANAGER ? kLevelNames[level] : "Unknown";
}

// Writes an 8-byte head (4 magic bytes, version, entry count), then for each entry a name length,
// a level byte, a flags byte and the name. One entry with a 5-byte name takes 8 + 4 + 5 = 17
// bytes. A bad entry stops the work midway, so the output is usable only after NOERROR.
STATUS AclEncode(const Acl& acl, std::vector<std::uint8_t>* out) {
  if (!out) return ERR_BAD_PARAM;
  if (acl.entries.size() > 0xFFFF) return ERR_ACL_BAD_ENTRY;
  out->clear();
  std::size_t total = sizeof kMagic + 4;
  for (const AclEntry& e : acl.entries) total += 4 + e.name.size();
  out->reserve(total);
  ByteWriter w(out);
  for (const char m : kMagic) w.U8(static_cast<std::uint8_t>(m));
  w.U16(kLayoutVersion);
  w.U16(static_cast<std::uint16_t>(acl.entries.size()));
  for (const AclEntry& e : acl.entries) {
    if (e.name.empty() || e.name.size() > kMaxName || e.level > ACL_LEVEL_MANAGER) return ERR_ACL_BAD_ENTRY;
    w.U16(static_cast<std::uint16_t>(e.name.size()));
    out->push_back(static_cast<std::uint8_t>(e.level));
    out->push_back(static_cast<std::uint8_t>((e.can_delete ? kFlagDelete : 0) | (e.can_create ? kFlagCreate : 0)));
    w.Text(e.name);
  }
  return NOERROR;
}

// Accepts only what AclEncode can produce. Entries are appended as they are read, so after
// ERR_ACL_DAMAGED the list may be partly filled and must not be used.
STATUS AclDecode(std::span<const std::uint8_t> bytes, Acl* acl) {
  if (!acl) return ERR_BAD_PARAM;
  acl->entries.clear();
  if (bytes.size() < 8 || !std::equal(kMagic, kMagic + 4, bytes.begin()) || LoadLE16(bytes, 4) != kLayoutVersion)
    return ERR_ACL_DAMAGED;
  const std::size_t count = LoadLE16(bytes, 6);
  std::size_t at = 8;
  for (std::size_t i = 0; i < count; ++i) {
    // at never exceeds the size, so the subtraction cannot wrap. The four fixed bytes are checked
    // here, the name only once its length is known.
    if (bytes.size() - at < 4) return ERR_ACL_DAMAGED;
    const std::size_t length = LoadLE16(bytes, at);
    const std::uint8_t level = bytes[at + 2], flags = bytes[at + 3];
    at += 4;
    // Unknown flag bits are refused rather than dropped, so a new flag needs a change here as well
    // as in the encoder.
    if (length == 0 || length > kMaxName || bytes.size() - at < length || level > ACL_LEVEL_MANAGER ||
        (flags & ~(kFlagDelete | kFlagCreate)))
      return ERR_ACL_DAMAGED;
    AclEntry e;
    e.name.assign(reinterpret_cast<const char*>(bytes.data() + at), length);
    e.level = level;
    e.can_delete = flags & kFlagDelete;
    e.can_create = flags & kFlagCreate;
    acl->entries.push_back(std::move(e));
    at += length;
  }
  // Bytes left over after the last entry mean that the count and the data disagree.
  if (at != bytes.size()) return ERR_ACL_DAMAGED;
  return NOERROR;
}

// Stands in for a database that has no stored list: the server manages it and everyone else is
// kept out.
Acl AclDefault() {
  Acl acl;
  acl.entries.push_back({ServerName(), ACL_LEVEL_MANAGER, true, true});
  acl.entries.push_back({kAclDefaultEntry, ACL_LEVEL_NOACCESS, false, false});
  acl.entries.push_back({kAnonymous, ACL_LEVEL_NOACCESS, false, false});
  return acl;
}

STATUS AclRead(DBHANDLE db, Acl* acl) {
  if (!acl) return ERR_BAD_PARAM;
  std::vector<std::uint8_t> bytes;
  if (STATUS s = DbAclGet(db, &bytes)) return s;
  // An empty value means that no list was stored; an encoded list has at least its 8-byte head,
  // even without entries.
  if (bytes.empty()) {
    *acl = AclDefault();
    return NOERROR;
  }
  return AclDecode(bytes, acl);
}

// Encodes first, so an invalid entry is refused before anything stored is touched.
STATUS AclWrite(DBHANDLE db, const Acl& acl) {
  std::vector<std::uint8_t> bytes;
  if (STATUS s = AclEncode(acl, &bytes)) return s;
  return DbAclSet(db, bytes);
}

// The first name is the user, the others are further names the user goes by. The order is: an
// entry for the user, then the best entry among the other names, then the default entry. The
// user's own entry wins even when it is lower: Reader for the user and Editor through another name
// gives Reader.
AclAccess AclAccessFor(const Acl& acl, std::span<const std::string> names) {
  auto access_of = [](const AclEntry& e) { return AclAccess{e.level, e.can_delete, e.can_create}; };
  const bool anonymous = names.empty() || EqualsNoCase(names.front(), kAnonymous);
  if (anonymous) {
    // An anonymous user without an entry of their own falls through to the default entry; further
    // names in the list are not looked at.
    if (const AclEntry* e = acl.Find(kAnonymous)) return access_of(*e);
  } else {
    if (const AclEntry* e = acl.Find(names.front())) return access_of(*e);
    const AclEntry* best = nullptr;
    AclAccess merged;
    for (const AclEntry& e : acl.entries) {
      if (!NamesListHas(names.subspan(1), e.name)) continue;
      // A higher level replaces the rights gathered so far, while an equal level adds to them.
      // Editor with delete plus Editor with create gives both; an Author entry with create adds
      // nothing to an Editor.
      if (!best || e.level > best->level) {
        best = &e;
        merged = access_of(e);
      } else if (e.level == best->level) {
        merged.can_delete = merged.can_delete || e.can_delete;
        merged.can_create = merged.can_create || e.can_create;
      }
    }
    if (best) return merged;
  }
  if (const AclEntry* e = acl.Find(kAclDefaultEntry)) return access_of(*e);
  return AclAccess{};
}

STATUS DbAccessGet(DBHANDLE db, AclAccess* access) {
  if (!access) return ERR_BAD_PARAM;
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  *access = AclAccess{d->access_level, d->access_delete, d->access_create};
  return NOERROR;
}

bool NamesListHas(std::span<const std::string> names, std::string_view name) {
  for (const std::string& n : names)
    if (SameName(n, name)) return true;
  return false;
}

// Puts this scope on top of the thread's chain. Scopes must end on the same thread in reverse
// order, as local variables do, or the chain would point to a destroyed scope.
NamesListScope::NamesListScope(std::string_view user, std::vector<std::string> names)
    : user_(user), names_(std::move(names)), previous_(installed) {
  installed = this;
}

NamesListScope::~NamesListScope() { installed = previous_; }

// Searches from the innermost scope outwards, so a nested scope hides an outer one for the same
// user. The returned list belongs to the scope and is valid only while that scope lives.
const std::vector<std::string>* NamesListScope::Find(std::string_view user) {
  for (const NamesListScope* s = installed; s; s = s->previous_)
    if (EqualsNoCase(s->user_, user)) return &s->names_;
  return nullptr;
}

// Reports hidden documents in one of two ways: below Reader, all is set and the list stays empty;
// otherwise the list holds the note ids in ascending order. Callers must test all first, because
// an empty list alone would look like full access.
STATUS DbHiddenDocuments(DBHANDLE db, bool* all, std::vector<NOTEID>* hidden) {
  if (!all || !hidden) return ERR_BAD_PARAM;
  *all = false;
  hidden->clear();
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  if (!UserOpen(*d)) return NOERROR;
  if (d->access_level < ACL_LEVEL_READER) {
    *all = true;
    return NOERROR;
  }
  std::lock_guard lock(d->mutex);
  // The notes with a readers item (told by the OR of their items' flags).
  Stmt st(*d, "SELECT note_id, items FROM notes WHERE (item_flags & 1024) <> 0 ORDER BY note_id");
  if (!st.ok()) return ERR_NSF_DB_IO;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    ReaderFacts facts;
    // An error ends the scan with a partial list, which must not be taken as complete.
    if (STATUS s = AddPacked(st.Blob(1), d->names, &facts)) return s;
    if (!Visible(facts)) hidden->push_back(static_cast<NOTEID>(st.Int(0)));
  }
  return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
}

namespace detail {

// Must run before the checks below, which depend on the level and rights it sets. The inner block
// limits the lock to the query; the bytes are copied out so that decoding needs neither the lock
// nor the statement.
STATUS AclApplyOnOpen(Database& d) {
  Acl acl;
  std::vector<std::uint8_t> bytes;
  {
    std::lock_guard lock(d.mutex);
    Stmt st(d, "SELECT acl FROM database WHERE id = 1");
    if (!st.ok()) return ERR_NSF_DB_IO;
    const int rc = st.Step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERR_NSF_NOT_A_DATABASE : SqlStatus(rc);
    auto b = st.Blob(0);
    bytes.assign(b.begin(), b.end());
  }
  if (bytes.empty()) acl = AclDefault();
  else if (STATUS s = AclDecode(bytes, &acl)) return s;
  const AclAccess access = AclAccessFor(acl, d.names);
  // Stored even when the open is about to be refused with ERR_ACL_NO_ACCESS.
  d.access_level = access.level;
  d.access_delete = access.can_delete;
  d.access_create = access.can_create;
  return access.level == ACL_LEVEL_NOACCESS ? ERR_ACL_NO_ACCESS : NOERROR;
}

// Looks at the items of the note in memory. Notes other than documents pass at every level, and a
// refused document is reported as not found, so its existence is not revealed.
STATUS AclCheckRead(Database& d, const Note& n) {
  if (!UserOpen(d) || !IsDocument(n.note_class)) return NOERROR;
  if (d.access_level < ACL_LEVEL_READER || !Visible(FactsOfNote(n, d.names))) return ERR_NOT_FOUND;
  return NOERROR;
}

// Chooses between three rules: Designer for design notes, the right to create for new documents,
// and CheckDocumentChange for stored ones.
STATUS AclCheckWrite(Database& d, const Note& n) {
  if (!UserOpen(d)) return NOERROR;
  NOTEID stored_id = 0;
  std::uint16_t stored_class = 0;
  bool exists = false;
  if (STATUS s = StoredNote(d, n, &stored_id, &stored_class, &exists)) return s;
  // Both the new and the stored class count. Otherwise an Editor could overwrite a design note by
  // saving a document under its id.
  const bool design = !IsDocument(n.note_class) || (exists && !IsDocument(stored_class));
  if (design) return d.access_level >= ACL_LEVEL_DESIGNER ? NOERROR : ERR_ACL_NO_UPDATE;
  if (!exists) {
    // Levels are not simply ordered here: a Depositor may create although a Reader may not, and an
    // Author needs the create right that an Editor has without it.
    const bool may_create = d.access_level == ACL_LEVEL_DEPOSITOR || d.access_level >= ACL_LEVEL_EDITOR ||
                            (d.access_level == ACL_LEVEL_AUTHOR && d.access_create);
    return may_create ? NOERROR : ERR_ACL_NO_CREATE;
  }
  return CheckDocumentChange(d, stored_id, ERR_ACL_NO_UPDATE);
}

STATUS AclCheckDelete(Database& d, NOTEID note_id) {
  if (!UserOpen(d)) return NOERROR;
  Stmt st(d, "SELECT class, deleted FROM notes WHERE note_id = ?");
  if (!st.ok()) return ERR_NSF_DB_IO;
  st.Bind(1, static_cast<std::int64_t>(note_id));
  const int rc = st.Step();
  if (rc != SQLITE_ROW) return NOERROR;  // the deletion itself reports the missing note
  const auto note_class = static_cast<std::uint16_t>(st.Int(0));
  // The delete right is needed at every level, Manager included; it comes on top of the class and
  // author rules below, not in place of them.
  if (!d.access_delete) return ERR_NOTE_DELETE_ACCESS;
  if (!IsDocument(note_class)) return d.access_level >= ACL_LEVEL_DESIGNER ? NOERROR : ERR_NOTE_DELETE_ACCESS;
  const STATUS s = CheckDocumentChange(d, note_id, ERR_NOTE_DELETE_ACCESS);
  return s == ERR_NOT_FOUND ? ERR_NOT_FOUND : s;
}

STATUS AclCheckManager(Database& d) {
  return !UserOpen(d) || d.access_level >= ACL_LEVEL_MANAGER ? NOERROR : ERR_ACL_NOT_MANAGER;
}

}  // namespace detail

}  // namespace plat::nsf
