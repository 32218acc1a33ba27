#include "schedule/next_start.h"

#include <ctime>

#include "schedule/lib/calendar_rules.h"

namespace SchedulerVer3 {
namespace {

constexpr std::int64_t kDayMaskSearchLimit = 252979200;  // 2,928 days
constexpr int kMonthMaskSearchYears = 10;
constexpr std::uint32_t kNoInDayRepeat = kFlagLogon | kFlagStartup | kFlagShutdown | kFlagReboot;

void MoveToDay(TimeValue& value, int day) {
  AddDays(value, day - value.day);
}
bool OnLastDay(const TimeValue& value) {
  return value.day == LastDayOfMonth(value);
}
bool SameMonth(const TimeValue& a, const TimeValue& b) {
  return a.month == b.month && a.year == b.year;
}

// The later of the last change and the last try, or the one that is set.
TimeValue LastChangeOrTry(const task_parameters& record) {
  const TimeValue changed = FromStored(record.last_changed);
  const TimeValue tried = FromStored(record.last_tried);
  if (!changed.valid) return tried;
  if (!tried.valid) return changed;
  return IsLater(tried, changed) ? tried : changed;
}

// The previous successful run, or the last run when that is later and succeeded.
TimeValue LastSuccessfulRun(const task_parameters& record) {
  TimeValue previous = FromStored(record.prev_success_result.start);
  const TimeValue last = FromStored(record.last_result.start);
  const bool succeeded =
      record.last_error == 0 && IsDateSet(record.last_result.exit.date) && record.last_result.exit_code == 0;
  if (last.valid && succeeded && (!previous.valid || IsLater(last, previous))) previous = last;
  return previous;
}

// One computation over one record: the searches that move a candidate V to the next day the schedule allows.
class Trigger {
 public:
  explicit Trigger(const task_parameters& record)
      : r_(record), utc_(IsUtcTask(record)), begin_(BeginMoment(record)), base_(IntervalBase(record)) {}

  // Moves v, a start candidate that failed, on to the next start after the reference c.
  void Advance(TimeValue& v, const TimeValue& c) const {
    if (r_.time_interval != 0 && DateRule(r_, c)) {
      TimeValue w = v;
      if (r_.flags & kNoInDayRepeat) {
        CalendarTimeInvalidate(w);
      } else {
        w = NextInDayStart(c);
        if (!w.valid) {
          w = v;
          AddDays(w, 1);
          SetTimeOfDay(w, r_.start_time);
        }
      }
      if (w.valid && w.day == c.day) {
        v = w;
        return;
      }
    }
    const schedule_params& p = r_.params;
    switch (r_.schedule_type) {
      case kDaily:
        return DailySearch(v, p.daily.day_interval + 1u, c);
      case kWeekly:
        return WeeklySearch(v);
      case kMonthlyDate:
        return DayMaskSearch(v, p.monthly_date.month_mask, p.monthly_date.day_of_month_mask, 1, false);
      case kMonthlyDow:
        return WeekdaySearch(v, p.monthly_dow.month_mask, p.monthly_dow.week_mask,
                             p.monthly_dow.day_of_week_mask, 1, false);
      case kMonthlyEx: {
        const auto& ex = p.monthly_ex;
        const std::uint32_t interval = ex.month + 1u;
        if (ex.flags & kMonthlyExByDate) return DayStepSearchInMonthMask(v);
        if ((ex.flags & kMonthlyExMaskSelect) && (ex.flags & kMonthlyExDayOfWeek)) {
          if (ex.week_mask == kAllWeeks || (ex.day & kAllDaysOfWeek) == kAllDaysOfWeek)
            return CalendarTimeInvalidate(v);
          StepToIntervalMonthOrNextDay(v, interval);
          return WeekdaySearch(v, 0, ex.week_mask, static_cast<std::uint8_t>(ex.day), interval, true);
        }
        if (ex.flags & kMonthlyExMaskSelect) {
          if (ex.day == kAllDaysOfMonth) return CalendarTimeInvalidate(v);
          StepToIntervalMonthOrNextDay(v, interval);
          return DayMaskSearch(v, 0, ex.day, interval, true);
        }
        return DayStepSearch(v, interval);
      }
      default:
        return;
    }
  }

 private:
  TimeValue InZone(const TimeValue& value) const { return CalendarTimeAt(value.seconds, utc_); }

  // The first start of c's day strictly after c, or invalid when that passes the end time of c's day.
  TimeValue NextInDayStart(const TimeValue& c) const {
    TimeValue w = InZone(c);
    SetTimeOfDay(w, r_.start_time);
    if (w.valid && !IsLater(w, c)) {
      const std::int64_t interval = r_.time_interval;
      w = CalendarTimeAt(w.seconds + interval * ((c.seconds - w.seconds) / interval + 1), utc_);
    }
    TimeValue last = c;
    SetTimeOfDay(last, r_.end_time);
    if (w.valid && IsLater(w, last)) CalendarTimeInvalidate(w);
    return w;
  }

  bool IntervalMonth(const TimeValue& v, std::uint32_t interval) const {
    return MonthsSinceBegin(base_, v, interval);
  }

  void DailySearch(TimeValue& v, std::uint32_t interval, const TimeValue& c) const {
    TimeValue at_start = v;
    SetTimeOfDay(at_start, r_.start_time);
    const TimeValue success = LastSuccessfulRun(r_);
    if (at_start.valid && IsLater(at_start, c) && success.valid && IsLater(at_start, success) &&
        DaysMultiple(interval, success, at_start)) {
      v = at_start;
      return;
    }
    v = InZone(c);
    const std::int64_t first = begin_.valid ? DayNumber(begin_) : 0;
    do AddDays(v, 1);
    while (v.valid && (DayNumber(v) - first) % interval != 0);
    SetTimeOfDay(v, r_.start_time);
  }

  void WeeklySearch(TimeValue& v) const {
    const auto& weekly = r_.params.weekly;
    if ((weekly.day_of_week_mask & kAllDaysOfWeek) == kAllDaysOfWeek) return CalendarTimeInvalidate(v);
    do AddDays(v, 1);
    while (v.valid && !(WeekdayEnabled(weekly.day_of_week_mask, v) &&
                        WeeksMultiple(weekly.week_interval + 1u, base_, v)));
  }

  // Whether it moved.
  bool StepToIntervalMonth(TimeValue& v, std::uint32_t interval) const {
    if (IntervalMonth(v, interval)) return false;
    do FirstOfNextMonth(v);
    while (v.valid && !IntervalMonth(v, interval));
    return true;
  }

  bool StepToIntervalMonthOrNextDay(TimeValue& v, std::uint32_t interval) const {
    if (StepToIntervalMonth(v, interval)) return true;
    AddDays(v, 1);
    return StepToIntervalMonth(v, interval);
  }

  void NextMatchingMonth(TimeValue& v, std::uint32_t month_mask, std::uint32_t interval) const {
    do FirstOfNextMonth(v);
    while (v.valid && !(MonthEnabled(month_mask, v) && IntervalMonth(v, interval)));
  }

  bool MonthAllowed(const TimeValue& v, std::uint32_t month_mask, std::uint32_t interval) const {
    return MonthEnabled(month_mask, v) && IntervalMonth(v, interval);
  }

  // Where a search starts: the day after v, or the first day of a later month when v's month is disabled or v
  // is on its last day. A search that may keep v's own day moves only to a month it allows (by mask and
  // interval), so that day is neither skipped nor replaced by one of a month the schedule excludes; deliberately
  // unlike a start from the day after v, which gave both.
  void StartSearch(TimeValue& v, std::uint32_t month_mask, std::uint32_t interval,
                   bool include_current) const {
    if (include_current) {
      while (v.valid && !MonthAllowed(v, month_mask, interval)) FirstOfNextMonth(v);
      return;
    }
    if (MonthEnabled(month_mask, v) && !OnLastDay(v)) return AddDays(v, 1);
    while (v.valid && (!MonthEnabled(month_mask, v) || OnLastDay(v))) FirstOfNextMonth(v);
  }

  void DayMaskSearch(TimeValue& v, std::uint16_t month_mask, std::uint32_t day_mask, std::uint32_t interval,
                     bool include_current) const {
    if (day_mask == kAllDaysOfMonth || AllMonthsExcluded(month_mask)) return CalendarTimeInvalidate(v);
    const std::int64_t limit = v.seconds + kDayMaskSearchLimit;
    StartSearch(v, month_mask, interval, include_current);
    while (v.valid && v.seconds <= limit) {
      const int last = LastDayOfMonth(v);
      for (int day = v.day; day <= last; ++day) {
        if (((day_mask >> (day - 1)) & 1) == 0) return MoveToDay(v, day);
      }
      if ((day_mask & kLastDayOfMonth) == 0) return MoveToDay(v, last);
      NextMatchingMonth(v, month_mask, interval);
    }
    CalendarTimeInvalidate(v);
  }

  void WeekdaySearch(TimeValue& v, std::uint16_t month_mask, std::uint8_t week_mask,
                     std::uint8_t weekday_mask, std::uint32_t interval, bool include_current) const {
    if ((weekday_mask & kAllDaysOfWeek) == kAllDaysOfWeek || AllMonthsExcluded(month_mask) ||
        week_mask == kAllWeeks)
      return CalendarTimeInvalidate(v);
    StartSearch(v, month_mask, interval, include_current);
    while (v.valid) {
      while (v.valid && !WeekEnabled(week_mask, v)) AddDays(v, 1);
      if (!v.valid) return;
      const int block = (v.day + 6) / 7;
      const int block_end = block <= 4 ? 7 * block : LastDayOfMonth(v);
      TimeValue x = v;
      while (x.valid && x.day < block_end && !WeekdayEnabled(weekday_mask, x)) AddDays(x, 1);
      if (!x.valid) return CalendarTimeInvalidate(v);
      // Days added one by one may reach a month that the interval excludes.
      const bool allowed = MonthAllowed(x, month_mask, interval);
      if (WeekdayEnabled(weekday_mask, x) && allowed) {
        v = x;
        return;
      }
      if (!allowed || !NextWeekBlock(v)) NextMatchingMonth(v, month_mask, interval);
    }
  }

  void DayStepSearch(TimeValue& v, std::uint32_t interval) const {
    const std::uint32_t step = r_.params.monthly_ex.day + 1u;
    if (step > 31) return CalendarTimeInvalidate(v);
    const bool moved = StepToIntervalMonthOrNextDay(v, interval);
    if (!v.valid || step == 0 || v.day % step == 0) return;
    const int s = static_cast<int>(step);
    const int target = moved ? s : s * (v.day / s + 1);
    if (target <= LastDayOfMonth(v)) return MoveToDay(v, target);
    while (v.valid) {
      do FirstOfNextMonth(v);
      while (v.valid && !IntervalMonth(v, interval));
      if (v.valid && s <= LastDayOfMonth(v)) return MoveToDay(v, s);
    }
  }

  void DayStepSearchInMonthMask(TimeValue& v) const {
    const auto& ex = r_.params.monthly_ex;
    if (AllMonthsExcluded(static_cast<std::uint16_t>(ex.month)) || ex.day + 1u > 31)
      return CalendarTimeInvalidate(v);
    const int first_year = v.year;
    while (v.valid) {
      if (MonthEnabled(ex.month, v)) {
        TimeValue x = v;
        DayStepSearch(x, 1);
        if (x.valid && SameMonth(x, v)) {
          v = x;
          return;
        }
      }
      FirstOfNextMonth(v);
      if (v.valid && v.year - first_year >= kMonthMaskSearchYears) return CalendarTimeInvalidate(v);
    }
  }

  const task_parameters& r_;
  const bool utc_;
  const TimeValue begin_;
  const TimeValue base_;
};

}  // namespace

bool NextStart(const task_parameters& record, const TimeValue& now, const TimeValue& bound, bool keep_repeat,
               TimeValue& out) {
  CalendarTimeInvalidate(out);
  const std::uint32_t flags = record.flags;
  const bool utc = IsUtcTask(record);
  const bool repeat_pending =
      record.repeat_interval != 0 && record.repeat_counter < record.repeat_times && record.state == kIdle;
  if (!(flags & kFlagEnabled) || ((flags & kFlagOnce) && (flags & kFlagExecuted)) ||
      (!(flags & kFlagTime) && !repeat_pending))
    return false;

  const TimeValue n = CalendarTimeAt(now.seconds, utc);
  const TimeValue l = CalendarTimeAt(LastChangeOrTry(record).seconds, utc);
  if (record.state != kIdle && ((flags & kFlagOnce) || ((flags & kFlagOnceDayRun) && l.day == n.day)))
    return false;

  const TimeValue begin = BeginMoment(record);
  const TimeValue s = begin.valid && IsLater(begin, n) ? begin : n;
  TimeValue end = EndMoment(record);
  if (bound.valid && (!end.valid || IsLater(end, bound))) end = bound;

  if (flags & kFlagTime) {
    const TimeValue c = IsLater(l, s) ? l : s;
    out = CalendarTimeAt(c.seconds, utc);
    SetTimeOfDay(out, record.start_time);
    TimeValue success = LastSuccessfulRun(record);
    if (success.valid) SetTimeOfDay(success, record.start_time);
    if (success.valid && success.seconds == out.seconds && (flags & kFlagOnceDayRun)) {
      CalendarTimeInvalidate(out);
    } else if (!(IsLater(out, n) && DateRule(record, out))) {
      Trigger(record).Advance(out, c);
      if (out.valid && record.time_interval == 0) SetTimeOfDay(out, record.start_time);
    }
    if (end.valid && IsLater(out, end)) CalendarTimeInvalidate(out);
  }

  if (!repeat_pending) return false;
  TimeValue repeat = LastSuccessfulRun(record);
  if (!repeat.valid) return false;
  repeat.seconds += record.repeat_interval;
  CalendarTimeFromSeconds(repeat);
  if (!repeat.valid) return false;
  if (!keep_repeat && s.valid && IsLater(s, repeat)) repeat = s;
  if (end.valid && IsLater(repeat, end)) return false;
  if (out.valid && !IsLater(out, repeat)) return false;
  out = repeat;
  return true;
}

bool ComputeNextStart(const task_parameters& record, const CalendarTime& start, CalendarTime& next) {
  NextStart(record, start, CalendarTime{}, true, next);
  return next.valid != 0;
}

bool CanRunOn(const task_parameters& record, const ScheduleDate& date, bool utc, const TimeValue& now) {
  const std::uint32_t flags = record.flags;
  if (!(flags & kFlagEnabled) || ((flags & kFlagOnce) && (flags & kFlagExecuted)) || !(flags & kFlagTime))
    return false;
  TimeValue day_end{};
  day_end.utc = utc ? 1 : 0;
  CalendarTimeFromNative(day_end, kEndOfDay, date, kDaylightUnknown);
  if (!day_end.valid) return false;
  if (!(flags & kFlagOnce)) return DateRule(record, day_end);
  TimeValue next{};
  NextStart(record, now, day_end, true, next);
  return next.valid && next.day == date.day && next.month + 1 == date.month && next.year + 1900 == date.year;
}

}  // namespace SchedulerVer3

extern "C" int ScheduleCanRunOn(const SchedulerVer3::task_parameters* record,
                                const SchedulerVer3::ScheduleDate* date, std::uint32_t utc) {
  if (!record || !date) return 0;
  const SchedulerVer3::TimeValue now = SchedulerVer3::CalendarTimeAt(_time64(nullptr), utc != 0);
  return SchedulerVer3::CanRunOn(*record, *date, utc != 0, now) ? 1 : 0;
}
