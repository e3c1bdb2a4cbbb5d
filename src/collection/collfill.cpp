// The fills of a collection: by view or folder (with a key or a response thread), by full-text query,
// by selection formula, single documents by UNID, note id or open note, ID tables, and the documents
// named by the "$Links" items of the entries already present.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "collection/colli.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/idtable/idtable.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/reopen.h"
#include "session/dbnotes.h"
#include "session/identifiers.h"
#include "session/propstr.h"

namespace nsf = plat::nsf;

namespace {

// The copy is made with new[] and belongs to the slot it is stored in, which releases it with
// delete[]. A failed allocation gives null instead of throwing, so a slot's texts can be null.
char* HeapText(const std::string& text) {
  char* copy = new (std::nothrow) char[text.size() + 1];
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Selects (or makes) the slot of an open database: 1, or 0 when all fifteen slots are taken.
int SlotForDatabase(NuvexCollection* c, std::uint32_t db) {
  // Slots are found by replica id, not by path, so two copies of one replica share a slot. On
  // success current_slot names the slot, which KeepOrClose and the callers rely on.
  plat::TIMEDATE replica{};
  nsf::DbReplicaIdGet(db, &replica);
  if (c->GetAvailableDatabase(replica, 0)) return 1;
  if (!c->MakeDatabaseAvailable(replica)) return 0;
  std::string canonical;
  nsf::DbPathGet(db, &canonical, nullptr);
  if (c->session) std::snprintf(c->session->message_buffer, kMessageBufferSize, "%s", canonical.c_str());
  std::string server, path;
  // A non-zero status means that the path could not be split; the whole canonical path then serves
  // as the file path.
  if (nsf::NetPathSplit(canonical, &server, &path)) path = canonical;
  const int slot = c->current_slot;
  // The slot may still hold texts from earlier use; they are released before the pointers are
  // overwritten.
  delete[] c->server_names[slot];
  delete[] c->file_paths[slot];
  c->server_names[slot] = HeapText(server);
  c->file_paths[slot] = HeapText(path);
  return 1;
}

// After a fill: the database becomes the slot's handle when the fill added entries and the slot has
// none; otherwise it is closed.
void KeepOrClose(NuvexCollection* c, std::uint32_t db, std::uint32_t count_before) {
  // Takes over the caller's handle in either case, so the caller must not use or close `db`
  // afterwards. The slot that SlotForDatabase selected must still be the current one.
  const int slot = c->current_slot;
  if (c->count == count_before || slot >= c->slot_count || c->db_handles[slot]) {
    nsf::DbClose(db);
    return;
  }
  c->db_handles[slot] = db;
}

// MaxToAdd= and (for views) SkipInitial=: stored when present and not empty.
void ReadLimits(NuvexCollection* c, const char* options, bool skip_initial) {
  if (!options) return;
  char value[kPropertyValueCap + 1] = {};
  // The limit stays on the collection after the fill, so later fills keep it until another
  // "MaxToAdd=" replaces it. Text that is no number gives 0.
  if (GetPropertyValue(options, "MaxToAdd=", value) && value[0])
    c->max_to_add = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
  // Cleared so that the number read for "MaxToAdd=" cannot be taken for the one of "SkipInitial=".
  value[0] = 0;
  if (skip_initial && GetPropertyValue(options, "SkipInitial=", value) && value[0])
    c->skip_initial = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
}

bool Empty(const char* text) { return !text || !*text; }

// The fills by full-text query (search kind 1) and by selection formula (0) of a database named by server
// and path: limits from the options, the database opened and given a slot, the search run; answers how
// many entries it added.
std::uint32_t FillFromSearch(NuvexCollection* c, const char* server, const char* path, const char* search,
                             int kind, const char* options) {
  // Stored before the database is opened, so the limits remain set even when opening fails.
  ReadLimits(c, options, false);
  std::uint32_t db = 0;
  if (plat::STATUS s = OpenDatabaseByName(c->session, server ? server : "", path, &db)) {
    c->last_error = s;
    return 0;
  }
  // No slot took the database, so nothing else would close this handle.
  if (!SlotForDatabase(c, db)) {
    nsf::DbClose(db);
    return 0;
  }
  // Must be taken before the search: both the answer and KeepOrClose's decision rest on the
  // difference.
  const std::uint32_t before = c->count;
  BuildCollection(c->session, c, db, search, nullptr, nullptr, kind, options);
  KeepOrClose(c, db, before);
  return c->count - before;
}

}  // namespace

std::uint32_t NuvexCollection::AddByView(const char* server, const char* path, const char* view, const char* key,
                                         const char* options) {
  if (Empty(path) || Empty(view)) return 0;
  std::uint32_t db = 0;
  if (plat::STATUS s = OpenDatabaseByName(session, server ? server : "", path, &db)) {
    last_error = s;
    return 0;
  }
  if (!SlotForDatabase(this, db)) {
    nsf::DbClose(db);
    return 0;
  }
  const std::uint32_t before = count;
  ReadLimits(this, options, true);
  // At least one character has to follow the prefix: "FT:budget" searches for "budget", while a
  // bare "FT:" is taken as a view name. The key plays no part in a search.
  if (std::strlen(view) >= 4 && strncasecmp(view, "FT:", 3) == 0) {
    BuildCollection(session, this, db, view + 3, nullptr, nullptr, 1, options);
  } else if (key && std::strlen(key) > 3 && strncasecmp(key, "ID:", 3) == 0) {
    // A response thread: the root's note id in hexadecimal after "ID:" (or after "ID:NT").
    const char* hex = key + 3;
    // "ID:902" is read from its fourth character and "ID:NT00000902" from its sixth; both give
    // 0x902. A key of just "ID:N" is pointed at its terminator, which gives 0, instead of being
    // read past its end.
    if (key[3] == 'N' || key[3] == 'n') hex = std::strlen(key) >= 5 ? key + 5 : key + std::strlen(key);
    const std::uint32_t root = static_cast<std::uint32_t>(std::strtoul(hex, nullptr, 16));
    BuildCollection(session, this, db, view, "<Thread>", &root, 0, options);
  } else {
    // An empty key counts as none and is passed as null.
    BuildCollection(session, this, db, view, key && *key ? key : nullptr, nullptr, 0, options);
  }
  KeepOrClose(this, db, before);
  return count - before;
}

std::uint32_t NuvexCollection::AddByFTSearch(const char* server, const char* path, const char* query,
                                             const char* options) {
  if (Empty(path) || Empty(query)) return 0;
  return FillFromSearch(this, server, path, query, 1, options);
}

std::uint32_t NuvexCollection::AddByFormula(const char* server, const char* path, const char* formula,
                                            const char* options) {
  if (Empty(path)) return 0;
  // A missing formula selects all documents, where AddByFTSearch returns 0 for a missing query.
  if (Empty(formula)) formula = "SELECT @All";
  return FillFromSearch(this, server, path, formula, 0, options);
}

// Works on a handle the caller has open and closes it on no path, unlike the fills that open a
// database by name.
std::uint32_t NuvexCollection::AddByFormulaInternal(std::uint32_t db, const char* formula, const char* options) {
  if (!db) return 0;
  if (Empty(formula)) formula = "SELECT @All";
  ReadLimits(this, options, false);
  if (!SlotForDatabase(this, db)) return 0;
  const std::uint32_t before = count;
  BuildCollection(session, this, db, formula, nullptr, nullptr, 0, options);
  // The caller's handle itself goes into the slot, without a reopen, when entries were added and
  // the slot has no handle yet.
  if (count != before && current_slot < slot_count && !db_handles[current_slot]) db_handles[current_slot] = db;
  return count - before;
}

// Answers 1 for a new entry alone; a document that is already present gives 0, just as a failure
// does.
int NuvexCollection::AddDoc(const char* server, const char* path, const char* id) {
  if (Empty(path) || !id) return 0;
  std::uint32_t db = 0;
  if (plat::STATUS s = OpenDatabaseByName(session, server ? server : "", path, &db)) {
    last_error = s;
    plat::LogEvent(s, "Failed to open database %s on %s", path, Empty(server) ? "Local" : server);
    return 0;
  }
  if (!SlotForDatabase(this, db)) {
    nsf::DbClose(db);
    return 0;
  }
  collection_note_link link;
  nsf::DbReplicaIdGet(db, &link.replica);
  char text[kUnidTextSize] = {};
  // The length decides: 32 characters are taken as a UNID, all else as a note id in hexadecimal.
  if (std::strlen(id) == 32) {
    std::snprintf(text, sizeof text, "%s", id);
  } else {
    // Skips a two-character prefix: "NT0000090A" and "90A" both give 0x90A. A lone "N" is parsed
    // as it stands, gives 0 and is refused below.
    const char* hex = (id[0] == 'N' || id[0] == 'n') && id[1] ? id + 2 : id;
    const nsf::NOTEID note_id = static_cast<nsf::NOTEID>(std::strtoul(hex, nullptr, 16));
    nsf::NOTEHANDLE note = 0;
    // An entry is keyed by UNID, so a note id needs its note opened to learn it. Id 0 is refused
    // without trying.
    if (!note_id || nsf::NoteOpen(db, note_id, 0, &note)) {
      nsf::DbClose(db);
      return 0;
    }
    FormatNoteUnidText(note, text);
    nsf::NoteClose(note);
  }
  // Both forms of id meet here, so a 32-character text that is no UNID is rejected at this point.
  if (!ParseUnidText(&link.note, text, 0, 0, 0)) {
    nsf::DbClose(db);
    return 0;
  }
  int made = 0;
  if (!ExistsInCollection(link.note)) made = NewCollectionEntry(this, link, 0) != nullptr;
  // Closed whether or not an entry was made; unlike the fills, this method does not leave its
  // handle in the slot.
  nsf::DbClose(db);
  return made;
}

int NuvexCollection::AddDocBackend(std::uint32_t note) {
  const nsf::DBHANDLE db = note ? nsf::NoteDb(note) : 0;
  if (!note || !db) {
    last_error = plat::PC_NO_NOTE;
    extended_error = plat::PC_NO_NOTE;
    return 0;
  }
  // The database belongs to whoever opened the note, so it is neither closed nor stored in the
  // slot.
  if (!SlotForDatabase(this, db)) return 0;
  collection_note_link link;
  nsf::DbReplicaIdGet(db, &link.replica);
  if (nsf::NoteUnidGet(note, &link.note)) return 0;
  if (ExistsInCollection(link.note)) return 0;
  nuvex_collection* made = NewCollectionEntry(this, link, 0);
  // The open note's id: where the entry is opened again it is tried before a search by UNID.
  if (made) nsf::NoteIdGet(note, &made->note_id);
  return made != nullptr;
}

std::uint32_t NuvexCollection::AddIDTable(std::uint32_t db, std::uint32_t table) {
  if (!db) return 0;
  nsf::DBHANDLE own = 0;
  // Reopened to get a handle of its own: KeepOrClose may store or close that one, while the
  // caller's `db` stays the caller's.
  if (nsf::DbReopen(db, &own)) return 0;
  if (!SlotForDatabase(this, own) || !table) {
    nsf::DbClose(own);
    return 0;
  }
  const std::uint32_t before = count;
  collection_note_link link;
  nsf::DbReplicaIdGet(own, &link.replica);
  std::uint32_t id = 0;
  // The first call passes true to start at the table's beginning; the later ones pass false and go
  // on from the id found last.
  for (bool more = plat::IdScan(table, true, &id); more; more = plat::IdScan(table, false, &id)) {
    nsf::NOTEHANDLE note = 0;
    if (nsf::NoteOpen(own, id, 0, &note)) break;  // the reopened database is closed once, below
    const plat::STATUS s = nsf::NoteUnidGet(note, &link.note);
    // Closed before the status is looked at, so a note whose UNID cannot be read is closed too.
    nsf::NoteClose(note);
    if (!s && !ExistsInCollection(link.note)) NewCollectionEntry(this, link, 0);
  }
  KeepOrClose(this, own, before);
  return count - before;
}

std::uint32_t NuvexCollection::AddLinked(const char* /*options*/) {
  if (count >= max_docs || !first_entry || !last_entry) return 0;
  const std::uint32_t before = count;
  // Two limits apply: the size of the whole collection and the number added by this call. With 10
  // entries before and max_to_add 5, it stops at 15.
  auto room = [&] { return count < max_docs && count - before < max_to_add; };
  // `next` is read after the body has run, so entries placed behind `e` meanwhile are visited too,
  // and their links followed. room() ends the walk.
  for (nuvex_collection* e = first_entry; e && room(); e = e->next) {
    if (!GetAvailableDatabase(e->link.replica, 1) || !CurrentDatabase()) continue;
    nsf::NOTEHANDLE note = 0;
    if (nsf::NoteOpenByUnid(CurrentDatabase(), e->link.note, 0, &note)) continue;
    nsf::ItemRef ref;
    std::span<const std::uint8_t> value;
    if (!nsf::ItemFind(note, "$Links", &ref) && !nsf::ItemValue(note, ref.id, &value) && value.size() >= 4) {
      // The value has a 4-byte head, with the count in its second half, then records of 40 bytes.
      // The count is capped by what fits: 100 bytes hold (100 - 4) / 40 = 2 records, even if the
      // count says 5.
      const std::size_t links = std::min<std::size_t>(plat::LoadU16(value.data() + 2), (value.size() - 4) / 40);
      for (std::size_t i = 0; i < links && room(); ++i) {
        collection_note_link link;
        // Copied out because a record in the item's value need not be aligned for the struct. The
        // second record, for example, starts at byte 44.
        std::memcpy(&link, value.data() + 4 + i * 40, 40);
        // Looking up the link's database can move current_slot. CurrentDatabase() has to be read
        // before the slot of the entry being walked is put back.
        const std::uint16_t saved = current_slot;
        const bool usable = MakeDatabaseAvailable(link.replica) && GetAvailableDatabase(link.replica, 1) &&
                            CurrentDatabase() != 0;
        current_slot = saved;
        // Compared by replica and UNID together, so the same UNID in another database does not
        // count as a duplicate.
        if (!usable || ExistsInCollection(link.replica, link.note)) continue;
        // The new entry remembers the entry whose "$Links" led to it; the pointer is not owned.
        if (nuvex_collection* made = NewCollectionEntry(this, link, 1)) made->Payload()->linked_from = e;
      }
    }
    nsf::NoteClose(note);
  }
  return count - before;
}
