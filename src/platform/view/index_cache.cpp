// The process's cache of decoded view indexes (see index_cache.h) and its switch.
#include "platform/view/index_cache.h"

#include <cstring>
#include <list>
#include <mutex>

#include "platform/view/collection.h"

namespace plat::view {

namespace {

// A few large views' indexes at most: each holds every document's values and keys.
constexpr std::size_t kCachedIndexes = 8;
// Readers' indexes per view: most share the view's own (they may see every document of it).
constexpr std::size_t kCachedReaders = 16;

struct Reader {
  std::string names;
  std::shared_ptr<const ViewIndex> index;
};

struct Cached {
  std::string key;
  std::uint64_t counter = 0;
  std::shared_ptr<const ViewIndex> index;
  std::list<Reader> readers;  // most recently used first
};

struct Cache {
  std::mutex mutex;
  bool on = false;
  std::list<Cached> entries;  // most recently used first
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

template <typename T>
void AppendBytes(std::string* out, const T& value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out->append(bytes, sizeof(T));
}

}  // namespace

std::string IndexCacheKey(std::string_view database_path, const TIMEDATE& replica, const TIMEDATE& created,
                          const UNIVERSALNOTEID& view, std::uint64_t signature, std::string_view collator) {
  std::string key;
  AppendBytes(&key, database_path.size());
  key.append(database_path);
  AppendBytes(&key, replica);
  AppendBytes(&key, created);
  AppendBytes(&key, view);
  AppendBytes(&key, signature);
  key.append(collator);
  return key;
}

std::shared_ptr<const ViewIndex> IndexCacheFind(const std::string& key, std::uint64_t counter) {
  Cache& cache = TheCache();
  std::shared_ptr<const ViewIndex> dropped;  // released after the lock
  std::lock_guard lock(cache.mutex);
  if (!cache.on) return nullptr;
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    if (it->key != key) continue;
    if (it->counter == counter) {
      cache.entries.splice(cache.entries.begin(), cache.entries, it);
      return it->index;
    }
    // Kept from a state the database has gone back behind (restored from an older copy): it must not
    // match when the counter comes round to its value again.
    if (it->counter > counter) {
      dropped = std::move(it->index);
      cache.entries.erase(it);
    }
    return nullptr;
  }
  return nullptr;
}

void IndexCachePut(const std::string& key, std::uint64_t counter, std::shared_ptr<const ViewIndex> index) {
  Cache& cache = TheCache();
  std::shared_ptr<const ViewIndex> dropped;  // released after the lock
  std::list<Reader> dropped_readers;
  std::lock_guard lock(cache.mutex);
  if (!cache.on) return;
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    if (it->key != key) continue;
    dropped = std::move(it->index);
    it->counter = counter;
    it->index = std::move(index);
    dropped_readers.swap(it->readers);
    cache.entries.splice(cache.entries.begin(), cache.entries, it);
    return;
  }
  cache.entries.push_front(Cached{key, counter, std::move(index), {}});
  if (cache.entries.size() > kCachedIndexes) {
    dropped = std::move(cache.entries.back().index);
    cache.entries.pop_back();
  }
}

std::shared_ptr<const ViewIndex> IndexCacheFindForReader(const std::string& key, std::uint64_t counter,
                                                         const std::string& reader) {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  for (Cached& entry : cache.entries) {
    if (entry.key != key) continue;
    if (entry.counter != counter) return nullptr;
    for (auto it = entry.readers.begin(); it != entry.readers.end(); ++it) {
      if (it->names != reader) continue;
      entry.readers.splice(entry.readers.begin(), entry.readers, it);
      return it->index;
    }
    return nullptr;
  }
  return nullptr;
}

void IndexCachePutForReader(const std::string& key, std::uint64_t counter, const std::string& reader,
                            std::shared_ptr<const ViewIndex> index) {
  Cache& cache = TheCache();
  std::shared_ptr<const ViewIndex> dropped;  // released after the lock
  std::lock_guard lock(cache.mutex);
  for (Cached& entry : cache.entries) {
    if (entry.key != key) continue;
    if (entry.counter != counter) return;
    for (auto it = entry.readers.begin(); it != entry.readers.end(); ++it) {
      if (it->names != reader) continue;
      dropped = std::move(it->index);
      it->index = std::move(index);
      entry.readers.splice(entry.readers.begin(), entry.readers, it);
      return;
    }
    entry.readers.push_front(Reader{reader, std::move(index)});
    if (entry.readers.size() > kCachedReaders) {
      dropped = std::move(entry.readers.back().index);
      entry.readers.pop_back();
    }
    return;
  }
}

void CollectionKeepIndexes(bool keep) {
  Cache& cache = TheCache();
  std::list<Cached> dropped;
  std::lock_guard lock(cache.mutex);
  cache.on = keep;
  if (!keep) dropped.swap(cache.entries);
}

}  // namespace plat::view
