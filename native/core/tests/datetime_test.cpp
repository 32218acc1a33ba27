#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "common/datetime.h"

namespace {

using Common::DateTime;

struct Expected {
  std::int64_t seconds;
  int year, month, day, hour, minute, second, weekday, yday;
};
const Expected kTable[] = {
#include "datetime_cases.inc"
};

TEST(DateTime, UtcBreakDownAgreesWithTheGregorianCalendar) {
  for (const Expected& e : kTable) {
    SCOPED_TRACE(e.seconds);
    const DateTime value(DateTime::kUtc, e.seconds, 42000000);
    ASSERT_TRUE(value.IsValid());
    EXPECT_EQ(value.Year(), e.year);
    EXPECT_EQ(value.Month(), e.month);
    EXPECT_EQ(value.Day(), e.day);
    EXPECT_EQ(value.Hour(), e.hour);
    EXPECT_EQ(value.Minute(), e.minute);
    EXPECT_EQ(value.Second(), e.second);
    EXPECT_EQ(value.Weekday(), e.weekday);
    EXPECT_EQ(value.DayOfYear(), e.yday);
    EXPECT_EQ(value.Millisecond(), 42);
    // Back through the arithmetic path: one day on and one back returns to the same seconds.
    DateTime moved = value;
    if (e.seconds + 86400 <= DateTime::kMaxSeconds) {
      moved.AddDays(1);
      moved.AddDays(-1);
      EXPECT_EQ(moved.Seconds(), e.seconds);
    }
  }
}

TEST(DateTime, RangeAndConstants) {
  EXPECT_TRUE(DateTime(DateTime::kUtc, DateTime::kMinSeconds, 0).IsValid());
  EXPECT_FALSE(DateTime(DateTime::kUtc, DateTime::kMinSeconds - 1, 0).IsValid());
  EXPECT_FALSE(DateTime(DateTime::kUtc, DateTime::kMaxSeconds + 1, 0).IsValid());
  EXPECT_FALSE(DateTime(DateTime::kUtc, DateTime::kInvalidSeconds, 0).IsValid());
  const DateTime invalid(DateTime::kUtc, DateTime::kMinSeconds - 1, 5);
  EXPECT_EQ(invalid.Nanoseconds(), 0u);
  EXPECT_EQ(invalid.Year(), 1900);  // all broken-down fields 0

  EXPECT_EQ(DateTime::Minimum().Year(), 1601);
  EXPECT_EQ(DateTime::Epoch().Seconds(), 0);
  EXPECT_EQ(DateTime::RuntimeMaximum().Year(), 3001);  // 3001-01-01 07:59:59
  EXPECT_EQ(DateTime::RuntimeMaximum().Millisecond(), 999);
  EXPECT_TRUE(DateTime::Maximum().IsValid());

  DateTime last = DateTime::Maximum();
  last.AddMilliseconds(1);
  EXPECT_FALSE(last.IsValid());
  DateTime first = DateTime::Minimum();
  first.AddSeconds(-1);
  EXPECT_FALSE(first.IsValid());
}

TEST(DateTime, ArithmeticCarriesWithFloorDivision) {
  // 2000-01-01 00:00:00.000 UTC, a millisecond back.
  DateTime value(DateTime::kUtc, 946684800, 0);
  value.AddMilliseconds(-1);
  EXPECT_EQ(value.Year(), 1999);
  EXPECT_EQ(value.Month(), 12);
  EXPECT_EQ(value.Day(), 31);
  EXPECT_EQ(value.Hour(), 23);
  EXPECT_EQ(value.Minute(), 59);
  EXPECT_EQ(value.Second(), 59);
  EXPECT_EQ(value.Millisecond(), 999);
  EXPECT_EQ(value.Seconds(), 946684799);

  // The same before the runtime's range, over a leap day.
  DateTime old(DateTime::kUtc, -2203891200LL, 500);  // 1900-03-01
  old.AddHours(-24 * 365 * 4 - 1);                   // back over 1896-02-29
  EXPECT_EQ(old.Year(), 1896);
  EXPECT_EQ(old.Month(), 2);
  EXPECT_EQ(old.Day(), 29);
  EXPECT_EQ(old.Hour(), 23);
  EXPECT_EQ(old.Nanoseconds(), 500u);

  DateTime late(DateTime::kUtc, DateTime::kRuntimeMaxSeconds, 0);  // 3001-01-01 07:59:59
  late.AddMinutes(61);
  EXPECT_EQ(late.Year(), 3001);
  EXPECT_EQ(late.Day(), 1);
  EXPECT_EQ(late.Hour(), 9);
  EXPECT_EQ(late.Minute(), 0);
  EXPECT_EQ(late.Second(), 59);
  EXPECT_EQ(late.Seconds(), DateTime::kRuntimeMaxSeconds + 61 * 60);
}

TEST(DateTime, Differences) {
  const DateTime a(DateTime::kUtc, 1000, 0);
  const DateTime b(DateTime::kUtc, 1001, 500000000);
  EXPECT_EQ(b.DifferenceInMilliseconds(a), 1500);
  EXPECT_EQ(a.DifferenceInMilliseconds(b), -1500);
  EXPECT_EQ(DateTime(DateTime::kUtc, 7, 999999999).DifferenceInMilliseconds(DateTime(DateTime::kUtc, 7, 0)), 999);
}

TEST(DateTime, NowIsTheLocalTime) {
  SYSTEMTIME before = {};
  GetLocalTime(&before);
  const DateTime now = DateTime::Now();
  ASSERT_TRUE(now.IsValid());
  EXPECT_EQ(now.GetKind(), DateTime::kLocal);
  EXPECT_EQ(now.Year(), before.wYear);
  EXPECT_EQ(now.Month(), before.wMonth);
  EXPECT_EQ(now.Hour(), before.wHour);
  EXPECT_EQ(now.Nanoseconds() % 1000000, 0u);
  // Local values outside the runtime's range still break down with the same local offset.
  const DateTime local(DateTime::kLocal, now.Seconds() - 146097LL * 86400, 0);
  ASSERT_TRUE(local.IsValid());
  EXPECT_EQ(local.Year(), now.Year() - 400);
  EXPECT_EQ(local.Hour(), now.Hour());
  EXPECT_EQ(local.Weekday(), now.Weekday());
}

// Local values in a zone nine hours east of UTC without daylight saving, as the test's environment sets it
// (TZ=JST-9), on both sides of the runtime's range.
TEST(DateTime, LocalTimeInAnEasternZone) {
  TIME_ZONE_INFORMATION zone = {};
  GetTimeZoneInformation(&zone);
  if (zone.Bias != -540) GTEST_SKIP() << "needs TZ=JST-9";
  const struct {
    std::int64_t seconds;
    int year, month, day, hour, weekday, yday;
  } kCases[] = {
      {0, 1970, 1, 1, 9, 4, 0},
      {-1, 1970, 1, 1, 8, 4, 0},                 // before the runtime's range, same day
      {-2208999600LL, 1900, 1, 1, 6, 1, 0},      // 1899-12-31 21:00 UTC: the zone moves it into 1900
      {-11644473600LL, 1601, 1, 1, 9, 1, 0},     // the minimum
      {-2203905600LL, 1900, 3, 1, 5, 4, 59},     // 1900-02-28 20:00 UTC, a common year
      {-2077675200LL, 1904, 3, 1, 5, 2, 60},     // 1904-02-29 20:00 UTC, a leap year
      {32535244799LL, 3001, 1, 1, 16, 4, 0},     // the runtime's largest value
      {32566780800LL, 3002, 1, 1, 17, 5, 0},      // beyond it
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seconds);
    DateTime value(DateTime::kLocal, c.seconds, 0);
    ASSERT_TRUE(value.IsValid());
    EXPECT_EQ(value.Year(), c.year);
    EXPECT_EQ(value.Month(), c.month);
    EXPECT_EQ(value.Day(), c.day);
    EXPECT_EQ(value.Hour(), c.hour);
    EXPECT_EQ(value.Weekday(), c.weekday);
    EXPECT_EQ(value.DayOfYear(), c.yday);
    // Through the arithmetic and back.
    value.AddHours(24);
    value.AddHours(-24);
    EXPECT_EQ(value.Seconds(), c.seconds);
  }
}

}  // namespace
