/*
 * Checks that durations and RFC 3339 times parse and print in fixed forms, and that bad or
 * out-of-range text gives an error. The tables pair a text with its value or its exact message.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/duration.h"
#include "platform/time.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Duration, ParseAndPrint) {
  struct Case {
    const char* text;
    Duration value;
    const char* printed;
  };
  // The printed form is canonical and may differ from the input: "1h30m" prints as "1h30m0s",
  // ".5m" as "30s", and "us" with the micro sign. The last row is the largest Duration.
  const Case cases[] = {
      {"300ms", 300ms, "300ms"},       {"1.5s", 1500ms, "1.5s"},
      {"1h30m", 90min, "1h30m0s"},     {"-2m", -2min, "-2m0s"},
      {"0", 0s, "0s"},                 {"+5s", 5s, "5s"},
      {"1h2m3.004s", 1h + 2min + 3004ms, "1h2m3.004s"},
      {"2us", 2us, "2\xC2\xB5s"},      {"1\xC2\xB5s", 1us, "1\xC2\xB5s"},
      {"17ns", 17ns, "17ns"},          {".5m", 30s, "30s"},
      {"24h", 24h, "24h0m0s"},         {"1.000001ms", 1000001ns, "1.000001ms"},
      {"12.345us", 12345ns, "12.345\xC2\xB5s"}, {"-999ns", -999ns, "-999ns"},
      {"2562047h47m16.854775807s", Duration::max(), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().Message();
    EXPECT_EQ(*d, c.value) << c.text;
    EXPECT_EQ(FormatDuration(c.value), c.printed);
    // What is printed must parse back to the same value, whatever the first spelling was.
    EXPECT_EQ(*ParseDuration(FormatDuration(c.value)), c.value);
  }
  // The longest text, which the parser turns away.
  EXPECT_EQ(FormatDuration(Duration::min()), "-2562047h47m16.854775808s");
}

TEST(Duration, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Messages quote the whole input. The row with 9999999999999h is well formed but exceeds the
  // roughly 2562047 hours a Duration holds, so it must fail instead of wrapping.
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"1", "time: missing unit in duration \"1\""},
      {"1x", "time: unknown unit \"x\" in duration \"1x\""},
      {"s", "time: invalid duration \"s\""},
      {"1.s.", "time: invalid duration \"1.s.\""},
      {"9999999999999h", "time: invalid duration \"9999999999999h\""},
      {" 1s", "time: invalid duration \" 1s\""},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().Message(), c.error);
  }
}

TEST(Time, RFC3339Forms) {
  // With 120 ms, the millisecond form prints .120 and the nanosecond form trims it to .12; a zero
  // fraction becomes .000 or disappears.
  const Time t = Time(std::chrono::seconds(1700000000) + std::chrono::nanoseconds(120'000'000));
  EXPECT_EQ(FormatRFC3339Millis(t, Zone::kUTC), "2023-11-14T22:13:20.120Z");
  EXPECT_EQ(FormatRFC3339Nano(t, Zone::kUTC), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(FormatRFC3339Nano(Time(std::chrono::seconds(1700000000)), Zone::kUTC), "2023-11-14T22:13:20Z");
  EXPECT_EQ(FormatRFC3339Millis(Time(std::chrono::seconds(1700000000)), Zone::kUTC),
            "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(*ParseRFC3339("2023-11-14T22:13:20.12Z"), t);
  // 00:13:20 at +02:00 is 22:13:20 UTC on the day before.
  EXPECT_EQ(*ParseRFC3339("2023-11-15T00:13:20.120+02:00"), t);
  EXPECT_FALSE(ParseRFC3339("2023-11-14 22:13:20Z"));
  EXPECT_FALSE(ParseRFC3339("2023-02-30T00:00:00Z"));
  // Outside the years a Time holds (nanoseconds since 1970): an error, not an overflow.
  EXPECT_FALSE(ParseRFC3339("3023-11-15T00:13:20.120+02:00"));
  // Signed 64-bit nanoseconds reach from 1677 to 2262, so 1600 fails and the end of 2261 still
  // fits.
  EXPECT_FALSE(ParseRFC3339("1600-01-01T00:00:00Z"));
  EXPECT_EQ(FormatRFC3339Nano(*ParseRFC3339("2261-12-31T23:59:59.5Z"), Zone::kUTC), "2261-12-31T23:59:59.5Z");
}

TEST(Time, LocalZoneOffset) {
  // TZ belongs to the whole process and tzset applies it; the test clears it again for those that
  // follow. Berlin is one hour ahead of UTC in November.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const Time t = Time(std::chrono::seconds(1700000000));
  EXPECT_EQ(FormatRFC3339Millis(t, Zone::kLocal), "2023-11-14T23:13:20.000+01:00");
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace platform
