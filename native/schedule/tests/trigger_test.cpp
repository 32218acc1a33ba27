// The time trigger of a task record: the date rule, the next start and ScheduleCanRunOn, in zones fixed for
// the process; the next starts of UTC records are compared with those that dateutil's recurrence rules give.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "schedule/lib/calendar_rules.h"
#include "schedule/next_start.h"
#include "schedule/tests/zone_scope.h"

namespace {

using namespace SchedulerVer3;

constexpr ScheduleTime kNine = {0, 0, 9};

TimeValue At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, bool utc = false) {
  TimeValue value{};
  value.utc = utc ? 1 : 0;
  CalendarTimeFromNative(
      value,
      {static_cast<std::uint8_t>(second), static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(hour)},
      {static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month), static_cast<std::uint16_t>(year)},
      kDaylightUnknown);
  return value;
}

ScheduleDate Date(int year, int month, int day) {
  return {static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month), static_cast<std::uint16_t>(year)};
}

ScheduleDateTime Stored(int year, int month, int day, int hour, int minute = 0) {
  return {{0, static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(hour)},
          Date(year, month, day),
          kDaylightUnknown};
}

task_parameters Record(ScheduleType type, ScheduleTime start = kNine) {
  task_parameters record{};
  record.flags = kFlagEnabled | kFlagTime;
  record.schedule_type = type;
  record.start_time = start;
  return record;
}

task_parameters Daily(std::uint16_t interval = 0) {
  task_parameters record = Record(kDaily);
  record.params.daily.day_interval = interval;
  return record;
}

task_parameters Weekly(std::uint16_t interval, std::uint8_t weekdays) {
  task_parameters record = Record(kWeekly);
  record.params.weekly.week_interval = interval;
  record.params.weekly.day_of_week_mask = weekdays;
  return record;
}

task_parameters MonthlyDate(std::uint32_t days, std::uint16_t months = 0) {
  task_parameters record = Record(kMonthlyDate);
  record.params.monthly_date.day_of_month_mask = days;
  record.params.monthly_date.month_mask = months;
  return record;
}

task_parameters MonthlyDow(std::uint8_t weekdays, std::uint8_t weeks, std::uint16_t months = 0) {
  task_parameters record = Record(kMonthlyDow);
  record.params.monthly_dow.day_of_week_mask = weekdays;
  record.params.monthly_dow.week_mask = weeks;
  record.params.monthly_dow.month_mask = months;
  return record;
}

task_parameters MonthlyEx(std::uint8_t options, std::uint32_t month, std::uint32_t day,
                          std::uint8_t weeks = 0) {
  task_parameters record = Record(kMonthlyEx);
  record.params.monthly_ex.flags = options;
  record.params.monthly_ex.month = month;
  record.params.monthly_ex.day = day;
  record.params.monthly_ex.week_mask = weeks;
  return record;
}

task_parameters WithDates(task_parameters record, ScheduleDate begin, ScheduleDate end = {}) {
  record.begin_date = begin;
  record.end_date = end;
  return record;
}

task_parameters Utc(task_parameters record) {
  record.flags_ex |= kFlagExUtcTime;
  return record;
}

std::string Text(const TimeValue& value) {
  if (!value.valid) return "none";
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d%s", value.year + 1900, value.month + 1,
                value.day, value.hour, value.minute, value.second, value.utc ? " UTC" : "");
  return text;
}

TEST(TriggerDateRule, TableOfRecordsAndDays) {
  ZoneScope zone("EST5EDT");
  const task_parameters until_march = WithDates(Daily(), {}, Date(2025, 3, 31));
  const task_parameters from_march = WithDates(Daily(), Date(2025, 3, 1));
  const task_parameters workdays = Weekly(0, 0x41);
  const task_parameters fortnightly = WithDates(Weekly(1, 0), Date(2025, 3, 3));
  const task_parameters second_day = WithDates(Daily(1), Date(2025, 3, 1));
  const task_parameters day31 = MonthlyDate(~(1u << 30));
  const task_parameters day31_or_last = MonthlyDate(~(1u << 30) & ~kLastDayOfMonth);
  const task_parameters last_monday = MonthlyDow(0x7D, 0xEF);
  const task_parameters start_weeks = MonthlyDow(0x00, 0xF0);
  const task_parameters every_day_step = MonthlyEx(0, 0, 0xFFFFFFFF);
  const task_parameters fifth_days_not_february = MonthlyEx(kMonthlyExByDate, 0x2, 4);
  const task_parameters first_monday_second_month =
      WithDates(MonthlyEx(kMonthlyExMaskSelect | kMonthlyExDayOfWeek, 1, 0x7D, 0xFE), Date(2025, 1, 1));
  const task_parameters fifteenth = MonthlyEx(kMonthlyExMaskSelect, 0, ~(1u << 14));
  task_parameters unknown_type = Daily();
  unknown_type.schedule_type = 7;

  struct {
    const char* name;
    const task_parameters& record;
    TimeValue value;
    bool holds;
  } const rows[] = {
      {"daily to its end date", until_march, At(2024, 1, 1, 12), true},
      {"daily to its end date", until_march, At(2025, 3, 31, 23, 59, 59), true},
      {"daily to its end date", until_march, At(2025, 4, 1), false},
      {"daily from its begin date", from_march, At(2025, 3, 1), true},
      {"daily from its begin date", from_march, At(2025, 2, 28, 23, 59, 59), false},
      {"every second day", second_day, At(2025, 3, 3, 10), true},
      {"every second day", second_day, At(2025, 3, 4, 10), false},
      {"weekdays", workdays, At(2025, 3, 1, 12), false},
      {"weekdays", workdays, At(2025, 3, 2, 12), false},
      {"weekdays", workdays, At(2025, 3, 3, 12), true},
      {"every second week", fortnightly, At(2025, 3, 8, 12), true},
      {"every second week", fortnightly, At(2025, 3, 9, 12), false},
      {"every second week", fortnightly, At(2025, 3, 15, 12), false},
      {"every second week", fortnightly, At(2025, 3, 16, 12), true},
      {"day 31", day31, At(2025, 3, 31, 12), true},
      {"day 31", day31, At(2025, 4, 30, 12), false},
      {"day 31", day31, At(2025, 2, 28, 12), false},
      {"day 31 or the last", day31_or_last, At(2025, 4, 30, 12), true},
      {"day 31 or the last", day31_or_last, At(2025, 2, 28, 12), true},
      {"day 31 or the last", day31_or_last, At(2024, 2, 29, 12), true},
      {"day 31 or the last", day31_or_last, At(2024, 2, 28, 12), false},
      {"day 31 or the last", day31_or_last, At(2025, 4, 29, 12), false},
      {"last Monday", last_monday, At(2025, 3, 31, 12), true},
      {"last Monday", last_monday, At(2025, 3, 24, 12), false},
      {"last Monday", last_monday, At(2025, 2, 24, 12), true},
      {"last Monday", last_monday, At(2025, 2, 17, 12), false},
      {"last Monday", last_monday, At(2025, 3, 25, 12), false},
      {"weeks from the start", start_weeks, At(2025, 3, 28, 12), true},
      {"weeks from the start", start_weeks, At(2025, 3, 29, 12), false},
      {"weeks from the start", start_weeks, At(2025, 3, 30, 12), false},
      {"weeks from the start", start_weeks, At(2025, 3, 31, 12), false},
      {"weeks from the start", start_weeks, At(2025, 3, 1, 12), true},
      {"day step 4294967295", every_day_step, At(2025, 3, 17, 12), true},
      {"day step 4294967295", every_day_step, At(2024, 2, 29, 12), true},
      {"every fifth day but February", fifth_days_not_february, At(2025, 3, 10, 12), true},
      {"every fifth day but February", fifth_days_not_february, At(2025, 3, 11, 12), false},
      {"every fifth day but February", fifth_days_not_february, At(2025, 2, 10, 12), false},
      {"first Monday every second month", first_monday_second_month, At(2025, 3, 3, 12), true},
      {"first Monday every second month", first_monday_second_month, At(2025, 2, 3, 12), false},
      {"first Monday every second month", first_monday_second_month, At(2025, 3, 10, 12), false},
      {"the 15th", fifteenth, At(2025, 3, 15, 12), true},
      {"the 15th", fifteenth, At(2025, 3, 16, 12), false},
      {"an unknown type", unknown_type, At(2025, 3, 16, 12), true},
  };
  for (const auto& row : rows)
    EXPECT_EQ(DateRule(row.record, row.value), row.holds) << row.name << " at " << Text(row.value);

  // One second after the end date's 23:59:59 fails; the begin date's 00:00:00 passes.
  TimeValue after_end = At(2025, 3, 31, 23, 59, 59);
  after_end.seconds += 1;
  CalendarTimeFromSeconds(after_end);
  EXPECT_FALSE(DateRule(until_march, after_end));
}

TEST(TriggerDateRule, UtcRecordsJudgeLocalValuesByTheirUtcDate) {
  // 23:30 local on 1 March is still 1 March in UTC east of UTC, already 2 March west of it.
  const task_parameters first = Utc(WithDates(Daily(), Date(2025, 3, 1), Date(2025, 3, 1)));
  const task_parameters second = Utc(WithDates(Daily(), Date(2025, 3, 2), Date(2025, 3, 2)));
  struct {
    const char* zone;
    bool first, second;
  } const rows[] = {{"JST-9", true, false}, {"CET-1CEST", true, false}, {"EST5EDT", false, true}};
  for (const auto& row : rows) {
    ZoneScope zone(row.zone);
    const TimeValue value = At(2025, 3, 1, 23, 30);
    EXPECT_EQ(DateRule(first, value), row.first) << row.zone;
    EXPECT_EQ(DateRule(second, value), row.second) << row.zone;
    const TimeValue begin = BeginMoment(second);
    EXPECT_TRUE(begin.utc);
    EXPECT_EQ(Text(begin), "2025-03-02 00:00:00 UTC") << row.zone;
    EXPECT_EQ(Text(EndMoment(second)), "2025-03-02 23:59:59 UTC") << row.zone;
  }
}

TEST(TriggerCalendarSteps, MonthEndsWeekBlocksAndTheBase) {
  ZoneScope zone("EST5EDT");
  struct {
    TimeValue value;
    int last;
  } const months[] = {{At(2024, 2, 10), 29},
                      {At(2025, 2, 10), 28},
                      {At(2100, 2, 1), 28},
                      {At(2025, 4, 30), 30},
                      {At(2025, 12, 31), 31}};
  for (const auto& row : months) EXPECT_EQ(LastDayOfMonth(row.value), row.last) << Text(row.value);
  EXPECT_EQ(LastDayOfMonth(TimeValue{}), 0);

  TimeValue value = At(2025, 1, 31, 9, 30);
  FirstOfNextMonth(value);
  EXPECT_EQ(Text(value), "2025-02-01 09:30:00");
  value = At(2025, 3, 9, 9, 30);  // the change to daylight saving lies between
  FirstOfNextMonth(value);
  EXPECT_EQ(Text(value), "2025-04-01 09:30:00");

  struct {
    TimeValue value;
    bool moved;
    int day;
  } const blocks[] = {{At(2025, 2, 1), true, 8},    {At(2025, 2, 7), true, 8},
                      {At(2025, 2, 8), true, 15},   {At(2025, 3, 28), true, 29},
                      {At(2025, 2, 22), false, 22}, {At(2025, 3, 29), false, 29}};
  for (const auto& row : blocks) {
    TimeValue moved = row.value;
    EXPECT_EQ(NextWeekBlock(moved), row.moved) << Text(row.value);
    EXPECT_EQ(moved.day, row.day) << Text(row.value);
  }

  // Without a begin date intervals count from second 0 in local time: December 1969 west of UTC.
  const TimeValue base = IntervalBase(Daily());
  EXPECT_EQ(base.year + 1900, 1969);
  EXPECT_EQ(base.month, 11);
  EXPECT_EQ(WeekNumber(base), 0);
  EXPECT_TRUE(MonthsSinceBegin(base, At(2025, 1, 15), 1));
  EXPECT_TRUE(MonthsSinceBegin(base, At(1970, 2, 15), 2));
  EXPECT_FALSE(MonthsSinceBegin(base, At(1970, 3, 15), 2));
  EXPECT_TRUE(DaysMultiple(0, base, At(2025, 1, 15)));
  EXPECT_EQ(DayNumber(At(1970, 1, 2, 12, 0, 0, true)), 1);
}

struct NextCase {
  const char* name;
  task_parameters record;
  TimeValue now;
  TimeValue bound;
  const char* expected;
  bool from_repeat = false;
};

void RunNextStarts(const std::vector<NextCase>& cases) {
  for (const NextCase& row : cases) {
    TimeValue out = At(2000, 1, 1);
    const bool from_repeat = NextStart(row.record, row.now, row.bound, true, out);
    EXPECT_EQ(Text(out), row.expected) << row.name << " at " << Text(row.now);
    EXPECT_EQ(from_repeat, row.from_repeat) << row.name;
  }
}

TEST(TriggerNextStart, TableOfRecordsAndMoments) {
  ZoneScope zone("EST5EDT");
  task_parameters disabled = Daily();
  disabled.flags &= ~kFlagEnabled;
  task_parameters executed_once = Daily();
  executed_once.flags |= kFlagOnce | kFlagExecuted;
  task_parameters no_time = Daily();
  no_time.flags &= ~kFlagTime;
  task_parameters hourly = Daily();
  hourly.time_interval = 3600;
  hourly.end_time = {0, 0, 17};
  task_parameters hourly_weekdays = hourly;
  hourly_weekdays.schedule_type = kWeekly;
  hourly_weekdays.params.weekly.day_of_week_mask = 0x41;
  task_parameters hourly_logon = hourly;
  hourly_logon.flags |= kFlagLogon;
  task_parameters once_a_day = Daily();
  once_a_day.flags |= kFlagOnceDayRun;
  once_a_day.prev_success_result.start = Stored(2025, 3, 5, 9);
  task_parameters repeat = Daily();
  repeat.repeat_interval = 1800;
  repeat.repeat_times = 3;
  repeat.last_result.start = Stored(2025, 3, 5, 10);
  repeat.last_result.exit = Stored(2025, 3, 5, 10, 5);
  task_parameters repeat_running = repeat;
  repeat_running.state = kRunning;
  task_parameters repeat_without_time = repeat;
  repeat_without_time.flags &= ~kFlagTime;
  task_parameters waiting_once = Daily();
  waiting_once.flags |= kFlagOnce;
  waiting_once.state = kWaiting;
  task_parameters history = Daily();
  history.last_changed = Stored(2025, 3, 10, 12);  // a change later than now: starts count from its day

  const std::vector<NextCase> cases = {
      {"disabled", disabled, At(2025, 3, 5, 8), {}, "none"},
      {"once and executed", executed_once, At(2025, 3, 5, 8), {}, "none"},
      {"no TIME and no repeat", no_time, At(2025, 3, 5, 8), {}, "none"},
      {"daily", Daily(), At(2025, 3, 5, 8), {}, "2025-03-05 09:00:00"},
      {"daily", Daily(), At(2025, 3, 5, 10), {}, "2025-03-06 09:00:00"},
      {"daily", Daily(), At(2025, 3, 5, 9), {}, "2025-03-06 09:00:00"},
      {"daily", Daily(), At(2024, 2, 28, 10), {}, "2024-02-29 09:00:00"},
      {"daily", Daily(), At(2025, 12, 31, 10), {}, "2026-01-01 09:00:00"},
      {"daily over the change to daylight saving", Daily(), At(2025, 3, 8, 10), {}, "2025-03-09 09:00:00"},
      {"every second day",
       WithDates(Daily(1), Date(2025, 3, 1)),
       At(2025, 3, 2, 8),
       {},
       "2025-03-03 09:00:00"},
      {"every second day",
       WithDates(Daily(1), Date(2025, 3, 1)),
       At(2025, 3, 3, 10),
       {},
       "2025-03-05 09:00:00"},
      {"every second day", WithDates(Daily(1), Date(2025, 3, 1)), At(2025, 2, 1), {}, "2025-03-01 09:00:00"},
      {"hourly", hourly, At(2025, 3, 5, 12, 30), {}, "2025-03-05 13:00:00"},
      {"hourly", hourly, At(2025, 3, 5, 16, 30), {}, "2025-03-05 17:00:00"},
      {"hourly", hourly, At(2025, 3, 5, 17), {}, "2025-03-06 09:00:00"},
      {"hourly", hourly, At(2025, 3, 5, 7), {}, "2025-03-05 09:00:00"},
      {"hourly on weekdays", hourly_weekdays, At(2025, 3, 7, 17), {}, "2025-03-10 09:00:00"},
      {"hourly at logon", hourly_logon, At(2025, 3, 5, 12, 30), {}, "2025-03-06 09:00:00"},
      {"past its end date", WithDates(Daily(), {}, Date(2025, 3, 4)), At(2025, 3, 5, 8), {}, "none"},
      {"on its end date",
       WithDates(Daily(), {}, Date(2025, 3, 5)),
       At(2025, 3, 5, 8),
       {},
       "2025-03-05 09:00:00"},
      {"bound before the start", Daily(), At(2025, 3, 5, 10), At(2025, 3, 5, 23, 59, 59), "none"},
      {"bound after the start", Daily(), At(2025, 3, 5, 10), At(2025, 3, 6, 23, 59, 59),
       "2025-03-06 09:00:00"},
      {"once a day, run at the start", once_a_day, At(2025, 3, 5, 9, 30), {}, "none"},
      {"once a day, run at the start", once_a_day, At(2025, 3, 6, 8), {}, "2025-03-06 09:00:00"},
      {"repeat after a success", repeat, At(2025, 3, 5, 11), {}, "2025-03-05 10:30:00", true},
      {"repeat while running", repeat_running, At(2025, 3, 5, 11), {}, "2025-03-06 09:00:00"},
      {"repeat without TIME", repeat_without_time, At(2025, 3, 5, 11), {}, "2025-03-05 10:30:00", true},
      {"repeat past the bound", repeat, At(2025, 3, 5, 11), At(2025, 3, 5, 10), "none"},
      {"waiting to run once", waiting_once, At(2025, 3, 5, 8), {}, "none"},
      {"a change later than now", history, At(2025, 3, 5, 8), {}, "2025-03-10 09:00:00"},
      {"day 31", MonthlyDate(~(1u << 30)), At(2025, 3, 31, 10), {}, "2025-05-31 09:00:00"},
      {"day 31", MonthlyDate(~(1u << 30)), At(2025, 3, 30, 10), {}, "2025-03-31 09:00:00"},
      {"day 31 of February only", MonthlyDate(~(1u << 30), 0xFFD), At(2025, 1, 1), {}, "none"},
      {"the last day", MonthlyDate(0x7FFFFFFF), At(2024, 2, 10), {}, "2024-02-29 09:00:00"},
      {"first Monday", MonthlyDow(0x7D, 0xFE), At(2025, 3, 5, 10), {}, "2025-04-07 09:00:00"},
      {"first Monday but April", MonthlyDow(0x7D, 0xFE, 0x8), At(2025, 3, 5, 10), {}, "2025-05-05 09:00:00"},
      {"last Monday", MonthlyDow(0x7D, 0xEF), At(2025, 3, 24, 10), {}, "2025-03-31 09:00:00"},
      {"the 15th by day mask",
       MonthlyEx(kMonthlyExMaskSelect, 0, ~(1u << 14)),
       At(2025, 3, 15, 10),
       {},
       "2025-04-15 09:00:00"},
      {"every third month on the 15th",
       WithDates(MonthlyEx(kMonthlyExMaskSelect, 2, ~(1u << 14)), Date(2025, 1, 1)),
       At(2025, 1, 20),
       {},
       "2025-04-15 09:00:00"},
      {"first Monday every second month",
       WithDates(MonthlyEx(kMonthlyExMaskSelect | kMonthlyExDayOfWeek, 1, 0x7D, 0xFE), Date(2025, 1, 1)),
       At(2025, 1, 7),
       {},
       "2025-03-03 09:00:00"},
      {"the last day by day mask",
       MonthlyEx(kMonthlyExMaskSelect, 0, 0x7FFFFFFF),
       At(2025, 1, 30, 10),
       {},
       "2025-01-31 09:00:00"},
      {"last Monday every second month",
       WithDates(MonthlyEx(kMonthlyExMaskSelect | kMonthlyExDayOfWeek, 1, 0x7D, 0xEF), Date(2025, 1, 1)),
       At(2025, 3, 30, 10),
       {},
       "2025-03-31 09:00:00"},
      {"every tenth day", MonthlyEx(0, 0, 9), At(2025, 2, 21), {}, "2025-03-10 09:00:00"},
      {"every tenth day", MonthlyEx(0, 0, 9), At(2025, 3, 10, 10), {}, "2025-03-20 09:00:00"},
      {"every fifth day but February",
       MonthlyEx(kMonthlyExByDate, 0x2, 4),
       At(2025, 1, 30, 10),
       {},
       "2025-03-05 09:00:00"},
  };
  RunNextStarts(cases);
}

TEST(TriggerNextStart, UtcRecordsGiveUtcStartsAndRepeatsStayLocal) {
  ZoneScope zone("EST5EDT");
  TimeValue out{};
  EXPECT_FALSE(NextStart(Utc(Daily()), At(2025, 3, 5, 8, 0, 0, true), {}, true, out));
  EXPECT_EQ(Text(out), "2025-03-05 09:00:00 UTC");
  // Asked with a local now, the same moment.
  EXPECT_FALSE(NextStart(Utc(Daily()), At(2025, 3, 5, 3), {}, true, out));
  EXPECT_EQ(Text(out), "2025-03-05 09:00:00 UTC");

  task_parameters repeat = Utc(Daily());
  repeat.repeat_interval = 1800;
  repeat.repeat_times = 1;
  repeat.prev_success_result.start = Stored(2025, 3, 5, 10);
  EXPECT_TRUE(NextStart(repeat, At(2025, 3, 5, 16, 0, 0, true), {}, true, out));
  EXPECT_EQ(Text(out), "2025-03-05 10:30:00");
  // Without keeping the repeat time it moves up to now.
  EXPECT_TRUE(NextStart(repeat, At(2025, 3, 5, 16, 0, 0, true), {}, false, out));
  EXPECT_EQ(Text(out), "2025-03-05 16:00:00 UTC");

  CalendarTime next{};
  // A start time that the change to daylight saving skips takes the runtime's moment of that day.
  task_parameters skipped = Daily();
  skipped.start_time = {0, 30, 2};
  EXPECT_TRUE(ComputeNextStart(skipped, At(2025, 3, 8, 10), next));
  EXPECT_TRUE(Text(next) == "2025-03-09 01:30:00" || Text(next) == "2025-03-09 03:30:00") << Text(next);
  EXPECT_TRUE(ComputeNextStart(skipped, At(2025, 3, 9, 10), next));
  EXPECT_EQ(Text(next), "2025-03-10 02:30:00");

  EXPECT_TRUE(ComputeNextStart(Daily(), At(2025, 3, 5, 10), next));
  EXPECT_EQ(Text(next), "2025-03-06 09:00:00");
  EXPECT_FALSE(ComputeNextStart(WithDates(Daily(), {}, Date(2025, 3, 5)), At(2025, 3, 5, 10), next));
  EXPECT_FALSE(next.valid);
  // An invalid now reads as second 0.
  EXPECT_TRUE(ComputeNextStart(Utc(Daily()), CalendarTime{}, next));
  EXPECT_EQ(Text(next), "1970-01-01 09:00:00 UTC");
}

TEST(TriggerNextStart, RecordsThatAllowNoDayEndAtTheRangeEnd) {
  ZoneScope zone("JST-9");
  const task_parameters rare_weeks = WithDates(Weekly(65535, 0x7E), Date(2025, 3, 1));
  const task_parameters no_april_31 = WithDates(MonthlyEx(0, 11, 30), Date(2025, 4, 1));
  const task_parameters no_31_in_months = MonthlyEx(kMonthlyExByDate, 0xAD5, 30);  // only months of 30 days
  const task_parameters no_30th_february =
      WithDates(MonthlyEx(kMonthlyExMaskSelect, 47, ~(1u << 29)), Date(2025, 2, 1));
  const task_parameters last_monday_every_48_months =
      WithDates(MonthlyEx(kMonthlyExMaskSelect | kMonthlyExDayOfWeek, 47, 0x7D, 0xEF), Date(2025, 2, 1));
  const std::vector<NextCase> cases = {
      {"weekly every 65,536 weeks", rare_weeks, At(2025, 3, 10), {}, "none"},
      {"day 31 every 12 months from April", no_april_31, At(2025, 4, 2), {}, "none"},
      {"day 31 in months of 30 days", no_31_in_months, At(2025, 4, 2), {}, "none"},
      {"the 30th of February every four years", no_30th_february, At(2025, 2, 2), {}, "none"},
      {"the last Monday of February every four years",
       last_monday_every_48_months,
       At(2025, 2, 25),
       {},
       "2029-02-26 09:00:00"},
  };
  RunNextStarts(cases);
}

TEST(TriggerNextStart, AgreesWithRecurrenceRules) {
  // The begin moments of UTC records are re-read from local time: a zone with daylight saving tests that.
  ZoneScope zone("EST5EDT");
  std::FILE* file = std::fopen(DIRLINK_SCHEDULE_ORACLE, "r");
  ASSERT_NE(file, nullptr) << DIRLINK_SCHEDULE_ORACLE;
  unsigned type = 0, p1 = 0, p2 = 0, p3 = 0, begin = 0, start = 0;
  long long after = 0, expected = 0;
  int rows = 0;
  while (std::fscanf(file, "%u %u %u %u %u %u %lld %lld", &type, &p1, &p2, &p3, &begin, &start, &after,
                     &expected) == 8) {
    ++rows;
    task_parameters record =
        Record(static_cast<ScheduleType>(type),
               {static_cast<std::uint8_t>(start % 100), static_cast<std::uint8_t>(start / 100 % 100),
                static_cast<std::uint8_t>(start / 10000)});
    record.flags_ex = kFlagExUtcTime;
    if (begin) record.begin_date = Date(begin / 10000, begin / 100 % 100, begin % 100);
    auto& params = record.params;
    switch (type) {
      case kDaily:
        params.daily.day_interval = static_cast<std::uint16_t>(p1);
        break;
      case kWeekly:
        params.weekly.week_interval = static_cast<std::uint16_t>(p1);
        params.weekly.day_of_week_mask = static_cast<std::uint8_t>(p2);
        break;
      case kMonthlyDate:
        params.monthly_date.day_of_month_mask = p1;
        params.monthly_date.month_mask = static_cast<std::uint16_t>(p2);
        break;
      default:
        params.monthly_dow.day_of_week_mask = static_cast<std::uint8_t>(p1);
        params.monthly_dow.week_mask = static_cast<std::uint8_t>(p2);
        params.monthly_dow.month_mask = static_cast<std::uint16_t>(p3);
    }
    CalendarTime next{};
    ComputeNextStart(record, CalendarTimeAt(after, true), next);
    EXPECT_EQ(next.valid ? next.seconds : -1, expected)
        << "type " << type << " " << p1 << " " << p2 << " " << p3 << " begin " << begin << " start " << start
        << " after " << Text(CalendarTimeAt(after, true)) << ": " << Text(next) << " vs "
        << Text(CalendarTimeAt(expected, true));
    EXPECT_TRUE(!next.valid || next.utc);
  }
  std::fclose(file);
  EXPECT_GT(rows, 100);
}

TEST(ScheduleCanRunOn, TableOfRecordsAndDates) {
  ZoneScope zone("EST5EDT");
  const task_parameters daily = WithDates(Daily(), Date(2025, 3, 3), Date(2025, 3, 9));
  const task_parameters no_saturday = WithDates(Weekly(0, 0x40), Date(2025, 3, 1), Date(2025, 3, 31));
  task_parameters once = WithDates(Daily(), Date(2025, 3, 5), Date(2025, 3, 5));
  once.flags |= kFlagOnce;
  once.start_time = {0, 0, 18};
  task_parameters executed = once;
  executed.flags |= kFlagExecuted;
  task_parameters running = once;
  running.state = kRunning;
  task_parameters repeat_only = daily;
  repeat_only.flags &= ~kFlagTime;
  repeat_only.repeat_interval = 60;
  repeat_only.repeat_times = 5;
  repeat_only.prev_success_result.start = Stored(2025, 3, 5, 10);
  const TimeValue now = At(2025, 3, 5, 12);
  struct {
    const char* name;
    const task_parameters& record;
    ScheduleDate date;
    bool can;
  } const rows[] = {
      {"daily, begin date", daily, Date(2025, 3, 3), true},
      {"daily, end date", daily, Date(2025, 3, 9), true},
      {"daily, the day after", daily, Date(2025, 3, 10), false},
      {"daily, the day before", daily, Date(2025, 3, 2), false},
      {"Saturday disabled", no_saturday, Date(2025, 3, 8), false},
      {"Saturday disabled", no_saturday, Date(2025, 3, 15), false},
      {"Saturday disabled", no_saturday, Date(2025, 3, 9), true},
      {"Saturday disabled", no_saturday, Date(2025, 3, 14), true},
      {"once, later today", once, Date(2025, 3, 5), true},
      {"once, tomorrow", once, Date(2025, 3, 6), false},
      {"once, the day before", once, Date(2025, 3, 4), false},
      {"once and executed", executed, Date(2025, 3, 5), false},
      {"once and running", running, Date(2025, 3, 5), false},
      {"day 0", daily, Date(2025, 3, 0), false},
      {"day 32", daily, Date(2025, 3, 32), false},
      {"month 0", daily, Date(2025, 0, 5), false},
      {"month 13", daily, Date(2025, 13, 5), false},
      {"before 1970", daily, Date(1969, 12, 31), false},
      {"after 3000", daily, Date(3001, 1, 5), false},
      {"without TIME, repeat pending", repeat_only, Date(2025, 3, 5), false},
  };
  for (const auto& row : rows) EXPECT_EQ(CanRunOn(row.record, row.date, false, now), row.can) << row.name;

  // A UTC record asked for a local date: west of UTC its 23:59:59 is already the next UTC day, east of it
  // not.
  const task_parameters utc_day = Utc(WithDates(Daily(), Date(2025, 3, 2), Date(2025, 3, 2)));
  EXPECT_TRUE(CanRunOn(utc_day, Date(2025, 3, 1), false, now));
  EXPECT_TRUE(CanRunOn(utc_day, Date(2025, 3, 2), true, now));
  EXPECT_FALSE(CanRunOn(utc_day, Date(2025, 3, 1), true, now));
  {
    ZoneScope east("JST-9");
    EXPECT_FALSE(CanRunOn(utc_day, Date(2025, 3, 1), false, now));
    EXPECT_TRUE(CanRunOn(utc_day, Date(2025, 3, 2), false, now));
  }
}

TEST(ScheduleCanRunOn, TheExportReadsTheClock) {
  ZoneScope zone("JST-9");
  const ScheduleDate date = Date(2025, 3, 5);
  EXPECT_EQ(ScheduleCanRunOn(nullptr, &date, 0), 0);
  const task_parameters daily = Daily();
  EXPECT_EQ(ScheduleCanRunOn(&daily, nullptr, 0), 0);
  EXPECT_EQ(ScheduleCanRunOn(&daily, &date, 0), 1);

  // Once, on a day well after today: its next start from now lies on that day.
  const TimeValue now = CalendarTimeAt(_time64(nullptr), false);
  TimeValue later = now;
  AddDays(later, 3);
  const ScheduleDate day = Date(later.year + 1900, later.month + 1, later.day);
  task_parameters once = WithDates(Daily(), day, day);
  once.flags |= kFlagOnce;
  EXPECT_EQ(ScheduleCanRunOn(&once, &day, 0), 1);
  const ScheduleDate before = Date(now.year + 1900, now.month + 1, now.day);
  EXPECT_EQ(ScheduleCanRunOn(&once, &before, 0), 0);
}

}  // namespace
