// Database slots of a collection: one per database met, found by replica id, opened on demand, reopened
// for another thread; and the per-slot cache of form notes used by the rendering exports.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "collection/colli.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/reopen.h"
#include "richtext/records/colors.h"
#include "session/dbnotes.h"
#include "session/identifiers.h"

namespace nsf = plat::nsf;

namespace {

// Keeps a table of up to kCollectionSlots databases in parallel arrays, where one index stands for
// a replica id, its handles, server, path and form cache. MakeDatabaseAvailable only registers a
// replica id; GetAvailableDatabase opens it on demand and makes its slot current, and
// RenderFormHandle then works on that current slot, so it must be called after it. Database and
// form handles stay owned by the slots until CloseAllDatabases. The two thread methods form a pair
// around work in another thread, setting the original handles aside and putting them back.
char* HeapCopy(const std::string& text) {
  // The extra byte copies the terminating null. Out of memory gives null; the result is released
  // with delete[].
  char* copy = new (std::nothrow) char[text.size() + 1];
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

// Opens nothing. A replica id already present answers 1 and leaves current_slot alone, a new one
// becomes current, and a full table answers 0.
int NuvexCollection::MakeDatabaseAvailable(const plat::TIMEDATE& replica_id) {
  for (int i = 0; i < slot_count && i < kCollectionSlots; ++i)
    if (replica_ids[i] == replica_id) return 1;
  if (slot_count >= kCollectionSlots) return 0;
  const int i = slot_count;
  replica_ids[i] = replica_id;
  // Each array is reset for the new index before slot_count grows, since the other methods take
  // what lies below the count as valid.
  db_handles[i] = 0;
  kept_handles[i] = 0;
  server_names[i] = nullptr;
  file_paths[i] = nullptr;
  form_caches[i] = nullptr;
  current_slot = static_cast<std::uint16_t>(i);
  ++slot_count;
  return 1;
}

namespace {

// Opens the database of a slot: by server and path, or, without a path, the local database of the
// replica id. 0 when it cannot be opened; `found` gets the path that was opened.
std::uint32_t OpenSlot(LSXLsiSession* session, const char* server, const char* path,
                       const plat::TIMEDATE& replica, std::string* found) {
  std::string net_path;
  if (path && *path) {
    if (nsf::NetPathBuild(server ? server : "", path, &net_path)) return 0;
  } else {
    if (nsf::DbLocateByReplicaId(replica, &net_path)) return 0;
  }
  std::uint32_t db = 0;
  if (OpenDatabaseByName(session, "", net_path.c_str(), &db)) return 0;
  if (found) *found = net_path;
  return db;
}

}  // namespace

// An unknown replica id answers 0 and sets current_slot to 0, which may be another database's
// slot, so a caller must stop on 0. The answer 1 means only that the slot exists; its handle can
// still be 0.
int NuvexCollection::GetAvailableDatabase(const plat::TIMEDATE& replica_id, int open) {
  int slot = -1;
  for (int i = 0; i < slot_count && i < kCollectionSlots; ++i)
    if (replica_ids[i] == replica_id) {
      slot = i;
      break;
    }
  if (slot < 0) {
    current_slot = 0;
    return 0;
  }
  if (!db_handles[slot] && open) {
    const bool had_path = file_paths[slot] && *file_paths[slot];
    std::string found;
    db_handles[slot] = OpenSlot(session, server_names[slot], file_paths[slot], replica_id, &found);
    // A database located by replica id leaves its server and path in the slot, so a later opening
    // goes straight there.
    if (db_handles[slot] && !had_path) {
      std::string server, path;
      if (!nsf::NetPathSplit(found, &server, &path)) {
        delete[] server_names[slot];
        delete[] file_paths[slot];
        server_names[slot] = HeapCopy(server);
        file_paths[slot] = HeapCopy(path);
      }
    }
  }
  current_slot = static_cast<std::uint16_t>(slot);
  return 1;
}

// Fills the slots not yet open and leaves current_slot as it is. A path that cannot be built, or a
// database that will not open, costs only its own slot.
void NuvexCollection::OpenAllDatabases() {
  for (int i = 0; i < slot_count && i < kCollectionSlots; ++i) {
    if (db_handles[i]) continue;
    const bool has_path = file_paths[i] && *file_paths[i];
    std::string net_path;
    if (has_path) {
      if (nsf::NetPathBuild(server_names[i] ? server_names[i] : "", file_paths[i], &net_path)) continue;
    } else if (nsf::DbLocateByReplicaId(replica_ids[i], &net_path)) {
      return;  // a replica id that cannot be located stops the whole operation
    }
    std::uint32_t db = 0;
    if (!OpenDatabaseByName(session, "", net_path.c_str(), &db)) db_handles[i] = db;
  }
}

namespace {

// Takes the head by reference, so it is null afterwards and the cache can be filled again.
void FreeFormCache(collection_form_info*& head) {
  while (head) {
    collection_form_info* next = head->next;
    if (head->note) nsf::NoteClose(head->note);
    delete[] head->name;
    delete head;
    head = next;
  }
}

}  // namespace

void NuvexCollection::CloseAllDatabases() {
  for (int i = 0; i < slot_count && i < kCollectionSlots; ++i) {
    // Cached form notes were opened from this database, so they are closed before it.
    FreeFormCache(form_caches[i]);
    if (db_handles[i]) nsf::DbClose(db_handles[i]);
    // Only the handle goes; replica id, server and path stay, so GetAvailableDatabase can open the
    // slot again.
    db_handles[i] = 0;
  }
  current_slot = 0;
}

// Must be followed by CloseAllDatabasesInThread before it is called again, or the kept original
// handles would be overwritten.
void NuvexCollection::ReopenAllDatabasesInThread() {
  for (int i = 0; i < slot_count && i < kCollectionSlots; ++i) {
    kept_handles[i] = db_handles[i];
    if (db_handles[i]) {
      nsf::DBHANDLE again = 0;
      // A failed reopen leaves 0 here rather than the other thread's handle; the original is still
      // held in kept_handles.
      db_handles[i] = nsf::DbReopen(db_handles[i], &again) ? 0 : again;
    }
  }
}

void NuvexCollection::CloseAllDatabasesInThread() {
  for (int i = 0; i < slot_count && i < kCollectionSlots; ++i) {
    // Passes over slots never opened. One opened only during the thread has no kept handle, so it
    // is closed and goes back to 0.
    if (!db_handles[i] && !kept_handles[i]) continue;
    if (db_handles[i]) nsf::DbClose(db_handles[i]);
    db_handles[i] = kept_handles[i];
    kept_handles[i] = 0;
  }
}

namespace {

// Fills the node's colour from the opened form and reports its note id when it has a background.
void DescribeForm(collection_form_info* node, char* background_id) {
  std::snprintf(node->colour, sizeof node->colour, "%s", "#ffffff");
  GetInfoColorText(node->note, node->colour, sizeof node->colour);
  if (background_id && (nsf::ItemIsPresent(node->note, "$BackgroundR5") || nsf::ItemIsPresent(node->note, "$Background")))
    std::snprintf(background_id, 16, "%ld", static_cast<long>(node->note_id));
}

// Finds a form by name and opens it: 1 when opened.
int OpenFormByName(std::uint32_t db, const char* name, collection_form_info* node) {
  std::uint32_t id = 0;
  // Three answers: 0 for not found, which allows another name to be tried, 1 for opened, and -1
  // below.
  if (!FindFormNote(db, name, &id)) return 0;
  node->note_id = id;
  nsf::NOTEHANDLE note = 0;
  if (nsf::NoteOpen(db, id, 0, &note)) {
    node->note_id = 0;
    return -1;  // found but not opened: no further tries
  }
  node->note = note;
  return 1;
}

}  // namespace

// Answers a handle owned by the cache, which callers must not close. The cache is keyed by the
// requested form name without regard to case, not by suffix or pattern, so a change of those does
// not affect names already cached.
std::uint32_t NuvexCollection::RenderFormHandle(const char* form_name, const char* suffix, char* colour,
                                                char* background_id) {
  if (colour) std::snprintf(colour, 8, "%s", "#ffffff");
  if (current_slot >= kCollectionSlots || current_slot >= slot_count) return 0;
  const std::uint32_t db = db_handles[current_slot];
  if (!db) return 0;
  const bool no_name = !form_name || !*form_name;
  const bool no_pattern = !form_pattern || !*form_pattern;
  if (no_name && no_pattern) return 0;
  const char* name = form_name ? form_name : "";

  collection_form_info* last = nullptr;
  for (collection_form_info* n = form_caches[current_slot]; n; n = n->next) {
    last = n;
    if (strcasecmp(n->name, name) != 0) continue;
    // A node with an id but no open note is opened again; if that fails, the id is cleared and
    // later calls answer 0 at once.
    if (n->note_id && !n->note) {
      nsf::NOTEHANDLE note = 0;
      if (nsf::NoteOpen(db, n->note_id, 0, &note)) {
        n->note_id = 0;
      } else {
        n->note = note;
        DescribeForm(n, background_id);
      }
    }
    if (colour) std::snprintf(colour, 8, "%s", n->note ? n->colour : "");
    return n->note;
  }

  auto* node = new (std::nothrow) collection_form_info();
  if (!node) return 0;
  node->name = HeapCopy(name);
  if (!node->name) {
    delete node;
    return 0;
  }
  // Linked before the search, so a form that is not found is remembered and not searched for
  // again.
  if (last) last->next = node;
  else form_caches[current_slot] = node;

  char* chosen = session ? session->work_buffer1 : nullptr;
  std::string local;
  if (!no_pattern && std::strchr(form_pattern, '*')) {
    // Each '*' stands for the form name: "Web*" with "Memo" gives "WebMemo". A pattern without one
    // names the same form for all documents.
    for (const char* p = form_pattern; *p; ++p) {
      if (*p == '*') local += name;
      else local += *p;
    }
  } else if (!no_pattern) {
    local = form_pattern;
  } else {
    local = std::string(name) + (suffix ? suffix : "");
  }
  if (chosen) std::snprintf(chosen, kMessageBufferSize, "%s", local.c_str());

  plat::UNIVERSALNOTEID unid{};
  // A pattern without '*' that reads as a UNID opens that note directly; if this fails, no search
  // by name follows.
  if (!no_pattern && !std::strchr(form_pattern, '*') && ParseUnidText(&unid, local, 0, 0, 0)) {
    nsf::NOTEHANDLE note = 0;
    if (!nsf::NoteOpenByUnid(db, unid, 0, &note)) {
      node->note = note;
      nsf::NoteIdGet(note, &node->note_id);
    }
  } else if (OpenFormByName(db, local.c_str(), node) == 0 && std::strcmp(local.c_str(), name) != 0) {
    // Falls back from "Memo-HTML" to "Memo", but only when the first was not found and the two
    // names differ.
    OpenFormByName(db, name, node);
  }
  if (node->note) DescribeForm(node, background_id);
  if (colour) std::snprintf(colour, 8, "%s", node->note ? node->colour : "");
  return node->note;
}
