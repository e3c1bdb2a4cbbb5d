// The note ids of a view, a key, a response thread or a selection formula as an ID table, the
// session's note-id list in view order, and the view kept open between calls.
#include <strings.h>

#include <algorithm>

#include <cstdio>
#include <cstring>

#include "api/webguard.h"
#include "collection/view.h"
#include "collection/viewread.h"
#include "platform/formula/search.h"
#include "platform/idtable/idtable.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/view/collection.h"
#include "platform/view/design.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace nsf = plat::nsf;
namespace view = plat::view;

namespace {

// Gathers note ids into a new ID table, either from a database search with a selection formula or
// by reading an open view in batches. When a list is wanted, ids also go into a block held by the
// session's globals. The open view is held there too, so a later call with a key can reuse it, and
// each new list frees the one before. On success the caller owns the table; on failure it is
// destroyed here and *table_out stays unwritten.
constexpr const char* kTag = "view.cpp";
// Room for 16,350 ids of 4 bytes, which is kViewNoteIdListMax; the two must change together.
constexpr std::uint32_t kListBytes = 65400;

// A fresh, empty list block; the block a reader left behind is freed first.
bool NewList(LSXLsiSession* session) {
  globalvariables_info* g = session->globals;
  ReleaseViewNoteIDList(session);
  g->view_note_ids = static_cast<std::uint32_t*>(PoolAllocatePointer(session, __LINE__, kTag, kListBytes, 0));
  g->view_note_id_count = 0;
  // After a failed allocation the pointer is null and the count 0, so ViewNoteIDList answers an
  // empty span.
  return g->view_note_ids != nullptr;
}

bool SameCachedView(LSXLsiSession* session, std::uint32_t db, const char* text) {
  const globalvariables_info* g = session->globals;
  if (!g->cached_view || g->cached_view_db != db) return false;
  plat::TIMEDATE replica{};
  // A matching handle is not enough: one that now stands for a database with another replica id is
  // refused, as is one whose replica id cannot be read.
  if (nsf::DbReplicaIdGet(db, &replica) || !(replica == g->cached_view_replica)) return false;
  return strcasecmp(g->cached_view_name, text) == 0;
}

}  // namespace

std::span<const std::uint32_t> ViewNoteIDList(const LSXLsiSession* session) {
  if (!session || !session->globals || !session->globals->view_note_ids) return {};
  const std::uint16_t n = std::min<std::uint16_t>(session->globals->view_note_id_count, kViewNoteIdListMax);
  // The span points into the session's block and is valid only until the list is released or
  // replaced.
  return {session->globals->view_note_ids, n};
}

void ReleaseViewNoteIDList(LSXLsiSession* session) {
  if (!session || !session->globals) return;
  globalvariables_info* g = session->globals;
  if (g->view_note_ids) PoolFree(session, __LINE__, kTag, g->view_note_ids);
  g->view_note_ids = nullptr;
  g->view_note_id_count = 0;
}

void CloseCachedView(LSXLsiSession* session) {
  if (!session || !session->globals) return;
  globalvariables_info* g = session->globals;
  if (g->cached_view) view::CollectionClose(g->cached_view);
  // Zero marks that no view is kept. The replica id can stay as it is, since SameCachedView tests
  // this field first.
  g->cached_view = 0;
  g->cached_view_db = 0;
  g->cached_view_name[0] = 0;
}

std::uint16_t BuildIDTableFromView(LSXLsiSession* session, std::uint32_t db, const char* text, const char* key,
                                   const std::uint32_t* thread_root, std::uint32_t* table_out, int keep_list) {
  if (!session || !session->globals || !db || !text || !table_out) return plat::ERR_BAD_ARGUMENT_SYS;
  globalvariables_info* g = session->globals;
  plat::HIDTABLE table = 0;
  if (plat::STATUS s = plat::IdCreateTable(&table)) return s;

  view::HCOLLECTION v = 0;
  // Only a call with a key reuses the kept view; a call without one opens the view anew and
  // replaces it.
  if (key && *key && SameCachedView(session, db, text)) {
    v = g->cached_view;
  } else if (IsSelectionFormula(text)) {
    std::vector<std::uint8_t> compiled;
    if (plat::STATUS s = CompileSelection(session, text, &compiled)) {
      plat::IdDestroyTable(table);
      return s;
    }
    plat::SearchOptions options;
    options.read_only = WebRunActive(session);
    plat::STATUS s = plat::SearchDatabase(
        db, compiled,
        [&](const plat::SearchMatch& m) -> plat::STATUS { return m.matched ? plat::IdInsert(table, m.note_id) : 0; },
        options);
    // Reaching the document limit counts as success, with the matches found so far in the table.
    if (s == plat::PC_DOCUMENT_LIMIT) s = 0;
    if (s) {
      plat::IdDestroyTable(table);
      ShowSearchFailure(session, s, text);
      return s;
    }
    // The ids are listed in the table's scan order, as a search has no view order. The cap applies
    // to the list alone, so the table may hold more ids.
    if (keep_list && NewList(session)) {
      std::uint32_t id = 0;
      for (bool more = plat::IdScan(table, true, &id); more && g->view_note_id_count < kViewNoteIdListMax;
           more = plat::IdScan(table, false, &id))
        g->view_note_ids[g->view_note_id_count++] = id;
    }
    *table_out = table;
    return 0;
  } else {
    nsf::NOTEID view_note = 0;
    plat::STATUS s = nsf::DesignFindByName(db, text, nsf::NOTE_CLASS_VIEW, view::kViewFlagPattern, &view_note);
    if (s) {
      char message[kMessageBufferSize];
      std::snprintf(message, sizeof message, "%s: View '%s' not found", session->message_prefix, text);
      ShowStatusMessage(message);
      plat::IdDestroyTable(table);
      return s;
    }
    if ((s = view::CollectionOpen(db, view_note, &v)) != 0) {
      plat::IdDestroyTable(table);
      return s;
    }
    // The view now kept replaces the one kept before.
    CloseCachedView(session);
    // The session owns the view from here on, so the error paths below do not close it. The old
    // view was closed only after the new one opened, so a failed open leaves it usable.
    g->cached_view = v;
    g->cached_view_db = db;
    nsf::DbReplicaIdGet(db, &g->cached_view_replica);
    // A name too long for the field is stored cut and will not match later, so that view is opened
    // again each time.
    std::snprintf(g->cached_view_name, sizeof g->cached_view_name, "%s", text);
  }

  ViewReadStart start;
  plat::STATUS s = FindViewReadStart(v, key, thread_root, &start);
  // No match for the key or thread is a success with an empty table.
  if (s == plat::ERR_NOT_FOUND) {
    *table_out = table;
    return 0;
  }
  if (s) {
    plat::IdDestroyTable(table);
    return s;
  }
  view::CollectionPosition pos = start.position;
  std::uint32_t remaining = start.count;
  bool first = true;
  bool listing = false;
  if (start.thread) {
    // The root itself, then its descendants.
    view::ReadResult root;
    s = view::CollectionRead(v, &pos, view::Navigate::Next, start.before, view::Navigate::Current, 1,
                             view::kReadNoteId, &root);
    if (!s && !root.entries.empty()) {
      // The list starts here so that the root comes first; `listing` then stops the loop below
      // from starting another, which would lose it.
      if (keep_list) listing = NewList(session);
      const std::uint32_t id = root.entries[0].note_id;
      if (!(id & nsf::kNoteIdCategory)) {
        if (listing) g->view_note_ids[g->view_note_id_count++] = id;
        s = plat::IdInsert(table, id);
      }
    }
  }
  while (!s && remaining > 0) {
    view::ReadResult batch;
    // The first read without a thread skips 0 entries, so the starting one is included; later
    // reads skip 1 to move past the last entry read. A thread read skips 1 from the start, as the
    // root is already taken.
    if (start.thread)
      s = view::CollectionRead(v, &pos, view::Navigate::Descendants, 1, view::Navigate::Descendants, kReadAll,
                               view::kReadNoteId, &batch);
    else
      s = view::CollectionRead(v, &pos, view::Navigate::Next, first ? 0 : 1, view::Navigate::Next, remaining,
                               view::kReadNoteId, &batch);
    if (s) break;
    if (first && keep_list && !listing) listing = NewList(session);
    first = false;
    for (const auto& e : batch.entries) {
      if (listing && g->view_note_id_count >= kViewNoteIdListMax) break;
      // Categories are not stored but still count as entries read: with 10 remaining, a batch of 4
      // holding one category stores 3 ids and leaves 6.
      if (e.note_id & nsf::kNoteIdCategory) continue;
      if (listing) g->view_note_ids[g->view_note_id_count++] = e.note_id;
      if ((s = plat::IdInsert(table, e.note_id)) != 0) break;
    }
    if (s) break;
    if (remaining != kReadAll) remaining -= std::min<std::uint32_t>(remaining, static_cast<std::uint32_t>(batch.entries.size()));
    // An empty batch ends the loop even if more is reported, which prevents endless reading. A
    // full list ends it too, so here the table is capped along with the list.
    if (!batch.more || batch.entries.empty() || (listing && g->view_note_id_count >= kViewNoteIdListMax)) break;
  }
  if (s) {
    plat::IdDestroyTable(table);
    // A partly filled list is dropped together with the table.
    if (listing) ReleaseViewNoteIDList(session);
    return s;
  }
  *table_out = table;
  return 0;
}
