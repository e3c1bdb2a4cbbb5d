// Stored number and time formats as @Text format words.
#include "platform/formula/field_format.h"

#include "platform/formula/text_format.h"

namespace plat::formula {

// Turns four stored format bytes into a string of format words and passes it to the @Text
// formatter, so no number or time is formatted here. The loaders read b[0] to b[3], so the buffer
// must hold four bytes.
StoredNumberFormat LoadNumberFormat(const std::uint8_t* b) { return {b[0], b[1], b[2], b[3]}; }
StoredTimeFormat LoadTimeFormat(const std::uint8_t* b) { return {b[0], b[1], b[2], b[3]}; }

std::string NumberFormatWords(const StoredNumberFormat& f) {
  static constexpr char kStyles[] = {'G', 'F', 'S', 'C'};
  std::string words(1, f.style < 4 ? kStyles[f.style] : 'G');
  if (f.attributes & 0x04) words += '%';
  if (f.attributes & 0x01) words += ',';
  if (f.attributes & 0x02) words += "()";
  // Style 0 or bit 0x08 omits the digits; otherwise style 1, attributes 0x01 and digits 20 give
  // "F,15".
  if (!(f.attributes & 0x08) && f.style != 0) words += std::to_string(f.digits > 15 ? 15 : f.digits);
  return words;
}

std::string TimeFormatWords(const StoredTimeFormat& f) {
  // Date codes 4 to 6 reuse earlier words: 6 gives '3', like 3.
  static constexpr char kDates[] = {'0', '1', '2', '3', '0', '1', '3'};
  static constexpr char kStructures[] = {'0', '1', '2', '3', '0'};
  std::string words = "D";
  words += f.date < 7 ? kDates[f.date] : '0';
  words += 'T';
  words += f.time == 0 ? '0' : '1';
  words += 'Z';
  words += f.zone < 3 ? static_cast<char>('0' + f.zone) : '0';
  words += 'S';
  // An out-of-range structure falls back to '2', whereas date and zone fall back to '0'.
  words += f.structure < 5 ? kStructures[f.structure] : '2';
  return words;
}

std::string FormatStoredNumber(double number, const StoredNumberFormat& format) {
  return FormatNumber(number, NumberFormatWords(format));
}

std::string FormatStoredTime(const TimeEntry& time, const StoredTimeFormat& format) {
  return FormatTime(time, TimeFormatWords(format));
}

}  // namespace plat::formula
