// Collections: an open view or folder of a database, named by a 16-bit handle. Opening brings the view's
// stored index up to date with the database (documents saved or deleted since it was last opened), then
// reads, key lookups and the document ids in view order work on that snapshot until it is closed.
// Folders hold the documents put into them; views select theirs with the selection formula.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/idtable/idtable.h"
#include "platform/nsf/types.h"
#include "platform/view/design.h"
#include "platform/view/index.h"

namespace plat::view {

using HCOLLECTION = std::uint16_t;

// Opens the collection of the view or folder note. ERR_VIEW_NOT_A_VIEW for another kind of note;
// ERR_VIEW_COLLECTION_LIMIT when 65,535 collections are open.
STATUS CollectionOpen(nsf::DBHANDLE db, nsf::NOTEID view_note_id, HCOLLECTION* collection);
STATUS CollectionClose(HCOLLECTION collection);

// Keeps the decoded indexes of the views opened last (views, not folders) for the next opens in this
// process: a view no note has changed since is then not read from its stored index again, and its
// collections share one index. Off by default (the memory stays held while on); turning it off lets go of
// what is kept. A server's requests open the same views over and over.
void CollectionKeepIndexes(bool keep);

// Reads entries (see ViewIndex::Read). Column values come back as UTF-8 text, numbers and times.
STATUS CollectionRead(HCOLLECTION collection, CollectionPosition* pos, Navigate skip_nav, std::uint32_t skip_count,
                      Navigate return_nav, std::uint32_t max_count, std::uint32_t mask, ReadResult* result);

// Passes over entries without reading them (see ViewIndex::SkipDocuments).
STATUS CollectionSkipDocuments(HCOLLECTION collection, CollectionPosition* pos, std::uint32_t max_entries,
                               std::uint32_t count, std::uint16_t class_mask, SkipResult* result);

// Finds a text key (LMBCS) on the first sorted column without regard to case: the position of the first
// match and the number of entries the matches span. ERR_NOT_FOUND (1028) when nothing matches.
STATUS CollectionFindByKey(HCOLLECTION collection, std::string_view key, CollectionPosition* pos,
                           std::uint32_t* count);

// The same for a key of any kind: a number or a time matches number or time values by value, a text
// (UTF-8) as above.
STATUS CollectionFindByValue(HCOLLECTION collection, const ColumnValue& key, CollectionPosition* pos,
                             std::uint32_t* count);

// Note ids of the documents in view order, each once.
STATUS CollectionDocumentIds(HCOLLECTION collection, std::vector<nsf::NOTEID>* ids);

// A new ID table of the view's documents (the caller destroys it).
STATUS CollectionIdTable(HCOLLECTION collection, HIDTABLE* table);

// The design the collection was opened with (columns, title, flags).
STATUS CollectionDesign(HCOLLECTION collection, ViewDesignInfo* design);

// Puts documents into a folder or takes them out. Adding refuses (and adds nothing) when an id is not a
// live document; removing an id that is not in the folder is not an error. ERR_VIEW_NOT_A_FOLDER when
// the note is a view.
STATUS FolderAddDocuments(nsf::DBHANDLE db, nsf::NOTEID folder_note_id, std::span<const nsf::NOTEID> ids);
STATUS FolderRemoveDocuments(nsf::DBHANDLE db, nsf::NOTEID folder_note_id, std::span<const nsf::NOTEID> ids);

}  // namespace plat::view
