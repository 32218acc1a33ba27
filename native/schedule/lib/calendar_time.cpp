#include "schedule/calendar_time.h"

#include <sys/timeb.h>

#include <ctime>

namespace SchedulerVer3 {
namespace {

std::tm FieldsOf(const CalendarTime& value) {
  std::tm tm = {};
  tm.tm_sec = value.second;
  tm.tm_min = value.minute;
  tm.tm_hour = value.hour;
  tm.tm_mday = value.day;
  tm.tm_mon = value.month;
  tm.tm_year = value.year;
  tm.tm_wday = value.weekday;
  tm.tm_yday = value.year_day;
  tm.tm_isdst = value.daylight;
  return tm;
}

void SetFields(CalendarTime& value, const std::tm& tm) {
  value.second = tm.tm_sec;
  value.minute = tm.tm_min;
  value.hour = tm.tm_hour;
  value.day = tm.tm_mday;
  value.month = tm.tm_mon;
  value.year = tm.tm_year;
  value.weekday = tm.tm_wday;
  value.year_day = tm.tm_yday;
  value.daylight = tm.tm_isdst;
}

}  // namespace

void CalendarTimeInvalidate(CalendarTime& value) noexcept {
  const std::uint8_t utc = value.utc;
  value = CalendarTime{};
  value.utc = utc;
}

void CalendarTimeFromSeconds(CalendarTime& value) noexcept {
  if (!value.valid) return;
  std::tm tm = {};
  const __time64_t seconds = value.seconds;
  if (seconds < 0 || (value.utc ? _gmtime64_s(&tm, &seconds) : _localtime64_s(&tm, &seconds)) != 0)
    return CalendarTimeInvalidate(value);
  SetFields(value, tm);
}

void CalendarTimeNormalize(CalendarTime& value) noexcept {
  if (!value.valid) return;
  std::tm tm = FieldsOf(value);
  const __time64_t seconds = value.utc ? _mkgmtime64(&tm) : _mktime64(&tm);
  if (seconds < 0) return CalendarTimeInvalidate(value);
  SetFields(value, tm);
  value.seconds = seconds;
  value.valid = 1;
  CalendarTimeFromSeconds(value);
}

void CalendarTimeFromNative(CalendarTime& value, const ScheduleTime& time, const ScheduleDate& date,
                            std::uint32_t daylight) noexcept {
  if (!IsDateSet(date)) return CalendarTimeInvalidate(value);
  value.second = time.second;
  value.minute = time.minute;
  value.hour = time.hour;
  value.day = date.day;
  value.month = date.month - 1;
  value.year = date.year - 1900;
  value.valid = 1;
  value.daylight = daylight == kStandardTime ? 0 : daylight == kDaylightTime ? 1 : -1;
  CalendarTimeNormalize(value);
}

CalendarTime CalendarTimeAt(std::int64_t seconds, bool utc) noexcept {
  CalendarTime value{};
  value.seconds = seconds;
  value.valid = 1;
  value.utc = utc ? 1 : 0;
  CalendarTimeFromSeconds(value);
  return value;
}

LocalDateTime LocalDateTime::Now() {
  __timeb64 now = {};
  LocalDateTime result;
  if (_ftime64_s(&now) != 0) return result;
  result.value_ = CalendarTimeAt(now.time, false);
  if (result.IsValid()) result.nanoseconds_ = static_cast<std::uint32_t>(now.millitm) * 1000000u;
  return result;
}

LocalDateTime LocalDateTime::Make(int year, int month, int day, int hour, int minute, int second,
                                  std::uint32_t nanoseconds, int daylight) {
  LocalDateTime result;
  if (nanoseconds > 999999999u) return result;
  CalendarTime& value = result.value_;
  value.second = second;
  value.minute = minute;
  value.hour = hour;
  value.day = day;
  value.month = month - 1;
  value.year = year - 1900;
  value.daylight = daylight < 0 ? -1 : daylight;
  value.valid = 1;
  CalendarTimeNormalize(value);
  if (result.IsValid()) result.nanoseconds_ = nanoseconds;
  return result;
}

void LocalDateTime::AddSeconds(std::int64_t amount) {
  if (!IsValid()) return;
  // Beyond the 64-bit range is beyond the conversions' range as well.
  value_.seconds = amount > INT64_MAX - value_.seconds ? -1 : value_.seconds + amount;
  CalendarTimeFromSeconds(value_);
  if (!IsValid()) nanoseconds_ = 0;
}

}  // namespace SchedulerVer3
