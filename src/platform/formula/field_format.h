// Numbers and times in a field's stored formats: the 4-byte number format (digits, style, attributes)
// and the 4-byte time format (date, time, zone, structure) that form fields keep, turned into the @Text
// format words and written by the formula engine's formatters. International settings are the fixed
// defaults of those formatters.
#pragma once
#include <cstdint>
#include <string>

#include "platform/formula/value.h"

namespace plat::formula {

// Stored number format: decimal digits, style (0 general, 1 fixed, 2 scientific, 3 currency) and
// attribute bits (0x01 thousands separators, 0x02 parentheses around negatives, 0x04 percent, 0x08 as
// many digits as needed).
struct StoredNumberFormat {
  std::uint8_t digits = 0;
  std::uint8_t style = 0;
  std::uint8_t attributes = 0;
  std::uint8_t unused = 0;
};
// Stored time format: date (0 full, 1 year when not this year, 2 month and day, 3 year and month; 4 to 6
// the same with four-digit years), time (0 seconds, 1 minutes, 2 hours), zone (0 never, 1 when not
// local, 2 always) and structure (0 date, 1 time, 2 both, 3 both with "Today", 4 date with "Today").
struct StoredTimeFormat {
  std::uint8_t date = 0;
  std::uint8_t time = 0;
  std::uint8_t zone = 0;
  std::uint8_t structure = 0;
};

StoredNumberFormat LoadNumberFormat(const std::uint8_t* bytes);
StoredTimeFormat LoadTimeFormat(const std::uint8_t* bytes);

// The @Text format words of a stored format ("F,2", "C()2", "D1T1Z0S2" ...).
std::string NumberFormatWords(const StoredNumberFormat& format);
std::string TimeFormatWords(const StoredTimeFormat& format);

std::string FormatStoredNumber(double number, const StoredNumberFormat& format);
std::string FormatStoredTime(const TimeEntry& time, const StoredTimeFormat& format);

}  // namespace plat::formula
