// Memory of the HTML cleaner (see cleaner_memory.h).
#include "htmlimport/cleaner_memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "htmlimport/cleaner_settings.h"
#include "platform/core/log.h"

namespace {

// Every block carries this header in front of the caller's bytes, keeping max_align_t alignment.
struct alignas(std::max_align_t) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
  cleaner_region* region;  // null when the block joined no region
};

// Read by every block the cleaner allocates (initial-exec, as the tree's edit count).
[[gnu::tls_model("initial-exec")]] thread_local cleaner_region* t_region = nullptr;
std::atomic<long> g_fail_after{-1};

bool InjectedFailure() {
  long left = g_fail_after.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return true;
    if (g_fail_after.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
  }
  return false;
}

void Link(BlockHeader* h, cleaner_region* region) {
  h->region = region;
  h->prev = nullptr;
  h->next = nullptr;
  if (!region) return;
  h->next = static_cast<BlockHeader*>(region->head);
  if (h->next) h->next->prev = h;
  region->head = h;
}

void Unlink(BlockHeader* h) {
  if (!h->region) return;
  if (h->prev) h->prev->next = h->next;
  else h->region->head = h->next;
  if (h->next) h->next->prev = h->prev;
  h->region = nullptr;
}

BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

}  // namespace

void* CleanerAlloc(std::size_t size) {
  void* raw = nullptr;
  if (size <= SIZE_MAX - sizeof(BlockHeader) && !InjectedFailure()) raw = std::malloc(sizeof(BlockHeader) + size);
  if (!raw) {
    CleanerFatalError("Out of memory!");
    return nullptr;
  }
  auto* h = static_cast<BlockHeader*>(raw);
  Link(h, t_region);
  return h + 1;
}

void* CleanerRealloc(void* block, std::size_t size) {
  if (!block) return CleanerAlloc(size);
  BlockHeader* old = HeaderOf(block);
  cleaner_region* region = old->region;
  void* raw = nullptr;
  if (size <= SIZE_MAX - sizeof(BlockHeader) && !InjectedFailure()) {
    Unlink(old);
    raw = std::realloc(old, sizeof(BlockHeader) + size);
    if (!raw) Link(old, region);  // the old block stays whole and where it was
  }
  if (!raw) {
    CleanerFatalError("Out of memory!");
    return nullptr;
  }
  auto* h = static_cast<BlockHeader*>(raw);
  Link(h, region);
  return h + 1;
}

void CleanerFree(void* block) {
  if (!block) return;
  BlockHeader* h = HeaderOf(block);
  Unlink(h);
  std::free(h);
}

void CleanerFatalError(const char* message) {
  plat::LogEvent(257, "Fatal error: %s", message ? message : "");
  DeInitCleaner();
  CloseCleanerInputFile();
}

void CleanerOpenRegion(cleaner_region* region) {
  region->outer = t_region;
  t_region = region;
}

void CleanerCloseRegion(cleaner_region* region) {
  if (t_region == region) t_region = region->outer;
}

void CleanerFreeRegion(cleaner_region* region) {
  while (region->head) {
    auto* h = static_cast<BlockHeader*>(region->head);
    Unlink(h);
    std::free(h);
  }
}

void CleanerFailAllocationsAfter(long count) { g_fail_after.store(count < 0 ? -1 : count); }
