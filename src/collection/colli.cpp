// The collection object: construction and release, the entries and their walk, the duplicate index,
// the event raisers and the numeric properties.
#include "collection/colli.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <string_view>

#include "platform/view/collection.h"
#include "session/identifiers.h"

namespace view = plat::view;

NuvexCollection::NuvexCollection(LSXLsiSession* owner) : session(owner) {
  // A null session is accepted; the collection then joins no list, and the destructor repeats the
  // test before leaving one.
  if (session) session->AddToCOLLList(this);
}

NuvexCollection::~NuvexCollection() {
  for (int i = 0; i < slot_count && i < kCollectionSlots; ++i) {
    delete[] server_names[i];
    delete[] file_paths[i];
    server_names[i] = file_paths[i] = nullptr;
  }
  // Categories go before entries, so for a moment the entry payloads point at deleted records. The
  // entry loop clears that pointer before it frees each payload.
  while (first_category) {
    collection_category_info* next = first_category->next;
    delete first_category;
    first_category = next;
  }
  last_category = nullptr;
  while (first_entry) {
    nuvex_collection* e = first_entry;
    // The head moves on before the entry is deleted, so first_entry never names freed memory.
    first_entry = e->next;
    e->next = nullptr;
    if (auto* p = e->Payload()) p->category = nullptr;
    // For a late-bound entry this also closes its view collection, ahead of the databases, which
    // are closed further down.
    FreeCollectionEntry(e);
    delete e;
  }
  last_entry = nullptr;
  // The index holds bare pointers to the entries just deleted, so it is emptied before the
  // remaining teardown runs.
  unid_index_.Clear();
  DropThreadList();
  CloseAllDatabases();  // frees the form caches with their open notes, closes the slots' databases
  delete[] form_pattern;
  for (char*& t : answer_texts) {
    delete[] t;
    t = nullptr;
  }
  if (session) session->RemoveFromCOLLList(this);
}

// ---------------------------------------------------------------------------------------------------
// Entries

namespace {

// Links the entry at the tail and indexes it. Its flags and link must already be set, because
// IndexEntry chooses the path by the flags and files a plain entry under link.note.
void AppendToOwner(nuvex_collection* entry, NuvexCollection* owner) {
  if (!owner->first_entry) owner->first_entry = entry;
  if (owner->last_entry) owner->last_entry->next = entry;
  owner->last_entry = entry;
  owner->IndexEntry(entry);
}

// The loop runs to kMaxTumblers, which must not exceed the 32 elements of
// collection_view_position::tumbler.
view::CollectionPosition ToPosition(const collection_view_position& p) {
  view::CollectionPosition out;
  out.level = p.level;
  out.min_level = p.min_level;
  out.max_level = p.max_level;
  for (std::size_t i = 0; i < view::kMaxTumblers; ++i) out.tumbler[i] = p.tumbler[i];
  return out;
}

void FromPosition(const view::CollectionPosition& p, collection_view_position* out) {
  out->level = p.level;
  out->min_level = p.min_level;
  out->max_level = p.max_level;
  for (std::size_t i = 0; i < view::kMaxTumblers; ++i) out->tumbler[i] = p.tumbler[i];
}

// A null text leaves the target as it was; a longer one is cut to size - 1 characters, so the
// 132-byte key keeps at most 131.
void CopyText(char* out, std::size_t size, const char* text) {
  if (!text) return;
  std::snprintf(out, size, "%s", text);
}

}  // namespace

// Makes a plain entry, counted and appended, only when both link and owner are given. Otherwise
// the entry comes back blank, with flags and key 0, and stands on no list.
nuvex_collection* InitCollectionEntry(nuvex_collection* entry, NuvexCollection* owner,
                                      const collection_note_link* link, int payload) {
  if (!entry) return nullptr;
  entry->next = nullptr;
  entry->payload = nullptr;
  entry->owner = owner;
  entry->link = {};
  entry->next_same_unid = nullptr;
  entry->note_id = 0;
  if (link && owner) {
    entry->flags = kEntryPlain;
    if (payload) {
      // If this allocation fails the entry is still added, just without a payload, and Payload()
      // then answers null.
      entry->payload = new (std::nothrow) collection_entry_payload();
      if (entry->payload) entry->flags = kEntryPlain | kEntryPayload;
    }
    // The link must be in place before AppendToOwner, which indexes the entry by its note UNID.
    entry->link = *link;
    entry->key = 1;
    ++owner->count;
    AppendToOwner(entry, owner);
  } else {
    entry->flags = 0;
    entry->key = 0;
  }
  entry->next = nullptr;
  entry->indent = 0;
  return entry;
}

// The payload is allocated before the entry is linked, so a failure needs only a delete and never
// an unlinking from list, count and index.
nuvex_collection* NewCollectionEntry(NuvexCollection* owner, const collection_note_link& link, int payload) {
  auto* e = new (std::nothrow) nuvex_collection();
  if (!e) return nullptr;
  if (payload) {
    // A payload that cannot be had makes no entry: the fill passes over the document.
    auto* p = new (std::nothrow) collection_entry_payload();
    if (!p) {
      delete e;
      return nullptr;
    }
    // Passing 0 keeps InitCollectionEntry from allocating a payload of its own. Adding the payload
    // flag afterwards does not disturb the index, which looks only at the plain flag.
    InitCollectionEntry(e, owner, &link, 0);
    e->payload = p;
    e->flags = kEntryPlain | kEntryPayload;
    return e;
  }
  return InitCollectionEntry(e, owner, &link, 0);
}

nuvex_collection* InitViewBackedEntry(nuvex_collection* entry, NuvexCollection* owner, std::uint16_t view_handle,
                                      const char* key, const std::uint32_t* thread_root,
                                      const collection_note_link* link, const char* form) {
  if (!entry) return nullptr;
  entry->payload = nullptr;
  entry->owner = owner;
  entry->link = {};
  entry->next = nullptr;
  entry->next_same_unid = nullptr;
  entry->indent = 0;
  entry->flags = 0;
  entry->key = 0;
  if (!view_handle || !owner) return entry;
  auto* cursor = new (std::nothrow) collection_view_cursor();
  if (!cursor) return entry;
  entry->flags = kEntryLateBound;
  entry->payload = cursor;
  // From here the cursor holds the view handle, and FreeCollectionEntry closes it.
  cursor->view = view_handle;
  if (thread_root) cursor->thread_root = *thread_root;
  if (key && *key) CopyText(cursor->key, 132, key);
  if (form && *form) CopyText(cursor->form, 64, form);
  // The limit is copied, so a later change of MaxToAdd does not reach this entry's walk.
  cursor->limit = owner->max_to_add;

  // Count the documents the view yields, batch by batch, up to the limit.
  view::CollectionPosition pos = view::CollectionPosition::First();
  bool first = true;
  for (;;) {
    view::ReadResult result;
    // The first read skips nothing, so the first row counts; later reads skip one to step past the
    // row the position rests on.
    const plat::STATUS s = view::CollectionRead(view_handle, &pos, view::Navigate::Next, first ? 0 : 1,
                                                view::Navigate::Next, 0xFFFFFFFFu, view::kReadNoteId, &result);
    first = false;
    if (s) break;
    entry->key += static_cast<std::uint32_t>(result.entries.size());
    // With a limit of 100 and batches of 60, key goes 60, then 120 cut to 100, and the loop ends
    // below.
    if (entry->key > owner->max_to_add) entry->key = owner->max_to_add;
    char message[160];
    // owner->count does not include this view until the loop is over, so the running key is added
    // for the message.
    const unsigned long total = static_cast<unsigned long>(owner->count) + entry->key;
    // The rows were counted without applying form or key, hence the reservation in the text. The
    // form wording wins when both are set.
    if (cursor->form[0])
      std::snprintf(message, sizeof message, "Collection now has %ld entries, though not all may match form",
                    static_cast<long>(total));
    else if (cursor->key[0])
      std::snprintf(message, sizeof message, "Collection now has %ld entries, though not all may match key",
                    static_cast<long>(total));
    else
      std::snprintf(message, sizeof message, "Collection now has %ld entries", static_cast<long>(total));
    ShowStatusMessage(message);
    // The test for an empty batch ends the loop even if the view reports more, since such a batch
    // would bring the count no further.
    if (!result.more || result.entries.empty() || entry->key >= owner->max_to_add) break;
  }
  // Counting moved only the local position; the walk starts again from the beginning of the view.
  FromPosition(view::CollectionPosition::First(), &cursor->position);
  if (link) entry->link = *link;
  // One list entry can stand for many documents: a view counted at 250 raises count by 250, where
  // a plain entry raises it by 1.
  owner->count += entry->key;
  AppendToOwner(entry, owner);
  return entry;
}

// With `first` nonzero the given entry itself may be the answer; with 0 the walk steps past it. A
// late-bound entry is returned again for each row, its link.note overwritten every time, so
// callers must use or copy the UNID before the next call. Null means the list is exhausted.
nuvex_collection* NextEntry(nuvex_collection* entry, int first, int any_row) {
  while (entry) {
    if (entry->flags & kEntryPlain) {
      if (first) return entry;
      entry = entry->next;
      first = 1;
      continue;
    }
    collection_view_cursor* cursor = entry->Cursor();
    if (cursor) {
      int first_read = first;
      for (;;) {
        // Cleared ahead of the read, so an entry whose view has run out is not left with the full
        // UNID of its last row.
        entry->link.note.File.Innards[0] = 0;
        if (first_read) {
          // A first read restarts the row count, so the limit applies afresh to each walk.
          cursor->read = 0;
        } else if (cursor->limit != 0 && cursor->read >= cursor->limit) {
          break;
        }
        view::CollectionPosition pos = ToPosition(cursor->position);
        if (first_read && !cursor->thread_root) pos = view::CollectionPosition::First();
        view::ReadResult result;
        const plat::STATUS s = view::CollectionRead(cursor->view, &pos, view::Navigate::Next, first_read ? 0 : 1,
                                                    view::Navigate::Next, 1, view::kReadUnid, &result);
        if (s || result.entries.empty()) break;
        // The position is saved after every row, which is what lets a later call with `first` 0
        // resume here.
        FromPosition(pos, &cursor->position);
        std::memcpy(&entry->link.note, result.entries[0].unid.data(), 16);
        // Rows passed over below count against the limit too: with a limit of 3 and one such row,
        // the walk yields two documents.
        ++cursor->read;
        if (any_row || entry->link.note.File.Innards[0] != 0) return entry;
        // Continue after the row just passed over instead of starting the view again.
        first_read = 0;
      }
    }
    // Moving on.
    entry = entry->next;
    // The next entry has not been visited yet, so it must be offered itself, or read from its
    // first row.
    first = 1;
  }
  return nullptr;
}

// Answers 1 when the entry has a payload afterwards. Late-bound entries get 0, because their
// payload pointer holds the view cursor. When memory is short the entry stays unchanged.
int EnsureEntryPayload(nuvex_collection* entry) {
  if (!entry || !(entry->flags & kEntryPlain)) return 0;
  if (entry->flags & kEntryPayload) return 1;
  auto* p = new (std::nothrow) collection_entry_payload();
  if (!p) return 0;
  entry->payload = p;
  entry->flags = kEntryPlain | kEntryPayload;
  return 1;
}

// Releases what the entry holds, not the entry: the caller deletes it and takes care of list,
// index and owner->count. The flags decide the type behind the void pointer, so they are cleared
// only after the delete. A second call does nothing more.
void FreeCollectionEntry(nuvex_collection* entry) {
  if (!entry) return;
  if ((entry->flags & kEntryPlain) && entry->payload) {
    delete static_cast<collection_entry_payload*>(entry->payload);
  } else if ((entry->flags & kEntryLateBound) && entry->payload) {
    auto* cursor = static_cast<collection_view_cursor*>(entry->payload);
    if (cursor->view) view::CollectionClose(cursor->view);
    delete cursor;
  }
  entry->payload = nullptr;
  entry->flags = 0;
  entry->key = 0;
}

// ---------------------------------------------------------------------------------------------------
// The duplicate index: every plain entry by note UNID, chained in list order, so that duplicate tests
// answer as a walk of the list would without walking it.

CollectionUnidIndex::Chain& CollectionUnidIndex::FindOrAdd(const plat::UNIVERSALNOTEID& unid) {
  // The table stays at most half full, so every probe meets an empty slot and ends. With 64 slots
  // the 33rd UNID makes 66 > 64 and doubles the table; an empty table grows here before the mask
  // is taken.
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  const std::size_t hash = UnidHash()(unid);
  // Works as a modulus because the size is a power of two, 64 and its doublings.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    // The slot is already counted in used_ but still reads as empty until the caller sets head.
    if (!slot.chain.head) {
      slot.hash = hash;
      ++used_;
      return slot.chain;
    }
    // The slot keeps no UNID of its own and compares with the head entry's link, so the note UNID
    // of an indexed plain entry must not change in place.
    if (slot.hash == hash && slot.chain.head->link.note == unid) return slot.chain;
  }
}

const CollectionUnidIndex::Chain* CollectionUnidIndex::Find(const plat::UNIVERSALNOTEID& unid) const {
  // With no slots the mask below would be meaningless.
  if (slots_.empty()) return nullptr;
  const std::size_t hash = UnidHash()(unid);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.chain.head) return nullptr;
    if (slot.hash == hash && slot.chain.head->link.note == unid) return &slot.chain;
  }
}

void CollectionUnidIndex::Clear() {
  slots_.clear();
  used_ = 0;
}

// Moves every chain into a table twice the size using the stored hashes. Chain references obtained
// earlier are invalid afterwards; used_ stays, as the number of chains is the same.
void CollectionUnidIndex::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot());
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.chain.head) continue;
    // The UNIDs are already distinct, so a free slot is all that is looked for.
    std::size_t i = s.hash & mask;
    while (slots_[i].chain.head) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// Entries must arrive in list order: the rising order number and the append at the chain's tail
// both rely on it.
void NuvexCollection::IndexEntry(nuvex_collection* entry) {
  DropThreadList();  // a fill changes the entries
  entry->order = next_order_++;
  entry->next_same_unid = nullptr;
  // A late-bound entry's UNID changes as its view is read, so it is only counted here and never
  // hashed.
  if (entry->flags & kEntryLateBound) {
    ++late_bound_count_;
    return;
  }
  if (!(entry->flags & kEntryPlain)) return;
  CollectionUnidIndex::Chain& chain = unid_index_.FindOrAdd(entry->link.note);
  // Three entries A, B, C with one UNID give head A, tail C and two added to shared_unids_.
  if (chain.tail) {
    chain.tail->next_same_unid = entry;
    ++shared_unids_;
  } else {
    chain.head = entry;
  }
  chain.tail = entry;
}

void NuvexCollection::ReindexEntries() {
  DropThreadList();  // a sort changes their order
  if (shared_unids_ == 0) {
    // Every UNID chain holds one entry: numbering the list anew keeps the index right.
    next_order_ = 0;
    for (nuvex_collection* e = first_entry; e; e = e->next) e->order = next_order_++;
    return;
  }
  // Shared chains must follow the new list order, so everything is built again. The counters are
  // zeroed because IndexEntry counts each entry anew.
  unid_index_.Clear();
  late_bound_count_ = 0;
  next_order_ = 0;
  shared_unids_ = 0;
  for (nuvex_collection* e = first_entry; e; e = e->next) IndexEntry(e);
}

nuvex_collection* NuvexCollection::ExistsInCollection(const plat::UNIVERSALNOTEID& unid) const {
  nuvex_collection* found = nullptr;
  if (const auto* chain = unid_index_.Find(unid)) found = chain->head;
  if (late_bound_count_) {
    // Late-bound entries hold the document they read last: few of them, checked in place.
    for (nuvex_collection* e = first_entry; e; e = e->next) {
      // Only a late-bound entry standing earlier can beat the indexed one: with found at order 7,
      // a match at 3 is returned and one at 9 is never looked at.
      if (found && e->order >= found->order) break;
      if ((e->flags & kEntryLateBound) && std::memcmp(&e->link.note, &unid, 16) == 0) return e;
    }
  }
  return found;
}

bool NuvexCollection::ExistsInCollection(const plat::TIMEDATE& replica, const plat::UNIVERSALNOTEID& unid) const {
  // Any match will do for this yes-or-no answer, so the chain and the late-bound entries are
  // searched without comparing their order.
  if (const auto* chain = unid_index_.Find(unid))
    for (nuvex_collection* e = chain->head; e; e = e->next_same_unid)
      if (e->link.replica == replica) return true;
  if (late_bound_count_)
    for (nuvex_collection* e = first_entry; e; e = e->next)
      if ((e->flags & kEntryLateBound) && e->link.replica == replica && e->link.note == unid) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------------
// Events

void NuvexCollection::RaiseActOnResult(NuvexRTItem* item) {
  if (act_on_result && item) act_on_result(this, item);
}

void NuvexCollection::RaiseActOnText(const char* text, std::uint16_t length) {
  // The callback's return value is not used.
  if (act_on_text) act_on_text(this, text, length);
}

namespace {

// Hexadecimal digits up to the first character that is not one (at most `n`).
std::uint32_t ReadHexWord(const char* text, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    // Each digit takes four bits, so eight fill the word. The terminating null is no digit either,
    // which stops the loop at the end of a short text.
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return v;
}

std::uint16_t Length16(const char* text) { return text ? static_cast<std::uint16_t>(std::strlen(text) & 0xFFFF) : 0; }

}  // namespace

void NuvexCollection::RaiseQueryLinkData(const char* /*text*/, std::uint16_t /*a*/, std::uint16_t kind,
                                         const char* replica_text, const char* view_unid_text,
                                         const char* note_unid_text, const char* text1, const char* text2,
                                         const char* text3) {
  if (!query_link_data) return;
  // Stays zero when the text has neither of the shapes tested below; the callback is asked all the
  // same.
  plat::TIMEDATE replica{};
  const std::size_t n = replica_text ? std::strlen(replica_text) : 0;
  if (n == 16 && std::strchr(replica_text, ':')) {
    if (session) std::snprintf(session->message_buffer, sizeof session->message_buffer, "%s", replica_text);
    replica.Innards[0] = ReadHexWord(replica_text + 8, 8);
    replica.Innards[1] = ReadHexWord(replica_text, 8);
  } else if (n >= 18 && replica_text[0] == '_' && std::strchr(replica_text, ':')) {
    replica.Innards[0] = ReadHexWord(replica_text + 10, 8);
    replica.Innards[1] = ReadHexWord(replica_text + 2, 8);
  }
  plat::UNIVERSALNOTEID view_unid{}, note_unid{};
  // A missing or unparsable text gives a zero UNID, not whatever the parse may have left behind.
  if (!view_unid_text || !ParseUnidText(&view_unid, view_unid_text, 1, 1, 0)) view_unid = {};
  if (!note_unid_text || !ParseUnidText(&note_unid, note_unid_text, 1, 1, 0)) note_unid = {};
  // The three ids are locals of this call: the callback must not keep their addresses, and changes
  // it makes to them are not read back.
  query_link_data(this, kind, replica_text, static_cast<std::uint16_t>(n & 0xFFFF), &replica, &view_unid,
                  &note_unid, text1, Length16(text1), text2, Length16(text2), text3, Length16(text3));
}

void NuvexCollection::RaiseQueryExportNames(const char* text, char* buffer, const char* text2) {
  if (query_export_names) query_export_names(this, text, buffer, text2);
}

// ---------------------------------------------------------------------------------------------------
// Numeric properties

double NuvexCollection::GetPropertyNumber(const char* name) const {
  if (!name) return 0;
  // A double holds every 32-bit count exactly, so nothing is rounded.
  if (!strcasecmp(name, "Count")) return count;
  if (!strcasecmp(name, "EntriesProcessed")) return entries_processed;
  if (!strcasecmp(name, "MaxDocs")) return max_docs;
  if (!strcasecmp(name, "MaxToAdd")) return max_to_add;
  if (!strcasecmp(name, "SkipInitial")) return skip_initial;
  return 0;
}

std::uint16_t NuvexCollection::SetPropertyNumber(const char* name, double value) {
  if (!name) return plat::ERR_NOT_FOUND;
  std::uint32_t* target = nullptr;
  if (!strcasecmp(name, "MaxToAdd")) target = &max_to_add;
  else if (!strcasecmp(name, "SkipInitial")) target = &skip_initial;
  else if (!strcasecmp(name, "MaxDocs")) target = &max_docs;
  if (!target) return plat::ERR_NOT_FOUND;  // unknown, or Count / EntriesProcessed (read-only)
  // These tests must come before the cast, since converting a NaN or an out-of-range double to an
  // integer is undefined. 2.5 and -1 are refused; 4294967295 passes and equals kCollectionNoLimit.
  if (!std::isfinite(value) || value < 0 || value > 4294967295.0 || value != std::floor(value))
    return plat::ERR_NOT_FOUND;
  *target = static_cast<std::uint32_t>(value);
  return 0;
}
