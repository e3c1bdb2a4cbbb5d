// Property numbers of the HTML import: AppendFixedFormat against the C library's snprintf, which it
// stands in for, over values near and away from rounding boundaries and random values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "htmlimport/numbertext.h"

namespace {

std::string Printf(std::size_t size, const char* format, double a, double b) {
  char buffer[256];
  std::snprintf(buffer, size, format, a, b);
  return buffer;
}

std::string Ours(std::size_t size, const char* format, double a, double b) {
  std::string out;
  AppendFixedFormat(&out, size, format, {a, b});
  return out;
}

constexpr const char* kFormats[] = {"%f", "%.0f", "%.1f", "%.2f", "%.3f", "%.4f", "%.6f", "%.9f", "%8.3f",
                                    "x%.2fy%.1f%%", "%.12f"};

TEST(NumberText, EqualsSnprintf) {
  const double values[] = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, 0.125, -0.125, 1e-7, -1e-7, 5e-7, -5e-7, 0.05, 0.15,
                           0.25, 1.005, 2.675, 1e14 + 0.5, 1e15, 1e300, -1e300, 123456.789, 1.0 / 3, 0.77 * 13};
  for (const double v : values)
    for (const char* format : kFormats) EXPECT_EQ(Ours(256, format, v, -v), Printf(256, format, v, -v)) << format << " " << v;
  // A buffer too small for the text cuts it as snprintf does: four characters and the terminator.
  EXPECT_EQ(Ours(5, "%.3f", 123.456, 0), "123.");
}

TEST(NumberText, RandomValuesEqualSnprintf) {
  std::mt19937_64 random(20261216);
  std::uniform_int_distribution<int> whole(-2000000, 2000000);
  std::uniform_real_distribution<double> real(-1e6, 1e6);
  for (int i = 0; i < 20000; ++i) {
    double bits_value = 0;
    const std::uint64_t bits = random();
    std::memcpy(&bits_value, &bits, sizeof bits_value);
    const double values[] = {real(random), whole(random) / 1000.0, whole(random) / 8.0, whole(random) / 1440.0,
                             whole(random) * 0.77, whole(random) / 1e6, bits_value};
    for (const double v : values)
      for (const char* format : kFormats) ASSERT_EQ(Ours(256, format, v, v), Printf(256, format, v, v)) << format << " " << v;
  }
}

}  // namespace
