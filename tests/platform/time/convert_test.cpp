// TIMEDATE <-> calendar fields in Greenwich, recorded-zone and system local time, checked against
// python's datetime/zoneinfo for New York, Paris, India and UTC across daylight-saving changes and over
// the whole range of years.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "platform/time/time.h"
#include "python_check.h"
#include "support/required_tool.h"

using namespace plat;

namespace {

const char* const kZones[] = {"America/New_York", "Europe/Paris", "Asia/Kolkata", "UTC"};

// Instants (seconds since 1970 UTC) around DST changes, leap days, the ends of the range, the 32-bit
// limit and old dates where zones still used local mean time.
const std::int64_t kInstants[] = {
    1236322799,    1236322800,    // 2009-03-08 06:59:59 / 07:00:00 UTC: New York springs forward
    1257055199,    1257055200,    // 2009-11-01 05:59:59 / 06:00:00 UTC: New York falls back
    1238288399,    1238288400,    // 2009-03-29 00:59:59 / 01:00:00 UTC: Paris springs forward
    1256432399,    1256432400,    // 2009-10-25 00:59:59 / 01:00:00 UTC: Paris falls back
    1237313109,                   // 2009-03-17 18:05:09 UTC
    0,             -1,            // the 1970 epoch and the second before it
    951825600,     4107542400,    // 2000-02-29 12:00, 2100-03-01 00:00
    13574606400,   2147483648,    // 2400-02-29 12:00, 2038-01-19 03:14:08
    4118054400,                   // 2100-07-01 (zone rules far ahead)
    253402257600,                 // 9999-12-31 12:00
    -62135553600,                 // 0001-01-02 12:00
    -3786825600,                  // 1850-01-01 00:00
};

struct Expected {
  TimeFields local;
  TimeFields gmt;
};

std::string FieldsText(const TimeFields& f) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d wd%d %02d:%02d:%02d.%02d dst%d zone%d", f.year, f.month, f.day,
                f.weekday, f.hour, f.minute, f.second, f.hundredth, f.dst ? 1 : 0, f.zone);
  return buf;
}

}  // namespace

class TimeZoneTest : public ::testing::Test {
 protected:
  void TearDown() override { SetLocalZoneForTesting(""); }
};

// Every instant in every zone: fields in local and Greenwich time as python sees them; the value made
// from the fields is the same instant again, from local fields and from the recorded zone.
TEST_F(TimeZoneTest, FieldsAgreeWithPythonZoneinfo) {
  std::ostringstream script;
  script << "from datetime import datetime, timedelta, timezone\n"
            "from zoneinfo import ZoneInfo\n"
            "def zone(west):\n"
            "    s = -1 if west < 0 else 1\n"
            "    a = abs(west)\n"
            "    return s * (a // 3600) + 100 * s * ((a % 3600) // 60)\n"
            "def line(d, z):\n"
            "    return '%04d-%02d-%02d wd%d %02d:%02d:%02d.37 dst%d zone%d' % (d.year, d.month, d.day,\n"
            "        d.isoweekday() % 7 + 1, d.hour, d.minute, d.second, 1 if d.dst() else 0, z)\n"
            "epoch = datetime(1970, 1, 1, tzinfo=timezone.utc)\n"
            "for name in [";
  for (const char* z : kZones) script << "'" << z << "',";
  script << "]:\n  for t in [";
  for (std::int64_t t : kInstants) script << t << ",";
  script << "]:\n"
            "    u = epoch + timedelta(seconds=t)\n"
            "    d = u.astimezone(ZoneInfo(name))\n"
            "    std = d.utcoffset() - d.dst()\n"
            "    print(name, t, '|', line(d, zone(-int(std.total_seconds()))), '|', line(u, 0))\n";
  const auto out = qvtest::RunPython(script.str());
  QV_REQUIRE_TOOL(out, "python3 with zoneinfo and the tz database");
  const auto lines = qvtest::Lines(*out);
  ASSERT_EQ(lines.size(), std::size(kZones) * std::size(kInstants));
  std::size_t i = 0;
  for (const char* zone : kZones) {
    SetLocalZoneForTesting(zone);
    for (std::int64_t t : kInstants) {
      const std::string& want = lines[i++];
      const TIMEDATE td = TimeFromUnix(static_cast<std::time_t>(t), 37);
      TimeFields local, gmt, recorded;
      ASSERT_EQ(TimeToSystemLocalFields(td, &local), NOERROR) << want;
      ASSERT_EQ(TimeGMToFields(td, &gmt), NOERROR) << want;
      ASSERT_EQ(TimeToLocalFields(td, &recorded), NOERROR) << want;
      std::ostringstream got;
      got << zone << " " << t << " | " << FieldsText(local) << " | " << FieldsText(gmt);
      EXPECT_EQ(got.str(), want);
      EXPECT_EQ(TimeToUnix(td), t) << want;

      // The value records the zone it was made in, unless its offset has seconds (local mean time):
      // then it carries Greenwich.
      const bool lmt = local.second != gmt.second;
      EXPECT_EQ(FieldsText(recorded), FieldsText(lmt ? gmt : local)) << want;

      TIMEDATE back;
      ASSERT_EQ(LocalFieldsToTime(local, &back), NOERROR) << want;
      EXPECT_EQ(TimeCompare(back, td), 0) << want;
      if (!lmt) {
        ASSERT_EQ(FieldsToTime(local, &back), NOERROR) << want;
        EXPECT_EQ(back, td) << want;
      }
    }
  }
}

// Local wall-clock times to instants, including a time skipped and a time repeated by a DST change:
// the first occurrence (python's fold=0) for a DST hint, the second (fold=1) for a standard-time hint.
TEST_F(TimeZoneTest, LocalFieldsToTimeAgreesWithPythonAcrossChanges) {
  struct Wall {
    const char* zone;
    int y, mo, d, h, mi;
  };
  const Wall walls[] = {
      {"America/New_York", 2009, 3, 8, 2, 30},  {"America/New_York", 2009, 11, 1, 1, 30},
      {"America/New_York", 2009, 7, 4, 12, 0},  {"Europe/Paris", 2009, 3, 29, 2, 30},
      {"Europe/Paris", 2009, 10, 25, 2, 30},    {"Asia/Kolkata", 2009, 3, 17, 23, 45},
      {"UTC", 2009, 3, 17, 14, 5},              {"America/New_York", 9999, 12, 31, 18, 59},
  };
  std::ostringstream script;
  script << "from datetime import datetime, timezone\nfrom zoneinfo import ZoneInfo\n"
            "def ts(z, y, mo, d, h, mi, fold):\n"
            "    return int(datetime(y, mo, d, h, mi, fold=fold, tzinfo=ZoneInfo(z)).timestamp())\n";
  for (const Wall& w : walls) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "a = ts('%s', %d, %d, %d, %d, %d, 0)\nb = ts('%s', %d, %d, %d, %d, %d, 1)\n"
                  "back = datetime.fromtimestamp(a, ZoneInfo('%s'))\n"
                  "print(a, b, 1 if (back.hour, back.minute) != (%d, %d) else 0)\n",
                  w.zone, w.y, w.mo, w.d, w.h, w.mi, w.zone, w.y, w.mo, w.d, w.h, w.mi, w.zone, w.h, w.mi);
    script << buf;
  }
  const auto out = qvtest::RunPython(script.str());
  QV_REQUIRE_TOOL(out, "python3 with zoneinfo and the tz database");
  const auto lines = qvtest::Lines(*out);
  ASSERT_EQ(lines.size(), std::size(walls));
  for (std::size_t i = 0; i < std::size(walls); ++i) {
    const Wall& w = walls[i];
    long long fold0 = 0, fold1 = 0;
    int gap = 0;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "%lld %lld %d", &fold0, &fold1, &gap), 3);
    SetLocalZoneForTesting(w.zone);
    TimeFields f;
    f.year = w.y, f.month = w.mo, f.day = w.d, f.hour = w.h, f.minute = w.mi;
    TIMEDATE td;
    f.dst = true;
    ASSERT_EQ(LocalFieldsToTime(f, &td), NOERROR) << lines[i];
    EXPECT_EQ(TimeToUnix(td), fold0) << w.zone << " " << lines[i];
    if (!gap) {
      f.dst = false;
      ASSERT_EQ(LocalFieldsToTime(f, &td), NOERROR);
      EXPECT_EQ(TimeToUnix(td), fold1) << w.zone << " " << lines[i];
    }
  }
}

// Fixed cases that hold without python: the zone numbers and the offset they stand for.
TEST(TimeFields, ZonesRecordedInTheValue) {
  struct Case {
    int zone;
    bool dst;
    int gmt_hour, gmt_minute;  // of 14:05 local on 17 March 2009
  };
  const Case cases[] = {
      {5, true, 18, 5},     // New York, daylight time (UTC-4)
      {5, false, 19, 5},    // New York, standard time
      {-1, false, 13, 5},   // Paris
      {-3005, false, 8, 35},  // India, UTC+05:30
      {3003, false, 17, 35},  // Newfoundland, UTC-03:30
      {-4505, false, 8, 20},  // Nepal, UTC+05:45
      {-12, true, 1, 5},    // UTC+12 with daylight saving: UTC+13
      {0, false, 14, 5},
  };
  for (const Case& c : cases) {
    TimeFields f;
    f.year = 2009, f.month = 3, f.day = 17, f.hour = 14, f.minute = 5, f.second = 9, f.hundredth = 27;
    f.zone = c.zone;
    f.dst = c.dst;
    TIMEDATE td;
    ASSERT_EQ(FieldsToTime(f, &td), NOERROR) << c.zone;
    TimeFields gmt, local;
    ASSERT_EQ(TimeGMToFields(td, &gmt), NOERROR);
    EXPECT_EQ(gmt.hour * 100 + gmt.minute, c.gmt_hour * 100 + c.gmt_minute) << c.zone;
    EXPECT_EQ(gmt.zone, 0);
    ASSERT_EQ(TimeToLocalFields(td, &local), NOERROR);
    EXPECT_EQ(local.zone, c.zone);
    EXPECT_EQ(local.dst, c.dst);
    EXPECT_EQ(local.day * 10000 + local.hour * 100 + local.minute, 171405) << c.zone;
    EXPECT_EQ(local.second * 100 + local.hundredth, 927);
    EXPECT_EQ(local.weekday, 3);  // a Tuesday
  }
}

TEST(TimeFields, DateOnlyTimeOnlyAndWildcard) {
  TimeFields f;
  f.year = 2009, f.month = 3, f.day = 17, f.hour = -1, f.zone = 5;
  TIMEDATE date_only;
  ASSERT_EQ(FieldsToTime(f, &date_only), NOERROR);
  EXPECT_EQ(date_only.Innards[0], TIME_ANYTIME);
  TimeFields back;
  ASSERT_EQ(TimeGMToFields(date_only, &back), NOERROR);
  EXPECT_EQ(back.year * 10000 + back.month * 100 + back.day, 20090317);  // the date is not zone-shifted
  EXPECT_EQ(back.hour, -1);
  EXPECT_EQ(back.weekday, 3);

  f = TimeFields{};
  f.has_date = false, f.hour = 14, f.minute = 5, f.second = 9, f.hundredth = 27;
  TIMEDATE time_only;
  ASSERT_EQ(FieldsToTime(f, &time_only), NOERROR);
  EXPECT_EQ(time_only.Innards[1], TIME_ANYDAY);
  EXPECT_EQ(time_only.Innards[0], 5070927u);
  ASSERT_EQ(TimeToLocalFields(time_only, &back), NOERROR);
  EXPECT_FALSE(back.has_date);
  EXPECT_EQ(back.hour * 100 + back.minute, 1405);

  TIMEDATE wild;
  ASSERT_EQ(TimeConstant(2, &wild), NOERROR);
  ASSERT_EQ(TimeGMToFields(wild, &back), NOERROR);
  EXPECT_FALSE(back.has_date);
  EXPECT_EQ(back.hour, -1);
}

TEST(TimeFields, OutOfRangeRefused) {
  auto fields = [](int y, int mo, int d, int h, int mi, int zone) {
    TimeFields f;
    f.year = y, f.month = mo, f.day = d, f.hour = h, f.minute = mi, f.zone = zone;
    return f;
  };
  const TimeFields bad[] = {
      fields(2009, 2, 29, 12, 0, 0),   // not a leap year
      fields(2009, 13, 1, 12, 0, 0),   fields(0, 1, 1, 12, 0, 0),     fields(10000, 1, 1, 12, 0, 0),
      fields(2009, 1, 1, 24, 0, 0),    fields(2009, 1, 1, 12, 60, 0), fields(2009, 1, 1, 12, 0, 537),
      fields(2009, 1, 1, 12, 0, 15),   // more than 14 hours
      fields(1, 1, 1, 0, 30, -1),      // Greenwich time falls before year 1
      fields(9999, 12, 31, 23, 0, 5),  // Greenwich time falls after year 9999
  };
  for (const TimeFields& f : bad) {
    TIMEDATE td{{1, 2}};
    EXPECT_EQ(FieldsToTime(f, &td), ERR_TIME_RANGE) << f.year << "-" << f.month << "-" << f.day << " zone " << f.zone;
    EXPECT_EQ(td, (TIMEDATE{{1, 2}}));
  }
  TimeFields out;
  EXPECT_EQ(TimeGMToFields(TIMEDATE{{8640000, 2455000}}, &out), ERR_TIME_RANGE);  // time word past a day
  EXPECT_EQ(TimeGMToFields(TIMEDATE{{0, 0}}, &out), ERR_TIME_RANGE);             // day 0 is before year 1
  EXPECT_EQ(TimeToLocalFields(TIMEDATE{{0, 5373485}}, &out), ERR_TIME_RANGE);     // after year 9999
}

TEST(TimeValues, ConstantsCompareAdjust) {
  TIMEDATE lo, hi;
  ASSERT_EQ(TimeConstant(0, &lo), NOERROR);
  ASSERT_EQ(TimeConstant(1, &hi), NOERROR);
  EXPECT_EQ(TimeConstant(3, &lo), ERR_TIME_RANGE);
  TimeFields f;
  ASSERT_EQ(TimeGMToFields(lo, &f), NOERROR);
  EXPECT_EQ(f.year * 10000 + f.month * 100 + f.day, 10101);
  EXPECT_EQ(f.hour + f.minute + f.second + f.hundredth, 0);
  EXPECT_EQ(f.weekday, 2);  // 1 January 0001 (proleptic Gregorian) was a Monday
  ASSERT_EQ(TimeGMToFields(hi, &f), NOERROR);
  EXPECT_EQ(f.year * 10000 + f.month * 100 + f.day, 99991231);
  EXPECT_EQ(f.hour * 1000000 + f.minute * 10000 + f.second * 100 + f.hundredth, 23595999);

  EXPECT_LT(TimeCompare(lo, hi), 0);
  EXPECT_GT(TimeCompare(hi, lo), 0);
  EXPECT_EQ(TimeAdjust(hi, 1), hi);    // clamped at the end of the range
  EXPECT_EQ(TimeAdjust(lo, -1), lo);   // and at its start
  EXPECT_EQ(TimeCompare(TimeFromUnix(INT64_MAX), hi), 0);
  EXPECT_EQ(TimeCompare(TimeFromUnix(INT64_MIN), lo), 0);
  // One hundredth before midnight plus two crosses into the next day, month and year.
  const TIMEDATE eve{{8639999, 2455197}};  // 31 December 2009 23:59:59.99 GMT
  ASSERT_EQ(TimeGMToFields(TimeAdjust(eve, 2), &f), NOERROR);
  EXPECT_EQ(f.year * 10000 + f.month * 100 + f.day, 20100101);
  EXPECT_EQ(f.hundredth, 1);
  EXPECT_EQ(TimeCompare(TimeAdjust(TimeAdjust(eve, 123456789), -123456789), eve), 0);
}

TEST(TimeValues, NowIsTheSystemClockInTheLocalZone) {
  SetLocalZoneForTesting("Asia/Kolkata");
  // The bounds are read from the clock TimeNow reads: std::time may read a coarser clock that is still
  // in the previous second when the precise one has passed into the next.
  const auto seconds_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const auto before = seconds_now();
  const TIMEDATE now = TimeNow();
  const auto after = seconds_now();
  EXPECT_GE(TimeToUnix(now), before);
  EXPECT_LE(TimeToUnix(now), after);
  TimeFields f;
  ASSERT_EQ(TimeToLocalFields(now, &f), NOERROR);
  EXPECT_EQ(f.zone, -3005);
  EXPECT_FALSE(f.dst);
  SetLocalZoneForTesting("");
}
