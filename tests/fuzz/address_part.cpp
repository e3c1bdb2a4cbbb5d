// Fuzz target: the address-part reader stays inside its text in both modes, never lengthens it, and
// the HTML escaper stays inside its capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mime/addresses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (int mode : {0, 1}) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const std::size_t before = std::strlen(text.data());
    const int result = ExtractAddressPart(text.data(), nullptr, mode);
    const std::size_t after = std::strlen(text.data());
    if (after > before || (result == 0 && std::memcmp(text.data(), data, after) != 0)) std::abort();
    std::vector<char> escaped(text.begin(), text.begin() + after + 1);
    escaped.resize(escaped.size() * 6 / 5 + 1, '\0');
    EscapeAddressHtml(escaped.data(), escaped.size());
    if (std::strlen(escaped.data()) >= escaped.size()) std::abort();
  }
  return 0;
}
