// Open collections and the bringing up to date of stored view indexes.
#include "platform/view/collection.h"

#include <algorithm>
#include <memory>

#include "platform/charset/lmbcs.h"
#include "platform/core/handles.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/database.h"
#include "platform/nsf/folders.h"
#include "platform/nsf/note.h"
#include "platform/nsf/scan.h"
#include "platform/view/evaluate.h"
#include "platform/view/index_cache.h"
#include "platform/view/index_file.h"

namespace plat::view {

namespace {

// Raised whenever the stored form of an index changes meaning, so that older stored indexes are rebuilt.
constexpr std::uint64_t kIndexFormatVersion = 2;

struct Collection {
  nsf::DBHANDLE db = NULLHANDLE;
  ViewDesignInfo design;
  std::unique_ptr<TextCollator> collator;
  std::unique_ptr<ViewIndex> index;  // while it is being brought up to date
  // What reads use once open: never changed, so that collections (and threads) can share it.
  std::shared_ptr<const ViewIndex> reading;
  // Where the index is kept between opens (empty when it is not) and the modification counter it is up
  // to date with.
  std::string cache_key;
  std::uint64_t counter = 0;
};

HandleTable<Collection>& Collections() {
  static HandleTable<Collection> table(0xFFFF);
  return table;
}

std::uint64_t Fnv(std::uint64_t h, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

std::uint64_t DesignSignature(const ViewDesignInfo& design) {
  std::vector<std::uint8_t> format;
  EncodeViewFormat(design.format, &format);
  std::uint64_t h = 0xCBF29CE484222325ull ^ kIndexFormatVersion;
  h = Fnv(h, std::span(reinterpret_cast<const std::uint8_t*>(design.flags.data()), design.flags.size()));
  h = Fnv(h, design.formula);
  return Fnv(h, format);
}

// Evaluates scanned documents into the index.
struct Indexer {
  Collection& c;
  DocumentEvaluator& evaluator;
  STATUS operator()(const nsf::ScannedNote& note) const {
    bool selected = false;
    IndexDocument doc;
    if (STATUS s = evaluator.Evaluate(note, &selected, &doc)) return s;
    if (selected)
      c.index->Upsert(std::move(doc), *c.collator);
    else
      c.index->Remove(note.head.note_id);
    return NOERROR;
  }
};

// Evaluates every document of the view (the folder's members for a folder) into a fresh index; gives
// the modification counter of the state it read.
STATUS BuildAll(Collection& c, DocumentEvaluator& evaluator, const std::vector<nsf::NOTEID>* members,
                std::uint64_t* counter) {
  c.index = std::make_unique<ViewIndex>(evaluator.Columns());
  nsf::NoteScanOptions options;
  if (members) {
    options.only_listed = true;
    options.note_ids = *members;
  }
  return nsf::NoteScan(c.db, options, Indexer{c, evaluator}, counter);
}

// Brings a loaded index up to date: only the notes saved or deleted since it was stored are looked at
// (and for a folder, the members that came or went). Gives whether anything changed, the counter the
// index is now up to date with and how many notes had to be looked at. `rebuild` is set when the changes
// call for a full build instead.
STATUS CatchUp(Collection& c, DocumentEvaluator& evaluator, const std::vector<nsf::NOTEID>* members,
               std::uint64_t since, bool* changed, std::uint64_t* counter, bool* rebuild, std::size_t* looked_at) {
  std::vector<nsf::NoteChange> changes;
  if (STATUS s = nsf::NoteChangesSince(c.db, since, &changes, counter)) return s;
  *looked_at = changes.size();
  // Whether a response is selected for its parent's sake can change with its parent's save.
  if (!changes.empty() && evaluator.SelectsChildren()) {
    *rebuild = true;
    return NOERROR;
  }
  std::vector<nsf::NOTEID> evaluate;
  for (const nsf::NoteChange& change : changes) {
    const nsf::NOTEID id = change.head.note_id;
    const bool document = (change.head.note_class & nsf::kNoteClassMask) == nsf::NOTE_CLASS_DOCUMENT;
    const bool member = !members || std::binary_search(members->begin(), members->end(), id);
    if (!change.deleted && document && member) {
      evaluate.push_back(id);
    } else if (c.index->Contains(id)) {
      c.index->Remove(id);
      *changed = true;
    }
  }
  if (members) {
    // Documents taken out of the folder go; those put in are looked at (a member the index lacks).
    std::vector<NoteId> gone;
    c.index->ForEachDocument([&](NoteId id) {
      if (!std::binary_search(members->begin(), members->end(), id)) gone.push_back(id);
    });
    for (NoteId id : gone) c.index->Remove(id);
    *changed = *changed || !gone.empty();
    for (nsf::NOTEID id : *members)
      if (!c.index->Contains(id)) evaluate.push_back(id);
    *looked_at += gone.size() + evaluate.size();
    std::sort(evaluate.begin(), evaluate.end());
    evaluate.erase(std::unique(evaluate.begin(), evaluate.end()), evaluate.end());
  }
  if (evaluate.empty()) return NOERROR;
  nsf::NoteScanOptions options;
  options.only_listed = true;
  options.note_ids = evaluate;
  // A note the scan passes over (deleted since the changes were read) is caught by the next open, as its
  // deletion raised the counter past the value read above.
  *changed = true;
  return nsf::NoteScan(c.db, options, Indexer{c, evaluator});
}

// The cache key of the view's index in this database; empty when the database cannot say what it is.
std::string CacheKey(const Collection& c, std::uint64_t signature) {
  std::string path;
  TIMEDATE replica{}, created{};
  if (nsf::DbPathGet(c.db, nullptr, &path) || nsf::DbReplicaIdGet(c.db, &replica) ||
      nsf::DbCreatedGet(c.db, &created) || path.empty())
    return {};
  return IndexCacheKey(path, replica, created, c.design.unid, signature, c.collator->version());
}

// Brings the index of `c` up to date with the database and rebuilds its entry tree; `c.reading` is then
// the index.
STATUS Refresh(Collection& c) {
  const bool folder = c.design.folder();
  const std::uint64_t signature = DesignSignature(c.design);
  std::uint64_t db_counter = 0;
  if (STATUS s = nsf::DbModCounterGet(c.db, &db_counter)) return s;
  // A view no note has changed since its index was kept needs nothing read. Folders are not kept: their
  // members change without a note changing.
  const std::string cache_key = folder ? std::string() : CacheKey(c, signature);
  if (!cache_key.empty())
    if (std::shared_ptr<const ViewIndex> kept = IndexCacheFind(cache_key, db_counter)) {
      c.reading = std::move(kept);
      c.cache_key = cache_key;
      c.counter = db_counter;
      return NOERROR;
    }

  std::unique_ptr<DocumentEvaluator> evaluator;
  if (STATUS s = DocumentEvaluator::Create(c.design, c.db, &evaluator)) return s;
  c.index = std::make_unique<ViewIndex>(evaluator->Columns());

  // The stored index only saves work; a view whose index file cannot be opened is built in memory.
  // Folders keep their members in the database; opening the file first moves in those an earlier
  // version kept there, so a folder needs it.
  std::unique_ptr<IndexFile> file;
  if (STATUS s = IndexFile::Open(c.db, &file); s != NOERROR && folder) return s;
  std::vector<nsf::NOTEID> members;
  if (folder)
    if (STATUS s = nsf::FolderMembersGet(c.db, c.design.unid, &members)) return s;
  const std::vector<nsf::NOTEID>* member_list = folder ? &members : nullptr;

  // A view of time- or setting-dependent formulas is evaluated in full on every open: its stored
  // entries may be out of date although no note changed.
  const bool volatile_view = evaluator->Volatile();
  // A stored index is used only when it is whole (its checksum holds), made for this design and collator,
  // and not ahead of the database (as after the database was restored from an older copy).
  StoredView stored;
  const bool loaded = !volatile_view && file && file->Load(c.design.unid, &stored) == NOERROR &&
                      stored.signature == signature && stored.collator == c.collator->version() &&
                      stored.counter <= db_counter && c.index->Deserialize(stored.docs) == NOERROR;
  if (!loaded) c.index = std::make_unique<ViewIndex>(evaluator->Columns());
  bool changed = !loaded, rebuild = !loaded;
  std::uint64_t counter = 0;
  std::size_t looked_at = 0;
  if (loaded)
    if (STATUS s = CatchUp(c, *evaluator, member_list, stored.counter, &changed, &counter, &rebuild, &looked_at))
      return s;
  if (rebuild) {
    if (STATUS s = BuildAll(c, *evaluator, member_list, &counter)) return s;
    changed = true;
  }
  // The entry tree first: stored after it, the documents are kept in view order.
  c.index->Rebuild();
  // Writing the stored index back costs about as much as evaluating a thirty-second part of its documents:
  // until that many notes have changed, later opens catch up from the older stored state instead.
  const bool write_back = rebuild || looked_at * 32 >= std::max<std::size_t>(c.index->document_count(), 1);
  if (write_back && file && !volatile_view) {
    stored.signature = signature;
    stored.collator = c.collator->version();
    stored.counter = counter;
    if (changed) {
      std::vector<std::uint8_t> docs;
      c.index->Serialize(&docs);
      stored.docs.assign(docs.begin(), docs.end());
    }
    stored.seen.clear();
    // The stored index only saves work on the next open; failing to write it loses nothing.
    file->Save(c.design.unid, stored);
  }
  c.reading = std::shared_ptr<const ViewIndex>(std::move(c.index));
  if (!cache_key.empty() && !volatile_view) {
    IndexCachePut(cache_key, counter, c.reading);
    c.cache_key = cache_key;
    c.counter = counter;
  }
  return NOERROR;
}

// On a database opened as a user, takes the documents the user may not see out of the in-memory index
// (the stored index keeps them for other users); categories left empty go with them.
STATUS HideUnreadable(Collection& c);

// On a user's open of a kept view: what the user sees, kept beside the view's index for the user's names
// list (the access level and the names list decide which documents a user may see).
STATUS HideUnreadableKept(Collection& c) {
  std::uint16_t mode = 0;
  nsf::AclAccess access;
  std::vector<std::string> names;
  if (c.cache_key.empty() || nsf::DbOpenModeGet(c.db, &mode) || mode != nsf::DB_OPEN_AS_USER ||
      nsf::DbAccessGet(c.db, &access) || access.level < nsf::ACL_LEVEL_READER || nsf::DbNamesGet(c.db, &names))
    return HideUnreadable(c);
  std::string reader;
  for (const std::string& name : names) {
    reader += std::to_string(name.size());
    reader += ':';
    reader += name;
  }
  if (std::shared_ptr<const ViewIndex> kept = IndexCacheFindForReader(c.cache_key, c.counter, reader)) {
    c.reading = std::move(kept);
    return NOERROR;
  }
  if (STATUS s = HideUnreadable(c)) return s;
  // Kept only when no note changed since the index's state: the hidden documents were read from that state.
  std::uint64_t now = 0;
  if (nsf::DbModCounterGet(c.db, &now) == NOERROR && now == c.counter)
    IndexCachePutForReader(c.cache_key, c.counter, reader, c.reading);
  return NOERROR;
}

STATUS HideUnreadable(Collection& c) {
  bool all = false;
  std::vector<nsf::NOTEID> hidden;
  if (STATUS s = nsf::DbHiddenDocuments(c.db, &all, &hidden)) return s;
  if (all) {
    if (c.reading->document_count() == 0) return NOERROR;
    auto none = std::make_unique<ViewIndex>(c.reading->columns());
    none->Rebuild();
    c.reading = std::move(none);
    return NOERROR;
  }
  if (hidden.empty()) return NOERROR;
  // The index may be shared: the user's own copy leaves the hidden documents out.
  if (std::none_of(hidden.begin(), hidden.end(), [&](nsf::NOTEID id) { return c.reading->Contains(id); }))
    return NOERROR;
  std::unique_ptr<ViewIndex> own = c.reading->Copy();
  for (nsf::NOTEID id : hidden) own->Remove(id);
  own->Rebuild();
  c.reading = std::move(own);
  return NOERROR;
}

STATUS FolderChange(nsf::DBHANDLE db, nsf::NOTEID folder_note_id, std::span<const nsf::NOTEID> ids, bool add) {
  ViewDesignInfo design;
  if (STATUS s = ViewDesignRead(db, folder_note_id, &design)) return s;
  if (!design.folder()) return ERR_VIEW_NOT_A_FOLDER;
  if (add) {
    for (nsf::NOTEID id : ids) {
      UNIVERSALNOTEID unid;
      std::uint16_t note_class = 0;
      if (STATUS s = nsf::NoteUnidFromId(db, id, &unid, &note_class)) return s;
      if ((note_class & nsf::kNoteClassMask) != nsf::NOTE_CLASS_DOCUMENT) return ERR_NOT_FOUND;
    }
  }
  // Members an earlier version kept beside the database move in first, so that a removal sticks.
  std::unique_ptr<IndexFile> file;
  if (STATUS s = IndexFile::Open(db, &file)) return s;
  return nsf::FolderMembersChange(db, design.unid, ids, add);
}

}  // namespace

STATUS CollectionOpen(nsf::DBHANDLE db, nsf::NOTEID view_note_id, HCOLLECTION* collection) {
  if (!collection) return ERR_BAD_PARAM;
  auto c = std::make_unique<Collection>();
  c->db = db;
  if (STATUS s = ViewDesignRead(db, view_note_id, &c->design)) return s;
  if (STATUS s = TextCollator::Create(&c->collator)) return s;
  if (STATUS s = Refresh(*c)) return s;
  if (STATUS s = HideUnreadableKept(*c)) return s;
  STATUS s = NOERROR;
  const HANDLE h = Collections().Insert(std::move(c), &s);
  if (h == NULLHANDLE) return ERR_VIEW_COLLECTION_LIMIT;
  *collection = static_cast<HCOLLECTION>(h);
  return NOERROR;
}

STATUS CollectionClose(HCOLLECTION collection) {
  return Collections().Remove(collection) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS CollectionRead(HCOLLECTION collection, CollectionPosition* pos, Navigate skip_nav, std::uint32_t skip_count,
                      Navigate return_nav, std::uint32_t max_count, std::uint32_t mask, ReadResult* result) {
  Collection* c = Collections().Get(collection);
  if (!c) return ERR_INVALID_HANDLE;
  return c->reading->Read(pos, skip_nav, skip_count, return_nav, max_count, mask, result);
}

STATUS CollectionSkipDocuments(HCOLLECTION collection, CollectionPosition* pos, std::uint32_t max_entries,
                               std::uint32_t count, std::uint16_t class_mask, SkipResult* result) {
  Collection* c = Collections().Get(collection);
  if (!c) return ERR_INVALID_HANDLE;
  return c->reading->SkipDocuments(pos, max_entries, count, class_mask, result);
}

STATUS CollectionFindByKey(HCOLLECTION collection, std::string_view key, CollectionPosition* pos,
                           std::uint32_t* count) {
  Collection* c = Collections().Get(collection);
  if (!c) return ERR_INVALID_HANDLE;
  return c->reading->FindByKey(charset::LmbcsToUtf8(key), *c->collator, pos, count);
}

STATUS CollectionFindByValue(HCOLLECTION collection, const ColumnValue& key, CollectionPosition* pos,
                             std::uint32_t* count) {
  Collection* c = Collections().Get(collection);
  if (!c) return ERR_INVALID_HANDLE;
  return c->reading->FindByKey(key, *c->collator, pos, count);
}

STATUS CollectionDocumentIds(HCOLLECTION collection, std::vector<nsf::NOTEID>* ids) {
  Collection* c = Collections().Get(collection);
  if (!c) return ERR_INVALID_HANDLE;
  if (!ids) return ERR_BAD_PARAM;
  *ids = c->reading->DocumentIdsInOrder();
  return NOERROR;
}

STATUS CollectionIdTable(HCOLLECTION collection, HIDTABLE* table) {
  Collection* c = Collections().Get(collection);
  if (!c) return ERR_INVALID_HANDLE;
  if (!table) return ERR_BAD_PARAM;
  HIDTABLE t = NULLHANDLE;
  if (STATUS s = IdCreateTable(&t)) return s;
  for (nsf::NOTEID id : c->reading->DocumentIdsInOrder()) {
    if (STATUS s = IdInsert(t, id)) {
      IdDestroyTable(t);
      return s;
    }
  }
  *table = t;
  return NOERROR;
}

STATUS CollectionDesign(HCOLLECTION collection, ViewDesignInfo* design) {
  Collection* c = Collections().Get(collection);
  if (!c) return ERR_INVALID_HANDLE;
  if (!design) return ERR_BAD_PARAM;
  *design = c->design;
  return NOERROR;
}

STATUS FolderAddDocuments(nsf::DBHANDLE db, nsf::NOTEID folder_note_id, std::span<const nsf::NOTEID> ids) {
  return FolderChange(db, folder_note_id, ids, true);
}

STATUS FolderRemoveDocuments(nsf::DBHANDLE db, nsf::NOTEID folder_note_id, std::span<const nsf::NOTEID> ids) {
  return FolderChange(db, folder_note_id, ids, false);
}

}  // namespace plat::view
