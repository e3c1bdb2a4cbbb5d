// The session memory pool: size classes, reuse rules, the constant block, guarded release, trimming,
// the memory switches and the end-of-session report.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/core/host.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/memory.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

constexpr char kTag[] = "pooltest";

std::unique_ptr<LSXLsiSession> NewSession() { return std::make_unique<LSXLsiSession>(); }

int CountLines(const plat::ScopedLogCapture& log, const std::string& fragment) {
  int n = 0;
  for (const auto& line : log.Lines()) n += line.find(fragment) != std::string::npos;
  return n;
}

bool InPool(LSXLsiSession* s, const PoolBlock* block) {
  for (PoolBlock* b = s->globals->pool; b; b = b->next) {
    if (b == block) return true;
  }
  return false;
}

#define SKIP_IN_DIRECT_MODE() \
  if (kPoolDirect) GTEST_SKIP() << "size classes and reuse do not apply when every block is its own allocation"

}  // namespace

TEST(Pool, RefusesEmptyRequestsSilently) {
  auto s = NewSession();
  plat::ScopedLogCapture log;
  EXPECT_EQ(PoolAllocate(s.get(), 1, kTag, 0, 0), nullptr);
  EXPECT_EQ(PoolAllocate(nullptr, 1, kTag, 10, 0), nullptr);
  EXPECT_EQ(PoolAllocate(s.get(), 1, nullptr, 10, 0), nullptr);
  EXPECT_EQ(PoolAllocate(s.get(), 1, "", 10, 0), nullptr);
  EXPECT_EQ(PoolAllocateLarge(s.get(), 1, nullptr, 100000, 0), nullptr);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(Pool, SizeClasses) {
  SKIP_IN_DIRECT_MODE();
  auto s = NewSession();
  // Hold the warm block, which a large class could otherwise take as its candidate.
  ASSERT_EQ(PoolAllocate(s.get(), __LINE__, kTag, 65406, 0), s->globals->pool);
  struct Row {
    std::uint32_t request, block;
  } rows[] = {{2, 32},        {32, 32},       {33, 128},      {129, 256},     {257, 512},   {513, 1024},
              {4097, 6144},   {16385, 32768}, {49152, 49152}, {49153, 65406}, {70000, 65406}};
  for (const Row& r : rows) {
    PoolBlock* b = PoolAllocate(s.get(), __LINE__, kTag, r.request, 0);
    ASSERT_NE(b, nullptr) << r.request;
    EXPECT_EQ(b->size, r.block) << r.request;
    EXPECT_NE(b->data, nullptr);
  }
  struct LargeRow {
    std::uint32_t request, block;
  } large[] = {{65407, 65536}, {100000, 114688}, {1000, 1024}};
  for (const LargeRow& r : large) {
    PoolBlock* b = PoolAllocateLarge(s.get(), __LINE__, kTag, r.request, 1);
    ASSERT_NE(b, nullptr) << r.request;
    EXPECT_EQ(b->size, r.block) << r.request;
    EXPECT_EQ(static_cast<unsigned char*>(b->data)[b->size - 1], 0);
  }
}

TEST(Pool, ConstantBlockIsSharedAndNeverFreed) {
  auto s = NewSession();
  PoolBlock* a = PoolAllocate(s.get(), 1, kTag, 1, 0);
  PoolBlock* b = PoolAllocate(s.get(), 2, kTag, 1, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->kind, kPoolKindConstant);
  EXPECT_STREQ(a->tag, "*CONSTANT");
  EXPECT_EQ(a->use_count, 2u);
  EXPECT_FALSE(InPool(s.get(), a));
  plat::ScopedLogCapture log;
  PoolFree(s.get(), 3, kTag, a->data);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_STREQ(PoolDuplicateText(s.get(), 4, kTag, ""), "");
  EXPECT_EQ(PoolDuplicateText(s.get(), 4, kTag, ""), a->data);
}

TEST(Pool, ReuseRules) {
  SKIP_IN_DIRECT_MODE();
  auto s = NewSession();
  LSXLsiSession* ss = s.get();
  // A free block is reused for its own class.
  PoolBlock* b128 = PoolAllocate(ss, 1, kTag, 100, 0);
  PoolReleaseBlock(ss, b128);
  EXPECT_EQ(PoolAllocate(ss, 2, kTag, 40, 0), b128);
  EXPECT_EQ(b128->use_count, 2u);

  // 400 bytes (class 512) never take a free 1,024-byte block.
  PoolBlock* b1024 = PoolAllocate(ss, 3, kTag, 1024, 0);
  PoolReleaseBlock(ss, b1024);
  PoolBlock* b512 = PoolAllocate(ss, 4, kTag, 400, 0);
  EXPECT_NE(b512, b1024);
  EXPECT_EQ(b512->size, 512u);
  b1024 = PoolAllocate(ss, 4, kTag, 1024, 0);  // hold it

  // 600 bytes (class 1,024) take a free 2,048 block but not a 4,096 one.
  PoolBlock* b2048 = PoolAllocate(ss, 5, kTag, 2048, 0);
  PoolBlock* b4096 = PoolAllocate(ss, 6, kTag, 4096, 0);
  PoolReleaseBlock(ss, b4096);
  PoolBlock* got = PoolAllocate(ss, 7, kTag, 600, 0);
  EXPECT_NE(got, b4096);
  PoolReleaseBlock(ss, got);
  PoolReleaseBlock(ss, b2048);
  EXPECT_EQ(PoolAllocate(ss, 8, kTag, 600, 0), got);  // the exact 1,024 block wins over the candidate
  EXPECT_EQ(PoolAllocate(ss, 9, kTag, 600, 0), b2048);

  // Requests up to 65,406 never take a free block larger than that.
  PoolBlock* warm = PoolAllocate(ss, 10, kTag, 65406, 0);
  PoolBlock* large = PoolAllocateLarge(ss, 11, kTag, 70000, 0);
  EXPECT_EQ(large->size, 81920u);
  PoolReleaseBlock(ss, large);
  PoolBlock* second = PoolAllocate(ss, 12, kTag, 60000, 0);
  EXPECT_NE(second, large);
  EXPECT_NE(second, warm);
  EXPECT_EQ(PoolAllocateLarge(ss, 13, kTag, 70000, 0), large);

  // The list stays ordered by size, largest first.
  for (PoolBlock* b = ss->globals->pool; b && b->next; b = b->next) EXPECT_GE(b->size, b->next->size);
}

TEST(Pool, TakeTagsAndReleaseClears) {
  auto s = NewSession();
  PoolBlock* b = PoolAllocate(s.get(), 321, "averylongname.cpp", 50, 1);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->InUse());
  EXPECT_EQ(b->line, 321);
  EXPECT_STREQ(b->tag, "ylongname");
  EXPECT_EQ(b->session, s.get());
  void* p = PoolAllocatePointer(s.get(), 5, kTag, 50, 0);
  ASSERT_NE(p, nullptr);
  s->NuvexDeallocPtr(p);
  if (!kPoolDirect) {
    PoolReleaseBlock(s.get(), b);
    EXPECT_FALSE(b->InUse());
    EXPECT_EQ(b->line, 0);
  }
}

TEST(Pool, FileTags) {
  struct Row {
    const char* file;
    const char* tag;
  } rows[] = {{"lsxsessi", "lsxsessi"},         {"abcdefgh.cpp", "abcdefgh."}, {"abcde.cpp", "abcde.cpp"},
              {"averylongname.cpp", "ylongname"}, {"QuorvelResult", "velResult"}, {"file_name.c", "file_name"},
              {"x", "x"},                       {"", ""}};
  for (const Row& r : rows) {
    char tag[10];
    std::memset(tag, 'Z', sizeof tag);
    MakePoolTag(r.file, tag);
    EXPECT_STREQ(tag, r.tag) << r.file;
  }
}

TEST(Pool, ForeignPointerIsRefusedAndReported) {
  auto s = NewSession();
  plat::IniOverride("QuorvelLogFile", std::nullopt);
  std::string shown;
  plat::SetHostCallback([&](std::uint16_t, const char* text, int) { shown = text; });
  void* p = PoolAllocatePointer(s.get(), 77, kTag, 128, 0);
  ASSERT_NE(p, nullptr);
  {
    plat::ScopedLogCapture log;
    PoolFree(s.get(), 88, "caller.cpp", static_cast<char*>(p) + 10);
    EXPECT_TRUE(log.Contains(
        "At line 88 in file caller.cpp, attempted to deallocate a pointer not allocated through system."));
    EXPECT_EQ(CountLines(log, "Might be related to item of size 128 allocated at line 77 in file pooltest"), 1);
    EXPECT_EQ(shown, "Attempted to deallocate a pointer not allocated through system.");
  }
  plat::SetHostCallback(nullptr);
  std::uint32_t used = 0;
  PoolStatistics(s.get(), nullptr, nullptr, &used, nullptr);
  EXPECT_EQ(used, 1u);  // nothing changed
  plat::ScopedLogCapture log;
  PoolFree(s.get(), 89, kTag, p);
  EXPECT_TRUE(log.Lines().empty());
  PoolStatistics(s.get(), nullptr, nullptr, &used, nullptr);
  EXPECT_EQ(used, 0u);
}

TEST(Pool, DuplicatesTextsAndPropertyValues) {
  auto s = NewSession();
  char* copy = PoolDuplicateText(s.get(), 1, kTag, "hello world", 5);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "hello");
  EXPECT_STREQ(PoolDuplicateText(s.get(), 1, kTag, "ab", 4), "ab");
  EXPECT_STREQ(PoolDuplicatePropertyValue(s.get(), 1, kTag, "A=1 Key='x y'", "Key="), "x y");
  EXPECT_EQ(PoolDuplicatePropertyValue(s.get(), 1, kTag, "A=1 Key=", "Key="), nullptr);
  EXPECT_EQ(PoolDuplicatePropertyValue(s.get(), 1, kTag, "A=1", "Key="), nullptr);
  EXPECT_EQ(PoolDuplicateText(nullptr, 1, kTag, "x"), nullptr);
}

TEST(Pool, ReleasedBlocksUnlockWhenMemoryIsReleased) {
  SKIP_IN_DIRECT_MODE();
  plat::IniOverride("SerivaneReleaseMemory", "1");
  auto s = NewSession();
  plat::IniOverride("SerivaneReleaseMemory", std::nullopt);
  EXPECT_EQ(s->globals->keep_released_locked, 0u);
  PoolBlock* b = PoolAllocate(s.get(), 1, kTag, 300, 0);
  ASSERT_NE(b->data, nullptr);
  PoolReleaseBlock(s.get(), b);
  EXPECT_EQ(b->data, nullptr);
  EXPECT_EQ(PoolAllocate(s.get(), 2, kTag, 300, 0), b);
  EXPECT_NE(b->data, nullptr);
}

TEST(Pool, OldMemoryModelUsesHandleMemory) {
  SKIP_IN_DIRECT_MODE();
  plat::IniOverride("SerivaneOldMemoryModel", "1");
  auto s = NewSession();
  plat::IniOverride("SerivaneOldMemoryModel", std::nullopt);
  EXPECT_EQ(PoolAllocate(s.get(), 1, kTag, 300, 0)->kind, kPoolKindHandle);
  auto t = NewSession();
  EXPECT_EQ(PoolAllocate(t.get(), 1, kTag, 300, 0)->kind, kPoolKindObject);
  EXPECT_EQ(PoolAllocateLarge(t.get(), 1, kTag, 300000, 0)->kind, kPoolKindHeap);
}

TEST(Pool, BlockWhoseLockFailsLeavesThePool) {
  SKIP_IN_DIRECT_MODE();
  plat::IniOverride("SerivaneReleaseMemory", "1");
  auto s = NewSession();
  plat::IniOverride("SerivaneReleaseMemory", std::nullopt);
  PoolBlock* b = PoolAllocate(s.get(), 1, kTag, 300, 0);
  PoolReleaseBlock(s.get(), b);
  ASSERT_EQ(plat::MemFree(b->handle), plat::NOERROR);  // the memory is lost behind the pool's back
  plat::ScopedLogCapture log;
  EXPECT_EQ(PoolAllocate(s.get(), 2, kTag, 300, 0), nullptr);
  EXPECT_TRUE(log.Contains("Zalto: Memory allocation error at 2 in pooltest"));
  std::uint32_t used = 0;
  PoolStatistics(s.get(), nullptr, nullptr, &used, nullptr);
  EXPECT_EQ(used, 0u);
  PoolBlock* again = PoolAllocate(s.get(), 3, kTag, 300, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->data, nullptr);
}

TEST(Pool, TrimsIdleBlocks) {
  SKIP_IN_DIRECT_MODE();
  auto s = NewSession();
  LSXLsiSession* ss = s.get();
  // More than 100 free blocks walked past: every free block goes before a new one is made.
  PoolBlock* blocks[150];
  for (auto& b : blocks) b = PoolAllocate(ss, 1, kTag, 4096, 0);
  for (auto& b : blocks) PoolReleaseBlock(ss, b);
  PoolBlock* fresh = PoolAllocate(ss, 2, kTag, 600, 0);
  std::uint32_t count = 0;
  PoolStatistics(ss, &count, nullptr, nullptr, nullptr);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ss->globals->pool, fresh);

  // A few idle blocks are kept; more than 1,500 idle blocks are all released.
  PoolBlock* few[10];
  for (auto& b : few) b = PoolAllocate(ss, 3, kTag, 2048, 0);
  for (auto& b : few) PoolReleaseBlock(ss, b);
  NuvexFreeUpExcess(ss, 0, 4096);
  PoolStatistics(ss, &count, nullptr, nullptr, nullptr);
  EXPECT_EQ(count, 11u);
  std::vector<PoolBlock*> many;
  for (int i = 0; i < 1501; ++i) many.push_back(PoolAllocate(ss, 4, kTag, 2048, 0));
  for (PoolBlock* b : many) PoolReleaseBlock(ss, b);
  NuvexFreeUpExcess(ss, 0, 4096);
  std::uint32_t used = 0;
  PoolStatistics(ss, &count, nullptr, &used, nullptr);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(used, 1u);
  EXPECT_NE(std::strstr(ss->message_buffer, "NuvexFreeUpExcess: Total size freed="), nullptr);
}

TEST(Pool, SessionEndReportsBlocksStillInUse) {
  auto s = NewSession();
  PoolAllocate(s.get(), 11, "leaky.cpp", 100, 0);
  PoolAllocateLarge(s.get(), 12, "leaky.cpp", 200000, 0);
  PoolBlock* given_back = PoolAllocate(s.get(), 13, "tidy.cpp", 100, 0);
  PoolReleaseBlock(s.get(), given_back);
  std::uint32_t before = plat::MemLiveCount();
  plat::ScopedLogCapture log;
  s.reset();
  EXPECT_EQ(CountLines(log, "NuvexDeallocate all: Freeing item of size "), 2);
  EXPECT_TRUE(log.Contains(kPoolDirect ? "of size 100 allocated at line 11 in file leaky.cpp"
                                       : "of size 128 allocated at line 11 in file leaky.cpp"));
  EXPECT_TRUE(log.Contains("allocated at line 12 in file leaky.cpp"));
  EXPECT_LE(plat::MemLiveCount(), before);
}

TEST(Pool, ReportNamedBlocksAndStatistics) {
  auto s = NewSession();
  PoolAllocate(s.get(), 21, kTag, 100, 0);
  std::uint32_t blocks = 0, bytes = 0, used = 0, used_bytes = 0;
  PoolStatistics(s.get(), &blocks, &bytes, &used, &used_bytes);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(used_bytes, kPoolDirect ? 100u : 128u);
  EXPECT_GE(bytes, used_bytes);
  plat::ScopedLogCapture log;
  PoolReportNamedBlocks(s.get());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("allocated at line 21 in file pooltest"), std::string::npos);
}

// A request larger than the largest block is refused (and reported), never handed a smaller block; one
// just below it is not rounded past 4 GB into a small block.
TEST(Pool, RequestsNearFourGigabytesAreRefusedOrWhole) {
  auto s = NewSession();
  plat::ScopedLogCapture log;
  for (std::uint32_t size : {kPoolMaxSize + 1, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    EXPECT_EQ(PoolAllocateLarge(s.get(), 1, kTag, size, 0), nullptr) << size;
    EXPECT_EQ(PoolAllocatePointer(s.get(), 1, kTag, size, 0), nullptr) << size;
  }
  EXPECT_EQ(CountLines(log, "Memory allocation error"), 6);
  if (kPoolDirect) return;  // no rounding there
  // A size whose rounding up to the 16 KB class once wrapped to a few bytes. Only the block's bookkeeping
  // is checked: its memory is never touched.
  const std::uint32_t size = kPoolMaxSize - 100;
  if (PoolBlock* block = PoolAllocateLarge(s.get(), 1, kTag, size, 0)) {  // null: no memory to be had
    EXPECT_GE(block->size, size);
    PoolReleaseBlock(s.get(), block);
    NuvexFreeUpExcess(s.get(), 1, 0);
  }
}

// A large heap block grows with its contents kept, and is found, sized and ordered as a new block of
// that size would be; a released block, a platform (small) block or a stranger's pointer is refused.
TEST(Pool, ReallocateGrowsAHeapBlockInPlace) {
  auto s = NewSession();
  auto* p = static_cast<unsigned char*>(PoolAllocatePointer(s.get(), 1, kTag, 100000, 0));
  ASSERT_NE(p, nullptr);
  for (std::uint32_t i = 0; i < 100000; ++i) p[i] = static_cast<unsigned char>(i * 7);
  auto* q = static_cast<unsigned char*>(PoolReallocate(s.get(), 2, kTag, p, 400000));
  ASSERT_NE(q, nullptr);
  for (std::uint32_t i = 0; i < 100000; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7)) << i;
  PoolBlock* block = s->globals->pool_index.by_data.Find(q);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(InPool(s.get(), block));
  EXPECT_EQ(block->size, kPoolDirect ? 400000u : 409600u);
  EXPECT_EQ(block->small, 0u);
  for (PoolBlock* b = s->globals->pool; b && b->next; b = b->next) EXPECT_GE(b->size, b->next->size);
  std::memset(q + 100000, 1, 300000);  // the whole new size is usable
  // No shrinking: a smaller size keeps the block as it is.
  EXPECT_EQ(PoolReallocate(s.get(), 3, kTag, q, 200000), q);
  EXPECT_EQ(PoolReallocate(s.get(), 4, kTag, q, 100), nullptr);
  int outside = 0;
  EXPECT_EQ(PoolReallocate(s.get(), 5, kTag, &outside, 400000), nullptr);
  PoolFree(s.get(), 6, kTag, q);
  EXPECT_EQ(PoolReallocate(s.get(), 7, kTag, q, 800000), nullptr);  // released: not the caller's to grow
  if (!kPoolDirect) {
    void* small = PoolAllocatePointer(s.get(), 8, kTag, 300, 0);
    EXPECT_EQ(PoolReallocate(s.get(), 9, kTag, small, 400000), nullptr);  // platform memory
  }
}

// The memory of the largest large block freed (up to 8 MB) is kept for the next block that grows: a
// growing block moves into it (contents kept) and then grows within it without moving, instead of taking
// fresh memory from the system each time it is made again. (Larger than any block the other tests free,
// so that it is the one kept whatever ran before in this process.)
TEST(Pool, GrowingBlockTakesTheMemoryOfTheLargestFreedBlock) {
  SKIP_IN_DIRECT_MODE();
  auto s = NewSession();
  void* big = PoolAllocatePointer(s.get(), 1, kTag, 7000000, 0);
  void* other = PoolAllocatePointer(s.get(), 2, kTag, 100000, 0);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(other, nullptr);
  PoolFree(s.get(), 3, kTag, big);
  PoolFree(s.get(), 4, kTag, other);
  NuvexFreeUpExcess(s.get(), 1, 0);  // both given back: the larger one's memory is kept

  auto* p = static_cast<unsigned char*>(PoolAllocatePointer(s.get(), 5, kTag, 80000, 0));
  ASSERT_NE(p, nullptr);
  for (std::uint32_t i = 0; i < 80000; ++i) p[i] = static_cast<unsigned char>(i * 13);
  auto* q = static_cast<unsigned char*>(PoolReallocate(s.get(), 6, kTag, p, 200000));
  ASSERT_EQ(q, big);
  for (std::uint32_t i = 0; i < 80000; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 13)) << i;
  // Within the kept memory the block grows where it is.
  EXPECT_EQ(PoolReallocate(s.get(), 7, kTag, q, 6900000), q);
  PoolBlock* block = s->globals->pool_index.by_data.Find(q);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->size, 6914048u);  // as a new block of that size
  EXPECT_TRUE(InPool(s.get(), block));
  const std::uint32_t filled = block->size;
  std::memset(q, 2, filled);
  // Past it the allocator moves the block, contents kept.
  auto* r = static_cast<unsigned char*>(PoolReallocate(s.get(), 8, kTag, q, 7500000));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[0], 2);
  EXPECT_EQ(r[filled - 1], 2);
  PoolFree(s.get(), 9, kTag, r);
  NuvexFreeUpExcess(s.get(), 1, 0);
  // A long-running program gives the kept memory back with the rest of its free memory.
  EXPECT_GE(PoolReleaseRetained(), 7500000u);
  EXPECT_EQ(PoolReleaseRetained(), 0u);
}
