// Fuzz target: property strings written into element records. The first byte chooses the record kind,
// the new-record flag and (for the HTML attribute and pre-table records) the capacity; the rest is the
// property string. Every record sits in a buffer of exactly its capacity, so a write past it is caught,
// and the record's own length word must never claim more than the buffer holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "richtext/records/targetreaders.h"
#include "fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  const std::string properties(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* text = properties.c_str();  // stops at the first NUL, as property strings do
  LSXLsiSession& session = FuzzSession();
  const int new_record = choice & 1;
  switch ((choice >> 1) % 7) {
    case 0: {
      std::vector<std::uint8_t> rule(kHRuleRecordSize, 0);
      ApplyHRuleOrColorProperties(&session, 0xFFC9, rule, text, new_record);
      std::vector<std::uint8_t> colour(kColourRecordSize, 0);
      ApplyHRuleOrColorProperties(&session, 210, colour, text, new_record);
      if (colour[1] != 8 && colour[1] != 14 && new_record) std::abort();
      break;
    }
    case 1: {
      // Capacities from the bare header to the callers' 26 + 6 x 4,095 bytes.
      const std::size_t capacity = kHTMLAttributeHeaderSize + (choice >> 4) * 1700;
      std::vector<std::uint8_t> record(capacity, 0);
      plat::StoreU16(record.data(), 0xFF7A);
      plat::StoreU16(record.data() + 2, kHTMLAttributeHeaderSize);
      const char* prefixes[] = {"Table", "Cell", "Layer", "Hotspot"};
      const int result = BuildHTMLAttributeRecord(&session, record, prefixes[choice >> 6], text);
      const std::size_t length = plat::LoadU16(record.data() + 2);
      std::size_t total = kHTMLAttributeHeaderSize;
      for (int i = 0; i < 6; ++i) total += plat::LoadU16(record.data() + 4 + 2 * i);
      if (length != total || length + 1 > capacity + (length == kHTMLAttributeHeaderSize ? 1 : 0)) std::abort();
      if (result && length == kHTMLAttributeHeaderSize) std::abort();
      break;
    }
    case 2: {
      const std::size_t capacity = 44 + (choice >> 4) * 37;
      std::vector<std::uint8_t> record(capacity, 0);
      plat::StoreU16(record.data(), 0xFFFB);
      plat::StoreU16(record.data() + 2, 44);
      ParseTableProperties(&session, nullptr, 0xFFFB, record, text, new_record);
      if (plat::LoadU16(record.data() + 2) > capacity) std::abort();
      if (plat::LoadU16(record.data() + 2) != 44 + plat::LoadU16(record.data() + 38) &&
          plat::LoadU16(record.data() + 38) != 0)
        std::abort();
      break;
    }
    case 3: {
      std::vector<std::uint8_t> begin(14, 0);
      ParseTableProperties(&session, nullptr, 163, begin, text, new_record);
      std::vector<std::uint8_t> nested(14, 0);
      ParseTableProperties(&session, nullptr, 207, nested, text, new_record);
      break;
    }
    case 4: {
      std::vector<std::uint8_t> tab(62, 0);
      plat::StoreU16(tab.data() + 40, static_cast<std::uint16_t>(choice));  // above 13: the tab font is read
      ParseTableProperties(&session, nullptr, 0xFF5C, tab, text, new_record);
      break;
    }
    case 5: {
      std::vector<std::uint8_t> border(kBorderRecordSize, 0);
      ParseTableProperties(&session, nullptr, SIG_CD_BORDERINFO, border, text, new_record);
      std::vector<std::uint8_t> short_border(kBorderRecordSize - 1, 0);
      ParseBorderProperties(&session, SIG_CD_BORDERINFO, short_border, text, new_record);
      break;
    }
    default:
      ParseBorderWidth(text, 7);
      break;
  }
  return 0;
}
