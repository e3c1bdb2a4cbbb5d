// The session memory pool: block life cycle, size classes, the list walk that picks a free block,
// guarded release, growing a block, trimming and the end-of-session report.
#include "session/pool.h"

#include <malloc.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/core/host.h"
#include "platform/core/log.h"
#include "platform/core/status.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

#if defined(QUORVEL_POOL_DIRECT) && QUORVEL_POOL_DIRECT
extern const bool kPoolDirect = true;
#else
extern const bool kPoolDirect = false;
#endif

namespace {

constexpr std::uint32_t kBigBytesLimit = 1962180;
constexpr std::uint32_t kFreeBytesLimit = 3270300;
constexpr std::uint32_t kFreeCountLimit = 1500;
constexpr char kAllocationError[] = "Zalto: Memory allocation error";

char g_constant_text[1] = {'\0'};

globalvariables_info* Globals(LSXLsiSession* session) { return session ? session->globals : nullptr; }

void IndexData(PoolBlock* block, void* data) {
  if (block->data == data) return;
  globalvariables_info* g = Globals(block->session);
  if (g && block->data) g->pool_index.by_data.Erase(block->data);
  block->data = data;
  if (g && data) g->pool_index.by_data.Insert(data, block);
}

// Links a block into the list in front of the first block whose size is at most its own (so among
// equal sizes the newest comes first), and enters it in the index.
void InsertBySize(globalvariables_info* g, PoolBlock* block) {
  PoolIndex& index = g->pool_index;
  PoolBlock* after = index.FirstAtOrBelow(block->size);
  block->next = after;
  block->prev = after ? after->prev : index.tail;
  if (block->prev) {
    block->prev->next = block;
  } else {
    g->pool = block;
  }
  if (after) {
    after->prev = block;
  } else {
    index.tail = block;
  }
  index.Add(block);
}

void Unlink(globalvariables_info* g, PoolBlock* block) {
  if (!block->prev && g->pool != block) return;  // not in this list
  if (block->prev) {
    block->prev->next = block->next;
  } else {
    g->pool = block->next;
  }
  if (block->next) {
    block->next->prev = block->prev;
  } else {
    g->pool_index.tail = block->prev;
  }
  block->next = nullptr;
  block->prev = nullptr;
  g->pool_index.Remove(block);
}

void UnlinkAndDelete(globalvariables_info* g, PoolBlock* block) {
  Unlink(g, block);
  delete block;
}

// The memory of one freed large heap block, kept back from the C allocator for the next block that grows
// (PoolReallocate). A growing block (a memory zip archive) made again and again would otherwise take fresh
// pages from the system each time, once the allocator has handed the last one's back, and a first touch
// of a fresh page costs far more than the copy it holds. The largest block freed within the limit is
// kept; one region per process, under its own lock (sessions may free on several threads). The direct
// mode keeps nothing, so that the address sanitizer sees every release.
constexpr std::size_t kRetainedLimit = std::size_t{8} << 20;

struct RetainedRegion {
  std::mutex lock;
  void* memory = nullptr;
  std::size_t size = 0;  // usable bytes
};

RetainedRegion& Retained() {
  static auto* region = new RetainedRegion;  // never destroyed: blocks may be freed during exit
  return *region;
}

// Gives a large heap block's memory back: kept as the retained region when it is larger than the one
// held (which is then freed) and within the limit; otherwise freed.
void FreeLargeHeap(void* memory) {
  const std::size_t usable = ::malloc_usable_size(memory);
  if (kPoolDirect || usable > kRetainedLimit) {
    std::free(memory);
    return;
  }
  RetainedRegion& r = Retained();
  void* unwanted = memory;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    if (usable > r.size) {
      unwanted = r.memory;
      r.memory = memory;
      r.size = usable;
    }
  }
  std::free(unwanted);
}

// The retained region when it holds at least `size` bytes (it is then no longer retained); else null.
void* TakeRetained(std::size_t size) {
  if (kPoolDirect) return nullptr;
  RetainedRegion& r = Retained();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.memory || r.size < size) return nullptr;
  void* memory = r.memory;
  r.memory = nullptr;
  r.size = 0;
  return memory;
}

// Formats a line into the session's message buffer; logs it when asked.
void Message(LSXLsiSession* session, bool log, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Message(LSXLsiSession* session, bool log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(session->message_buffer, sizeof session->message_buffer, format, args);
  va_end(args);
  if (log) plat::LogText(plat::NOERROR, session->message_buffer);
}

void ReportAllocationError(int line, const char* file) {
  plat::LogEvent(plat::ERR_NO_MEMORY, "Zalto: Memory allocation error at %d in %s", line, file);
  ShowStatusMessage(kAllocationError);
}

// Hands out a block; a block whose memory gives no address is taken out of the pool rather than left
// in the list marked in use.
PoolBlock* TakeOrDiscard(LSXLsiSession* session, PoolBlock* block, int line, const char* file, int zero) {
  if (block->Take(session, line, file, zero)) return block;
  UnlinkAndDelete(session->globals, block);
  ReportAllocationError(line, file);
  return nullptr;
}

PoolBlock* CreateAndTake(LSXLsiSession* session, std::uint32_t size, int line, const char* file, int zero) {
  auto* block = new (std::nothrow) PoolBlock(session, size);
  if (!block || block->size == 0) {
    if (block) UnlinkAndDelete(session->globals, block);
    ReportAllocationError(line, file);
    return nullptr;
  }
  return TakeOrDiscard(session, block, line, file, zero);
}

std::uint32_t RoundUp(std::uint32_t s, std::uint32_t unit) { return (s + unit - 1) / unit * unit; }

std::uint32_t SizeClass(std::uint32_t s) {
  if (s > 49152) return kPoolMaxSmall;
  if (s > 16384) return RoundUp(s, 16384);
  if (s > 4096) return RoundUp(s, 2048);
  if (s > 256) return RoundUp(s, 512);
  if (s > 32) return RoundUp(s, 128);
  return 32;
}

// The list walk that picks a free block for a request of class size s (at most 65,406): from the largest
// block down to the first one smaller than s, past blocks in use and blocks above 65,406, counting the
// free blocks passed in 16 bits; an exact size ends the walk, and when s > 512 a larger block close
// enough in size (looser once more than 200 or 1,000 free blocks were passed) becomes the candidate, a
// later one replacing an earlier one. The index answers the same question without walking; this walk
// serves when the count would wrap.
PoolBlock* WalkForSmall(globalvariables_info* g, std::uint32_t s, std::uint32_t* seen_out) {
  PoolBlock* candidate = nullptr;
  std::uint16_t seen = 0;
  for (PoolBlock* b = g->pool; b; b = b->next) {
    if (b->next == b) b->next = nullptr;
    if (b->size < s) break;
    if (b->InUse()) continue;
    if (b->size > kPoolMaxSmall) continue;
    ++seen;
    if (b->size == s) return b;
    if (s > 512 && (b->size / 2 <= s || (seen > 200 && b->size / 4 <= s) || (seen > 1000 && b->size / 8 <= s))) {
      candidate = b;
    }
  }
  *seen_out = seen;
  return candidate;
}

bool ValidRequest(LSXLsiSession* session, const char* file) {
  return session && session->globals && file && *file;
}

}  // namespace

void MakePoolTag(const char* file, char (&tag)[10]) {
  std::memset(tag, 0, sizeof tag);
  if (!file) return;
  auto n = static_cast<std::uint16_t>(std::strlen(file));
  if (n > 9) {
    if (file[n - 4] == '.') {
      n = static_cast<std::uint16_t>(n - 4);
    } else if (file[n - 2] == '.') {
      n = static_cast<std::uint16_t>(n - 2);
    }
  }
  const char* start = n > 9 ? file + (n - 9) : file;
  for (int i = 0; i < 9 && start[i]; ++i) tag[i] = start[i];
}

PoolBlock::PoolBlock(LSXLsiSession* owner, std::uint32_t requested) : session(owner) {
  globalvariables_info* g = Globals(owner);
  std::uint32_t want = requested >= kPoolMaxSize ? kPoolMaxSize : requested + (requested & 1u);
  size = want;
  small = want <= kPoolMaxSmall ? 1 : 0;
  const char* prefix = owner ? owner->message_prefix : "";
  if (small && !kPoolDirect) {
    bool old_model = g && g->old_memory_model;
    kind = old_model ? kPoolKindHandle : kPoolKindObject;
    plat::STATUS status =
        plat::MemAlloc(old_model ? plat::MemKind::Handle : plat::MemKind::Object, plat::MEM_SHARE, want, &handle);
    if (status != plat::NOERROR) {
      if (old_model) {
        plat::LogEvent(status, "%s: Unable to allocate %lu bytes of memory.", prefix, static_cast<unsigned long>(want));
      } else {
        plat::LogEvent(status, "%s: Unable to allocate %lu bytes of memory", prefix, static_cast<unsigned long>(want));
      }
      ShowStatusMessage(kAllocationError);
      handle = 0;
      size = 0;
    }
  } else {
    kind = kPoolKindHeap;
    // malloc rather than new[], so that PoolReallocate can resize the block in place.
    void* memory = std::malloc(want == 0 ? 1 : want);
    if (!memory) {
      plat::LogEvent(plat::ERR_NO_MEMORY, "%s: Unable to successfully allocate %lu bytes of memory", prefix,
                     static_cast<unsigned long>(requested));
      ShowStatusMessage(kAllocationError);
      size = 0;
    } else {
      IndexData(this, memory);
    }
  }
  if (size != 0 && g) InsertBySize(g, this);
}

PoolBlock::~PoolBlock() { FreeMemory(); }

PoolBlock* PoolBlock::InitConstant(LSXLsiSession* owner) {
  auto* block = new (std::nothrow) PoolBlock();
  if (!block) return nullptr;
  block->session = owner;
  block->kind = kPoolKindConstant;
  block->size = 1;
  block->small = 1;
  std::memcpy(block->tag, "*CONSTANT", 10);
  block->data = g_constant_text;
  return block;
}

void* PoolBlock::Take(LSXLsiSession* owner, int source_line, const char* file, int zero) {
  // Platform memory comes all zero; until first handed out nobody has written to it.
  const bool all_zero = use_count == 0 && (kind == kPoolKindHandle || kind == kPoolKindObject);
  session = owner;
  line = static_cast<std::uint16_t>(source_line);
  MakePoolTag(file, tag);
  ++use_count;
  PoolIndex::Sync(this);
  if (kind == kPoolKindHandle || kind == kPoolKindObject) {
    if (!handle) {
      IndexData(this, nullptr);
    } else if (!data) {
      IndexData(this, plat::MemLock(handle));
    }
  }
  if (zero && data && !all_zero) std::memset(data, 0, size);
  return data;
}

void PoolBlock::Release(LSXLsiSession* owner) {
  session = owner;
  line = 0;
  std::memset(tag, 0, sizeof tag);
  PoolIndex::Sync(this);
  globalvariables_info* g = Globals(owner);
  bool keep_locked = !g || g->keep_released_locked;
  if (!keep_locked && (kind == kPoolKindHandle || kind == kPoolKindObject) && handle && data) {
    plat::MemUnlock(handle);
    IndexData(this, nullptr);
  }
}

void PoolBlock::FreeMemory() {
  switch (kind) {
    case kPoolKindFree:
      std::free(data);
      break;
    case kPoolKindHandle:
    case kPoolKindObject:
      if (handle) {
        if (data) plat::MemUnlock(handle);
        plat::MemFree(handle);
        handle = 0;
      }
      break;
    case kPoolKindHeap:
      if (size > kPoolMaxSmall) FreeLargeHeap(data);
      else std::free(data);
      break;
    default:
      return;  // the constant block's text is static
  }
  IndexData(this, nullptr);
}

PoolBlock* PoolAllocate(LSXLsiSession* session, int line, const char* file, std::uint32_t s, int zero) {
  if (!ValidRequest(session, file) || s == 0) return nullptr;
  globalvariables_info* g = session->globals;
  if (s == 1) {
    if (!g->constant_block) g->constant_block = PoolBlock::InitConstant(session);
    if (g->constant_block) {
      ++g->constant_block->use_count;
      return g->constant_block;
    }
    s = 32;
  }
  if (kPoolDirect) return CreateAndTake(session, s, line, file, zero);

  s = SizeClass(s);
  PoolBlock* found = nullptr;
  std::uint32_t seen = 0;
  if (!g->pool_index.ChooseSmall(s, &found, &seen)) found = WalkForSmall(g, s, &seen);
  if (found) return TakeOrDiscard(session, found, line, file, zero);
  if (seen > 100 && s >= 128) NuvexFreeUpExcess(session, 1, 0);
  return CreateAndTake(session, s, line, file, zero);
}

PoolBlock* PoolAllocateLarge(LSXLsiSession* session, int line, const char* file, std::uint32_t s, int zero) {
  if (s <= kPoolMaxSmall) return PoolAllocate(session, line, file, s, zero);
  if (!ValidRequest(session, file)) return nullptr;
  // No block is larger than kPoolMaxSize: a larger request is refused rather than given a smaller block.
  if (s > kPoolMaxSize) {
    ReportAllocationError(line, file);
    return nullptr;
  }
  if (kPoolDirect) return CreateAndTake(session, s, line, file, zero);
  // Rounded up to a multiple of 16 KB, never past the largest block (rounding near 4 GB must not wrap).
  s = static_cast<std::uint32_t>(std::min<std::uint64_t>((std::uint64_t{s} + 16383) / 16384 * 16384, kPoolMaxSize));
  if (PoolBlock* found = session->globals->pool_index.ChooseLarge(s)) return TakeOrDiscard(session, found, line, file, zero);
  return CreateAndTake(session, s, line, file, zero);
}

void PoolReleaseBlock(LSXLsiSession* session, PoolBlock* block) {
  if (!session || !block || block->kind == kPoolKindConstant) return;
  if (kPoolDirect && session->globals) {
    UnlinkAndDelete(session->globals, block);
    return;
  }
  block->Release(session);
}

void* PoolAllocatePointer(LSXLsiSession* session, int line, const char* file, std::uint32_t size, int zero) {
  PoolBlock* block = PoolAllocateLarge(session, line, file, size, zero);
  return block ? block->data : nullptr;
}

void* PoolReallocate(LSXLsiSession* session, int line, const char* file, void* pointer, std::uint32_t size) {
  if (!ValidRequest(session, file) || !pointer || size <= kPoolMaxSmall || size > kPoolMaxSize) return nullptr;
  globalvariables_info* g = session->globals;
  PoolBlock* block = g->pool_index.by_data.Find(pointer);
  if (!block || block->kind != kPoolKindHeap || !block->InUse()) return nullptr;
  // The size a new block of the large form would get (see PoolAllocateLarge and the block's constructor).
  const std::uint32_t s =
      kPoolDirect ? size
                  : static_cast<std::uint32_t>(std::min<std::uint64_t>((std::uint64_t{size} + 16383) / 16384 * 16384,
                                                                       kPoolMaxSize));
  const std::uint32_t want = s >= kPoolMaxSize ? kPoolMaxSize : s + (s & 1u);
  if (want <= block->size) return pointer;
  // Where the memory already has the room (the allocator's rounding, or a retained region taken by an
  // earlier growth), the block only takes more of it. Else the retained region, when it is large enough,
  // takes a copy (its pages are already in use); else the allocator extends or moves the memory.
  void* grown = pointer;
  if (kPoolDirect || ::malloc_usable_size(pointer) < want) {
    grown = TakeRetained(want);
    if (grown) {
      std::memcpy(grown, pointer, block->size);
      std::free(pointer);
    } else {
      grown = std::realloc(pointer, want);
    }
  }
  if (!grown) {
    ReportAllocationError(line, file);
    return nullptr;
  }
  // The list is ordered by size: the block leaves it and comes back at its new place.
  Unlink(g, block);
  block->size = want;
  block->small = 0;
  IndexData(block, grown);
  InsertBySize(g, block);
  return grown;
}

std::size_t PoolReleaseRetained() {
  RetainedRegion& r = Retained();
  void* memory = nullptr;
  std::size_t size = 0;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    std::swap(memory, r.memory);
    std::swap(size, r.size);
  }
  std::free(memory);
  return size;
}

void PoolFree(LSXLsiSession* session, int line, const char* file, void* pointer) {
  globalvariables_info* g = Globals(session);
  if (!g || !pointer || pointer == g_constant_text) return;
  if (PoolBlock* block = g->pool_index.by_data.Find(pointer)) {
    PoolReleaseBlock(session, block);
    return;
  }
  plat::LogEvent(plat::NOERROR,
                 "At line %d in file %s, attempted to deallocate a pointer not allocated through system.", line,
                 file ? file : "");
  ShowStatusMessage("Attempted to deallocate a pointer not allocated through system.");
  auto p = reinterpret_cast<std::uintptr_t>(pointer);
  int count = 0;
  for (PoolBlock* b = g->pool; b; b = b->next) {
    auto d = reinterpret_cast<std::uintptr_t>(b->data);
    if (b->data && d < p && d + b->size + 100 >= p) {
      Message(session, true, "%d) Might be related to item of size %ld allocated at line %d in file %s", ++count,
              static_cast<long>(b->size), b->line, b->tag);
    }
  }
}

char* PoolDuplicateText(LSXLsiSession* session, int line, const char* file, const char* text, std::uint32_t n) {
  if (!session || !text) return nullptr;
  if (n == 0) n = static_cast<std::uint32_t>(std::strlen(text));
  if (n >= kPoolMaxSize) return nullptr;
  PoolBlock* block = PoolAllocateLarge(session, line, file, n + 1, 0);
  if (!block || !block->data) return nullptr;
  auto* copy = static_cast<char*>(block->data);
  if (block->kind == kPoolKindConstant) return copy;
  std::strncpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

char* PoolDuplicatePropertyValue(LSXLsiSession* session, int line, const char* file, const char* properties,
                                 const char* key) {
  if (!session) return nullptr;
  if (!GetPropertyValue(properties, key, session->message_buffer) || !session->message_buffer[0]) return nullptr;
  return PoolDuplicateText(session, line, file, session->message_buffer);
}

char* PoolDuplicateTokenizedPropertyValue(LSXLsiSession* session, int line, const char* file,
                                          const char* const* keys, const std::uint16_t* key_lengths,
                                          std::uint16_t count, const char* key) {
  if (!session) return nullptr;
  if (!GetTokenizedPropertyValue(keys, key_lengths, count, key, session->message_buffer) ||
      !session->message_buffer[0]) {
    return nullptr;
  }
  return PoolDuplicateText(session, line, file, session->message_buffer);
}

void NuvexFreeUpExcess(LSXLsiSession* session, int all, std::uint32_t cutoff) {
  globalvariables_info* g = Globals(session);
  if (!g) return;
  std::uint32_t free_count = 0;
  std::uint32_t free_bytes = 0;
  std::uint32_t big_bytes = 0;
  if (!all) {
    for (PoolBlock* b = g->pool; b; b = b->next) {
      if (b->InUse()) continue;
      ++free_count;
      free_bytes += b->size;
      if (cutoff > 0 && b->size >= cutoff) big_bytes += b->size;
      if (big_bytes > kBigBytesLimit || free_count > kFreeCountLimit || free_bytes > kFreeBytesLimit) break;
    }
  }
  if (!all && cutoff > 0 && big_bytes > kBigBytesLimit) {
    Message(session, false, "NuvexFreeUpExcess: Before size cutoff, Total size free=%ld and total blocks free=%ld",
            static_cast<long>(free_bytes), static_cast<long>(free_count));
    for (PoolBlock* b = g->pool; b;) {
      PoolBlock* next = b->next;
      if (!b->InUse()) {
        if (free_count > 0) --free_count;
        free_bytes = free_bytes > b->size ? free_bytes - b->size : 0;
        if (b->size >= cutoff) {
          big_bytes = big_bytes > b->size ? big_bytes - b->size : 0;
          if (big_bytes < kBigBytesLimit) break;
        }
        if (free_count < kFreeCountLimit && free_bytes < kFreeBytesLimit) break;
        UnlinkAndDelete(g, b);
      }
      b = next;
    }
    Message(session, false, "NuvexFreeUpExcess: After size cutoff, Total size free=%ld and total blocks free=%ld",
            static_cast<long>(free_bytes), static_cast<long>(free_count));
  }
  if (all || free_count > kFreeCountLimit || free_bytes > kBigBytesLimit) {
    std::uint32_t freed_bytes = 0;
    std::uint32_t freed_blocks = 0;
    for (PoolBlock* b = g->pool; b;) {
      PoolBlock* next = b->next;
      if (!b->InUse()) {
        freed_bytes += b->size;
        ++freed_blocks;
        UnlinkAndDelete(g, b);
      }
      b = next;
    }
    Message(session, false, "NuvexFreeUpExcess: Total size freed=%ld of total blocks freed=%ld",
            static_cast<long>(freed_bytes), static_cast<long>(freed_blocks));
  }
}

void NuvexDeallocate(LSXLsiSession* session, int only_if_tagged) {
  globalvariables_info* g = Globals(session);
  if (!g) return;
  if (only_if_tagged) {
    bool any = false;
    for (PoolBlock* b = g->pool; b && !any; b = b->next) any = b->InUse();
    if (!any) return;
  }
  delete g->constant_block;
  g->constant_block = nullptr;
  g->pool_index.Clear();
  long total_size = 0;
  long total_usage = 0;
  long blocks = 0;
  long max_usage = 0;
  long max_size = 0;
  while (PoolBlock* b = g->pool) {
    g->pool = b->next;
    b->next = nullptr;
    b->prev = nullptr;
    total_size += b->size;
    total_usage += b->use_count;
    ++blocks;
    if (static_cast<long>(b->use_count) > max_usage) {
      max_usage = b->use_count;
      max_size = b->size;
    }
    if (b->InUse()) {
      Message(session, true, "NuvexDeallocate all: Freeing item of size %ld allocated at line %d in file %s",
              static_cast<long>(b->size), b->line, b->tag);
    }
    delete b;
  }
  Message(session, false,
          "NuvexDeallocate all: Total_size=%ld Total_usage=%ld (max=%ld with %ld bytes), total_blocks=%ld, "
          "average=%4.2f",
          total_size, total_usage, max_usage, max_size, blocks,
          blocks ? static_cast<double>(total_usage) / static_cast<double>(blocks) : 0.0);
}

std::uint32_t PoolStatistics(LSXLsiSession* session, std::uint32_t* blocks, std::uint32_t* bytes,
                             std::uint32_t* used_blocks, std::uint32_t* used_bytes) {
  std::uint32_t n = 0, total = 0, used_n = 0, used_total = 0;
  if (globalvariables_info* g = Globals(session)) {
    for (PoolBlock* b = g->pool; b; b = b->next) {
      ++n;
      total += b->size;
      if (b->InUse()) {
        ++used_n;
        used_total += b->size;
      }
    }
  }
  if (blocks) *blocks = n;
  if (bytes) *bytes = total;
  if (used_blocks) *used_blocks = used_n;
  if (used_bytes) *used_bytes = used_total;
  return n;
}

void PoolReportNamedBlocks(LSXLsiSession* session) {
  globalvariables_info* g = Globals(session);
  if (!g) return;
  long number = 0;
  for (PoolBlock* b = g->pool; b; b = b->next) {
    ++number;
    if (b->InUse()) {
      Message(session, true, "Named ptr to item (#%ld) of size %ld allocated at line %d in file %s", number,
              static_cast<long>(b->size), b->line, b->tag);
    }
  }
}
