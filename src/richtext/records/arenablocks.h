// The blocks of record arenas kept between bodies: a freed body's blocks wait here for the next body,
// so that a body built after another reuses memory the process has already touched instead of taking
// fresh pages from the system (each first touch of a page is a fault). The kept bytes are bounded, and
// a long-running program gives them back with ReleaseArenaBlocks when it returns its free memory.
#pragma once
#include <cstddef>

namespace arena_blocks {

// Bytes kept at most, over all sizes.
inline constexpr std::size_t kKeptLimit = 32u * 1024 * 1024;

// A block of exactly `bytes` bytes: a kept one of that size when there is one, else a new allocation.
// Null when memory runs out.
void* Take(std::size_t bytes);
// Gives back a block from Take: kept for reuse when `keepable` and the limit allows, else freed.
void Give(void* block, std::size_t bytes, bool keepable);
// Frees every kept block.
void ReleaseArenaBlocks();
// Bytes kept now.
std::size_t KeptBytes();

}  // namespace arena_blocks
