// The kept blocks of record arenas: one list per block size under one lock (blocks are 16 kB and up,
// so the lock is taken rarely). Kept blocks are poisoned for AddressSanitizer, so that a node read after
// its body was freed is still reported although the memory was not returned.
#include "richtext/records/arenablocks.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QV_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ARENA_ASAN 1
#endif
#endif
#ifdef QV_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace arena_blocks {
namespace {

void Poison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#ifdef QV_ARENA_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#endif
}
void Unpoison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#ifdef QV_ARENA_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

struct Kept {
  std::size_t bytes;
  std::vector<void*> blocks;
};

struct Store {
  std::mutex lock;
  std::vector<Kept> sizes;  // a handful of sizes: the arenas' block sizes are powers of two
  std::size_t kept = 0;
  void FreeAll() {
    for (Kept& k : sizes) {
      for (void* b : k.blocks) {
        Unpoison(b, k.bytes);
        std::free(b);
      }
      k.blocks.clear();
    }
    kept = 0;
  }
  Kept* Find(std::size_t bytes) {
    for (Kept& k : sizes)
      if (k.bytes == bytes) return &k;
    return nullptr;
  }
};

// Never destroyed: a body freed by another object's destructor at exit still finds it (the blocks it
// keeps then stay reachable from here until the process ends).
Store& TheStore() {
  static Store* const store = new Store;
  return *store;
}

}  // namespace

void* Take(std::size_t bytes) {
  Store& s = TheStore();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (Kept* k = s.Find(bytes); k && !k->blocks.empty()) {
      void* b = k->blocks.back();
      k->blocks.pop_back();
      s.kept -= bytes;
      Unpoison(b, bytes);
      return b;
    }
  }
  return std::malloc(bytes);
}

void Give(void* block, std::size_t bytes, bool keepable) {
  if (!block) return;
  if (keepable && bytes <= kKeptLimit) {
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.kept + bytes <= kKeptLimit) {
      try {
        Kept* k = s.Find(bytes);
        if (!k) k = &s.sizes.emplace_back(Kept{bytes, {}});
        k->blocks.push_back(block);
        s.kept += bytes;
        Poison(block, bytes);
        return;
      } catch (const std::bad_alloc&) {
        // No room to note it: freed below instead.
      }
    }
  }
  std::free(block);
}

void ReleaseArenaBlocks() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  s.FreeAll();
}

std::size_t KeptBytes() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.kept;
}

}  // namespace arena_blocks
