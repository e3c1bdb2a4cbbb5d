// Fuzz target: decoding base64 never writes past the output capacity, and whatever bytes come out
// encode back to text that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "session/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> out(size * 3 / 4 + 1);
  const std::uint32_t n = DecodeBase64(text, std::span(out).first(out.size() / 2));
  if (n > out.size() / 2) std::abort();
  const std::uint32_t full = DecodeBase64(text, out);
  if (full > out.size()) std::abort();
  std::vector<char> encoded(full / 3 * 4 + 8 + full / 57 * 2 + 4);
  std::uint32_t count = 0;
  if (full && EncodeBufferBase64(nullptr, encoded, std::span(out).first(full), nullptr, 0, 1, &count) != 0) std::abort();
  std::vector<std::uint8_t> again(full + 3);
  if (DecodeBase64(std::string_view(encoded.data(), count), again) != full) std::abort();
  for (std::uint32_t i = 0; i < full; ++i) {
    if (again[i] != out[i]) std::abort();
  }
  return 0;
}
