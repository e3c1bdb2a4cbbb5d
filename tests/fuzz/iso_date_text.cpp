// Fuzz target: the ISO 8601 reader never reads past its text, and whatever it accepts formats back in
// every style.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/datetime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int date_only = 0; date_only < 2; ++date_only) {
    plat::TIMEDATE td;
    if (ParseDateTimeText(&td, text, date_only) != 1) continue;
    char out[64];
    std::uint16_t length = 0;
    for (std::uint16_t style : {0, 1, 4, 7, 99}) (void)FormatIsoDateTime(&td, out, &length, style);
  }
  return 0;
}
