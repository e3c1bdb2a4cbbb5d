// Positions of the records the walks back from an import's insert point look for (see recordwindow.h).
#include "htmlimport/recordwindow.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>

namespace {

// Entries further back than this from the end are dropped once the list of entries grows past
// kPruneAt; a walk reaching further back notes the positions again.
constexpr std::int64_t kKeep = 4096;
constexpr std::size_t kPruneAt = 8192;

// A record linked or removed inside the list moves the positions after it by one. That is followed only
// near the end, where the import inserts (a definition before the text of its paragraph, records at a
// table's insert point): the record's position is known (see PositionNearEnd) and at most kNearEnd kept
// records lie behind it; otherwise the positions are noted again at the next walk.
constexpr int kNearEnd = 64;

// Walks run over the records themselves after the positions went stale before they are noted again:
// where the list keeps changing between walks (tables moving records), noting them would cost more than
// the walks it saves.
constexpr int kWalksBeforeNoting = 2;

void Forget(RecordWindow* w) {
  w->entries.clear();
  w->last_inside = nullptr;
  w->stale = true;
  w->stale_walks = 0;
}

// Notes the positions of the `window` records back from `from`, the list's last node.
bool NoteAgain(RecordWindow* w, const cdrecord_info* from, int window) {
  w->entries.clear();
  w->last_inside = nullptr;
  w->tail = from;
  w->tail_position = 0;
  int steps = 0;
  const cdrecord_info* n = from;
  try {
    for (; n && steps < window; n = n->previous, ++steps)
      if (IsWindowRecord(n->signature)) w->entries.push_back({-steps, n});
  } catch (const std::bad_alloc&) {
    Forget(w);
    return false;
  }
  std::reverse(w->entries.begin(), w->entries.end());
  // Reaching the list's head, the positions know every record: none can come before the head except by
  // a link inside the list, which is followed or makes them stale.
  w->known_from = n ? -(window - 1) : std::numeric_limits<std::int64_t>::min();
  w->stale = false;
  return true;
}

// The position of `node`: the last node linked inside the list or a neighbour of it, the node just before
// a kept record among the last kNearEnd entries (content linked into a table cell lies before the next
// cell's record), or found walking back from the tail over at most kNearEnd records. The positions of the
// entries and of the last node linked inside are those before the change: a node just linked takes the
// place its next node had (`before_next` 0), a node about to be unlinked lies one place before its next
// node (`before_next` 1).
bool PositionNearEnd(const RecordWindow* w, const cdrecord_info* node, std::int64_t before_next, std::int64_t* at) {
  if (w->last_inside && node == w->last_inside) {
    *at = w->last_inside_position;
    return true;
  }
  if (w->last_inside && node->previous == w->last_inside) {
    *at = w->last_inside_position + 1;
    return true;
  }
  if (const cdrecord_info* next = node->next) {
    if (w->last_inside && next == w->last_inside) {
      *at = w->last_inside_position - before_next;
      return true;
    }
    if (IsWindowRecord(next->signature)) {
      int k = 0;
      for (auto e = w->entries.rbegin(); e != w->entries.rend() && k < kNearEnd; ++e, ++k) {
        if (e->node == next) {
          *at = e->position - before_next;
          return true;
        }
      }
    }
  }
  const cdrecord_info* n = w->tail;
  for (int k = 0; n && k < kNearEnd; ++k, n = n->previous) {
    if (n == node) {
      *at = w->tail_position - k;
      return true;
    }
  }
  return false;
}

// The first entry at or after `at`, when at most kNearEnd entries lie there; entries.end() + 1 otherwise.
bool FirstEntryFrom(RecordWindow* w, std::int64_t at, std::vector<RecordWindow::Entry>::iterator* first) {
  auto e = w->entries.end();
  for (int k = 0; e != w->entries.begin() && std::prev(e)->position >= at; ++k) {
    if (k == kNearEnd) return false;
    --e;
  }
  *first = e;
  return true;
}

// `node` has just been linked inside the list (not at its end).
void Inserted(RecordWindow* w, const cdrecord_info* node) {
  ++w->tail_position;
  std::int64_t at = 0;
  std::vector<RecordWindow::Entry>::iterator first;
  if (!PositionNearEnd(w, node, 0, &at) || at <= w->known_from || !FirstEntryFrom(w, at, &first)) {
    Forget(w);
    return;
  }
  // The records from its place on move one place further from the head.
  for (auto e = first; e != w->entries.end(); ++e) ++e->position;
  w->last_inside = node;
  w->last_inside_position = at;
  if (!IsWindowRecord(node->signature)) return;
  try {
    w->entries.insert(first, {at, node});
  } catch (const std::bad_alloc&) {
    Forget(w);
  }
}

}  // namespace

namespace record_window_detail {

void AddAtEnd(RecordWindow* w, const cdrecord_info* node) {
  try {
    if (w->entries.size() >= kPruneAt) {
      const std::int64_t cut = w->tail_position - kKeep;
      auto keep = w->entries.begin();
      while (keep != w->entries.end() && keep->position < cut) ++keep;
      w->entries.erase(w->entries.begin(), keep);
      if (cut > w->known_from) w->known_from = cut;
    }
    w->entries.push_back({w->tail_position, node});
  } catch (const std::bad_alloc&) {
    Forget(w);
  }
}

void Linked(htmlimport_info* import, const cdrecord_info* node) {
  if (!import || !node) return;
  RecordWindow* w = import->record_window;
  if (!w) {
    w = new (std::nothrow) RecordWindow;
    if (!w) return;
    w->known_from = std::numeric_limits<std::int64_t>::min();
    import->record_window = w;
  }
  if (w->stale) return;
  if (node->next) {
    Inserted(w, node);
    return;
  }
  if (node->previous != w->tail) {
    Forget(w);
    return;
  }
  w->tail = node;
  ++w->tail_position;
  if (IsWindowRecord(node->signature)) AddAtEnd(w, node);
}

const RecordWindow* Positions(htmlimport_info* import, const cdrecord_info* from, int window, std::int64_t* oldest) {
  RecordWindow* w = import ? import->record_window : nullptr;
  if (!w || !from || window <= 0 || from->next) return nullptr;  // the insert point lies inside the list
  if (w->stale && ++w->stale_walks < kWalksBeforeNoting) return nullptr;
  if ((w->stale || from != w->tail) && !NoteAgain(w, from, window)) return nullptr;
  *oldest = w->tail_position - (window - 1);
  if (*oldest < w->known_from) {
    if (!NoteAgain(w, from, window)) return nullptr;
    *oldest = w->tail_position - (window - 1);
  }
  return w;
}

}  // namespace record_window_detail

void NoteImportRecordRemoving(htmlimport_info* import, const cdrecord_info* node) {
  if (!import || !node) return;
  RecordWindow* w = import->record_window;
  if (!w || w->stale) return;
  std::int64_t at = 0;
  std::vector<RecordWindow::Entry>::iterator first;
  if (!PositionNearEnd(w, node, 1, &at) || at <= w->known_from || !FirstEntryFrom(w, at, &first)) {
    Forget(w);
    return;
  }
  // Its own entry goes; the records after it move one place nearer the head.
  if (first != w->entries.end() && first->node == node) first = w->entries.erase(first);
  for (auto e = first; e != w->entries.end(); ++e) --e->position;
  if (w->last_inside == node) w->last_inside = nullptr;
  else if (w->last_inside && w->last_inside_position > at) --w->last_inside_position;
  if (node == w->tail) w->tail = node->previous;
  --w->tail_position;
}

void ReleaseRecordWindow(htmlimport_info* import) {
  if (!import) return;
  delete import->record_window;
  import->record_window = nullptr;
}
