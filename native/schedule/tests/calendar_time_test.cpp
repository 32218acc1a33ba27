// The calendar time value over the C runtime's conversions, in zones fixed for the process: EST5EDT (west of
// UTC, daylight saving), JST-9 (east, none) and CET-1CEST (east, daylight saving under the runtime's own
// rule).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "schedule/calendar_time.h"
#include "schedule/tests/zone_scope.h"

namespace {

using namespace SchedulerVer3;

// The utc mark is set before the conversion because the conversion takes the zone from the value
// itself. Times are written second, minute, hour and dates day, month, year, so {5, 4, 3} is
// 03:04:05 and {31, 2, 2025} asks for 31 February. Whether it worked is read from the valid field
// of the result.
CalendarTime Native(ScheduleTime time, ScheduleDate date, bool utc,
                    std::uint32_t daylight = kDaylightUnknown) {
  CalendarTime value{};
  value.utc = utc ? 1 : 0;
  CalendarTimeFromNative(value, time, date, daylight);
  return value;
}

// Takes calendar numbers and adds the offsets here: the value counts years from 1900 and months
// from 0, so March 2025 is held as year 125, month 2.
void ExpectFields(const CalendarTime& value, int year, int month, int day, int hour, int minute, int second) {
  EXPECT_TRUE(value.valid);
  EXPECT_EQ(value.year + 1900, year);
  EXPECT_EQ(value.month + 1, month);
  EXPECT_EQ(value.day, day);
  EXPECT_EQ(value.hour, hour);
  EXPECT_EQ(value.minute, minute);
  EXPECT_EQ(value.second, second);
}

TEST(CalendarTime, NativeDatesNormaliseAcrossMonthEndsInBothZones) {
  // Must stand before the first conversion, since the local rows are read under this zone.
  ZoneScope zone("EST5EDT");
  // Weekdays count from Sunday as 0 and year days from 1 January as 0. 31 February 2025 runs three
  // days past the 28th to Monday 3 March, year day 31 + 28 + 2 = 61.
  struct {
    ScheduleDate date;
    int year, month, day, weekday, year_day;
  } const rows[] = {
      {{31, 2, 2025}, 2025, 3, 3, 1, 61},   // not a leap year
      {{31, 2, 2024}, 2024, 3, 2, 6, 61},   // leap year
      {{29, 2, 2100}, 2100, 3, 1, 1, 59},   // a century that is not a leap year
      {{29, 2, 2000}, 2000, 2, 29, 2, 59},  // one that is
      {{31, 4, 2024}, 2024, 5, 1, 3, 121}, {{31, 12, 2024}, 2024, 12, 31, 2, 365},
  };
  for (const auto& row : rows) {
    // None of the resulting dates is a clock change day in this zone, so the same fields are
    // expected in UTC and local time.
    for (const bool utc : {true, false}) {
      SCOPED_TRACE(testing::Message() << DateToText(row.date) << (utc ? " UTC" : " local"));
      const CalendarTime value = Native({5, 4, 3}, row.date, utc);
      ExpectFields(value, row.year, row.month, row.day, 3, 4, 5);
      EXPECT_EQ(value.weekday, row.weekday);
      EXPECT_EQ(value.year_day, row.year_day);
      EXPECT_EQ(value.utc, utc ? 1 : 0);
    }
  }
  const CalendarTime utc = Native({0, 0, 12}, {1, 7, 2024}, true);
  const CalendarTime local = Native({0, 0, 8}, {1, 7, 2024}, false);
  EXPECT_EQ(utc.seconds, 1719835200);
  EXPECT_EQ(local.seconds, utc.seconds) << "08:00 EDT is 12:00 UTC";
  EXPECT_GT(local.daylight, 0);
  EXPECT_EQ(utc.daylight, 0);
}

TEST(CalendarTime, BadNativeDatesAndNegativeSecondsInvalidateAndKeepTheUtcMark) {
  // A day from 1 to 31 carries into the next month when the month is shorter, but day 0, day 32,
  // month 0 and month 13 are refused outright.
  for (const ScheduleDate date : {ScheduleDate{0, 5, 2024}, ScheduleDate{32, 5, 2024},
                                  ScheduleDate{5, 0, 2024}, ScheduleDate{5, 13, 2024}}) {
    // Starting from a valid value shows that the failure clears the old fields; a fresh value
    // would hold zeros anyway.
    CalendarTime value = Native({0, 0, 9}, {1, 1, 2024}, true);
    ASSERT_TRUE(value.valid);
    CalendarTimeFromNative(value, {0, 0, 9}, date, kStandardTime);
    EXPECT_FALSE(value.valid) << DateToText(date);
    EXPECT_EQ(value.utc, 1);
    EXPECT_EQ(value.seconds, 0);
    EXPECT_EQ(value.day + value.month + value.year + value.hour, 0);
  }
  CalendarTime before = CalendarTimeAt(-1, true);
  EXPECT_FALSE(before.valid);
  EXPECT_EQ(before.utc, 1);
  // The seconds are changed behind the fields' back, so the conversion has to notice the negative
  // count itself.
  CalendarTime negative = CalendarTimeAt(100, false);
  negative.seconds = -1;
  CalendarTimeFromSeconds(negative);
  EXPECT_FALSE(negative.valid);
  // An invalid value is left alone by every operation.
  CalendarTime invalid{};
  // Day 5 is a marker. Converting the zero seconds would give 1 January, or 31 December west of
  // UTC, so a remaining 5 proves that nothing was written.
  invalid.day = 5;
  CalendarTimeNormalize(invalid);
  CalendarTimeFromSeconds(invalid);
  EXPECT_EQ(invalid.day, 5);
  EXPECT_FALSE(invalid.valid);
}

TEST(CalendarTime, ZonesFollowTheRuntimesRules) {
  // The expected hours follow from the offsets: 12:00 UTC in July is 08:00 in EST5EDT (four hours
  // back), 21:00 in JST-9 and 14:00 in CET-1CEST (two hours ahead).
  struct {
    const char* zone;
    std::int64_t seconds;  // UTC
    int day, hour, daylight;
  } const rows[] = {
      {"EST5EDT", 1719835200, 1, 8, 1},    // 2024-07-01 12:00 UTC
      {"EST5EDT", 1704110400, 1, 7, 0},    // 2024-01-01 12:00 UTC
      {"EST5EDT", 1704067200, 31, 19, 0},  // 2024-01-01 00:00 UTC is still 31 December
      {"JST-9", 1719835200, 1, 21, 0},
      {"JST-9", 1704052800, 1, 5, 0},  // 2023-12-31 20:00 UTC is already 1 January
      {"CET-1CEST", 1719835200, 1, 14, 1},
      {"CET-1CEST", 1704110400, 1, 13, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.zone << " " << row.seconds);
    ZoneScope zone(row.zone);
    const CalendarTime local = CalendarTimeAt(row.seconds, false);
    ASSERT_TRUE(local.valid);
    EXPECT_EQ(local.day, row.day);
    EXPECT_EQ(local.hour, row.hour);
    EXPECT_EQ(local.daylight, row.daylight);
    CalendarTime back = local;
    // With -1 the runtime must work out daylight saving from the fields. No row lies in the hour
    // that occurs twice in autumn, so only one count of seconds can come back.
    back.daylight = -1;
    CalendarTimeNormalize(back);
    EXPECT_EQ(back.seconds, row.seconds);
  }
}

TEST(CalendarTime, ALocalTimeInTheDaylightGapTakesTheRuntimesMoment) {
  ZoneScope zone("EST5EDT");
  // 2024-03-10 02:30 does not exist in EST5EDT: the clocks go from 02:00 EST to 03:00 EDT.
  const CalendarTime gap = Native({0, 30, 2}, {10, 3, 2024}, false);
  ASSERT_TRUE(gap.valid);
  // 1710055800 is 07:30 UTC, shown as 03:30 EDT, and 1710052200 is 06:30 UTC, shown as 01:30 EST.
  // Either is accepted, but the fields must agree with the seconds chosen.
  EXPECT_TRUE(gap.seconds == 1710055800 || gap.seconds == 1710052200) << gap.seconds;
  const CalendarTime moment = CalendarTimeAt(gap.seconds, false);
  EXPECT_EQ(gap.hour, moment.hour);
  EXPECT_EQ(gap.minute, 30);
  EXPECT_EQ(gap.daylight, moment.daylight);
  EXPECT_NE(gap.hour, 2);
}

TEST(CalendarTime, TheRangeEndsWithTheYear3000) {
  for (const char* name : {"EST5EDT", "JST-9"}) {
    SCOPED_TRACE(name);
    ZoneScope zone(name);
    const CalendarTime last_utc = Native({59, 59, 23}, {31, 12, 3000}, true);
    ExpectFields(last_utc, 3000, 12, 31, 23, 59, 59);
    EXPECT_EQ(last_utc.seconds, 32535215999);
    // The refused times lie a year or two days past the end, so these checks do not fix the exact
    // second at which the range closes.
    EXPECT_FALSE(Native({0, 0, 0}, {1, 1, 3002}, true).valid);
    EXPECT_FALSE(Native({0, 0, 0}, {1, 1, 3002}, false).valid);
    EXPECT_TRUE(Native({0, 0, 12}, {31, 12, 3000}, false).valid);
    EXPECT_FALSE(CalendarTimeAt(32535215999 + 86400 * 2, false).valid);
    EXPECT_FALSE(CalendarTimeAt(32535215999 + 86400 * 2, true).valid);
    EXPECT_TRUE(CalendarTimeAt(0, true).valid);
    EXPECT_FALSE(Native({0, 0, 0}, {31, 12, 1969}, true).valid);
  }
  {
    ZoneScope zone("JST-9");
    // 08:00 in JST-9 is 23:00 UTC on 31 December 1969, an hour before the count starts; 09:00 is
    // second 0 itself.
    EXPECT_FALSE(Native({0, 0, 8}, {1, 1, 1970}, false).valid) << "before second 0";
    ExpectFields(Native({0, 0, 9}, {1, 1, 1970}, false), 1970, 1, 1, 9, 0, 0);
  }
}

TEST(LocalDateTime, MakeAddAndAccessors) {
  ZoneScope zone("EST5EDT");
  LocalDateTime value = LocalDateTime::Make(2025, 3, 1, 23, 0, 0, 5, -1);
  ASSERT_TRUE(value.IsValid());
  value.AddSeconds(7200);
  EXPECT_EQ(value.Year(), 2025);
  EXPECT_EQ(value.Month(), 3);
  EXPECT_EQ(value.Day(), 2);
  EXPECT_EQ(value.Hour(), 1);
  EXPECT_EQ(value.Minute(), 0);
  EXPECT_EQ(value.Second(), 0);
  EXPECT_EQ(value.Nanoseconds(), 5u);
  EXPECT_FALSE(value.Value().utc);

  // 75 seconds carry through every field: 23:59:75 becomes 00:00:15 on the next day, here in the
  // next year.
  const LocalDateTime carried = LocalDateTime::Make(2024, 12, 31, 23, 59, 75, 0, -1);
  EXPECT_EQ(carried.Year(), 2025);
  EXPECT_EQ(carried.Month(), 1);
  EXPECT_EQ(carried.Day(), 1);
  EXPECT_EQ(carried.Second(), 15);

  // One hour after 01:30 EST on the change day is 03:30 EDT.
  LocalDateTime change = LocalDateTime::Make(2024, 3, 10, 1, 30, 0, 0, -1);
  change.AddSeconds(3600);
  EXPECT_EQ(change.Hour(), 3);
  EXPECT_EQ(change.Minute(), 30);
  EXPECT_GT(change.Value().daylight, 0);

  // A whole second given as nanoseconds is refused, not carried as the 75 seconds above are.
  LocalDateTime bad = LocalDateTime::Make(2024, 1, 1, 0, 0, 0, 1000000000u, -1);
  EXPECT_FALSE(bad.IsValid());
  bad.AddSeconds(1);
  EXPECT_FALSE(bad.IsValid());
  LocalDateTime end = LocalDateTime::Make(3000, 12, 31, 0, 0, 0, 0, -1);
  ASSERT_TRUE(end.IsValid());
  // The sum would pass the largest 64-bit value, so the addition must end in an invalid value and
  // not wrap to some earlier date.
  end.AddSeconds(INT64_MAX);
  EXPECT_FALSE(end.IsValid());
  end.AddSeconds(-86400);
  EXPECT_FALSE(end.IsValid()) << "an invalid value stays invalid";

  const LocalDateTime now = LocalDateTime::Now();
  ASSERT_TRUE(now.IsValid());
  // Two seconds are allowed because the clock is read twice, at slightly different moments.
  EXPECT_LE(std::llabs(now.Value().seconds - static_cast<std::int64_t>(_time64(nullptr))), 2);
}

}  // namespace
