// The record arenas' kept blocks: a body built after another reuses the blocks the first gave back, the
// kept bytes never pass their limit (many bodies freed at once, from several threads), outsized blocks
// are freed, everything kept is given back on request, and a node read after its body was freed is
// still caught by AddressSanitizer although its block was kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "richtext/records/arenablocks.h"
#include "richtext/records/record_arena.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif
#else
constexpr bool kAsan = false;
#endif

// Carves `total` bytes in pieces of `piece` (each written whole) and returns the arena's blocks.
std::set<void*> Fill(RecordArena& a, std::size_t total, std::size_t piece) {
  for (std::size_t done = 0; done < total; done += piece) {
    void* p = a.Allocate(piece);
    EXPECT_NE(p, nullptr);
    if (p) std::memset(p, 0x5A, piece);
  }
  std::set<void*> blocks;
  for (RecordArena::Block* b = a.head; b; b = b->next) blocks.insert(b);
  return blocks;
}

TEST(ArenaBlocks, ANewBodyReusesTheBlocksOfAFreedOne) {
  arena_blocks::ReleaseArenaBlocks();
  std::set<void*> first;
  {
    RecordArena a;
    first = Fill(a, 12u << 20, 104);  // 16 kB, 32 kB, ... 4 MB, then 4 MB blocks
    EXPECT_GT(first.size(), 9u);
  }
  EXPECT_GT(arena_blocks::KeptBytes(), 12u << 20);
  {
    RecordArena b;
    EXPECT_EQ(Fill(b, 12u << 20, 104), first);
  }
  // A size asked for by a reservation is rounded up to a kept size.
  {
    RecordArena c;
    c.next_size = 3'000'000;
    c.Allocate(64);
    EXPECT_EQ(c.head->size, RecordArena::kLargestBlock);
    EXPECT_TRUE(first.count(c.head));
  }
  arena_blocks::ReleaseArenaBlocks();
  EXPECT_EQ(arena_blocks::KeptBytes(), 0u);
}

TEST(ArenaBlocks, KeptBytesStayWithinTheirLimitAndOutsizedBlocksAreFreed) {
  arena_blocks::ReleaseArenaBlocks();
  {
    std::vector<std::unique_ptr<RecordArena>> bodies;
    for (int i = 0; i < 6; ++i) {
      bodies.push_back(std::make_unique<RecordArena>());
      Fill(*bodies.back(), 10u << 20, 4000);
    }
  }
  EXPECT_LE(arena_blocks::KeptBytes(), arena_blocks::kKeptLimit);
  EXPECT_GT(arena_blocks::KeptBytes(), arena_blocks::kKeptLimit / 2);
  arena_blocks::ReleaseArenaBlocks();
  {
    RecordArena a;
    ASSERT_NE(a.Allocate(RecordArena::kLargestBlock + 4096), nullptr);  // one outsized record
  }
  EXPECT_EQ(arena_blocks::KeptBytes(), 0u);

  // Bodies made and freed on several threads at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 60; ++i) {
        RecordArena a;
        Fill(a, std::uniform_int_distribution<std::size_t>(1, 9u << 20)(rng), 56);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_LE(arena_blocks::KeptBytes(), arena_blocks::kKeptLimit);
  arena_blocks::ReleaseArenaBlocks();
  EXPECT_EQ(arena_blocks::KeptBytes(), 0u);
}

TEST(ArenaBlocksDeathTest, ANodeReadAfterItsBodyWasFreedIsCaught) {
  if (!kAsan) GTEST_SKIP() << "needs AddressSanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        volatile unsigned char* stale = nullptr;
        {
          RecordArena a;
          stale = static_cast<unsigned char*>(a.Allocate(64));
          stale[0] = 1;
        }
        (void)stale[0];
      },
      "use-after-poison");
}

}  // namespace
