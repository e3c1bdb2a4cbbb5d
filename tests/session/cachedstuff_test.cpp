// Named output buffers: segment sizes, whole pieces, case-sensitive names, copying out with a skip,
// tail replacement and clean-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "session/cachedstuff.h"
#include "session/lsxsessi.h"

namespace {

// Exercises the chain of segments a session keeps behind each buffer name: how appends fill and
// extend it, how whole pieces sit in it, and how renames, clean-ups and tail replacement change
// it. Two helpers view the result from both sides: Segments walks the chain with GetNextCache,
// starting from null, and Contents reads the joined text back. The segments belong to the session,
// so collected pointers hold only until a clean-up drops them. The last test mixes the operations
// at random and compares the text with plain strings.
std::vector<cachedstuff_info*> Segments(LSXLsiSession& s, const char* name) {
  std::vector<cachedstuff_info*> out;
  for (cachedstuff_info* c = s.GetNextCache(name, nullptr); c; c = s.GetNextCache(name, c)) out.push_back(c);
  return out;
}

// The reported length sizes the string and the copy must return the same count, so a disagreement
// between the two calls fails here. NULs that end whole pieces stay in the text.
std::string Contents(LSXLsiSession& s, const char* name) {
  std::string text(s.LengthOfCachedStuff(name), '\0');
  if (!text.empty()) {
    EXPECT_EQ(s.CopyFromCachedStuff(static_cast<std::uint32_t>(text.size()), name, text.data()), text.size());
  }
  return text;
}

}  // namespace

TEST(CachedStuff, LargeAppendSpansSegmentsAndCopiesWithSkip) {
  LSXLsiSession s;
  std::string text(100000, '\0');
  // The 26-letter cycle exposes a copy from a wrong offset, unless it is off by a multiple of 26.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(s.CopyToCachedStuff(100000, kQuorvelResultName, text.data(), 0), 100000u);
  auto segs = Segments(s, kQuorvelResultName);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0]->capacity, 65406u);
  EXPECT_EQ(segs[0]->used, 65406u);
  EXPECT_EQ(segs[1]->capacity, 65406u);
  EXPECT_EQ(segs[1]->used, 34594u);
  EXPECT_EQ(s.LengthOfCachedStuff(kQuorvelResultName), 100000u);
  EXPECT_EQ(s.CachedStuffExists(kQuorvelResultName), 1);

  std::vector<char> out(50001, '#');
  // After the skip 40000 bytes remain of the 50000 asked for: 5406 from the first segment and
  // 34594 from the second.
  EXPECT_EQ(s.CopyFromCachedStuff(50000, kQuorvelResultName, out.data(), 60000), 40000u);
  EXPECT_EQ(std::memcmp(out.data(), text.data() + 60000, 40000), 0);
  EXPECT_EQ(out[40000], '#');  // no NUL written
  // Starts 6 bytes before the segment boundary, so 6 bytes come from the first segment and 4 from
  // the second.
  EXPECT_EQ(s.CopyFromCachedStuff(10, kQuorvelResultName, out.data(), 65400), 10u);
  EXPECT_EQ(std::memcmp(out.data(), text.data() + 65400, 10), 0);
  EXPECT_EQ(Contents(s, kQuorvelResultName), text);
}

TEST(CachedStuff, ActOnTextUsesSmallSegments) {
  LSXLsiSession s;
  std::string text(20000, 'x');
  EXPECT_EQ(s.CopyToCachedStuff(20000, kActOnTextName, text.data(), 0), 20000u);
  auto segs = Segments(s, kActOnTextName);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0]->capacity, 16351u);
  EXPECT_EQ(segs[1]->capacity, 16351u);
  EXPECT_EQ(segs[1]->used, 20000u - 16351u);
  // The second segment holds 3649 bytes and has room for 100 more. The next request, 20000,
  // exceeds the small size of 16351 and so gets a segment of the large size.
  EXPECT_EQ(s.GetCacheBuffer(100, kActOnTextName), segs[1]);
  cachedstuff_info* big = s.GetCacheBuffer(20000, kActOnTextName);
  EXPECT_EQ(big->capacity, 65406u);
}

TEST(CachedStuff, WholePieceClosesEarlierSegments) {
  LSXLsiSession s;
  s.CopyToCachedStuff(5, "Out", "hello", 0);
  // The piece occupies 10 + 1 bytes, yet the return value leaves out the NUL. Closing the first
  // segment keeps the order: otherwise "end" could land in its free space, ahead of the piece.
  EXPECT_EQ(s.CopyToCachedStuff(10, "Out", "0123456789", 3), 10u);
  s.CopyToCachedStuff(3, "Out", "end", 0);
  auto segs = Segments(s, "Out");
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0]->closed, 1u);
  EXPECT_EQ(segs[1]->capacity, 11u);
  EXPECT_EQ(segs[1]->used, 11u);
  EXPECT_EQ(segs[1]->piece_kind, 3);
  EXPECT_STREQ(segs[1]->data, "0123456789");
  EXPECT_EQ(segs[2]->used, 3u);
  EXPECT_EQ(segs[2]->piece_kind, 0);
  EXPECT_EQ(Contents(s, "Out"), std::string("hello0123456789") + '\0' + "end");
}

TEST(CachedStuff, NamesAreCaseSensitiveAndCleanedSeparately) {
  LSXLsiSession s;
  s.CopyToCachedStuff(3, "JSONresult", "abc", 0);
  s.CopyToCachedStuff(2, "JSONResult", "XY", 0);
  s.CopyToCachedStuff(1, "abcdefghijklmnopq", "L", 0);  // names keep 15 characters
  EXPECT_EQ(Contents(s, "JSONresult"), "abc");
  EXPECT_EQ(Contents(s, "JSONResult"), "XY");
  EXPECT_EQ(s.CachedStuffExists("jsonresult"), 0);
  EXPECT_EQ(s.CachedStuffExists(""), 0);
  EXPECT_EQ(s.CachedStuffExists("abcdefghijklmno"), 1);
  s.CleanUpCachedStuff("JSONresult");
  EXPECT_EQ(s.CachedStuffExists("JSONresult"), 0);
  EXPECT_EQ(Contents(s, "JSONResult"), "XY");
  s.RenameCachedStuff("JSONResult", "Renamed");
  EXPECT_EQ(Contents(s, "Renamed"), "XY");
  EXPECT_EQ(s.LengthOfCachedStuff("Unknown"), 0u);
  char out[4];
  EXPECT_EQ(s.CopyFromCachedStuff(4, "Unknown", out), 0u);
  // "Renamed" and the 15-character name still hold text here, so the null list shows that the call
  // drops buffers whatever their name.
  s.CleanupAfterError();
  EXPECT_EQ(s.globals->named_buffers, nullptr);
}

TEST(CachedStuff, GetCacheBufferAndPartialCleanUp) {
  LSXLsiSession s;
  EXPECT_EQ(s.GetCacheBuffer(0, "B"), nullptr);
  cachedstuff_info* first = s.GetCacheBuffer(10, "B");
  // GetCacheBuffer only offers room; the caller advances used. With 500 bytes left, the request
  // for 1000 needs a new segment, while 400 would fit in either and goes to the newer one.
  first->used = first->capacity - 500;
  cachedstuff_info* second = s.GetCacheBuffer(1000, "B");
  EXPECT_NE(second, first);
  EXPECT_EQ(s.GetCacheBuffer(400, "B"), second);
  s.CleanUpPartialCachedStuff(second);
  EXPECT_EQ(Segments(s, "B").size(), 1u);
  std::uint32_t used = 0;
  // The pool's count must fall along with the chain; otherwise the dropped segment would still be
  // held.
  PoolStatistics(&s, nullptr, nullptr, &used, nullptr);
  EXPECT_EQ(used, 1u);
}

TEST(CachedStuff, ReplaceTrailingString) {
  LSXLsiSession s;
  s.CopyToCachedStuff(6, "J", "[1,2]}", 0);
  s.ReplaceTrailingStringCachedStuff("J", "]}", "}}", 0);
  EXPECT_EQ(Contents(s, "J"), "[1,2}}");
  // The tail is now "}}" and no longer matches. A last argument of 0 then leaves the text alone,
  // while 1 in the next call appends the replacement.
  s.ReplaceTrailingStringCachedStuff("J", "]}", "}}", 0);
  EXPECT_EQ(Contents(s, "J"), "[1,2}}");
  s.ReplaceTrailingStringCachedStuff("J", "]}", "}}", 1);
  EXPECT_EQ(Contents(s, "J"), "[1,2}}}}");
  s.ReplaceTrailingStringCachedStuff("J", "]}", "}", 1);  // lengths differ: nothing
  EXPECT_EQ(Contents(s, "J"), "[1,2}}}}");
}

// Appends remember the last open segment of a name; every operation that changes the chain must leave
// that memory right. A random mix of appends to three names, whole pieces, renames, clean-ups, partial
// clean-ups and direct writes through GetCacheBuffer, checked after each step against plain strings.
TEST(CachedStuff, InterleavedOperationsKeepEachNamesText) {
  LSXLsiSession s;
  const char* names[] = {"JSONresult", "Other", "ActOnText"};
  std::string model[3];
  std::uint32_t seed = 12345;
  // The fixed seed makes a failing step repeatable. The low eight bits are dropped because they
  // repeat quickly in a generator that wraps at 32 bits.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
  std::string chunk(70000, 'x');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 23);
  for (int step = 0; step < 3000; ++step) {
    const int k = static_cast<int>(next() % 3);
    const unsigned op = next() % 100;
    if (op < 80) {
      // Appends of up to 70000 bytes can exceed a 65406-byte segment, so the rare long ones force
      // a split; the limit also equals the size of chunk.
      const std::uint32_t n = 1 + next() % (op < 5 ? 70000 : 300);
      ASSERT_EQ(s.CopyToCachedStuff(n, names[k], chunk.data(), 0), n);
      model[k].append(chunk.data(), n);
    } else if (op < 84) {
      const std::uint32_t n = 1 + next() % 200;
      ASSERT_EQ(s.CopyToCachedStuff(n, names[k], chunk.data() + 7, 3), n);
      model[k].append(chunk.data() + 7, n);
      model[k] += '\0';  // a whole piece keeps its terminating NUL
    } else if (op < 88) {
      const int other = (k + 1) % 3;
      // The target name is emptied first, so the rename never has to join two chains and the model
      // can simply move the string.
      s.CleanUpCachedStuff(names[other]);
      s.RenameCachedStuff(names[k], names[other]);
      model[other] = std::move(model[k]);
      model[k].clear();
    } else if (op < 92) {
      s.CleanUpCachedStuff(names[k]);
      model[k].clear();
    } else if (op < 96) {
      cachedstuff_info* b = s.GetCacheBuffer(10, names[k]);
      ASSERT_NE(b, nullptr);
      // It may offer room in an earlier segment, which would not extend the text at its end.
      if (b != Segments(s, names[k]).back()) continue;
      std::memcpy(b->data + b->used, "0123456789", 10);
      // Without this the bytes would not count as content and the next append could overwrite
      // them.
      b->used += 10;
      model[k] += "0123456789";
    } else {
      // A fresh segment of the name dropped again before it holds anything.
      s.CleanUpPartialCachedStuff(s.CreateCachedStuff(100, names[k]));
    }
    // Checks the untouched names too, which catches text that landed under the wrong one.
    for (int j = 0; j < 3; ++j) ASSERT_EQ(Contents(s, names[j]), model[j]) << "step " << step << " name " << j;
  }
}
