// The text form of time values in both directions, RFC 822 mail dates (checked against python's
// email.utils when present) and the refusal of bad text.
#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "platform/time/time.h"
#include "python_check.h"
#include "support/required_tool.h"

using namespace plat;

namespace {

TIMEDATE Make(int y, int mo, int d, int h, int mi, int s, int zone, bool dst, int hundredth = 0) {
  TimeFields f;
  f.year = y, f.month = mo, f.day = d, f.hour = h, f.minute = mi, f.second = s, f.hundredth = hundredth;
  f.zone = zone, f.dst = dst;
  f.has_date = y != 0;
  TIMEDATE td;
  EXPECT_EQ(FieldsToTime(f, &td), NOERROR);
  return td;
}

std::string GmtText(const TIMEDATE& td) {
  TimeFields f;
  if (TimeGMToFields(td, &f) != NOERROR) return "invalid";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
  return buf;
}

class TimeTextTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLocalZoneForTesting("America/New_York"); }
  void TearDown() override { SetLocalZoneForTesting(""); }
};

}  // namespace

TEST_F(TimeTextTest, WritesInTheValuesOwnZone) {
  struct Case {
    TIMEDATE td;
    const char* text;
  };
  const Case cases[] = {
      {Make(2009, 3, 17, 14, 5, 9, 5, true, 27), "03/17/2009 14:05:09"},  // hundredths are not written
      {Make(2009, 3, 17, 23, 59, 59, -3005, false), "03/17/2009 23:59:59"},
      {Make(2009, 3, 17, 0, 0, 0, -1, false), "03/17/2009 00:00:00"},
      {Make(1, 1, 1, 0, 0, 0, 0, false), "01/01/0001 00:00:00"},
      {Make(2009, 3, 17, -1, 0, 0, 0, false), "03/17/2009"},
      {Make(0, 0, 0, 7, 30, 0, 0, false), "07:30:00"},
      {TIMEDATE{{TIME_ANYTIME, TIME_ANYDAY}}, ""},
      {TIMEDATE{{0, 0}}, ""},  // not a valid value
  };
  for (const Case& c : cases) EXPECT_EQ(TimeToText(c.td), c.text);

  std::array<char, 20> fits;
  std::size_t len = 0;
  ASSERT_EQ(TimeToText(cases[0].td, fits, &len), NOERROR);
  EXPECT_EQ(std::string(fits.data()), "03/17/2009 14:05:09");
  EXPECT_EQ(len, 19u);
  std::array<char, 19> small;  // no room for the NUL
  EXPECT_EQ(TimeToText(cases[0].td, small, &len), ERR_TIME_BUFFER);
  EXPECT_EQ(TimeToText(TIMEDATE{{0, 0}}, fits, &len), ERR_TIME_RANGE);

  EXPECT_EQ(TimeRangeToText(cases[4].td, Make(2009, 3, 20, -1, 0, 0, 0, false)), "03/17/2009 - 03/20/2009");
}

// Text read in the local zone (New York here) gives the instant that python places it at, and writes
// back to the same text.
TEST_F(TimeTextTest, ReadsOwnFormInLocalTimeAndRoundTrips) {
  struct Case {
    const char* text;
    const char* gmt;      // Greenwich time of the value read
    const char* written;  // TimeToText of it
  };
  const Case cases[] = {
      {"03/17/2009 14:05:09", "2009-03-17 18:05:09", "03/17/2009 14:05:09"},
      {"1/5/2009 9:05", "2009-01-05 14:05:00", "01/05/2009 09:05:00"},
      {"  12/31/9999 18:59:59  ", "9999-12-31 23:59:59", "12/31/9999 18:59:59"},
      {"11/01/2009 01:30:00", "2009-11-01 05:30:00", "11/01/2009 01:30:00"},  // first of the repeated hour
      {"03/17/2009 14:05:09.5", "2009-03-17 18:05:09", "03/17/2009 14:05:09"},
  };
  for (const Case& c : cases) {
    TIMEDATE td;
    ASSERT_EQ(TextToTime(c.text, &td), NOERROR) << c.text;
    EXPECT_EQ(GmtText(td), c.gmt) << c.text;
    EXPECT_EQ(TimeToText(td), c.written) << c.text;
  }
  TIMEDATE td;
  ASSERT_EQ(TextToTime("03/17/2009 14:05:09.5", &td), NOERROR);
  TimeFields f;
  ASSERT_EQ(TimeGMToFields(td, &f), NOERROR);
  EXPECT_EQ(f.hundredth, 50);

  ASSERT_EQ(TextToTime("03/17/2009", &td), NOERROR);
  EXPECT_EQ(td.Innards[0], TIME_ANYTIME);
  EXPECT_EQ(TimeToText(td), "03/17/2009");
  ASSERT_EQ(TextToTime("14:05:09", &td), NOERROR);
  EXPECT_EQ(td.Innards[1], TIME_ANYDAY);
  EXPECT_EQ(TimeToText(td), "14:05:09");

  TIMEDATE a, b;
  ASSERT_EQ(TextToTimeRange("03/17/2009 14:05:09 - 03/18/2009", &a, &b), NOERROR);
  EXPECT_EQ(TimeRangeToText(a, b), "03/17/2009 14:05:09 - 03/18/2009");
  EXPECT_EQ(TextToTimeRange("03/17/2009 14:05:09", &a, &b), ERR_TIME_BAD_TEXT);
}

// RFC 822 dates: the instant (verified against python's email.utils.parsedate_to_datetime when python3
// is present) and the zone the value records.
TEST_F(TimeTextTest, ReadsMailDates) {
  struct Case {
    const char* text;
    const char* gmt;
    int zone;
    bool dst;
  };
  const Case cases[] = {
      {"Tue, 3 Mar 2009 14:05:09 -0500", "2009-03-03 19:05:09", 5, false},
      {"Tue,  3 Mar 2009 14:05:09 -0500", "2009-03-03 19:05:09", 5, false},
      {"Sat, 12 Dec 2026 17:24:58 +0100", "2026-12-12 16:24:58", -1, false},
      {"Wed, 22 Jul 2020 16:45:55 GMT", "2020-07-22 16:45:55", 0, false},
      {"22 Jul 2020 16:45 +0530", "2020-07-22 11:15:00", -3005, false},
      {"wed, 22 jul 2020 12:45:55 edt", "2020-07-22 16:45:55", 5, true},
      {"Fri, 17 Jul 2020 09:00:00 PST (Pacific)", "2020-07-17 17:00:00", 8, false},
      {"Mon, 1 Mar 99 10:00:00 UT", "1999-03-01 10:00:00", 0, false},
      {"Sun, 1 Mar 09 10:00:00 Z", "2009-03-01 10:00:00", 0, false},
      {"1 Mar 2009 10:00:00 +0037", "2009-03-01 09:23:00", 0, false},  // offset not recordable: Greenwich
  };
  for (const Case& c : cases) {
    TIMEDATE td;
    ASSERT_EQ(TextToTime(c.text, &td), NOERROR) << c.text;
    EXPECT_EQ(GmtText(td), c.gmt) << c.text;
    TimeFields f;
    ASSERT_EQ(TimeToLocalFields(td, &f), NOERROR);
    EXPECT_EQ(f.zone, c.zone) << c.text;
    EXPECT_EQ(f.dst, c.dst) << c.text;
  }
  // Without a zone the time is local (New York in these tests).
  TIMEDATE td;
  ASSERT_EQ(TextToTime("Tue, 3 Mar 2009 14:05:09", &td), NOERROR);
  EXPECT_EQ(GmtText(td), "2009-03-03 19:05:09");

  std::ostringstream script;
  script << "from email.utils import parsedate_to_datetime\nfrom datetime import timezone\n";
  for (const Case& c : cases) {
    script << "print(parsedate_to_datetime('" << c.text << "').astimezone(timezone.utc).strftime('%Y-%m-%d %H:%M:%S'))\n";
  }
  const auto out = qvtest::RunPython(script.str());
  QV_REQUIRE_TOOL(out, "python3 (to verify the table)");
  const auto lines = qvtest::Lines(*out);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].gmt) << cases[i].text;
}

TEST_F(TimeTextTest, RefusesBadText) {
  const char* const bad[] = {
      "",                                    // nothing
      "   ",                                 //
      "13/01/2009",                          // month 13
      "02/29/2009",                          // not a leap year
      "1/2/09",                              // the year has four digits
      "01/01/0000",                          // before year 1
      "01/01/10000",                         //
      "12:61",                               // minute 61
      "24:00:00",                            //
      "03/17/2009 14:05:09 pm",              // 24-hour clock only
      "03/17/2009 14:05:09 x",               //
      "03/17/2009T14:05:09",                 //
      "03/17/2009 14:05:09.123",             // at most two digits of hundredths
      "Tue 3 Mar 2009 14:05:09 GMT",         // weekday without its comma
      "Tue, 32 Mar 2009 14:05:09 GMT",       // day 32
      "Tue, 3 Foo 2009 14:05:09 GMT",        // no such month
      "Tue, 3 Mar 2009 14:05:09 XYZ",        // unknown zone
      "Tue, 3 Mar 2009 14:05:09 +05",        // offsets have four digits
      "Tue, 3 Mar 2009 14:05:09 +0560",      // minute 60
      "Tue, 3 Mar 2009 14:05:09 GMT junk",   // text after the date
      "Tue, 3 Mar 2009 14:05:09 (open",      // unclosed comment
      "Fri, 31 Dec 9999 23:00:00 -0500",     // Greenwich time after year 9999
  };
  for (const char* text : bad) {
    TIMEDATE td{{1, 2}};
    EXPECT_EQ(TextToTime(text, &td), ERR_TIME_BAD_TEXT) << '"' << text << '"';
    EXPECT_EQ(td, (TIMEDATE{{1, 2}})) << text;
  }
}
