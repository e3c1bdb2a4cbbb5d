// Memory of the HTML cleaner: the heap allocator that libtidy, the cleaned tree and the entity-name
// hash take their blocks from. A shortage is the cleaner's fatal error "Out of memory!": it is logged,
// the cleaner's tables are released, and a parse that was running is abandoned (its driver answers 263).
//
// Blocks taken while a parse region is open on the calling thread are linked into that region, so that
// an abandoned parse can give back every block libtidy held without walking libtidy's own structures.
#pragma once
#include <cstddef>

// A block of `size` bytes (at least one), or null when the heap has none left (after CleanerFatalError).
void* CleanerAlloc(std::size_t size);
// CleanerAlloc for a null block; otherwise the block resized (its bytes kept), or null after
// CleanerFatalError, the old block then unchanged.
void* CleanerRealloc(void* block, std::size_t size);
// Gives back a block of CleanerAlloc or CleanerRealloc; null is ignored.
void CleanerFree(void* block);
// Writes "Fatal error: %s" to the server log (status 257), releases the cleaner's tables and closes the
// cleaner's open input file.
void CleanerFatalError(const char* message);

// The blocks of one parse. Open one on the parsing thread; while open, new blocks of that thread join it.
struct cleaner_region {
  void* head = nullptr;        // the first linked block, or null
  cleaner_region* outer = nullptr;
};
// Makes the region the calling thread's current region (regions nest).
void CleanerOpenRegion(cleaner_region* region);
// Ends the region: later blocks of the thread no longer join it; its blocks stay allocated.
void CleanerCloseRegion(cleaner_region* region);
// Gives back every block that is still linked into the region (after an abandoned parse).
void CleanerFreeRegion(cleaner_region* region);

// Fault injection for tests: after `count` more successful allocations every allocation fails, until
// called again with a negative count (the default, never fail).
void CleanerFailAllocationsAfter(long count);
