// A form field's own date and time display (see fielddatetime.h).
#include "richtext/item/fielddatetime.h"

#include <array>
#include <cstdio>

#include "platform/core/bytes.h"
#include "platform/time/time.h"

namespace {

// Offsets and bits of the second extended field record.
constexpr std::size_t kFlagsAt = 52;
// When this bit is set at kFlagsAt, the record's display choices are ignored altogether.
constexpr std::uint32_t kNoOwnDisplay = 0x1;
constexpr std::size_t kWeekdayFormAt = 56;
constexpr std::size_t kYearFormAt = 57;
constexpr std::size_t kMonthFormAt = 58;
constexpr std::size_t kDayFormAt = 59;
constexpr std::size_t kDateShowAt = 64;
constexpr std::size_t kDateFlagsAt = 65;
constexpr std::size_t kTimeShowAt = 66;
// Bits of the byte at kDateFlagsAt; they can be combined, and they adjust the form and show bytes.
constexpr std::uint8_t kToday = 0x01, kFourDigitYear = 0x02, kFourDigitOtherCentury = 0x04, kHideThisYear = 0x08;

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// Which date parts show: weekday, month, day, year.
struct DateParts {
  bool weekday, month, day, year;
};
// An explicit choice from 1 to 9 decides alone; any other value falls back to the stored format.
// this_year matters only in that fallback.
DateParts PartsOf(std::uint8_t show, std::uint8_t stored_date, bool this_year) {
  switch (show) {
    case 1: return {true, true, true, true};     // ALL
    case 2: return {false, true, false, true};   // YM
    case 3: return {true, true, true, false};    // WMD
    case 4: return {true, false, false, false};  // W
    case 5: return {false, true, false, false};  // M
    case 6: return {false, true, true, false};   // MD
    case 8: return {false, false, true, false};  // D
    case 9: return {false, false, false, true};  // Y
    case 7: return {false, true, true, true};    // MDY
    default: break;
  }
  // The remainder folds 4 to 6 onto 0 to 2. Stored format 5 gives 1: month and day, plus the year
  // unless it is the current one.
  switch (stored_date % 4) {  // no choice made: the stored format's (4 to 6 with four-digit years)
    case 1: return {false, true, true, !this_year};
    case 2: return {false, true, true, false};
    case 3: return {false, true, false, true};
    default: return {false, true, true, true};
  }
}

std::string Number(int value, bool two_digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, two_digits ? "%02d" : "%d", value);
  return buf;
}

// Two digits appear only for form 1, and either flag can overrule that. With 2026 as this year and
// kFourDigitOtherCentury set, 1999 stays "1999" because 19 differs from 20, while 2031 becomes
// "31".
std::string Year(int year, int this_year, std::uint8_t form, std::uint8_t flags) {
  bool two = form == 1;  // YY; the era forms are written as four-digit years
  if (flags & kFourDigitYear) two = false;
  if ((flags & kFourDigitOtherCentury) && year / 100 != this_year / 100) two = false;
  return two ? Number(year % 100, true) : Number(year, false);
}

std::string Weekday(int weekday, std::uint8_t form, bool alone) {
  // Weekdays run from 1 for Sunday to 7 for Saturday; a value outside that gives no text rather
  // than an index beyond the table.
  if (weekday < 1 || weekday > 7) return {};
  const std::string full = kWeekdays[static_cast<std::size_t>(weekday - 1)];
  switch (form) {
    case 1: return full.substr(0, 3);
    case 2: return full;
    case 3: return "(" + full.substr(0, 3) + ")";
    case 4: return "(" + full + ")";
    default: return alone ? full : std::string();  // shown only when it is all that is asked
  }
}

std::string DateText(std::span<const std::uint8_t> r, const plat::TimeFields& v, const plat::TimeFields& today,
                     std::uint8_t stored_date) {
  const std::uint8_t flags = r[kDateFlagsAt];
  DateParts show = PartsOf(r[kDateShowAt], stored_date, v.year == today.year);
  // The year is hidden only if another part remains, so a year-only display does not end up empty.
  if ((flags & kHideThisYear) && v.year == today.year && (show.month || show.day || show.weekday)) show.year = false;
  const std::uint8_t month_form = r[kMonthFormAt];
  const bool named_month = month_form == 3 || month_form == 4;
  // Day form 1 drops the leading zero, and any other form pads: the 5th is "5" or "05". Numeric
  // months follow the same rule below.
  const bool two_digit_day = r[kDayFormAt] != 1;
  std::string month;
  // A month outside 1 to 12 leaves the text empty, and the joins below then start with the next
  // part instead of a separator.
  if (v.month >= 1 && v.month <= 12) {
    const std::string name = kMonths[static_cast<std::size_t>(v.month - 1)];
    month = month_form == 3 ? name.substr(0, 3) : month_form == 4 ? name : Number(v.month, month_form != 1);
  }
  const std::string day = Number(v.day, two_digit_day);
  const std::string year = Year(v.year, today.year, r[kYearFormAt], flags);
  std::string date;
  if (named_month) {  // "Dec 15, 2026", "Dec 2026", "Dec 15"
    if (show.month) date = month;
    if (show.day) date += (date.empty() ? "" : " ") + day;
    // The comma needs both month and day before the year; with just one of them a space is used.
    if (show.year) date += (date.empty() ? "" : show.day && show.month ? ", " : " ") + year;
  } else {  // "12/15/2026"
    for (const auto& [on, text] : {std::pair{show.month, month}, {show.day, day}, {show.year, year}})
      if (on) date += (date.empty() ? "" : "/") + text;
  }
  // The weekday comes last because its default form depends on whether any other part was written.
  // With form 1 the result reads "Tue 12/15/2026".
  if (show.weekday) {
    const std::string w = Weekday(v.weekday, r[kWeekdayFormAt], date.empty());
    if (!w.empty()) date = date.empty() ? w : w + " " + date;
  }
  return date;
}

std::string TimeText(std::uint8_t show, std::uint8_t stored_time, const plat::TimeFields& v) {
  // Stored format 2 becomes hours, 1 becomes hours and minutes, and the rest the full time. For
  // 09:05:07 with stored format 1 the text is "09:05".
  if (show == 0) show = stored_time == 2 ? 1 : stored_time == 1 ? 2 : 3;  // no choice made: the stored format's
  std::string t = Number(v.hour, true);
  if (show == 1) return t;                      // H
  t += ":" + Number(v.minute, true);
  if (show == 2) return t;                      // HM
  return t + ":" + Number(v.second, true);      // HMS, ALL, and no choice made
}

}  // namespace

// The size test comes first because the reads after it, here and in the formatting helpers, use
// fixed offsets without further checks.
bool UsesFieldDateTimeDisplay(std::span<const std::uint8_t> record) {
  if (record.size() < kFieldDateTimeRecordSize || (plat::LoadU32(record.data() + kFlagsAt) & kNoOwnDisplay)) return false;
  // One nonzero byte is enough to count as a choice. With all of them zero the field has no
  // display of its own, and FormatFieldDateTime returns an empty string.
  for (const std::size_t at : {kWeekdayFormAt, kYearFormAt, kMonthFormAt, kDayFormAt, kDateShowAt, kDateFlagsAt, kTimeShowAt})
    if (record[at]) return true;
  return false;
}

std::string FormatFieldDateTime(std::span<const std::uint8_t> record, const plat::TIMEDATE& value,
                                const plat::formula::StoredTimeFormat& stored) {
  const std::uint8_t structure = stored.structure;
  if (!UsesFieldDateTimeDisplay(record)) return {};
  plat::TimeFields v, today;
  // As the stored format: zone choice 0 shows every value in this machine's zone, the others in its own.
  const plat::STATUS read =
      stored.zone == 0 ? plat::TimeToSystemLocalFields(value, &v) : plat::TimeToLocalFields(value, &v);
  if (read != plat::NOERROR) return {};
  // Today is taken in this machine's zone even when the value is read in its own, so the
  // comparisons below set the value's calendar date against the local one.
  plat::TimeToSystemLocalFields(plat::TimeNow(), &today);
  // Structure 1 shows the time alone, 2 and 3 show date and time, and others show the date alone.
  // A part the value lacks is left out, and a negative hour means there is no time.
  const bool want_date = v.has_date && structure != 1;
  const bool want_time = v.hour >= 0 && (structure == 1 || structure == 2 || structure == 3);
  std::string text;
  if (want_date) {
    // The flag or structures 3 and 4 ask for the word, which replaces the whole date, weekday
    // included. Structure 3 with a value of today at 14:30, shown as hours and minutes, gives
    // "Today 14:30".
    const bool today_word = (record[kDateFlagsAt] & kToday) || structure == 3 || structure == 4;
    const bool is_today = v.year == today.year && v.month == today.month && v.day == today.day;
    text = today_word && is_today ? "Today" : DateText(record, v, today, stored.date);
  }
  if (want_time) text += (text.empty() ? "" : " ") + TimeText(record[kTimeShowAt], stored.time, v);
  return text;
}
