// Memory of the HTML cleaner: the heap allocator that libtidy, the cleaned tree and the entity-name
// hash take their blocks from. A shortage is the cleaner's fatal error "Out of memory!": it is logged,
// the cleaner's tables are released, and a parse that was running is abandoned (its driver answers 263).
//
// Blocks taken while a parse region is open on the calling thread belong to that region, so that an
// abandoned parse can give back every block libtidy held without walking libtidy's own structures. A
// parse takes and frees hundreds of thousands of small blocks: the region cuts them from large chunks
// in size classes (a freed piece is kept for the next block of its class) and gives the chunks back
// all at once when it is freed; only blocks too large for a class are heap blocks of their own.
#pragma once
#include <cstddef>

// A block of `size` bytes (at least one), or null when the heap has none left (after CleanerFatalError).
void* CleanerAlloc(std::size_t size);
// CleanerAlloc for a null block; otherwise the block resized (its bytes kept), or null after
// CleanerFatalError, the old block then unchanged. A block stays with the region it was made in.
void* CleanerRealloc(void* block, std::size_t size);
// Gives back a block of CleanerAlloc or CleanerRealloc; null is ignored. A region's block must be
// given back on the region's thread, before the region is freed.
void CleanerFree(void* block);
// Writes "Fatal error: %s" to the server log (status 257), releases the cleaner's tables and closes the
// cleaner's open input file.
void CleanerFatalError(const char* message);

// Size classes of a region's pieces: multiples of 16 bytes up to 4,096. The blocks of a few KB that the
// parser makes and gives back all through a parse are then reused pieces instead of a heap block each.
inline constexpr std::size_t kCleanerPieceClasses = 256;

// The blocks of one parse. Open one on the parsing thread; while open, new blocks of that thread join it.
struct cleaner_region {
  void* large = nullptr;          // the first block too large for a piece (each linked), or null
  void* chunks = nullptr;         // the newest chunk (each links to the one before), or null
  char* fresh = nullptr;          // the newest chunk's bytes not yet cut into pieces
  char* fresh_end = nullptr;
  std::size_t next_chunk = 0;     // size of the next chunk (0: the first size)
  void* free_pieces[kCleanerPieceClasses] = {};  // given-back pieces of each class, linked
  cleaner_region* outer = nullptr;
};
// Makes the region the calling thread's current region (regions nest).
void CleanerOpenRegion(cleaner_region* region);
// Ends the region: later blocks of the thread no longer join it; its blocks stay allocated.
void CleanerCloseRegion(cleaner_region* region);
// Gives back every block of the region, given back before or not (after the parse, or an abandoned
// one); the region is then empty and may be opened again.
void CleanerFreeRegion(cleaner_region* region);

// Fault injection for tests: after `count` more successful allocations every allocation fails, until
// called again with a negative count (the default, never fail).
void CleanerFailAllocationsAfter(long count);
