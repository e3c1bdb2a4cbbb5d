// Chunk switches set from numbers that are no whole number in range: a defined value, never one made
// up by the conversion.
#include <gtest/gtest.h>

#include <limits>

#include "engine_fixture.h"

using namespace enginetest;

namespace {

TEST_F(EngineDb, ChunkSwitchFromANumberOutOfRange) {
  NuvexRTChunk* chunk = Chunk(Body({Text("alpha")}), "Everything");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double value;
    int stored;
  } cases[] = {{1, 1}, {2.9, 2}, {nan, 0}, {1e300, 0}, {-1e300, 0}, {65537, 1}};
  for (const auto& k : cases) {
    chunk->CaseSensitive = 5;
    EXPECT_EQ(chunk->SetPropertyNumber("CaseSensitive", k.value, nullptr), 1) << k.value;
    EXPECT_EQ(chunk->CaseSensitive, k.stored) << k.value;
  }
}

}  // namespace
