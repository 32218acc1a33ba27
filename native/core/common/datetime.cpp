#include "common/datetime.h"

#include <windows.h>

#include "common/assert.h"

namespace Common {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kOffset1601 = 11644473600LL;  // seconds from 1601-01-01 to 1970-01-01
constexpr std::int64_t kProxy3000Start = 32503680000LL;

std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
  return quotient;
}

bool IsLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr int kMonthStart[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// Days from 1601-01-01 to 1 January of year (year >= 1601).
std::int64_t DaysToYear(std::int64_t year) {
  const std::int64_t y = year - 1601;
  return y * 365 + y / 4 - y / 100 + y / 400;
}

// Year and day of year of a day count from 1601-01-01 (>= 0).
void YearOfDay(std::int64_t days, std::int64_t& year, int& yday) {
  const std::int64_t cycles = days / 146097;
  std::int64_t rest = days % 146097;
  std::int64_t centuries = rest / 36524;
  if (centuries == 4) centuries = 3;
  rest -= centuries * 36524;
  const std::int64_t quads = rest / 1461;
  rest -= quads * 1461;
  std::int64_t years = rest / 365;
  if (years == 4) years = 3;
  rest -= years * 365;
  year = 1601 + cycles * 400 + centuries * 100 + quads * 4 + years;
  yday = static_cast<int>(rest);
}

// The calendar fields of a day count from 1601-01-01.
bool FillDate(std::int64_t days, std::tm& tm) {
  std::int64_t year = 0;
  int yday = 0;
  YearOfDay(days, year, yday);
  if (year - 1900 > INT32_MAX) return false;
  const int* starts = kMonthStart[IsLeap(year) ? 1 : 0];
  int month = 0;
  while (yday >= starts[month + 1]) ++month;
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_yday = yday;
  tm.tm_mon = month;
  tm.tm_mday = yday - starts[month] + 1;
  tm.tm_wday = static_cast<int>((days + 1) % 7);  // 1601-01-01 was a Monday
  return true;
}

bool InRange(std::int64_t seconds) {
  return seconds != DateTime::kInvalidSeconds && seconds >= DateTime::kMinSeconds &&
         seconds <= DateTime::kMaxSeconds;
}

bool RuntimeBreakDown(DateTime::Kind kind, std::int64_t seconds, std::tm& tm) {
  const __time64_t value = seconds;
  return (kind == DateTime::kLocal ? _localtime64_s(&tm, &value) : _gmtime64_s(&tm, &value)) == 0;
}

std::int64_t RuntimeCompose(DateTime::Kind kind, std::tm& tm) {
  return kind == DateTime::kLocal ? _mktime64(&tm) : _mkgmtime64(&tm);
}

// The proxy year standing in for a year the runtime cannot convert; neither proxy is a leap year.
std::int64_t ProxyYear(std::int64_t year) { return year <= 1970 ? 1970 : 3000; }
std::int64_t ProxyStart(std::int64_t proxy) { return proxy == 1970 ? 0 : kProxy3000Start; }
// The proxy's day of year for a real one: a leap year's days after 28 February move back by one.
int ProxyDayOfYear(std::int64_t year, int yday) { return (IsLeap(year) && yday >= 59) ? yday - 1 : yday; }

bool BreakDown(DateTime::Kind kind, std::int64_t seconds, std::tm& tm) {
  if (!InRange(seconds)) return false;
  if (seconds >= 0 && seconds <= DateTime::kRuntimeMaxSeconds) return RuntimeBreakDown(kind, seconds, tm);
  const std::int64_t since1601 = seconds + kOffset1601;
  const std::int64_t days = FloorDiv(since1601, kSecondsPerDay);
  const std::int64_t time_of_day = since1601 - days * kSecondsPerDay;
  std::int64_t year = 0;
  int yday = 0;
  YearOfDay(days, year, yday);
  const std::int64_t proxy = ProxyYear(year);
  const int proxy_yday = ProxyDayOfYear(year, yday);
  std::tm converted = {};
  if (!RuntimeBreakDown(kind, ProxyStart(proxy) + proxy_yday * kSecondsPerDay + time_of_day, converted))
    return false;
  // The conversion may move the day (time zone); carry that move over to the real date.
  const std::int64_t converted_year = converted.tm_year + 1900LL;
  std::int64_t shift = converted.tm_yday - proxy_yday;
  if (converted_year < proxy) shift -= IsLeap(converted_year) ? 366 : 365;
  if (converted_year > proxy) shift += IsLeap(proxy) ? 366 : 365;
  const std::int64_t real_days = days + shift;
  if (real_days < 0) return false;
  tm.tm_sec = converted.tm_sec;
  tm.tm_min = converted.tm_min;
  tm.tm_hour = converted.tm_hour;
  tm.tm_isdst = converted.tm_isdst;
  return FillDate(real_days, tm);
}

// Seconds of a broken-down time whose date is given as a day count from 1601-01-01.
bool Compose(DateTime::Kind kind, std::int64_t days, std::tm time, std::int64_t& seconds) {
  if (days < 0) return false;
  std::tm date = {};
  if (!FillDate(days, date)) return false;
  const std::int64_t year = date.tm_year + 1900LL;
  time.tm_wday = -1;
  time.tm_yday = -1;
  if (year >= 1970 && year <= 3000) {
    std::tm runtime = time;
    runtime.tm_year = date.tm_year;
    runtime.tm_mon = date.tm_mon;
    runtime.tm_mday = date.tm_mday;
    const std::int64_t result = RuntimeCompose(kind, runtime);
    if (result != -1) {
      seconds = result;
      return InRange(seconds);
    }
  }
  const std::int64_t proxy = ProxyYear(year);
  // The proxy's first hours east of UTC lie before the runtime's range: then the next day stands in.
  for (int later = 0; later < 2; ++later) {
    const int proxy_yday = ProxyDayOfYear(year, date.tm_yday) + later;
    std::tm runtime = time;
    runtime.tm_year = static_cast<int>(proxy - 1900);
    runtime.tm_mon = 0;
    runtime.tm_mday = proxy_yday + 1;
    const std::int64_t result = RuntimeCompose(kind, runtime);
    if (result == -1) continue;
    COMMON_SAFE_ASSERT(!runtime.tm_mon && runtime.tm_mday == runtime.tm_yday + 1);
    const std::int64_t proxy_days = DaysToYear(proxy) + proxy_yday;
    seconds = result + (days - proxy_days) * kSecondsPerDay;
    return InRange(seconds);
  }
  return false;
}

void Carry(std::int64_t& field, std::int64_t range, std::int64_t& next) {
  const std::int64_t quotient = FloorDiv(field, range);
  field -= quotient * range;
  next += quotient;
}

}  // namespace

DateTime::DateTime(Kind kind, std::int64_t seconds, std::uint32_t nanoseconds)
    : seconds_(seconds), nanoseconds_(nanoseconds), kind_(kind == kLocal ? kLocal : kUtc) {
  if (nanoseconds_ > 999999999 || !BreakDown(kind_, seconds_, tm_)) Invalidate();
}

DateTime DateTime::Now() {
  // The system clock as the runtime's _ftime64_s reads it (seconds and milliseconds since 1970), without the
  // time-zone query that call makes each time: the local break-down below brings the zone in.
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  constexpr std::uint64_t kTicksTo1970 = 116444736000000000ull;
  const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  if (ticks < kTicksTo1970) return DateTime();
  const std::uint64_t milliseconds = (ticks - kTicksTo1970) / 10000;
  return DateTime(kLocal, static_cast<std::int64_t>(milliseconds / 1000),
                  static_cast<std::uint32_t>(milliseconds % 1000) * 1000000u);
}

const DateTime& DateTime::Minimum() {
  static const DateTime value(kUtc, kMinSeconds, 0);
  return value;
}
const DateTime& DateTime::Epoch() {
  static const DateTime value(kUtc, 0, 0);
  return value;
}
const DateTime& DateTime::RuntimeMaximum() {
  static const DateTime value(kUtc, kRuntimeMaxSeconds, 999999999);
  return value;
}
const DateTime& DateTime::Maximum() {
  static const DateTime value(kUtc, kMaxSeconds, 999999999);
  return value;
}

namespace {
// Built with the other static objects, before the program's main code runs.
[[maybe_unused]] const bool g_constants_built = (DateTime::Minimum(), DateTime::Epoch(),
                                                 DateTime::RuntimeMaximum(), DateTime::Maximum(), true);
}  // namespace

void DateTime::Invalidate() {
  tm_ = {};
  seconds_ = kInvalidSeconds;
  nanoseconds_ = 0;
}

void DateTime::Recompute(std::int64_t extra_days) {
  if (tm_.tm_mon < 0 || tm_.tm_mon >= 12) {
    AssertionFailed("tm.tm_mon >= 0 && tm.tm_mon < 12", __FILE__, __LINE__);
    Invalidate();
    return;
  }
  const std::int64_t year = tm_.tm_year + 1900LL;
  if (year < 1601) {
    Invalidate();
    return;
  }
  const std::int64_t days =
      DaysToYear(year) + kMonthStart[IsLeap(year) ? 1 : 0][tm_.tm_mon] + tm_.tm_mday - 1 + extra_days;
  std::int64_t seconds = 0;
  if (!Compose(kind_, days, tm_, seconds) || !BreakDown(kind_, seconds, tm_)) {
    Invalidate();
    return;
  }
  seconds_ = seconds;
}

void DateTime::AddMilliseconds(std::int64_t amount) {
  COMMON_SAFE_ASSERT(IsValid());
  if (!IsValid() || amount == 0) return;
  const std::int64_t sub_millisecond = nanoseconds_ % 1000000;
  std::int64_t milliseconds = nanoseconds_ / 1000000 + amount % 1000;
  std::int64_t seconds = amount / 1000;
  Carry(milliseconds, 1000, seconds);
  nanoseconds_ = static_cast<std::uint32_t>(milliseconds * 1000000 + sub_millisecond);
  AddSeconds(seconds);
}

void DateTime::AddInField(int& field, std::int64_t range, std::int64_t amount,
                          void (DateTime::*add_next)(std::int64_t)) {
  COMMON_SAFE_ASSERT(IsValid());
  if (!IsValid() || amount == 0) return;
  std::int64_t value = field + amount % range;
  std::int64_t next = amount / range;
  Carry(value, range, next);
  field = static_cast<int>(value);
  if (next == 0) return Recompute(0);
  (this->*add_next)(next);
}

void DateTime::AddSeconds(std::int64_t amount) { AddInField(tm_.tm_sec, 60, amount, &DateTime::AddMinutes); }
void DateTime::AddMinutes(std::int64_t amount) { AddInField(tm_.tm_min, 60, amount, &DateTime::AddHours); }
void DateTime::AddHours(std::int64_t amount) { AddInField(tm_.tm_hour, 24, amount, &DateTime::AddDays); }

void DateTime::AddDays(std::int64_t amount) {
  COMMON_SAFE_ASSERT(IsValid());
  if (!IsValid() || amount == 0) return;
  // Far beyond the valid range either way: nothing to compute.
  if (amount > 11000000000LL || amount < -11000000000LL) return Invalidate();
  Recompute(amount);
}

std::int64_t DateTime::DifferenceInMilliseconds(const DateTime& rhs) const {
  COMMON_SAFE_ASSERT(IsValid() && rhs.IsValid());
  return (seconds_ - rhs.seconds_) * 1000 +
         (static_cast<std::int64_t>(nanoseconds_) - static_cast<std::int64_t>(rhs.nanoseconds_)) / 1000000;
}

}  // namespace Common
