// The stored-index checksum's CRC-32 gives zlib's values for every length and alignment, continued
// across pieces, including the folded path for long runs and its tail.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "platform/view/crc32.h"

namespace {

std::uint32_t Zlib(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

TEST(ViewCrc32, MatchesZlibForEveryLengthOffsetAndStart) {
  std::mt19937 rng(34);
  std::vector<std::uint8_t> bytes(70000);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  for (std::size_t offset : {0u, 1u, 7u, 15u})
    for (std::size_t n = 0; n <= 300; ++n)
      for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        const std::span<const std::uint8_t> s(bytes.data() + offset, n);
        ASSERT_EQ(plat::view::Crc32(start, s), Zlib(start, s.data(), n)) << "offset " << offset << " length " << n;
      }
  // Long runs, whole and in uneven pieces.
  for (std::size_t n : {4096u, 65536u + 13u, 69999u}) {
    const std::uint32_t expect = Zlib(0, bytes.data(), n);
    EXPECT_EQ(plat::view::Crc32(0, std::span<const std::uint8_t>(bytes.data(), n)), expect);
    std::uint32_t crc = 0;
    for (std::size_t at = 0, step = 1; at < n; at += step, step = step * 3 + 1)
      crc = plat::view::Crc32(crc, std::span<const std::uint8_t>(bytes.data() + at, std::min(step, n - at)));
    EXPECT_EQ(crc, expect) << n;
  }
  // All zeros and all ones, where a wrong fold constant is easy to hide.
  for (std::uint8_t fill : {0x00, 0xFF}) {
    std::vector<std::uint8_t> same(1000, fill);
    EXPECT_EQ(plat::view::Crc32(0, same), Zlib(0, same.data(), same.size()));
  }
}

}  // namespace
