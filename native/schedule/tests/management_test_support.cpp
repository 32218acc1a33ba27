/*
 * Gives the management tests a known starting point, a way to store and read back native task
 * records, and a text form of a Task that can be compared as a string. SetUp has to connect the
 * manager's slot first, since storing and reading both go through that manager. Describe writes
 * the task's own fields and then walks its alarms and conditions, where the type in a record's
 * header picks the structure to read. Shared handles are written with their reference counts, so
 * the text shows ownership as well as values.
 */
#include "management_test_support.h"

#include <cstdio>
#include <cwchar>
#include <sstream>

#include "common/text.h"
#include "schedule/lib/guid.h"

namespace schedule_testing {

using namespace SchedulerVer3;
using namespace SchedulerVer3::ScheduleManagement;

// The order matters: Control needs a running peer, and an ASSERT that fails leaves the function,
// so no connection is tried with a peer that has not answered "ok" to the clear.
void ManagementTest::SetUp() {
  ASSERT_TRUE(Peer().Running());
  ASSERT_EQ(Peer().Control("clear"), "ok");
  ASSERT_EQ(ScheduleConnectLocal(manager_.Slot(), nullptr, 1), 1);
}

// Returns an entry with its own copy of the record, so the caller's may change afterwards. The
// manager calls count as successful when their result converts to false. EXPECT is used because
// the gtest ASSERT macros need a function returning void; the entry therefore comes back even
// after a failed call.
std::shared_ptr<NativeTaskEntry> ManagementTest::StoreNative(const task_parameters& record) {
  auto entry = std::make_shared<NativeTaskEntry>();
  entry->record = std::make_shared<task_parameters>(record);
  EXPECT_FALSE(manager_.CreateTask(entry->id, *entry->record));
  // The retry settings are separate calls addressed by id, so they can only follow CreateTask,
  // which is given entry->id first.
  EXPECT_FALSE(manager_.SetTaskFailedRetriesMax(entry->id, 0));
  EXPECT_FALSE(manager_.SetTaskFailedSecondsInterval(entry->id, 0));
  return entry;
}

// Collects the tasks stored under one GUID, in the order the read call yields them. The id works
// as a cursor: it goes in as the last one seen and comes back as the next. With ids 3 and 7 the
// calls start from 0, 3 and 7, and the third returns 0 and ends the loop. A GUID without tasks
// gives an empty list.
NativeTaskList ManagementTest::ReadGroup(const GUID& id) {
  const std::wstring text = GuidText(id);
  NativeTaskList group;
  std::uint64_t at = 0;
  for (;;) {
    // A new entry is needed for each read because the group keeps the pointer; reusing one would
    // make all elements show the last task. The entry of the final, unsuccessful read is simply
    // dropped.
    auto entry = std::make_shared<NativeTaskEntry>();
    entry->record = std::make_shared<task_parameters>();
    entry->id = at;
    if (ScheduleReadNextTaskByGuid(manager_.Slot(), &entry->id, entry->record.get(), text.c_str(), nullptr, nullptr,
                                   nullptr) == 0) {
      break;
    }
    at = entry->id;
    group.push_back(entry);
  }
  return group;
}

// The length is passed along, so the conversion does not depend on the terminator. A text without
// data reads as L"" with length 0 and gives an empty string.
std::string Utf8(const ScheduleWideString& text) {
  return Common::WideToUtf8(TextOf(text), text.length);
}

// The caller owns the returned buffer and has to free it with FreeWideString or hand it to a
// record that does. The argument must not be null, because wcslen reads it.
ScheduleWideString Wide(const wchar_t* text) {
  ScheduleWideString out{};
  AssignWideString(out, text, static_cast<std::uint32_t>(std::wcslen(text)));
  return out;
}

namespace {

std::string Guid(const GUID& guid) {
  return Common::WideToUtf8(GuidText(guid));
}

std::string Time(const ScheduleTime& time) {
  // Two-digit fields need eight characters and a terminator, well within 16; snprintf would cut a
  // longer result rather than write past the end.
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", time.hour, time.minute, time.second);
  return text;
}

std::string Date(const ScheduleDate& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", date.year, date.month, date.day);
  return text;
}

void DescribeCalendar(std::ostream& out, const SharedItem& item) {
  // This test has to come before the header and the count are read, since an empty handle has null
  // for both pointers.
  if (item.record == nullptr) {
    out << " no calendar";
    return;
  }
  const auto* header = static_cast<const Calendar*>(item.record);
  // The count tells a calendar shared by two alarms (count 2) from two equal calendars with one
  // handle each (count 1), which the values alone would not show.
  out << " calendar " << static_cast<std::uint32_t>(header->type) << " count " << *item.count << ":";
  switch (header->type) {
    case CalendarType::Daily: {
      const auto& c = *static_cast<const DailyCalendar*>(item.record);
      out << c.every_days;
      break;
    }
    case CalendarType::Weekly: {
      const auto& c = *static_cast<const WeeklyCalendar*>(item.record);
      // The unary plus promotes byte-sized fields to int. Without it a stream would print a byte
      // of 65 as the letter A.
      out << c.every_weeks << "/" << +c.weekdays;
      break;
    }
    case CalendarType::MonthlyByDate: {
      const auto& c = *static_cast<const MonthlyByDateCalendar*>(item.record);
      out << c.days << "/" << c.months;
      break;
    }
    case CalendarType::MonthlyByWeekday: {
      const auto& c = *static_cast<const MonthlyByWeekdayCalendar*>(item.record);
      out << +c.weekdays << "/" << +c.weeks << "/" << c.months;
      break;
    }
    case CalendarType::EveryNMonthsOnDay: {
      const auto& c = *static_cast<const EveryNMonthsOnDayCalendar*>(item.record);
      out << c.every_months << "/" << c.day;
      break;
    }
    case CalendarType::EveryNMonthsOnDays: {
      const auto& c = *static_cast<const EveryNMonthsOnDaysCalendar*>(item.record);
      out << c.every_months << "/" << c.days;
      break;
    }
    case CalendarType::EveryNMonthsOnWeekdays: {
      const auto& c = *static_cast<const EveryNMonthsOnWeekdaysCalendar*>(item.record);
      out << c.every_months << "/" << c.weekdays << "/" << +c.weeks;
      break;
    }
    case CalendarType::MonthsOnDay: {
      const auto& c = *static_cast<const MonthsOnDayCalendar*>(item.record);
      out << c.months << "/" << c.day;
      break;
    }
  }
}

// Expects a handle that holds a record: unlike the calendar, there is no branch for an empty one.
// The header is read first, and its type must match the structure the record was built as, since
// the casts are unchecked.
void DescribeAlarm(std::ostream& out, const SharedItem& item) {
  const auto* header = static_cast<const Alarm*>(item.record);
  out << "alarm " << static_cast<std::uint32_t>(header->type) << " count " << *item.count << ":";
  switch (header->type) {
    case AlarmType::Time: {
      const auto& a = *static_cast<const TimeAlarm*>(item.record);
      out << " wake " << +a.wake_system << " later " << +a.startup_later << " utc " << +a.utc << " at "
          << Time(a.start_time) << " delay " << a.start_delay << " from " << Date(a.begin_date) << " to "
          << Date(a.end_date) << " every " << a.time_interval << " until " << Time(a.end_time) << " skip "
          << a.skip_count << " delay in start " << +a.delay_in_start_time;
      // The calendar is a handle inside the alarm with a count of its own, separate from the
      // alarm's count written above.
      DescribeCalendar(out, a.calendar);
      break;
    }
    // Both types use the same structure, so only the type number at the start of the line tells
    // them apart.
    case AlarmType::Logon:
    case AlarmType::Logoff: {
      const auto& a = *static_cast<const LogonAlarm*>(item.record);
      out << " sid '" << Utf8(a.user_sid) << "' scope " << a.user_scope;
      break;
    }
    case AlarmType::Startup:
      out << " delay " << static_cast<const StartupAlarm*>(item.record)->delay;
      break;
    case AlarmType::DriveSpace: {
      const auto& a = *static_cast<const DriveSpaceAlarm*>(item.record);
      // Volumes are plain nodes of the list, not shared handles, so no count is written for them.
      // The cast needs the link to be the first part of VolumeNode.
      WalkItemList(a.volumes, [&](ItemListNode* node) {
        const auto* volume = reinterpret_cast<const VolumeNode*>(node);
        out << " '" << Utf8(volume->volume) << "'=" << volume->threshold;
        return true;
      });
      break;
    }
    case AlarmType::TaskFinished: {
      const auto& a = *static_cast<const TaskFinishedAlarm*>(item.record);
      out << " task " << Guid(a.task_guid) << " seconds " << a.seconds_interval << " criteria " << +a.criteria;
      break;
    }
    case AlarmType::PolicyFinished: {
      const auto& a = *static_cast<const PolicyFinishedAlarm*>(item.record);
      out << " policy " << Guid(a.policy_guid) << " seconds " << a.seconds_interval;
      break;
    }
    case AlarmType::Once: {
      const auto& a = *static_cast<const OnceAlarm*>(item.record);
      out << " on " << Date(a.date) << " at " << Time(a.time) << " wake " << +a.wake_system;
      break;
    }
    case AlarmType::EventLogMessage: {
      const auto& a = *static_cast<const EventLogMessageAlarm*>(item.record);
      out << " channel '" << Utf8(a.channel) << "' source '" << Utf8(a.source) << "' event " << a.event_id
          << " type " << +a.event_type;
      break;
    }
    case AlarmType::DeviceChanged: {
      const auto& a = *static_cast<const DeviceChangedAlarm*>(item.record);
      out << " device '" << Utf8(a.device_id) << "' hash " << a.hash << " action " << +a.action_type;
      break;
    }
    // An unlisted type still leaves its number and count in the text, just without fields.
    default:
      break;
  }
}

// Works like DescribeAlarm: a common header, then a cast chosen by type, on a handle that must
// hold a record.
void DescribeCondition(std::ostream& out, const SharedItem& item) {
  const auto* header = static_cast<const Condition*>(item.record);
  out << "condition " << static_cast<std::uint32_t>(header->type) << " count " << *item.count << ":";
  switch (header->type) {
    case ConditionType::OnceADay:
      out << " not deferred " << +static_cast<const OnceADayCondition*>(item.record)->not_deferred;
      break;
    case ConditionType::WhenHostAvailable: {
      const auto& c = *static_cast<const WhenHostAvailableCondition*>(item.record);
      out << " host '" << Utf8(c.host) << "' port " << c.port;
      break;
    }
    case ConditionType::TimeInterval: {
      const auto& c = *static_cast<const TimeIntervalCondition*>(item.record);
      out << " at " << Time(c.start_time) << " utc " << +c.utc << " for " << c.duration << " days " << +c.days
          << " inverted " << +c.inverted;
      break;
    }
    case ConditionType::TimeSinceLastBackup: {
      const auto& c = *static_cast<const TimeSinceLastBackupCondition*>(item.record);
      out << " policy " << Guid(c.policy_guid) << " seconds " << c.seconds_interval;
      break;
    }
    case ConditionType::DeviceChanged: {
      const auto& c = *static_cast<const DeviceChangedCondition*>(item.record);
      out << " device '" << Utf8(c.device_id) << "' hash " << c.hash;
      break;
    }
    case ConditionType::BatteryLevel:
      out << " level " << static_cast<const BatteryLevelCondition*>(item.record)->level;
      break;
    case ConditionType::IpRanges: {
      const auto& c = *static_cast<const IpRangesCondition*>(item.record);
      // The ranges are an array with a count, not a linked list. With count 0 the loop does not
      // touch data, which may then be null.
      for (std::uint32_t i = 0; i < c.ranges.count; ++i) out << " '" << Utf8(c.ranges.data[i]) << "'";
      out << " exclude " << +c.exclude;
      break;
    }
    case ConditionType::UnlessOnBannedWifi:
    case ConditionType::WhenOnAllowedWifi:
      out << " networks '" << Utf8(static_cast<const WifiCondition*>(item.record)->networks) << "'";
      break;
    default:
      break;
  }
}

// Writes the stored count first and then one line per node reached, so a count that disagrees with
// the links is visible in the text. The function pointer lets alarms and conditions share this
// walk.
void DescribeItems(std::ostream& out, const ItemList& list, void (*describe)(std::ostream&, const SharedItem&)) {
  out << list.count << "\n";
  WalkItemList(list, [&](ItemListNode* node) {
    describe(out, reinterpret_cast<const SharedItemNode*>(node)->item);
    out << "\n";
    // Returning true keeps the walk going to the next node.
    return true;
  });
}

}  // namespace

// Both the GUIDs and the reference counts are part of the result, so two tasks give equal text
// only if those match too.
std::string Describe(const Task& task) {
  std::ostringstream out;
  const Schedule& s = task.schedule;
  out << "id " << Guid(task.id) << " policy " << Guid(task.policy_id) << "\n"
      << "ignore policy " << +task.ignore_policy << " logon service " << +task.logon_service << " local system "
      << +task.local_system << " local service " << +task.local_service << " network service "
      << +task.network_service << " visible " << +task.visible << " run once " << +task.run_once
      << " ordered run client " << +task.ordered_run_client << "\n"
      << "account '" << Utf8(task.account) << "' program '" << Utf8(task.program) << "' command line '"
      << Utf8(task.command_line) << "'\n"
      << "max delay " << s.max_delay_for_trigger;
  // The mode has no flag of its own without a delay.
  if (s.max_delay_for_trigger != -1) out << " mode " << +s.max_delay_mode;
  // With the default delay of -1 the line runs straight on from "max delay -1" to "retry failed",
  // so tasks that differ only in mode read alike. A delay of 60 with mode 2 gives "max delay 60
  // mode 2" first.
  out << " retry failed " << +s.retry_failed << " unique " << +s.unique << " prevent sleep "
      << +s.prevent_from_sleeping << " retry " << s.retry_interval << " x " << s.retries_max << " exec delay "
      << s.exec_delay_seconds << " sleep " << Time(s.sleep_interval_start_time) << " utc "
      << +s.sleep_interval_in_utc << " for " << s.sleep_interval_length << " days " << +s.sleep_interval_days
      << " inverted " << +s.sleep_interval_inverted << "\nalarms ";
  // The label is already in the stream and DescribeItems completes its line, so a task without
  // items ends in "alarms 0" and "conditions 0" on two lines.
  DescribeItems(out, s.alarms, DescribeAlarm);
  out << "conditions ";
  DescribeItems(out, s.conditions, DescribeCondition);
  return out.str();
}

}  // namespace schedule_testing
