/*
 * Decides whether a moment falls on a day that a task's schedule allows. DateRule is the entry: it
 * brings the moment into the task's zone, applies the begin and end dates, then picks the day,
 * week or month rule by schedule type. The calendar helpers change broken-down fields and let
 * CalendarTimeNormalize carry them and recompute the seconds. In the day and week masks a set bit
 * switches a day or week off, and intervals and steps are stored as one less than their real
 * value.
 */
#include "schedule/lib/calendar_rules.h"

namespace SchedulerVer3 {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsPerWeek = 7 * kSecondsPerDay;

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The date at a fixed time of day, local time with the daylight flag left to the runtime.
TimeValue DateMoment(const task_parameters& record, const ScheduleDate& date, const ScheduleTime& time) {
  TimeValue moment{};
  // An unset date gives an invalid moment, which callers take as no limit.
  if (!IsDateSet(date)) return moment;
  CalendarTimeFromNative(moment, time, date, kDaylightUnknown);
  if (!moment.valid || !IsUtcTask(record)) return moment;
  // Re-read as UTC: the seconds move by the zone's offset (its standard part as of the local fields), so that
  // the UTC fields show the stored date and time.
  TimeValue local = moment;
  // Both conversions use standard time, so their difference also covers the daylight hour. At
  // UTC+1 with daylight saving, local midnight on 1 July is 22:00 UTC; local then moves one hour
  // later and as_utc lies one hour earlier, and the two hours between them bring the moment to
  // 00:00 UTC.
  local.daylight = 0;
  CalendarTimeNormalize(local);
  TimeValue as_utc = CalendarTimeAt(moment.seconds, true);
  as_utc.utc = 0;
  as_utc.daylight = 0;
  CalendarTimeNormalize(as_utc);
  // Set before the calls below: invalidating keeps the mark, and CalendarTimeFromSeconds chooses
  // the zone of the fields by it.
  moment.utc = 1;
  if (!local.valid || !as_utc.valid) {
    CalendarTimeInvalidate(moment);
    return moment;
  }
  moment.seconds += local.seconds - as_utc.seconds;
  CalendarTimeFromSeconds(moment);
  return moment;
}

// The value's 00:00:00 in its own zone.
TimeValue StartOfDay(const TimeValue& value) {
  TimeValue day = value;
  SetTimeOfDay(day, kStartOfDay);
  return day;
}

}  // namespace

TimeValue FromStored(const ScheduleDateTime& stored) {
  // The zeroed utc mark makes CalendarTimeFromNative read the stored fields as local time.
  TimeValue value{};
  CalendarTimeFromNative(value, stored.time, stored.date, stored.daylight);
  return value;
}

void SetTimeOfDay(TimeValue& value, const ScheduleTime& time) {
  value.second = time.second;
  value.minute = time.minute;
  value.hour = time.hour;
  value.daylight = -1;
  // CalendarTimeNormalize skips invalid values, so the mark is set first. A cleared value, whose
  // year field 0 means 1900, comes out negative and is made invalid again.
  value.valid = 1;
  CalendarTimeNormalize(value);
}

void AddDays(TimeValue& value, int days) {
  if (!value.valid) return;
  // The day may leave its month: 31 January plus 1 is day 32, normalised to 1 February. The
  // unknown daylight flag keeps the time of day across a clock change.
  value.day += days;
  value.daylight = -1;
  CalendarTimeNormalize(value);
}

int LastDayOfMonth(const TimeValue& value) {
  if (!value.valid) return 0;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int month = value.month;
  return month == 1 && IsLeap(value.year + 1900) ? 29 : kDays[month];
}

void FirstOfNextMonth(TimeValue& value) {
  if (!value.valid) return;
  // On 30 January this adds 31 - 30 + 1 = 2 days and reaches 1 February.
  AddDays(value, LastDayOfMonth(value) - value.day + 1);
}

bool NextWeekBlock(TimeValue& value) {
  if (!value.valid) return false;
  const int day = value.day;
  // Blocks start on days 1, 8, 15, 22 and 29: day 7 gives 7 * (13 / 7) + 1 = 8, and day 8 gives
  // 15. When the next start lies beyond the month, the value stays unchanged.
  const int target = 7 * ((day + 6) / 7) + 1;
  if (target > LastDayOfMonth(value)) return false;
  AddDays(value, target - day);
  return true;
}

TimeValue BeginMoment(const task_parameters& record) {
  return DateMoment(record, record.begin_date, kStartOfDay);
}
TimeValue EndMoment(const task_parameters& record) {
  return DateMoment(record, record.end_date, kEndOfDay);
}

TimeValue IntervalBase(const task_parameters& record) {
  const TimeValue begin = BeginMoment(record);
  return begin.valid ? begin : CalendarTimeAt(0, false);
}

std::int64_t DayNumber(const TimeValue& value) {
  const TimeValue day = StartOfDay(value);
  return day.valid && day.seconds >= 0 ? day.seconds / kSecondsPerDay : 0;
}

std::int64_t WeekNumber(const TimeValue& value) {
  const TimeValue day = StartOfDay(value);
  // Steps back to the week's Sunday. For Wednesday 14 January 1970 in UTC that is 13 - 3 = 10
  // days, so week 1.
  const std::int64_t sunday = day.seconds - day.weekday * kSecondsPerDay;
  return day.valid && sunday >= 0 ? sunday / kSecondsPerWeek : 0;
}

bool DaysMultiple(std::uint32_t interval, const TimeValue& a, const TimeValue& b) {
  // Guards the remainder below against division by zero.
  if (interval == 0) return true;
  const std::int64_t from = a.valid ? DayNumber(a) : 0;
  return (DayNumber(b) - from) % interval == 0;
}

bool WeeksMultiple(std::uint32_t interval, const TimeValue& a, const TimeValue& b) {
  if (interval == 0) return true;
  const std::int64_t from = a.valid ? WeekNumber(a) : 0;
  return (WeekNumber(b) - from) % interval == 0;
}

bool MonthsSinceBegin(const TimeValue& base, const TimeValue& value, std::uint32_t interval) {
  if (interval == 0) return true;
  // From November 2024 to February 2025 this is 12 * 1 + (1 - 10) = 3 months; days of the month
  // play no part.
  const auto count = static_cast<std::uint32_t>(12 * (value.year - base.year) + (value.month - base.month));
  return count % interval == 0;
}

bool DayEnabled(std::uint32_t day_mask, const TimeValue& value) {
  const int day = value.day;
  if (day < 1 || day > 31) return false;
  if (((day_mask >> (day - 1)) & 1) == 0) return true;
  // A switched-off day still counts when it is the month's last and the kLastDayOfMonth bit is
  // clear.
  return (day_mask & kLastDayOfMonth) == 0 && day == LastDayOfMonth(value);
}

bool WeekEnabled(std::uint8_t week_mask, const TimeValue& value) {
  const int day = value.day;
  if (day < 1) return false;
  const int from_start = (day - 1) / 7;
  if (from_start < 4 && ((week_mask >> from_start) & 1) == 0) return true;
  // Bits 0 to 3 count weeks from the month's start, bits 4 to 7 from its end. Day 29 of 31 has no
  // start bit, but (31 - 29) / 7 = 0 selects bit 4.
  const int from_end = (LastDayOfMonth(value) - day) / 7;
  return from_end >= 0 && from_end < 4 && ((week_mask >> (4 + from_end)) & 1) == 0;
}

bool DayStepMatches(std::uint32_t day_step, const TimeValue& value) {
  const std::uint32_t step = day_step + 1;
  // A stored 4 matches days 5, 10 and so on, starting afresh each month. The largest stored value
  // wraps to 0 and matches every day.
  return step == 0 || static_cast<std::uint32_t>(value.day) % step == 0;
}

bool DateRule(const task_parameters& record, const TimeValue& value) {
  TimeValue x = value;
  // The rules below read day, weekday and month fields, so a UTC task needs them in UTC.
  if (IsUtcTask(record) && !value.utc) x = CalendarTimeAt(value.seconds, true);
  if (!x.valid) return false;
  const TimeValue end = EndMoment(record);
  if (end.valid && end.seconds < x.seconds) return false;
  const TimeValue begin = BeginMoment(record);
  if (begin.valid && x.seconds < begin.seconds) return false;

  const schedule_params& p = record.params;
  switch (record.schedule_type) {
    case kDaily:
      return DaysMultiple(p.daily.day_interval + 1u, begin, x);
    case kWeekly:
      return WeekdayEnabled(p.weekly.day_of_week_mask, x) &&
             WeeksMultiple(p.weekly.week_interval + 1u, IntervalBase(record), x);
    case kMonthlyDate:
      return DayEnabled(p.monthly_date.day_of_month_mask, x) && MonthEnabled(p.monthly_date.month_mask, x);
    case kMonthlyDow:
      return WeekdayEnabled(p.monthly_dow.day_of_week_mask, x) && WeekEnabled(p.monthly_dow.week_mask, x) &&
             MonthEnabled(p.monthly_dow.month_mask, x);
    case kMonthlyEx: {
      const auto& ex = p.monthly_ex;
      // With this flag month is a mask and day a step; without it month is an interval counted
      // from the begin date's month.
      if (ex.flags & kMonthlyExByDate) return MonthEnabled(ex.month, x) && DayStepMatches(ex.day, x);
      if (!MonthsSinceBegin(IntervalBase(record), x, ex.month + 1u)) return false;
      // Must come before the test of kMonthlyExMaskSelect alone, which would read the weekday mask
      // in day as days of the month.
      if ((ex.flags & kMonthlyExMaskSelect) && (ex.flags & kMonthlyExDayOfWeek))
        return WeekEnabled(ex.week_mask, x) && WeekdayEnabled(ex.day & 0xFF, x);
      if (ex.flags & kMonthlyExMaskSelect) return DayEnabled(ex.day, x);
      return DayStepMatches(ex.day, x);
    }
    default:
      // Other schedule types are limited only by the begin and end dates.
      return true;
  }
}

}  // namespace SchedulerVer3
