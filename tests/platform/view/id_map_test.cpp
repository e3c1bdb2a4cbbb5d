// The view index's id table agrees with a standard map through random inserts, replacements and removals
// (removal shifts probe runs back, the part most easily got wrong), including id 0 and ids that crowd
// into few home cells.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "platform/view/id_map.h"

namespace {

TEST(ViewIdMap, AgreesWithAStandardMap) {
  for (std::uint32_t range : {40u, 5000u, 0xFFFFFFFFu}) {
    std::mt19937 rng(range);
    plat::view::IdMap map;
    std::unordered_map<std::uint32_t, std::uint32_t> expect;
    for (int step = 0; step < 60000; ++step) {
      // Multiples of a large power of two share their low bits, which a weak hash would crowd.
      const std::uint32_t id = range == 5000u ? static_cast<std::uint32_t>(rng() % range) << 16
                                              : static_cast<std::uint32_t>(rng() % range);
      const std::uint32_t slot = static_cast<std::uint32_t>(step);
      switch (rng() % 4) {
        case 0:
          ASSERT_EQ(map.insert(id, slot), expect.emplace(id, slot).second);
          break;
        case 1:
          map.assign(id, slot);
          expect[id] = slot;
          break;
        default:
          map.erase(id);
          expect.erase(id);
          break;
      }
      ASSERT_EQ(map.size(), expect.size());
      const std::uint32_t probe = static_cast<std::uint32_t>(rng() % range);
      const std::uint32_t* found = map.find(probe);
      const auto it = expect.find(probe);
      ASSERT_EQ(found != nullptr, it != expect.end()) << probe;
      if (found) {
        ASSERT_EQ(*found, it->second);
      }
    }
    std::size_t visited = 0;
    map.for_each([&](std::uint32_t id, std::uint32_t slot) {
      ++visited;
      ASSERT_TRUE(expect.count(id));
      EXPECT_EQ(expect[id], slot);
    });
    EXPECT_EQ(visited, expect.size());
    for (const auto& [id, slot] : expect) {
      ASSERT_NE(map.find(id), nullptr) << id;
      EXPECT_EQ(*map.find(id), slot);
    }
  }
}

}  // namespace
