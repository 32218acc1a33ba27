/*
 * Converts between Time values and RFC 3339 text. Formatting splits a Time into whole seconds,
 * broken down in the chosen zone, and a nanosecond remainder that AppendRFC3339Fraction writes;
 * FormatRFC3339 wraps the appending form with a new string. Parsing moves one cursor over the
 * text, then checks the fields and subtracts the zone offset to get UTC.
 */
#include "platform/time.h"

#include <ctime>

#include <fmt/format.h>

#include "platform/format.h"

namespace platform {

void AppendRFC3339(std::string& out, Time t, int digits, bool trim, Zone zone) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  // duration_cast truncates toward zero, so a time before 1970 can leave a negative remainder:
  // -0.25 s gives 0 and -250,000,000, which becomes second -1 and 750,000,000.
  if (nanos < 0) {
    secs -= seconds(1);
    nanos += 1'000'000'000;
  }
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  long offset = 0;
  if (zone == Zone::kUTC) {
    gmtime_r(&tt, &tm);
  } else {
    localtime_r(&tt, &tm);
    offset = tm.tm_gmtoff;
  }
  fmt::format_to(std::back_inserter(out), "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  AppendRFC3339Fraction(out, nanos, digits, trim);
  if (offset == 0) {
    out.push_back('Z');
  } else {
    const char sign = offset < 0 ? '-' : '+';
    const long a = offset < 0 ? -offset : offset;
    fmt::format_to(std::back_inserter(out), "{}{:02d}:{:02d}", sign, a / 3600, (a / 60) % 60);
  }
}

void AppendRFC3339Fraction(std::string& out, std::int64_t nanos, int digits, bool trim) {
  if (digits <= 0) return;
  if (digits > 9) digits = 9;
  char frac[9];
  // Filled from the right so that leading zeros stay: 5,000,000 gives "005000000". Keeping the
  // first digits of it truncates rather than rounds.
  for (int i = 8; i >= 0; --i, nanos /= 10) frac[i] = static_cast<char>('0' + nanos % 10);
  std::size_t len = static_cast<std::size_t>(digits);
  if (trim) {
    while (len > 0 && frac[len - 1] == '0') --len;
  }
  if (len == 0) return;
  out.push_back('.');
  out.append(frac, len);
}

std::string FormatRFC3339(Time t, int digits, bool trim, Zone zone) {
  std::string out;
  out.reserve(36);
  AppendRFC3339(out, t, digits, trim, zone);
  return out;
}

Result<Time> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  auto bad = [&] { return Failf("parsing time %q: not an RFC 3339 time", s); };
  std::size_t pos = 0;
  // Reads exactly width digits; the cursor moves only on success.
  auto num = [&](int width, int& v) {
    if (pos + width > s.size()) return false;
    v = 0;
    for (int i = 0; i < width; ++i) {
      const char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos += width;
    return true;
  };
  auto lit = [&](char a, char b = 0) {
    if (pos < s.size() && (s[pos] == a || (b != 0 && s[pos] == b))) {
      ++pos;
      return true;
    }
    return false;
  };
  int Y, M, D, h, m, sec;
  if (!num(4, Y) || !lit('-') || !num(2, M) || !lit('-') || !num(2, D) || !lit('T', 't') || !num(2, h) ||
      !lit(':') || !num(2, m) || !lit(':') || !num(2, sec)) {
    return bad();
  }
  long long nanos = 0;
  if (lit('.')) {
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are consumed but dropped; the loop below scales a shorter fraction
      // up, so ".5" becomes 500,000,000.
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return bad();
    for (int i = n; i < 9; ++i) nanos *= 10;
  }
  long offset = 0;
  if (lit('Z', 'z')) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool neg = s[pos] == '-';
    ++pos;
    int oh, om;
    if (!num(2, oh) || !lit(':') || !num(2, om)) return bad();
    offset = (oh * 3600L + om * 60L) * (neg ? -1 : 1);
  } else {
    return bad();
  }
  // Text left over after the zone makes the whole stamp invalid.
  if (pos != s.size()) return bad();
  const year_month_day ymd{year(Y), month(static_cast<unsigned>(M)), day(static_cast<unsigned>(D))};
  // Second 60 is let through, as in a leap second, and rolls over in the sum below: 23:59:60Z
  // becomes 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 60) return bad();
  // In seconds first: a Time holds nanoseconds, about the years 1678 to 2261, and what lies outside fails.
  const seconds since_epoch =
      sys_days(ymd).time_since_epoch() + hours(h) + minutes(m) + seconds(sec) - seconds(offset);
  // Both bounds sit one second inside the limits, so that neither the conversion to nanoseconds
  // nor adding a fraction below one second can overflow.
  constexpr auto kMin = duration_cast<seconds>(Time::min().time_since_epoch()) + seconds(1);
  constexpr auto kMax = duration_cast<seconds>(Time::max().time_since_epoch()) - seconds(1);
  if (since_epoch < kMin || since_epoch > kMax) return Failf("parsing time %q: out of the range of times", s);
  return Time(duration_cast<system_clock::duration>(since_epoch) + nanoseconds(nanos));
}

}  // namespace platform
