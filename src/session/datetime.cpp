// ISO 8601 styles, mail dates and log stamps of time values, and the ISO 8601 reader.
#include "session/datetime.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/text.h"
#include "platform/time/time.h"

namespace {

// Turns time values into text and text back into time values. Each writer splits a value into
// local fields, or UTC fields for the styles ending in "Z", builds the whole text first, and
// copies it to the caller's area only when it fits with its NUL. The reader tries keywords, the
// mail date and the platform's own form before ISO 8601, whose pieces are gathered in one struct,
// repaired by Clamp and handed to the platform. The functions keep no state between calls.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The local time's offset from UTC in whole minutes: the zone (hours + 100 x minutes, positive west)
// negated, plus an hour with daylight saving.
int OffsetMinutes(const plat::TimeFields& f) {
  // Division and remainder truncate toward zero, so both parts keep the sign of the zone: -3005
  // gives -5 hours and -30 minutes, hence +330. Zone 5 with daylight saving gives -300 + 60 =
  // -240.
  const int hours = f.zone % 100, minutes = f.zone / 100;
  return -(hours * 60 + minutes) + (f.dst ? 60 : 0);
}

// `value` as printf's "%Nd" (blank-padded) or "%0Nd" (zero-padded) writes it, appended to `out`.
void AppendNumber(std::string& out, int value, int width, char pad) {
  // The longest int, "-2147483648", takes 11 characters. to_chars writes no NUL, so the length
  // comes from the end pointer.
  char digits[12];
  const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  // A number wider than `width` is written in full, not cut.
  if (n < width) out.append(static_cast<std::size_t>(width - n), pad);
  out.append(digits, static_cast<std::size_t>(n));
}

// "+HH:MM" (extended) or "+HHMM" (basic); the minutes are never negative.
std::string OffsetText(const plat::TimeFields& f, bool extended) {
  const int total = OffsetMinutes(f);
  // The sign is written apart and the magnitude split, so -30 minutes gives "-00:30"; dividing the
  // signed total would lose the minus on a zero hour.
  const int magnitude = total < 0 ? -total : total;
  std::string text(1, total < 0 ? '-' : '+');
  AppendNumber(text, magnitude / 60, 2, '0');
  if (extended) text += ':';
  AppendNumber(text, magnitude % 60, 2, '0');
  return text;
}

// Copies `text` into `out` with its NUL; false when it does not fit.
bool Put(const std::string& text, std::span<char> out) {
  // The + 1 is for the NUL. On false, `out` is left untouched.
  if (text.size() + 1 > out.size()) return false;
  text.copy(out.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

// The text must stay under 96 bytes, since snprintf returns the length wanted and not the length
// stored; both callers stay below that even with the widest int in each field.
std::string Printf(const char* format, auto... args) {
  char text[96];
  const int n = std::snprintf(text, sizeof text, format, args...);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// Refuses a value without a date. A date without a clock passes and shows as a negative hour,
// which the callers must handle before they write the time.
bool LocalFields(const plat::TIMEDATE& value, plat::TimeFields* f) {
  return plat::TimeToLocalFields(value, f) == plat::NOERROR && f->has_date;
}

std::string MailDateText(const plat::TimeFields& in) {
  // Works on a copy, because a date alone is given the clock 12:00:00 here.
  plat::TimeFields f = in;
  if (f.hour < 0) {
    f.hour = 12;
    f.minute = f.second = 0;
  }
  const char* weekday = f.weekday >= 1 && f.weekday <= 7 ? kWeekdays[f.weekday - 1] : "???";
  const char* month = f.month >= 1 && f.month <= 12 ? kMonths[f.month - 1] : "???";
  return Printf("%s, %2d %s %4d %02d:%02d:%02d ", weekday, f.day, month, f.year, f.hour, f.minute, f.second) +
         OffsetText(f, false);
}

// ---- reading ----

// The decimal number of at most `max_digits` digits that starts at `pos`; 0 where there is none,
// also past the end of the text.
int NumberAt(std::string_view s, std::size_t pos, std::size_t max_digits = 9) {
  // Nine digits at most keep the value within an int. Reading stops at the first other character,
  // so "2009-03" at 0 gives 2009.
  int value = 0;
  for (std::size_t i = pos; i < s.size() && i < pos + max_digits; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) break;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

// The NUL past the end lets the readers probe fixed positions without checking the length first.
char At(std::string_view s, std::size_t pos) { return pos < s.size() ? s[pos] : '\0'; }


// `zone` has the layout of TimeFields: hours + 100 x minutes, positive west. Fields that the text
// does not give stay 0, and zone 0 means UTC.
struct ParsedFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredth = 0, zone = 0;
  bool has_t = false;
};

// Picks the layout from a dash at index 2 or 4, or from the "T" at index 6 or 8. Dashed numbers
// end at the dash, while "20090315T" has no separators and needs the digit limits 4, 2 and 2.
void ReadDate(std::string_view s, std::size_t t, ParsedFields* p) {
  if (At(s, 2) == '-') {
    p->year = NumberAt(s, 0);
    p->month = NumberAt(s, 3);
    p->day = NumberAt(s, 6);
  } else if (t == 6) {
    p->year = NumberAt(s, 0, 2);
    p->month = NumberAt(s, 2, 2);
    p->day = NumberAt(s, 4, 2);
  } else if (At(s, 4) == '-') {
    p->year = NumberAt(s, 0);
    p->month = NumberAt(s, 5);
    p->day = NumberAt(s, 8);
  } else if (t == 8) {
    p->year = NumberAt(s, 0, 4);
    p->month = NumberAt(s, 4, 2);
    p->day = NumberAt(s, 6, 2);
  }
}

void ReadTime(std::string_view s, std::size_t t, ParsedFields* p) {
  // The search starts behind the "T", so the dashes of the date are not taken for the sign of an
  // offset. In "2009-03-03T14:05:09.27-05:00" `t` is 10 and the mark is at 22.
  std::size_t mark = s.find('Z', t + 2);
  if (mark == std::string_view::npos) mark = s.find('-', t + 2);
  if (mark == std::string_view::npos) mark = s.find('+', t + 2);
  const bool has_mark = mark != std::string_view::npos;
  p->hour = NumberAt(s, t + 1, 2);
  if (At(s, t + 3) == ':') {
    p->minute = NumberAt(s, t + 4, 2);
  } else if (has_mark && mark >= t + 5) {
    p->minute = NumberAt(s, t + 3, 2);
  }
  // Without colons the offset mark tells how many digits the clock has: in "20090303T140509Z" the
  // mark is at 15 = t + 7, so seconds are present at t + 5.
  if (At(s, t + 6) == ':') {
    p->second = NumberAt(s, t + 7, 2);
  } else if (has_mark && mark >= t + 7) {
    p->second = NumberAt(s, t + 5, 2);
  }
  std::size_t dot = s.find('.', t + 1);
  if (dot == std::string_view::npos) dot = s.find(',', t + 1);
  if (dot != std::string_view::npos) {
    // The fraction ends at the offset or at the end of the text. Digits after the second are
    // dropped, so ".279" gives 27; a single digit is passed over, as it would read as hundredths.
    const std::size_t end = has_mark && mark > dot ? mark : s.size();
    if (end - dot - 1 >= 2) p->hundredth = NumberAt(s, dot + 1, 2);
  }
  if (has_mark && s[mark] != 'Z') {
    const int hours = NumberAt(s, mark + 1, 2);
    int minutes = 0;
    if (At(s, mark + 3) == ':') {
      minutes = NumberAt(s, mark + 4, 2);
    } else if (mark + 3 < s.size()) {
      minutes = NumberAt(s, mark + 3, 2);
    }
    // The field counts positive to the west, against the sign in the text: "-05:00" gives 5 and
    // "+05:30" gives -3005.
    const int zone = hours + 100 * minutes;
    p->zone = s[mark] == '-' ? zone : -zone;
  }
}

// Each field is replaced on its own: year 9 becomes 2009 and month 13 becomes 1. A day that its
// month lacks, such as 31 February, passes here and is left to FieldsToTime.
void Clamp(ParsedFields* p) {
  if (p->year < 100) p->year += 2000;
  if (p->month < 1 || p->month > 12) p->month = 1;
  if (p->day < 1 || p->day > 31) p->day = 1;
  if (p->hour < 0 || p->hour > 23) p->hour = 0;
  if (p->minute < 0 || p->minute > 59) p->minute = 0;
  if (p->second < 0 || p->second > 59) p->second = 0;
  if (p->hundredth < 0 || p->hundredth > 99) p->hundredth = 0;
}

}  // namespace

int FormatMailDateTime(const plat::TIMEDATE* value, std::span<char> out) {
  plat::TimeFields f;
  if (!value || !LocalFields(*value, &f)) return 0;
  return Put(MailDateText(f), out) ? 1 : 0;
}

int FormatLogTimeStamp(const plat::TIMEDATE* value, std::span<char> out) {
  plat::TimeFields f;
  if (!value || !LocalFields(*value, &f)) return 0;
  // A negative hour marks a date without a clock; noon stands in for it, as in the mail date.
  if (f.hour < 0) {
    f.hour = 12;
    f.minute = f.second = f.hundredth = 0;
  }
  return Put(Printf("%4d %02d:%02d:%02d.%02d", f.year, f.hour, f.minute, f.second, f.hundredth), out) ? 1 : 0;
}

namespace {

// Text built in place: a time's text is at most a few dozen bytes, and this runs for every time of an
// export, so it is written into a buffer of the caller's stack without a string of its own.
struct SmallText {
  // Add and Number do not check the room. The longest style, 0, takes 28 characters with a
  // four-digit year. No NUL is kept here; FormatIsoDateTime adds it.
  char text[128];
  std::size_t size = 0;

  void Add(char c) { text[size++] = c; }
  // `value` as printf's "%Nd" (blank-padded) or "%0Nd" (zero-padded) writes it, as AppendNumber does.
  void Number(int value, int width, char pad) {
    // Short path for the two-digit fields: 7 gives "07" with pad '0' and " 7" with a blank.
    if (width == 2 && value >= 0 && value < 100) {
      text[size++] = value < 10 ? pad : static_cast<char>('0' + value / 10);
      text[size++] = static_cast<char>('0' + value % 10);
      return;
    }
    char digits[12];
    const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    for (int i = n; i < width; ++i) text[size++] = pad;
    std::memcpy(text + size, digits, static_cast<std::size_t>(n));
    size += static_cast<std::size_t>(n);
  }
};

// An ISO 8601 date ("%4d-%02d-%02d", or without dashes), then, with `time`, "T" and the time of day
// ("%02d:%02d:%02d", or without colons) and, with `hundredths`, ".%02d".
void IsoText(SmallText& t, const plat::TimeFields& f, bool dashes, bool time, bool hundredths) {
  t.Number(f.year, 4, ' ');
  if (dashes) t.Add('-');
  t.Number(f.month, 2, '0');
  if (dashes) t.Add('-');
  t.Number(f.day, 2, '0');
  // Must return before the clock is written, because a date alone arrives here with a negative
  // hour.
  if (!time) return;
  t.Add('T');
  t.Number(f.hour, 2, '0');
  if (dashes) t.Add(':');
  t.Number(f.minute, 2, '0');
  if (dashes) t.Add(':');
  t.Number(f.second, 2, '0');
  if (hundredths) {
    t.Add('.');
    t.Number(f.hundredth, 2, '0');
  }
}

// OffsetText's "+HH:MM" (extended) or "+HHMM" (basic), added to `t`.
void OffsetText(SmallText& t, const plat::TimeFields& f, bool extended) {
  const int total = OffsetMinutes(f);
  const int magnitude = total < 0 ? -total : total;
  t.Add(total < 0 ? '-' : '+');
  t.Number(magnitude / 60, 2, '0');
  if (extended) t.Add(':');
  t.Number(magnitude % 60, 2, '0');
}

}  // namespace

int FormatIsoDateTime(const plat::TIMEDATE* value, std::span<char> out, std::uint16_t* length, std::uint16_t style) {
  if (!value || !length) return 0;
  // These refusals come before *length is cleared, so they leave it as it was; a later failure
  // leaves it 0.
  if (style > 7 && style != 99) return 0;
  *length = 0;
  plat::TimeFields f;
  if (!LocalFields(*value, &f)) return 0;
  if (style == 99) {
    const std::string text = MailDateText(f);
    if (text.empty() || !Put(text, out)) return 0;
    *length = static_cast<std::uint16_t>(text.size());
    return 1;
  }
  SmallText t;
  if (f.hour < 0) {
    // A date alone is written without a clock, offset or UTC conversion; the style only decides on
    // dashes, so style 0 gives "2009-03-03" and style 1 "20090303".
    const bool dashes = style == 0 || style == 2 || style == 4 || style == 7;
    IsoText(t, f, dashes, false, false);
  } else {
    // Only styles 4, 5 and 7 read `u`. Its date may differ from the local one: 22:00 at -05:00 is
    // 03:00 UTC on the next day.
    plat::TimeFields u = f;
    if ((style == 4 || style == 5 || style == 7) && plat::TimeGMToFields(*value, &u) != plat::NOERROR) return 0;
    switch (style) {
      case 0: IsoText(t, f, true, true, true), OffsetText(t, f, true); break;
      case 1: IsoText(t, f, false, true, false), OffsetText(t, f, false); break;
      case 2: IsoText(t, f, true, false, false); break;
      case 3: IsoText(t, f, false, false, false); break;
      case 4: IsoText(t, u, true, true, true), t.Add('Z'); break;
      case 5: IsoText(t, u, false, true, false), t.Add('Z'); break;
      case 6: IsoText(t, f, false, true, false); break;
      // Only style 7 gets here, as 99 has returned and other numbers above 7 were refused.
      default: IsoText(t, u, true, true, false), t.Add('Z'); break;
    }
  }
  if (t.size == 0 || t.size + 1 > out.size()) return 0;
  std::memcpy(out.data(), t.text, t.size);
  out[t.size] = '\0';
  *length = static_cast<std::uint16_t>(t.size);
  return 1;
}

bool IsOwnTimeForm(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto mark = [](char c) { return c == '/' || c == ':'; };
  // "3/4/2009" and "14:05:09" match, while "2009-03-03" fails at its third character. The size
  // test covers the read of text[2].
  return text.size() > 2 && digit(text[0]) && (mark(text[1]) || (digit(text[1]) && mark(text[2])));
}

int ParseDateTimeText(plat::TIMEDATE* out, std::string_view text, int date_only) {
  if (!out || !text.data()) return 0;
  const std::size_t length = text.size();
  if (length < 3 || length > 29) return 0;
  if ((length == 3 && plat::EqualsNoCase(text, "now")) || (length == 5 && plat::EqualsNoCase(text, "today"))) {
    *out = plat::TimeNow();
    return 1;
  }
  // The keywords are the only texts allowed to be shorter; the check also covers the read of
  // text[3] below.
  if (length < 8) return 0;
  if (text[3] == ',') return plat::TextToTime(text, out) == plat::NOERROR ? 1 : 0;
  if (IsOwnTimeForm(text)) {
    plat::TIMEDATE value;
    if (plat::TextToTime(text, &value) != plat::NOERROR) return 0;
    // A date with the time 00:00:00 is the date alone when asked (a date without a clock is one already).
    const std::size_t blank = text.find(' ');
    // The part before the blank must hold the "/", so that it is the date. "03/03/2009 00:00:00"
    // is then read again as "03/03/2009", which overwrites `value` inside the condition.
    if (date_only && blank != std::string_view::npos && text.find('/') < blank &&
        text.find_first_not_of("0:. ", blank) == std::string_view::npos &&
        plat::TextToTime(text.substr(0, blank), &value) != plat::NOERROR)
      return 0;
    *out = value;
    return 1;
  }

  const std::string copy(text);
  const std::string_view s(copy);
  ParsedFields p;
  const std::size_t t = s.find('T');
  p.has_t = t != std::string_view::npos;
  ReadDate(s, p.has_t ? t : std::string_view::npos, &p);
  if (p.has_t) ReadTime(s, t, &p);
  Clamp(&p);

  plat::TimeFields f;
  f.year = p.year;
  f.month = p.month;
  f.day = p.day;
  f.hour = p.hour;
  f.minute = p.minute;
  f.second = p.second;
  f.hundredth = p.hundredth;
  f.zone = p.zone;
  // An offset in the text is already the full distance from UTC, so no daylight hour may be added.
  f.dst = false;
  plat::TIMEDATE value;
  // The platform's own reader gets the unchanged text as a last try when the fields make no valid
  // time.
  if (plat::FieldsToTime(f, &value) != plat::NOERROR) {
    return plat::TextToTime(text, out) == plat::NOERROR ? 1 : 0;
  }
  *out = value;
  plat::TimeFields gmt;
  plat::TIMEDATE at_zero;
  // Restates the same moment in zone 0: 14:05 at -05:00 becomes 19:05. If a conversion fails, the
  // value keeps the zone it was read with.
  if (plat::TimeGMToFields(value, &gmt) == plat::NOERROR) {
    gmt.zone = 0;
    gmt.dst = false;
    if (plat::FieldsToTime(gmt, &at_zero) == plat::NOERROR) *out = at_zero;
  }
  // Tests the clock as written in the text and repaired by Clamp, not the converted one;
  // hundredths do not count.
  if (date_only && (!p.has_t || (p.hour == 0 && p.minute == 0 && p.second == 0))) {
    out->Innards[0] = plat::TIME_ANYTIME;
  }
  return 1;
}
