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

}  // namespace
