// The calendar time value of the scheduler client: a date and time of day, local or UTC, kept both as
// broken-down fields and as seconds since 1970-01-01 00:00:00 UTC. The conversions are the C runtime's 64-bit
// ones, so the range is theirs: seconds from 0 to the end of the year 3000, local time by the zone the
// runtime knows (its TZ variable when set). Every operation leaves an invalid value unchanged; making a value
// invalid clears its fields, seconds and valid mark and keeps its utc mark.
//
//   CalendarTime start{};
//   start.utc = 0;
//   CalendarTimeFromNative(start, {0, 0, 9}, {31, 2, 2025}, kDaylightUnknown);  // 3 March 2025 09:00 local
//   LocalDateTime at = LocalDateTime::Make(2025, 3, 1, 23, 0, 0, 0, -1);
//   at.AddSeconds(7200);  // 2 March, 01:00
#pragma once

#include <cstdint>

#include "schedule/lib/task_record.h"

namespace SchedulerVer3 {

struct CalendarTime {
  std::int32_t second;  // 0 to 59 once normalised
  std::int32_t minute;
  std::int32_t hour;
  std::int32_t day;       // day of month, 1 to 31
  std::int32_t month;     // 0 to 11
  std::int32_t year;      // years since 1900
  std::int32_t weekday;   // 0 Sunday
  std::int32_t year_day;  // 0 to 365
  std::int32_t daylight;  // positive: daylight saving in effect, 0: not, negative: unknown
  std::int64_t seconds;   // since 1970-01-01 00:00:00 UTC
  std::uint8_t valid;
  std::uint8_t utc;  // 1: the fields are UTC, 0: local time
};

// The trigger computations know the same value by this name.
using TimeValue = CalendarTime;

// Clears fields, seconds and the valid mark; the utc mark stays.
void CalendarTimeInvalidate(CalendarTime& value) noexcept;
// Fields from seconds (UTC or local by the utc mark); negative seconds or a failed conversion invalidate.
void CalendarTimeFromSeconds(CalendarTime& value) noexcept;
// Seconds from the fields, which are normalised in place (a negative daylight flag lets the runtime decide);
// a negative result invalidates, otherwise the value is valid and its fields are refreshed from the seconds.
void CalendarTimeNormalize(CalendarTime& value) noexcept;
// A native date and time with a daylight mode (kStandardTime: flag 0, kDaylightTime: 1, other: unknown), then
// normalised; a day outside 1 to 31 or a month outside 1 to 12 invalidates. The caller sets the utc mark
// first.
void CalendarTimeFromNative(CalendarTime& value, const ScheduleTime& time, const ScheduleDate& date,
                            std::uint32_t daylight) noexcept;
// A valid value of the given seconds in the given zone (invalid outside the conversions' range).
CalendarTime CalendarTimeAt(std::int64_t seconds, bool utc) noexcept;

// A local date and time with nanoseconds. An invalid value stays invalid through every operation.
class LocalDateTime {
 public:
  LocalDateTime() = default;  // invalid
  static LocalDateTime Now();
  // month 1 to 12; daylight -1 lets the runtime decide; fields out of range carry into the larger units.
  static LocalDateTime Make(int year, int month, int day, int hour, int minute, int second,
                            std::uint32_t nanoseconds, int daylight);

  // Moves by whole seconds, the fields renormalised (across minutes, hours, days and daylight changes).
  void AddSeconds(std::int64_t amount);

  bool IsValid() const { return value_.valid != 0; }
  int Second() const { return value_.second; }
  int Minute() const { return value_.minute; }
  int Hour() const { return value_.hour; }
  int Day() const { return value_.day; }
  int Month() const { return value_.month + 1; }
  int Year() const { return value_.year + 1900; }
  std::uint32_t Nanoseconds() const { return nanoseconds_; }
  const CalendarTime& Value() const { return value_; }

 private:
  CalendarTime value_{};
  std::uint32_t nanoseconds_ = 0;
};

}  // namespace SchedulerVer3
