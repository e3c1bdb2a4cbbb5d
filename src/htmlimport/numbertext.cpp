// Property texts with numbers (see numbertext.h).
#include "htmlimport/numbertext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *value++, std::chars_format::fixed, precision);
    if (ec != std::errc()) {
      Slow(out, buffer_size, format, values);
      return;
    }
    const std::size_t length = static_cast<std::size_t>(end - digits);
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
