// The calendar rules of a task record's time trigger, shared by the next-start computation and the
// run-on-date decision: calendar steps on time values, the begin and end moments, day, week and month
// counting from the schedule's base, the day, week and month masks, and the date rule that decides whether a
// day belongs to the schedule. A mask bit that is set disables its weekday (bit 0 Sunday), day (bit i: day i
// + 1, bit 31: the last day of the month), week or month (bit 0 January); a stored interval n means every (n
// + 1)-th.
#pragma once

#include <cstdint>

#include "schedule/calendar_time.h"

namespace SchedulerVer3 {

inline constexpr ScheduleTime kStartOfDay = {0, 0, 0};
inline constexpr ScheduleTime kEndOfDay = {59, 59, 23};

inline bool IsUtcTask(const task_parameters& record) {
  return (record.flags_ex & kFlagExUtcTime) != 0;
}
inline bool IsLater(const TimeValue& a, const TimeValue& b) {
  return a.seconds > b.seconds;
}

// A stored date and time of the record, read as local time.
TimeValue FromStored(const ScheduleDateTime& stored);

// Calendar steps; each leaves an invalid value invalid.
void SetTimeOfDay(TimeValue& value, const ScheduleTime& time);
void AddDays(TimeValue& value, int days);
int LastDayOfMonth(const TimeValue& value);  // 0 for an invalid value
void FirstOfNextMonth(TimeValue& value);
// To day 8, 15, 22 or 29 after the value's day; false (nothing moved) when that lies beyond the month.
bool NextWeekBlock(TimeValue& value);

// The begin date at 00:00:00 and the end date at 23:59:59 (invalid when not set), UTC for a UTC_TIME record.
TimeValue BeginMoment(const task_parameters& record);
TimeValue EndMoment(const task_parameters& record);
// What intervals count from: the begin moment, or second 0 in local time without a usable begin date.
TimeValue IntervalBase(const task_parameters& record);

std::int64_t DayNumber(const TimeValue& value);   // days since 1970 of the value's 00:00:00; 0 on failure
std::int64_t WeekNumber(const TimeValue& value);  // weeks since 1970 starting on Sunday; 0 on failure
bool DaysMultiple(std::uint32_t interval, const TimeValue& a, const TimeValue& b);
bool WeeksMultiple(std::uint32_t interval, const TimeValue& a, const TimeValue& b);
bool MonthsSinceBegin(const TimeValue& base, const TimeValue& value, std::uint32_t interval);

bool DayEnabled(std::uint32_t day_mask, const TimeValue& value);
bool WeekEnabled(std::uint8_t week_mask, const TimeValue& value);
inline bool WeekdayEnabled(std::uint32_t weekday_mask, const TimeValue& value) {
  return ((weekday_mask >> value.weekday) & 1) == 0;
}
inline bool MonthEnabled(std::uint32_t month_mask, const TimeValue& value) {
  return ((month_mask >> value.month) & 1) == 0;
}
// A day step n: the days that are multiples of n + 1 (n + 1 taken modulo 2^32; 0 matches every day).
bool DayStepMatches(std::uint32_t day_step, const TimeValue& value);

// Whether the value's day belongs to the record's schedule (limits, type and extras).
bool DateRule(const task_parameters& record, const TimeValue& value);

}  // namespace SchedulerVer3
