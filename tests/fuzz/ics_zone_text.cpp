// Fuzz target: any Notes zone text builds a zone whose name and bodies stay inside their fields, whose
// bodies hold only the four line kinds, and whose DTSTART dates are real days of 1950.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_session.h"
#include "mime/icalendar.h"

namespace {

void CheckBody(const char* body, std::size_t size) {
  const std::size_t length = strnlen(body, size);
  if (length >= size) std::abort();
  std::string_view rest(body, length);
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) std::abort();  // every line ends with LF
    const std::string_view line = rest.substr(0, lf);
    if (line.starts_with("DTSTART:")) {
      const int month = std::atoi(std::string(line.substr(12, 2)).c_str());
      const int day = std::atoi(std::string(line.substr(14, 2)).c_str());
      static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      if (line.size() != 23 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) std::abort();
    } else if (!line.starts_with("RRULE:") && !line.starts_with("TZOFFSETFROM:") &&
               !line.starts_with("TZOFFSETTO:")) {
      std::abort();
    }
    rest.remove_prefix(lf + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  timezone_ics_info* zone = BuildIcsTimeZoneFromText(&FuzzSession(), text);
  if (!zone) return 0;
  if (strnlen(zone->tzid, sizeof zone->tzid) >= sizeof zone->tzid) std::abort();
  if (std::strchr(zone->tzid, '"')) std::abort();
  CheckBody(zone->standard, sizeof zone->standard);
  CheckBody(zone->daylight, sizeof zone->daylight);
  FreeIcsTimeZones(&FuzzSession(), zone);
  return 0;
}
