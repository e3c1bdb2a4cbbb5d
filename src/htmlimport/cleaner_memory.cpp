// Memory of the HTML cleaner (see cleaner_memory.h).
#include "htmlimport/cleaner_memory.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "htmlimport/cleaner_settings.h"
#include "platform/core/log.h"
#include "richtext/records/arenablocks.h"

namespace {

// Every block carries this tag in front of the caller's bytes, keeping max_align_t alignment. `kind`
// tells a heap block of no region, a region's heap block (too large for a piece) and a region's piece
// (its size class, 1 to kCleanerPieceClasses). A piece's `region` becomes the link to the next free
// piece of its class while it is given back.
enum : std::uint32_t { kHeapBlock = 0, kLargeBlock = 0xFFFFFFFFu };
struct alignas(std::max_align_t) BlockTag {
  std::uint32_t kind;
  union {
    cleaner_region* region;  // the owning region (null for a heap block of no region)
    BlockTag* next_free;     // a given-back piece: the next free piece of its class
  };
};
// A region's large block has its links in front of its tag.
struct alignas(std::max_align_t) LargeLinks {
  LargeLinks* prev;
  LargeLinks* next;
};
// A chunk starts with the link to the region's chunk before it and the size of the bytes after this head.
struct alignas(std::max_align_t) ChunkHead {
  ChunkHead* before;
  std::size_t size;
};

constexpr std::size_t kGrain = alignof(std::max_align_t);
constexpr std::size_t kLargestPiece = kGrain * kCleanerPieceClasses;
static_assert(sizeof(BlockTag) == kGrain && sizeof(LargeLinks) == kGrain && sizeof(ChunkHead) == kGrain);
// Chunks grow from 32 KB to 4 MB (the bytes after their 16-byte head; powers of two): a small parse
// takes one small chunk, a large one few. They come from and go back to the kept blocks of the record
// arenas, whose blocks have the same sizes: a parse after another, or the import's records after its
// parse, reuse pages the process has already touched instead of faulting in fresh ones.
constexpr std::size_t kFirstChunk = std::size_t{32} << 10;
constexpr std::size_t kLargestChunk = std::size_t{4} << 20;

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

BlockTag* TagOf(void* block) { return static_cast<BlockTag*>(block) - 1; }
LargeLinks* LinksOf(BlockTag* tag) { return reinterpret_cast<LargeLinks*>(tag) - 1; }
BlockTag* TagAfter(LargeLinks* links) { return reinterpret_cast<BlockTag*>(links + 1); }
std::size_t PieceBytes(std::uint32_t size_class) { return size_class * kGrain; }

void LinkLarge(LargeLinks* links, cleaner_region* region) {
  links->prev = nullptr;
  links->next = static_cast<LargeLinks*>(region->large);
  if (links->next) links->next->prev = links;
  region->large = links;
  TagAfter(links)->kind = kLargeBlock;
  TagAfter(links)->region = region;
}

void UnlinkLarge(LargeLinks* links, cleaner_region* region) {
  if (links->prev) links->prev->next = links->next;
  else region->large = links->next;
  if (links->next) links->next->prev = links->prev;
}

// A new block of the region too large for a piece; null when the heap has none.
void* NewLarge(cleaner_region* region, std::size_t size) {
  if (size > SIZE_MAX - 2 * kGrain) return nullptr;
  auto* links = static_cast<LargeLinks*>(std::malloc(2 * kGrain + size));
  if (!links) return nullptr;
  LinkLarge(links, region);
  return TagAfter(links) + 1;
}

// A piece of the class: a given-back one, else cut from the newest chunk (a new chunk when it has too
// little left; the old chunk's rest stays unused). Null when the heap has no chunk.
void* NewPiece(cleaner_region* region, std::uint32_t size_class) {
  void*& free_list = region->free_pieces[size_class - 1];
  if (free_list) {
    auto* tag = static_cast<BlockTag*>(free_list);
    ASAN_UNPOISON_MEMORY_REGION(tag, kGrain + PieceBytes(size_class));
    free_list = tag->next_free;
    tag->region = region;
    return tag + 1;
  }
  const std::size_t bytes = kGrain + PieceBytes(size_class);
  if (static_cast<std::size_t>(region->fresh_end - region->fresh) < bytes) {
    const std::size_t size = region->next_chunk ? region->next_chunk : kFirstChunk;
    auto* chunk = static_cast<ChunkHead*>(arena_blocks::Take(sizeof(ChunkHead) + size));
    if (!chunk) return nullptr;
    chunk->before = static_cast<ChunkHead*>(region->chunks);
    chunk->size = size;
    region->chunks = chunk;
    region->fresh = reinterpret_cast<char*>(chunk + 1);
    region->fresh_end = region->fresh + size;
    region->next_chunk = std::min(size * 2, kLargestChunk);
    ASAN_POISON_MEMORY_REGION(region->fresh, static_cast<std::size_t>(region->fresh_end - region->fresh));
  }
  auto* tag = reinterpret_cast<BlockTag*>(region->fresh);
  region->fresh += bytes;
  ASAN_UNPOISON_MEMORY_REGION(tag, bytes);
  tag->kind = size_class;
  tag->region = region;
  return tag + 1;
}

// A block of `size` bytes in the region (a piece or a large block), or of the heap without a region.
void* NewBlock(cleaner_region* region, std::size_t size) {
  if (!region) {
    if (size > SIZE_MAX - kGrain) return nullptr;
    auto* tag = static_cast<BlockTag*>(std::malloc(kGrain + size));
    if (!tag) return nullptr;
    tag->kind = kHeapBlock;
    tag->region = nullptr;
    return tag + 1;
  }
  if (size > kLargestPiece) return NewLarge(region, size);
  return NewPiece(region, static_cast<std::uint32_t>(std::max<std::size_t>(1, (size + kGrain - 1) / kGrain)));
}

// Gives a piece back to its class's free list (the region keeps its chunk).
void FreePiece(BlockTag* tag) {
  cleaner_region* region = tag->region;
  void*& free_list = region->free_pieces[tag->kind - 1];
  tag->next_free = static_cast<BlockTag*>(free_list);
  free_list = tag;
  ASAN_POISON_MEMORY_REGION(tag, kGrain + PieceBytes(tag->kind));
}

}  // namespace

void* CleanerAlloc(std::size_t size) {
  void* block = size <= SIZE_MAX - 2 * kGrain && !InjectedFailure() ? NewBlock(t_region, size) : nullptr;
  if (!block) CleanerFatalError("Out of memory!");
  return block;
}

void* CleanerRealloc(void* block, std::size_t size) {
  if (!block) return CleanerAlloc(size);
  BlockTag* tag = TagOf(block);
  void* grown = nullptr;
  if (size <= SIZE_MAX - 2 * kGrain && !InjectedFailure()) {
    if (tag->kind == kHeapBlock) {
      if (void* raw = std::realloc(tag, kGrain + size)) grown = static_cast<BlockTag*>(raw) + 1;
    } else if (tag->kind == kLargeBlock) {
      cleaner_region* region = tag->region;
      LargeLinks* links = LinksOf(tag);
      UnlinkLarge(links, region);
      auto* raw = static_cast<LargeLinks*>(std::realloc(links, 2 * kGrain + size));
      LinkLarge(raw ? raw : links, region);  // on failure the old block stays whole and where it was
      if (raw) grown = TagAfter(raw) + 1;
    } else if (size <= PieceBytes(tag->kind)) {
      grown = block;  // the piece already holds the new size
    } else if ((grown = NewBlock(tag->region, size)) != nullptr) {
      std::memcpy(grown, block, PieceBytes(tag->kind));
      FreePiece(tag);
    }
  }
  if (!grown) CleanerFatalError("Out of memory!");
  return grown;
}

void CleanerFree(void* block) {
  if (!block) return;
  BlockTag* tag = TagOf(block);
  if (tag->kind == kHeapBlock) {
    std::free(tag);
  } else if (tag->kind == kLargeBlock) {
    LargeLinks* links = LinksOf(tag);
    UnlinkLarge(links, tag->region);
    std::free(links);
  } else {
    FreePiece(tag);
  }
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
  while (region->large) {
    auto* links = static_cast<LargeLinks*>(region->large);
    region->large = links->next;
    std::free(links);
  }
  while (region->chunks) {
    auto* chunk = static_cast<ChunkHead*>(region->chunks);
    region->chunks = chunk->before;
    ASAN_UNPOISON_MEMORY_REGION(chunk + 1, chunk->size);
    arena_blocks::Give(chunk, sizeof(ChunkHead) + chunk->size, true);
  }
  region->fresh = nullptr;
  region->fresh_end = nullptr;
  region->next_chunk = 0;
  std::fill(std::begin(region->free_pieces), std::end(region->free_pieces), nullptr);
}

void CleanerFailAllocationsAfter(long count) { g_fail_after.store(count < 0 ? -1 : count); }
