// Fuzz target: the decoder of "Authorization: Basic" values. Whatever it accepts has a login without a
// colon and no control characters in login or password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/basic_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& value : {text, "Basic " + text}) {
    (void)qvhost::ClassifyAuthorization(value);
    const auto credentials = qvhost::DecodeBasic(value);
    if (!credentials) continue;
    if (credentials->login.empty() || credentials->login.find(':') != std::string::npos) std::abort();
    for (unsigned char c : credentials->login + credentials->password)
      if (c < 0x20 || c == 0x7F) std::abort();
  }
  return 0;
}
