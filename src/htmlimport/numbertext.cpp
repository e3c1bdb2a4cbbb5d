// Property texts with numbers (see numbertext.h).
#include "htmlimport/numbertext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t kMaxBuffer = 256;

// The general formatter, for whatever the quick path does not take.
void Slow(std::string* out, std::size_t buffer_size, const char* format, std::initializer_list<double> values) {
  if (buffer_size == 0) return;  // snprintf writes nothing into no buffer
  double v[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (const double d : values)
    if (i < 4) v[i++] = d;
  char buffer[kMaxBuffer];
  std::snprintf(buffer, buffer_size, format, v[0], v[1], v[2], v[3]);
  *out += buffer;
}

// printf's "%.<precision>f" digits of a value whose scaled value (value times ten to the precision) is
// small and lies at most a quarter away from a whole number: the product's rounding error is then at
// most an eighth, so the nearest whole number is the one printf rounds the exact value to. Most property
// numbers (points, inches, twips in a few decimals) are such values. False for any other value.
bool QuickFixed(double value, int precision, char* digits, std::size_t size, std::size_t* length) {
  static constexpr double kPowers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (precision < 0 || precision > 9) return false;
  const double scaled = value * kPowers[precision];
  if (!(std::fabs(scaled) < 0x1p50)) return false;
  const double rounded = std::nearbyint(scaled);
  if (std::fabs(scaled - rounded) > 0.25) return false;
  if (rounded == 0 && std::signbit(value)) return false;  // printf writes "-0.0..." for these
  auto whole = static_cast<std::uint64_t>(std::fabs(rounded));
  char reversed[24];
  std::size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (count < static_cast<std::size_t>(precision) + 1) reversed[count++] = '0';
  const std::size_t needed = (rounded < 0 ? 1 : 0) + count + (precision > 0 ? 1 : 0);
  if (needed > size) return false;
  std::size_t n = 0;
  if (rounded < 0) digits[n++] = '-';
  for (std::size_t k = count; k-- > 0;) {
    digits[n++] = reversed[k];
    if (k == static_cast<std::size_t>(precision) && precision > 0) digits[n++] = '.';
  }
  *length = n;
  return true;
}

}  // namespace

void AppendFixedFormat(std::string* out, std::size_t buffer_size, const char* format,
                       std::initializer_list<double> values) {
  if (buffer_size == 0 || buffer_size > kMaxBuffer || values.size() > 4) {
    Slow(out, std::min(buffer_size, kMaxBuffer), format, values);
    return;
  }
  char buffer[kMaxBuffer];
  std::size_t n = 0;
  const double* value = values.begin();
  auto put = [&](char c) {
    if (n < sizeof buffer) buffer[n] = c;
    ++n;
  };
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      put(*f);
      continue;
    }
    ++f;
    if (*f == '%') {
      put('%');
      continue;
    }
    int width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    int precision = 6;
    if (*f == '.') {
      ++f;
      precision = 0;
      while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
    }
    // Only "%f" with small finite values is written here (to_chars gives printf's digits for them).
    if (*f != 'f' || value == values.end() || !std::isfinite(*value) || std::fabs(*value) >= 1e15 || width > 64 ||
        precision > 17) {
      Slow(out, buffer_size, format, values);
      return;
    }
    char digits[96];
    std::size_t length = 0;
    if (!QuickFixed(*value, precision, digits, sizeof digits, &length)) {
      const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *value, std::chars_format::fixed, precision);
      if (ec != std::errc()) {
        Slow(out, buffer_size, format, values);
        return;
      }
      length = static_cast<std::size_t>(end - digits);
    }
    ++value;
    for (std::size_t pad = length; pad < static_cast<std::size_t>(width); ++pad) put(' ');
    for (std::size_t k = 0; k < length; ++k) put(digits[k]);
  }
  // A text that the buffer would cut is left to the general formatter, which cuts it the same way.
  if (n >= buffer_size) {
    Slow(out, buffer_size, format, values);
    return;
  }
  out->append(buffer, n);
}
