// The collection's thread list (see threadlist.h).
#include "collection/threadlist.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// The walk moves the view cursors of late-bound entries: their state is put back afterwards, so that a
// walk under way (an export rendering the page that asks for the list) goes on where it stood.
class CursorKeeper {
 public:
  explicit CursorKeeper(NuvexCollection* collection) {
    // Follows the raw next chain and not NextEntry, and records just the entries that have a
    // cursor.
    for (nuvex_collection* e = collection->first_entry; e; e = e->next)
      if (const collection_view_cursor* cursor = e->Cursor()) kept_.push_back({e, e->link.note, cursor->position, cursor->read});
  }
  ~CursorKeeper() {
    for (const Kept& k : kept_) {
      collection_view_cursor* cursor = k.entry->Cursor();
      if (!cursor) continue;
      // The note sits in the entry's link, outside the cursor, so it has to be put back
      // separately.
      k.entry->link.note = k.note;
      cursor->position = k.position;
      cursor->read = k.read;
    }
  }
  CursorKeeper(const CursorKeeper&) = delete;
  CursorKeeper& operator=(const CursorKeeper&) = delete;

 private:
  struct Kept {
    nuvex_collection* entry;
    plat::UNIVERSALNOTEID note;
    collection_view_position position;
    std::uint32_t read;
  };
  std::vector<Kept> kept_;
};

}  // namespace

// Returns a list the caller frees with FreeThreadList. Null can mean no collection, no entries or
// a failed allocation; a partial list is never returned.
thread_list_entry* BuildThreadList(NuvexCollection* collection) {
  if (!collection) return nullptr;
  // Must precede the first NextEntry call; its destructor restores the cursors on both return
  // paths below.
  const CursorKeeper keeper(collection);
  thread_list_entry* head = nullptr;
  thread_list_entry** tail = &head;
  for (nuvex_collection* e = NextEntry(collection->first_entry, 1, 1); e; e = NextEntry(e, 0, 1)) {
    auto* t = new (std::nothrow) thread_list_entry();
    if (!t) {
      FreeThreadList(head);
      return nullptr;
    }
    if (const collection_entry_payload* p = e->Payload()) {
      std::memcpy(t->title, p->title, sizeof t->title);
      // A title that fills the array loses its last byte to the terminator.
      t->title[sizeof t->title - 1] = '\0';
    }
    static_assert(sizeof t->unid == sizeof e->link.note);
    std::memcpy(t->unid, &e->link.note, sizeof t->unid);
    // One nonzero word of the four is enough: 0,0,0,5 gets the flag, 0,0,0,0 does not.
    if (t->unid[0] | t->unid[1] | t->unid[2] | t->unid[3]) t->flags = kThreadEntryDocument;
    t->level = e->indent;
    *tail = t;
    tail = &t->next;
  }
  return head;
}

void FreeThreadList(thread_list_entry* head) {
  while (head) {
    thread_list_entry* next = head->next;
    delete head;
    head = next;
  }
}

// Builds on first use and keeps the result. A null result is not remembered, so the next call
// walks the collection again.
const thread_list_entry* NuvexCollection::ThreadList() {
  if (!thread_list_) thread_list_ = BuildThreadList(this);
  return thread_list_;
}

// Pointers obtained from ThreadList dangle after this; the next ThreadList call builds afresh.
void NuvexCollection::DropThreadList() {
  FreeThreadList(thread_list_);
  thread_list_ = nullptr;
}
