// Decoded view indexes kept in memory between the opens of a process, so that opening a view no note
// has changed since does not read and decode its stored index again. An entry is found only for the
// same database file (path, replica id and creation time), view, design signature and collator, at the
// very modification counter the index was brought up to date with: any save or delete raises the counter
// and so passes the entry by. Entries are shared read-only between the collections that use them and
// between threads. Internal to the view module.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/nsf/types.h"
#include "platform/view/index.h"

namespace plat::view {

// Identifies a view's index within the process: database file, view and what the index was made for.
std::string IndexCacheKey(std::string_view database_path, const TIMEDATE& replica, const TIMEDATE& created,
                          const UNIVERSALNOTEID& view, std::uint64_t signature, std::string_view collator);

// The index kept for `key` when it is up to date with exactly `counter`, else null.
std::shared_ptr<const ViewIndex> IndexCacheFind(const std::string& key, std::uint64_t counter);
// Keeps the index for `key` at `counter` (replacing what was kept for the key); the least recently used
// entry goes when the cache is full. Does nothing while the cache is off.
void IndexCachePut(const std::string& key, std::uint64_t counter, std::shared_ptr<const ViewIndex> index);

// The same index as a reader of the names list `reader` sees it (the documents the reader may not see
// taken out), kept beside it for `counter`; null when none is kept.
std::shared_ptr<const ViewIndex> IndexCacheFindForReader(const std::string& key, std::uint64_t counter,
                                                         const std::string& reader);
// Keeps the reader's index beside the one kept for `key` at `counter`; does nothing when that is not kept.
void IndexCachePutForReader(const std::string& key, std::uint64_t counter, const std::string& reader,
                            std::shared_ptr<const ViewIndex> index);

}  // namespace plat::view
