// The management records as a product builds them: texts and their growth, lists, shared handles and the
// release routines, and the defaults of a new task.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "schedule/schedule_management_api.h"

namespace {

using namespace SchedulerVer3::ScheduleManagement;

// One text goes through all the steps, so the capacities build on each other. Length 5 fits in
// capacity 6 and changes nothing; length 6 needs a seventh unit, so 6 + 3 = 9; for 20, half again
// gives only 13, so 21 is taken. The last step shows that shrinking keeps the buffer.
TEST(ManagementRecords, WideStringGrowsByHalfAndEmptyReadsEmpty) {
  ScheduleWideString text{};
  struct Step {
    std::uint32_t length;
    std::uint32_t capacity;
  };
  // From 0: n + 1; then by half while that is above n, else n + 1.
  for (const Step step : std::vector<Step>{{3, 4}, {4, 6}, {5, 6}, {6, 9}, {20, 21}, {2, 21}}) {
    ASSERT_TRUE(ResizeWideString(text, step.length));
    EXPECT_EQ(text.capacity, step.capacity) << step.length;
    EXPECT_EQ(text.length, step.length);
    // The terminator sits at data[length], which is why the capacity has to stay at least one
    // above the length.
    EXPECT_EQ(text.data[step.length], 0);
  }
  ASSERT_TRUE(AssignWideString(text, L"volume", 6));
  ASSERT_TRUE(ResizeWideString(text, 30));  // growth keeps the old units
  EXPECT_EQ(std::wmemcmp(text.data, L"volume", 6), 0);
  EXPECT_EQ(text.capacity, 31u);

  // The buffer still starts with the old word, so TextOf has to go by the length and not by the
  // first unit.
  text.length = 0;  // data still holds units
  EXPECT_STREQ(TextOf(text), L"");
  EXPECT_STREQ(TextOf(ScheduleWideString{}), L"");
  FreeWideString(text);
  EXPECT_EQ(text.data, nullptr);
}

TEST(ManagementRecords, ItemListAppendsBeforeItsSentinelAndWalksInOrder) {
  Task task;
  InitTask(task);
  ItemList& list = task.schedule.alarms;
  // An empty list has both ends on its sentinel, so code that follows the links needs no null
  // check.
  EXPECT_EQ(list.first, Sentinel(list));
  EXPECT_EQ(list.last, Sentinel(list));
  // The callback can only answer false, so a true result means that walking an empty list counts
  // as complete.
  EXPECT_TRUE(WalkItemList(list, [](ItemListNode*) { return false; }));

  for (std::uint16_t delay : {1, 2, 3}) {
    auto* alarm = NewRecord<StartupAlarm>(AlarmType::Startup, nullptr);
    alarm->delay = delay;
    ASSERT_TRUE(AppendSharedItem(list, alarm));
  }
  EXPECT_EQ(list.count, 3u);
  std::vector<std::uint16_t> seen;
  WalkItemList(list, [&](ItemListNode* node) {
    // The walk hands out the bare link. The cast relies on that link standing at the very start of
    // SharedItemNode.
    seen.push_back(static_cast<StartupAlarm*>(reinterpret_cast<SharedItemNode*>(node)->item.record)->delay);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{1, 2, 3}));
  EXPECT_EQ(list.last->next, Sentinel(list));
  EXPECT_EQ(list.first->prev, Sentinel(list));
  EXPECT_EQ(list.last->prev->prev, list.first);

  DestroyTask(task);
  EXPECT_EQ(task.schedule.alarms.count, 0u);
  EXPECT_EQ(task.schedule.alarms.first, Sentinel(task.schedule.alarms));
}

TEST(ManagementRecords, TimeAlarmsReleaseTheirCalendarAtItsLastHandle) {
  auto* calendar = NewCalendar<DailyCalendar>(CalendarType::Daily);
  SharedItem first_calendar{};
  ASSERT_TRUE(MakeSharedItem(first_calendar, calendar));
  // The raw count pointer lets the test watch the calendar while the handles themselves are moved
  // and cleared.
  std::uint32_t* count = first_calendar.count;

  SharedItem alarms[2]{};
  for (SharedItem& item : alarms) {
    auto* alarm = NewRecord<TimeAlarm>(AlarmType::Time, ReleaseCalendarHandle);
    ASSERT_TRUE(MakeSharedItem(item, alarm));
  }
  // The first alarm takes over the reference that first_calendar already holds, so the count stays
  // at 1. Only the AddRef for the second alarm raises it to 2, and first_calendar is not released
  // on its own.
  static_cast<TimeAlarm*>(alarms[0].record)->calendar = first_calendar;
  static_cast<TimeAlarm*>(alarms[1].record)->calendar = AddRef(first_calendar);
  EXPECT_EQ(*count, 2u);

  SharedItem second_handle = AddRef(alarms[0]);
  ReleaseSharedItem(alarms[0]);  // the alarm lives on in its second handle
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(alarms[0].record, nullptr);
  ReleaseSharedItem(second_handle);  // the alarm goes, the calendar stays with the other alarm
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(static_cast<TimeAlarm*>(alarms[1].record)->calendar.record, calendar);
  // This drops the last reference to the calendar, so count must not be read after it.
  ReleaseSharedItem(alarms[1]);  // and goes with it

  // The routine on a record of its own: both pointers cleared, an empty handle left alone.
  TimeAlarm held{};
  ASSERT_TRUE(MakeSharedItem(held.calendar, NewCalendar<WeeklyCalendar>(CalendarType::Weekly)));
  ReleaseCalendarHandle(&held);
  EXPECT_EQ(held.calendar.record, nullptr);
  EXPECT_EQ(held.calendar.count, nullptr);
  ReleaseCalendarHandle(&held);
}

TEST(ManagementRecords, ReleaseRoutinesFreeWhatThePayloadOwns) {
  // The release routines free what a record points to but not the record itself. That is why the
  // fields can still be checked afterwards and the record then needs its own ScheduleFreeMemory.
  auto* drive = NewRecord<DriveSpaceAlarm>(AlarmType::DriveSpace, ReleaseVolumeList);
  InitItemList(drive->volumes);
  ASSERT_TRUE(AppendVolume(drive->volumes, L"C:", 10));
  ASSERT_TRUE(AppendVolume(drive->volumes, L"D:", 20));
  ReleaseVolumeList(drive);
  EXPECT_EQ(drive->volumes.count, 0u);
  EXPECT_EQ(drive->volumes.first, Sentinel(drive->volumes));
  ScheduleFreeMemory(drive);

  auto* event = NewRecord<EventLogMessageAlarm>(AlarmType::EventLogMessage, ReleaseTwoTexts);
  ASSERT_TRUE(AssignWideString(event->channel, L"Application", 11));
  ASSERT_TRUE(AssignWideString(event->source, L"Backup", 6));
  ReleaseTwoTexts(event);
  EXPECT_EQ(event->channel.data, nullptr);
  EXPECT_EQ(event->source.data, nullptr);
  ScheduleFreeMemory(event);

  auto* ranges = NewRecord<IpRangesCondition>(ConditionType::IpRanges, ReleaseTextArray);
  ReleaseTextArray(ranges);  // count 0, no array
  ranges->ranges.data = static_cast<ScheduleWideString*>(ScheduleAllocMemory(2 * sizeof(ScheduleWideString)));
  ranges->ranges.capacity = 2;
  ranges->ranges.count = 2;
  // The allocated array is raw memory, so both texts are set to empty before AssignWideString
  // looks at one. The second stays empty, so the release also meets a text without data.
  ranges->ranges.data[0] = {};
  ranges->ranges.data[1] = {};
  ASSERT_TRUE(AssignWideString(ranges->ranges.data[0], L"10.0.0.1", 8));
  ReleaseTextArray(ranges);
  EXPECT_EQ(ranges->ranges.data, nullptr);
  EXPECT_EQ(ranges->ranges.count, 0u);
  ScheduleFreeMemory(ranges);
}

TEST(ManagementRecords, NewTaskDefaults) {
  Task task;
  // The fill pattern makes a field that InitTask leaves untouched show up as 0x5A instead of
  // passing by chance as zero.
  std::memset(&task, 0x5A, sizeof task);
  InitTask(task);
  EXPECT_EQ(task.statistics.state, 1);
  EXPECT_EQ(task.ordered_run_client, 2);
  EXPECT_EQ(task.schedule.max_delay_for_trigger, -1);
  EXPECT_EQ(task.schedule.max_delay_mode, 2);
  EXPECT_EQ(task.schedule.prevent_from_sleeping, 1);
  EXPECT_EQ(task.schedule.alarms.count, 0u);
  EXPECT_EQ(task.schedule.conditions.first, Sentinel(task.schedule.conditions));
  // Everything else is zero.
  Task zero{};
  zero.statistics.state = 1;
  zero.ordered_run_client = 2;
  // The schedule is copied because its list ends hold addresses, so the byte comparison speaks for
  // the fields outside it.
  zero.schedule = task.schedule;
  EXPECT_EQ(std::memcmp(&zero, &task, sizeof task), 0);
}

}  // namespace
