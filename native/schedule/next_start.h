// When a native task's time trigger starts it next, and whether it may run on a given day, computed from the
// task record alone (no session, nothing sent to the service). The record's start time of day, begin and end
// dates, schedule type with its extras and in-day repetition combine with its run history and repeat setting;
// every search is bounded (by its own limit or by the year-3000 end of the calendar conversions), so a record
// that allows no day ends with no start.
//
//   CalendarTime next{};
//   if (ComputeNextStart(record, CalendarTimeAt(_time64(nullptr), false), next)) ...  // next.valid
#pragma once

#include <cstdint>

#include "schedule/calendar_time.h"

namespace SchedulerVer3 {

// The next start after now (an invalid now reads as second 0) and not after bound (invalid: no bound), into
// out (invalid when there is none). keep_repeat false moves a repeat time earlier than the start candidate up
// to it. Out is in the task's zone (UTC for a UTC_TIME record) unless the repeat after the last success
// supplied it, which keeps local time; the result is true only then.
bool NextStart(const task_parameters& record, const TimeValue& now, const TimeValue& bound, bool keep_repeat,
               TimeValue& out);

// The next start after start, without bound; true when there is one.
bool ComputeNextStart(const task_parameters& record, const CalendarTime& start, CalendarTime& next);

// Whether the record may run on the day of date, judged at that day's 23:59:59 and, for a record that runs
// once, by its next start from now.
bool CanRunOn(const task_parameters& record, const ScheduleDate& date, bool utc, const TimeValue& now);

}  // namespace SchedulerVer3

extern "C" {

// 1 when the task may run on the date (a UTC date when utc is nonzero, else local), 0 otherwise or for a null
// record or date.
int ScheduleCanRunOn(const SchedulerVer3::task_parameters* record, const SchedulerVer3::ScheduleDate* date,
                     std::uint32_t utc);

}  // extern "C"
