// Dates and times as text: ISO 8601 in the styles that the exports and replies write, the RFC 822 mail
// date, the log time stamp, and the reader of ISO 8601 texts.
//
// Styles of FormatIsoDateTime (local time of the value unless stated; a date-only value never gets an
// offset or "Z"):
//   0 "YYYY-MM-DDTHH:MM:SS.hh+HH:MM"   1 "YYYYMMDDTHHMMSS+HHMM"   2 "YYYY-MM-DD"   3 "YYYYMMDD"
//   4 "YYYY-MM-DDTHH:MM:SS.hhZ" (UTC)  5 "YYYYMMDDTHHMMSSZ" (UTC)  6 "YYYYMMDDTHHMMSS" (no offset)
//   7 "YYYY-MM-DDTHH:MM:SSZ" (UTC)     99 the mail date
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/time/timedate.h"

// Writes the text of `value` in `style` into `out` (NUL-terminated) and its length into *length.
// 1 when a text was written; 0 for a null value or length, an unknown style, a value that cannot be
// converted, or an area too small for the text.
int FormatIsoDateTime(const plat::TIMEDATE* value, std::span<char> out, std::uint16_t* length, std::uint16_t style);

// Reads an ISO 8601 text (3 to 29 characters), "now" or "today" (the current time), or a mail date
// (fourth character ','). Fields out of range are replaced rather than refused; the result carries
// zone 0. With `date_only`, a text without a time (or with 00:00:00) gives a date without a time.
// Also reads the platform's own text form ("MM/DD/YYYY", "HH:MM:SS" or both, see IsOwnTimeForm), which
// the exports write for values that ISO 8601 styles cannot show (a time without a date); such a text
// is read in the local zone and refused when a field is out of range.
int ParseDateTimeText(plat::TIMEDATE* out, std::string_view text, int date_only);

// True when `text` has the shape of the platform's own time text: a '/' or ':' after its first one or
// two digits (an ISO 8601 text has four digits first).
bool IsOwnTimeForm(std::string_view text);

// "Tue,  3 Mar 2009 14:05:09 -0500" in the local time of the value (a date alone at 12:00:00).
int FormatMailDateTime(const plat::TIMEDATE* value, std::span<char> out);

// "2009 14:05:09.27": year, time and hundredths in the local time of the value (a date alone at 12:00).
int FormatLogTimeStamp(const plat::TIMEDATE* value, std::span<char> out);
