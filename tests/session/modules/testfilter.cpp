// A filter and callback library for the filter tests: its main entry succeeds for the entry name "Copy"
// (copying the CD file named in the call buffer to the other file and renaming the buffer), refuses any
// other entry with status 0x0BAD, and explains that status in its own words; ActOnText counts its calls.
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
int act_on_text_calls = 0;
}

extern "C" {

__attribute__((visibility("default"))) std::uint16_t FilterMainEntry(char* buffer, std::uint16_t mode, void*,
                                                                     const char* entry, const char* other) {
  if (mode != 3 || std::strcmp(entry, "Copy") != 0) return 0x0BAD;
  std::FILE* in = std::fopen(buffer, "rb");
  std::FILE* out = std::fopen(other, "wb");
  if (in && out) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) std::fwrite(chunk, 1, n, out);
  }
  if (in) std::fclose(in);
  if (out) std::fclose(out);
  std::snprintf(buffer, 100, "%s", "done.cd");
  return 0;
}

__attribute__((visibility("default"))) std::uint16_t FilterStatusText(std::uint16_t status, char* out,
                                                                      std::uint16_t size) {
  const int n = std::snprintf(out, size, "Test filter refused the file (%04X)", status);
  return static_cast<std::uint16_t>(n < 0 ? 0 : n);
}

__attribute__((visibility("default"))) void ActOnText(void*, const char*, std::uint16_t) { ++act_on_text_calls; }

__attribute__((visibility("default"))) int TestFilterCalls() { return act_on_text_calls; }
}
