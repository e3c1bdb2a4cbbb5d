// Dates and times: the style table, zone offsets, mail dates and log stamps, checked against python's
// datetime, zoneinfo and email.utils; and the reader's rules with its clamping.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/time/python_check.h"
#include "platform/time/time.h"
#include "session/datetime.h"
#include "support/required_tool.h"

namespace {

struct ZoneGuard {
  explicit ZoneGuard(const char* tz) { plat::SetLocalZoneForTesting(tz); }
  ~ZoneGuard() { plat::SetLocalZoneForTesting(""); }
};

std::string Iso(const plat::TIMEDATE& td, std::uint16_t style) {
  char out[64];
  std::uint16_t length = 0;
  if (!FormatIsoDateTime(&td, out, &length, style)) return "<none>";
  EXPECT_EQ(std::string(out).size(), length);
  return out;
}

plat::TIMEDATE Made(int y, int mo, int d, int h, int mi, int s, int hu, int zone, bool dst) {
  plat::TimeFields f;
  f.year = y;
  f.month = mo;
  f.day = d;
  f.hour = h;
  f.minute = mi;
  f.second = s;
  f.hundredth = hu;
  f.zone = zone;
  f.dst = dst;
  plat::TIMEDATE td;
  EXPECT_EQ(plat::FieldsToTime(f, &td), plat::NOERROR);
  return td;
}

plat::TIMEDATE Parsed(const std::string& text, int date_only = 0) {
  plat::TIMEDATE td;
  EXPECT_EQ(ParseDateTimeText(&td, text, date_only), 1) << text;
  return td;
}

}  // namespace

TEST(DateTime, StyleTableAndOffsets) {
  const plat::TIMEDATE ny = Made(2009, 3, 17, 14, 5, 9, 27, 5, true);
  const std::pair<std::uint16_t, const char*> styles[] = {
      {0, "2009-03-17T14:05:09.27-04:00"}, {1, "20090317T140509-0400"}, {2, "2009-03-17"},
      {3, "20090317"}, {4, "2009-03-17T18:05:09.27Z"}, {5, "20090317T180509Z"},
      {6, "20090317T140509"}, {7, "2009-03-17T18:05:09Z"}, {8, "<none>"},
      {99, "Tue, 17 Mar 2009 14:05:09 -0400"}};
  for (const auto& [style, text] : styles) EXPECT_EQ(Iso(ny, style), text) << style;

  const plat::TIMEDATE day = Parsed("2009-03-17", 1);
  EXPECT_EQ(day.Innards[0], plat::TIME_ANYTIME);
  for (std::uint16_t style : {0, 2, 4, 7}) EXPECT_EQ(Iso(day, style), "2009-03-17");
  for (std::uint16_t style : {1, 3, 5, 6}) EXPECT_EQ(Iso(day, style), "20090317");

  EXPECT_EQ(Iso(Made(2009, 3, 17, 14, 5, 9, 0, -3005, false), 0).substr(22), "+05:30");
  EXPECT_EQ(Iso(Made(2009, 3, 17, 14, 5, 9, 0, -3005, false), 1).substr(15), "+0530");
  EXPECT_EQ(Iso(Made(2009, 3, 17, 14, 5, 9, 0, 3003, false), 0).substr(22), "-03:30");
  EXPECT_EQ(Iso(Made(2009, 1, 17, 14, 5, 9, 0, -12, true), 0).substr(22), "+13:00");

  char mail[40];
  EXPECT_EQ(FormatMailDateTime(&ny, mail), 1);
  const plat::TIMEDATE march3 = Made(2009, 3, 3, 14, 5, 9, 0, 5, false);
  EXPECT_EQ(FormatMailDateTime(&march3, mail), 1);
  EXPECT_STREQ(mail, "Tue,  3 Mar 2009 14:05:09 -0500");
  EXPECT_EQ(FormatMailDateTime(&day, mail), 1);
  EXPECT_STREQ(mail, "Tue, 17 Mar 2009 12:00:00 +0000");
  EXPECT_EQ(FormatMailDateTime(&ny, std::span<char>(mail, 10)), 0);  // too small: refused
  char stamp[32];
  EXPECT_EQ(FormatLogTimeStamp(&ny, stamp), 1);
  EXPECT_STREQ(stamp, "2009 14:05:09.27");
  std::uint16_t length = 0;
  EXPECT_EQ(FormatIsoDateTime(nullptr, stamp, &length, 0), 0);
  EXPECT_EQ(FormatIsoDateTime(&ny, stamp, nullptr, 0), 0);
}

TEST(DateTime, ParseRules) {
  EXPECT_EQ(Iso(Parsed("2009-03-17T14:05:09.27-04:00"), 4), "2009-03-17T18:05:09.27Z");
  EXPECT_EQ(Iso(Parsed("20090317T140509+0530"), 7), "2009-03-17T08:35:09Z");
  EXPECT_EQ(Iso(Parsed("090317T140509Z"), 7), "2009-03-17T14:05:09Z");
  EXPECT_EQ(Iso(Parsed("20090317"), 7), "2000-01-01T00:00:00Z");  // compact dates need a 'T'
  EXPECT_EQ(Iso(Parsed("09-03-17"), 7), "2009-03-17T00:00:00Z");
  EXPECT_EQ(Parsed("09-03-17", 1).Innards[0], plat::TIME_ANYTIME);
  EXPECT_EQ(Parsed("2009-03-17T00:00:00Z", 1).Innards[0], plat::TIME_ANYTIME);
  EXPECT_NE(Parsed("2009-03-17T00:00:01Z", 1).Innards[0], plat::TIME_ANYTIME);
  EXPECT_EQ(Iso(Parsed("2009-13-40T25:61:00"), 7), "2009-01-01T00:00:00Z");
  EXPECT_EQ(Iso(Parsed("yesterday"), 7), "2000-01-01T00:00:00Z");
  EXPECT_EQ(Iso(Parsed("2009-03-17T14:05:09.5Z"), 4), "2009-03-17T14:05:09.00Z");  // one digit: 0
  EXPECT_EQ(Iso(Parsed("Tue, 17 Mar 2009 14:05 EDT"), 7), "2009-03-17T18:05:00Z");
  // A fixed-position read at the end of the text reads no digit.
  EXPECT_EQ(Iso(Parsed("2009-03-17T1"), 7), "2009-03-17T01:00:00Z");
  EXPECT_EQ(Iso(Parsed("2009-03-17T14:05:09-"), 7), "2009-03-17T14:05:09Z");

  const plat::TIMEDATE before = plat::TimeNow();
  for (const char* word : {"now", "TODAY", "Now"}) {
    const plat::TIMEDATE t = Parsed(word);
    EXPECT_GE(plat::TimeCompare(t, before), 0) << word;
  }
  plat::TIMEDATE td;
  for (const char* bad : {"", "ab", "2009-03", "now!", "2009-03-17T14:05:09.27-04:00:00:00"}) {
    EXPECT_EQ(ParseDateTimeText(&td, bad, 0), 0) << bad;
  }
  EXPECT_EQ(ParseDateTimeText(nullptr, "now", 0), 0);
}

// The platform's own text form, which the exports write for a time without a date and for time lists,
// is read in the local zone: a date alone stays one, a time alone stays one, and a field out of range is
// refused rather than replaced. A midnight asked for as a date keeps its day east of Greenwich.
TEST(DateTime, ParsesThePlatformsOwnForm) {
  ZoneGuard paris("Europe/Paris");
  EXPECT_EQ(plat::TimeToText(Parsed("12/24/2026")), "12/24/2026");
  EXPECT_EQ(Parsed("12/24/2026").Innards[0], plat::TIME_ANYTIME);
  EXPECT_EQ(plat::TimeToText(Parsed("17:24:58")), "17:24:58");
  EXPECT_EQ(Iso(Parsed("12/24/2026 10:00:00"), 7), "2026-12-24T09:00:00Z");
  EXPECT_EQ(plat::TimeToText(Parsed("1/2/2026 00:00:00", 1)), "01/02/2026");
  EXPECT_NE(Parsed("12/24/2026 00:00:01", 1).Innards[0], plat::TIME_ANYTIME);
  plat::TIMEDATE td;
  for (const char* bad : {"02/30/2026", "13/01/2026", "12/24/26", "25:00:00", "12:61:00", "12/24/2026 10:00:00x"})
    EXPECT_EQ(ParseDateTimeText(&td, bad, 0), 0) << bad;
}

// Instants on both sides of daylight-saving changes in five zones, formatted in styles 0, 1, 4 and 7
// and as mail dates, read back by python's datetime.fromisoformat and email.utils.parsedate_to_datetime
// and compared with zoneinfo's view of the same instant.
TEST(DateTime, AgreesWithPythonZoneinfo) {
  const char* zones[] = {"America/New_York", "Europe/Paris", "Asia/Kolkata", "Pacific/Auckland", "UTC"};
  // 2026-03-08 06:59:59 / 07:00:01 UTC (New York), 2026-03-29 00:59/01:00 UTC (Paris), 2026-04-04 13:59 /
  // 14:00 UTC (Auckland back to +12), 2026-09-26 13:59 / 14:00 UTC (Auckland to +13), 2026-11-01 05:59 /
  // 06:00 UTC (New York back), and a plain winter and summer instant.
  const long instants[] = {1772953199, 1772953201, 1774745999, 1774746001, 1775311199, 1775311201,
                           1790431199, 1790431201, 1793512799, 1793512801, 1767225600, 1783000000};
  std::ostringstream lines;
  for (const char* zone : zones) {
    ZoneGuard guard(zone);
    for (long unix_time : instants) {
      const plat::TIMEDATE td = plat::TimeFromUnix(unix_time, 27);
      char mail[40];
      ASSERT_EQ(FormatMailDateTime(&td, mail), 1);
      lines << zone << "|" << unix_time << "|" << Iso(td, 0) << "|" << Iso(td, 1) << "|" << Iso(td, 4) << "|"
            << Iso(td, 7) << "|" << mail << "\n";
    }
  }
  const std::string script = R"(
import datetime, email.utils, sys
from zoneinfo import ZoneInfo
data = ''')" + lines.str() + R"('''
bad = 0
for line in data.strip().split('\n'):
    zone, unix, s0, s1, s4, s7, mail = line.split('|')
    # Compared as instants and offsets: aware datetimes of one zone compare without their fold.
    local = datetime.datetime.fromtimestamp(int(unix), ZoneInfo(zone))
    checks = [(s0, 27, True), (s1, 0, True), (s4, 27, False), (s7, 0, False)]
    for text, hundredths, local_offset in checks:
        got = datetime.datetime.fromisoformat(text)
        want_offset = local.utcoffset() if local_offset else datetime.timedelta(0)
        if round(got.timestamp() * 100) != int(unix) * 100 + hundredths or got.utcoffset() != want_offset:
            print('iso', zone, unix, text, local.isoformat()); bad += 1
    got = email.utils.parsedate_to_datetime(mail)
    if got.timestamp() != int(unix) or got.utcoffset() != local.utcoffset():
        print('mail', zone, unix, mail, local.isoformat()); bad += 1
print('bad', bad)
)";
  const auto result = qvtest::RunPython(script);
  QV_REQUIRE_TOOL(result.has_value(), "python3 with zoneinfo");
  EXPECT_EQ(*result, "bad 0\n");
}
