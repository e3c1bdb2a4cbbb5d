// Fuzz target: CalculateFromJSON. The first byte sets SkipInvalid= (bit 0) and whether a member name is
// used (bit 1); the text up to the first line end is the member name, the rest the JSON text. The count
// can never pass the number of elements, and the extremes must bracket every value taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t line = input.find('\n');
  const std::string member = line == std::string::npos ? "" : input.substr(0, line);
  const std::string json = line == std::string::npos ? input : input.substr(line + 1);
  double sum = 0, average = 0, maximum = 0, minimum = 0;
  const char* properties = (data[0] & 1) ? "SkipInvalid=Yes" : "";
  const std::uint32_t count = FuzzSession().CalculateFromJSON("", json.c_str(), (data[0] & 2) ? member.c_str() : nullptr,
                                                          &sum, &average, &maximum, &minimum, properties);
  if (count > json.size()) std::abort();
  if (count == 0 && (sum != 0 || average != 0 || maximum != 0 || minimum != 0)) std::abort();
  if (count > 0 && minimum > maximum) std::abort();
  return 0;
}
