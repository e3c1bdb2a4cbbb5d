// The session memory pool: reusable blocks kept in one size-ordered list per session, each tagged with
// the source line and file of its holder. Blocks of up to 65,406 bytes are platform memory handles,
// larger ones come from the program heap. Freed blocks stay in the list for later requests; foreign
// pointers are refused and reported; the session's end reports what was never given back.
//
// Built with QUORVEL_POOL_DIRECT (the sanitizer build), every request gets a fresh heap allocation of
// the size asked for and every release frees it at once, so the address sanitizer sees each block's
// exact bounds and any use after release. Size classes, reuse and the warm start block do not apply
// in that mode; the bookkeeping, tags, refusals and reports do.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/core/memory.h"

class LSXLsiSession;
struct PoolSizeBucket;

// Whether the library was built in the direct mode. Only pool.cpp (and the note store's reuse of closed
// notes) is compiled with QUORVEL_POOL_DIRECT, so that a build in the other mode recompiles those files
// alone; everything else asks this value.
extern const bool kPoolDirect;

// Largest block class of the pool, and the size up to which blocks are platform memory.
inline constexpr std::uint32_t kPoolMaxSmall = 65406;
// Largest size any block may have (43 below 2^32).
inline constexpr std::uint32_t kPoolMaxSize = 0xFFFFFFD5u;

// Where a block's memory comes from.
enum PoolKind : std::uint16_t {
  kPoolKindFree = 0,      // heap memory released with free (never made by the pool itself)
  kPoolKindHandle = 1,    // platform handle memory (old memory model)
  kPoolKindObject = 2,    // platform memory object
  kPoolKindHeap = 3,      // program heap
  kPoolKindConstant = 4,  // the shared constant block
};

struct PoolBlock {
  std::uint32_t size = 0;       // capacity in bytes, always even
  std::uint32_t use_count = 0;  // times handed out, never reset
  std::uint16_t line = 0;       // source line of the holder, 0 while free
  std::uint16_t kind = kPoolKindHeap;
  char tag[10] = {};            // file tag of the holder; empty while free
  std::uint32_t small = 0;      // 1 when size <= 65,406
  LSXLsiSession* session = nullptr;
  plat::MEMHANDLE handle = 0;   // kinds 1 and 2
  void* data = nullptr;         // null while a platform block is unlocked
  PoolBlock* next = nullptr;

  // The pool's own bookkeeping: the previous block of the list, and the block's place among the blocks
  // of its size (see pool_index.h). Callers leave these alone.
  PoolBlock* prev = nullptr;
  PoolSizeBucket* bucket = nullptr;
  std::uint32_t rank = 0;

  // A block of `size` bytes (rounded up to even, at most kPoolMaxSize), inserted into the session's
  // pool list. On failure to get memory the size is left at 0 (the caller deletes the block).
  PoolBlock(LSXLsiSession* owner, std::uint32_t size);
  ~PoolBlock();  // FreeMemory
  PoolBlock(const PoolBlock&) = delete;
  PoolBlock& operator=(const PoolBlock&) = delete;

  // Makes the shared constant block: kind 4, size 1, tag "*CONSTANT", data a static empty text.
  static PoolBlock* InitConstant(LSXLsiSession* owner);

  // Hands the block out: tags it, counts the use, locks platform memory when needed, zero-fills when
  // asked. Returns the data pointer (null when the memory cannot be locked).
  void* Take(LSXLsiSession* owner, int line, const char* file, int zero);
  // Marks the block free; unlocks platform memory when the session does not keep free blocks locked.
  void Release(LSXLsiSession* owner);
  // Gives the memory back by kind and clears the data pointer (the constant block is left alone).
  void FreeMemory();

  bool InUse() const { return tag[0] != '\0'; }

 private:
  PoolBlock() = default;
};

// Writes the file tag of a source file name into `tag` (10 bytes, always NUL-terminated).
void MakePoolTag(const char* file, char (&tag)[10]);

// Block form.
PoolBlock* PoolAllocate(LSXLsiSession* session, int line, const char* file, std::uint32_t size, int zero);
PoolBlock* PoolAllocateLarge(LSXLsiSession* session, int line, const char* file, std::uint32_t size, int zero);
void PoolReleaseBlock(LSXLsiSession* session, PoolBlock* block);

// Pointer form.
void* PoolAllocatePointer(LSXLsiSession* session, int line, const char* file, std::uint32_t size, int zero);
// Grows the in-use heap block that holds `pointer` to at least `size` bytes (above 65,406), keeping its
// contents, to the size a new block of that size would get; the caller copies nothing. The block takes
// more of its memory where that has the room, else the memory of the largest large block freed so far
// (kept back from the allocator for this, one region per process, at most 8 MB; not in the direct mode),
// else the allocator extends or moves it. Returns the block's (perhaps new) address, or null with the
// block unchanged when the pointer is no in-use heap block or the memory cannot be had; the caller then
// allocates and copies.
void* PoolReallocate(LSXLsiSession* session, int line, const char* file, void* pointer, std::uint32_t size);
// Frees the memory kept back for growing blocks (see PoolReallocate), for a long-running program that
// returns its free memory to the system; answers the bytes freed (0 when none was kept).
std::size_t PoolReleaseRetained();
void PoolFree(LSXLsiSession* session, int line, const char* file, void* pointer);

// Pooled NUL-terminated copy of the first `length` characters (0: the whole text); null on failure.
char* PoolDuplicateText(LSXLsiSession* session, int line, const char* file, const char* text,
                        std::uint32_t length = 0);
// Pooled copy of a property's value (read into the session's message buffer); null when the key is
// absent or its value empty.
char* PoolDuplicatePropertyValue(LSXLsiSession* session, int line, const char* file, const char* properties,
                                 const char* key);
char* PoolDuplicateTokenizedPropertyValue(LSXLsiSession* session, int line, const char* file,
                                          const char* const* keys, const std::uint16_t* key_lengths,
                                          std::uint16_t count, const char* key);

// Deletes free blocks when too many bytes or blocks lie idle (all = 1: every free block).
void NuvexFreeUpExcess(LSXLsiSession* session, int all, std::uint32_t cutoff);
// Frees every block and logs the ones still in use (with only_if_tagged: only when some block is).
void NuvexDeallocate(LSXLsiSession* session, int only_if_tagged);

// Diagnosis.
// Counts the blocks and their bytes, in all and in use (each out-counter may be null); returns the
// number of blocks.
std::uint32_t PoolStatistics(LSXLsiSession* session, std::uint32_t* blocks, std::uint32_t* bytes,
                             std::uint32_t* used_blocks, std::uint32_t* used_bytes);
void PoolReportNamedBlocks(LSXLsiSession* session);
