// The formatting helper (see formattext.h).
#include "session/formattext.h"

#include <cstdio>

std::string FormatTextV(const char* format, va_list args) {
  // Most texts fit a small buffer: formatted once there; a longer one is formatted again at its size.
  char small[256];
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(small, sizeof small, format, args);
  if (needed <= 0) {
    va_end(again);
    return {};
  }
  if (static_cast<std::size_t>(needed) < sizeof small) {
    va_end(again);
    return std::string(small, static_cast<std::size_t>(needed));
  }
  std::string text(static_cast<std::size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<std::size_t>(needed));
  return text;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  return text;
}
