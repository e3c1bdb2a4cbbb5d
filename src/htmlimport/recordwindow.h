// Where the records that the walks back from an import's insert point look for lie: paragraph
// definitions and the table records that stop or change those walks, each with its position in the
// import's record list. Records added at the end of the list, or linked or removed a few places before
// it, move the positions by known amounts, so a walk back over the last N records can visit these alone,
// in the order the walk meets them; any other change to the list makes the next such walk step over the
// records once more, which also notes the positions again.
#pragma once
#include <cstdint>
#include <vector>

#include "htmlimport/htmlimport.h"
#include "richtext/records/cdrecord.h"

// The signatures kept: paragraph definitions, table cells (164, 208) and record 108.
constexpr bool IsWindowRecord(std::uint16_t signature) {
  return signature == 0xFF82 || signature == 164 || signature == 208 || signature == 108;
}

struct RecordWindow {
  struct Entry {
    std::int64_t position = 0;
    const cdrecord_info* node = nullptr;
  };
  std::vector<Entry> entries;           // kept records, oldest first
  const cdrecord_info* tail = nullptr;  // the list's last node as the positions know it
  std::int64_t tail_position = 0;
  std::int64_t known_from = 0;          // records before this position may have been dropped from entries
  // The last node linked inside the list and its position: the next one is usually linked behind it.
  const cdrecord_info* last_inside = nullptr;
  std::int64_t last_inside_position = 0;
  bool stale = false;                   // the list changed in a way not followed: positions unknown
  int stale_walks = 0;                  // walks run over the records themselves since then
};

namespace record_window_detail {
void AddAtEnd(RecordWindow* w, const cdrecord_info* node);
void Linked(htmlimport_info* import, const cdrecord_info* node);
// The window's entries when `from` is the list's last node (positions noted again when unknown); null
// otherwise. `oldest` gets the earliest position inside the window.
const RecordWindow* Positions(htmlimport_info* import, const cdrecord_info* from, int window, std::int64_t* oldest);
}  // namespace record_window_detail

// Called by the capture for a node it has just linked into the list (the common case, a node at the end,
// inline), and for a node it is about to unlink.
inline void NoteImportRecordLinked(htmlimport_info* import, const cdrecord_info* node) {
  RecordWindow* w = import ? import->record_window : nullptr;
  if (w && node && !w->stale && !node->next && node->previous == w->tail) {
    w->tail = node;
    ++w->tail_position;
    if (IsWindowRecord(node->signature)) record_window_detail::AddAtEnd(w, node);
    return;
  }
  record_window_detail::Linked(import, node);
}
void NoteImportRecordRemoving(htmlimport_info* import, const cdrecord_info* node);
// Frees the import's positions (the capture's teardown).
void ReleaseRecordWindow(htmlimport_info* import);

// The kept records met by `for (n = from; n && steps < window; n = n->previous, ++steps)`, nearest first,
// each handed to `visit` until it answers true. When `from` is not the list's last node the positions
// cannot say which records those are: the walk itself runs, handing over the same records.
template <typename Visit>
void VisitWindowRecords(htmlimport_info* import, const cdrecord_info* from, int window, Visit&& visit) {
  std::int64_t oldest = 0;
  if (const RecordWindow* w = record_window_detail::Positions(import, from, window, &oldest)) {
    for (auto e = w->entries.rbegin(); e != w->entries.rend() && e->position >= oldest; ++e)
      if (visit(e->node)) return;
    return;
  }
  int steps = 0;
  for (const cdrecord_info* n = from; n && steps < window; n = n->previous, ++steps)
    if (IsWindowRecord(n->signature) && visit(n)) return;
}
