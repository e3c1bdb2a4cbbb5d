// Fuzz target: reading universal ids (also from JSON objects) and replica ids never reads past the text,
// and whatever is accepted prints back to the digits it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "session/identifiers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  plat::UNIVERSALNOTEID unid;
  if (ParseUnidText(&unid, text, 1, 1, 1) == 1) {
    char out[kUnidTextSize];
    FormatUnidText(&unid, out);
    plat::UNIVERSALNOTEID again;
    if (ParseUnidText(&again, out, 0, 0, 0) != 1 || !(again == unid)) std::abort();
  }
  plat::TIMEDATE rid;
  (void)ParseReplicaIdText(&rid, text, 1, 1);
  return 0;
}
