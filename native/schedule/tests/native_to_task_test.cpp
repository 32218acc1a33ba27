// Native tasks read back into management tasks against the test peer: management tasks deployed through the
// conversion into native tasks and rebuilt by the task constructor, the first-match rules of the alarm,
// calendar and condition tables on records stored directly, and the merge of several native tasks' flags,
// state and statistics.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/error_binary.h"
#include "common/text.h"
#include "management_test_support.h"
#include "schedule/calendar_time.h"
#include "schedule/lib/guid.h"
#include "schedule/management/mini_wrapper.h"
#include "schedule/management/native_to_task.h"
#include "schedule/next_start.h"

namespace {

using namespace schedule_testing;
using namespace SchedulerVer3;
using namespace SchedulerVer3::ScheduleManagement;

// Checks the way from a management task to native tasks and back, and the reading of single native
// records. The fill functions build a Task from shared items, Deploy converts and stores it,
// ReadBack rebuilds it from the native tasks of its GUID, and the two Describe texts are compared.
// StoredRecords skips the deployment and stores hand-made records under id_, and MergedStatistics
// adds run data to them. Tests that go through several records under the one id_ clear the peer in
// between, or the group would still hold the earlier ones.
template <typename Record, typename Type>
Record& AddAlarm(Task& task, Type type, ReleaseRoutine release = nullptr) {
  auto* record = NewRecord<Record>(type, release);
  AppendSharedItem(task.schedule.alarms, record);
  return *record;
}

// A payload-free alarm or condition: the header alone.
template <typename Header, typename Type>
void AddPlain(ItemList& list, Type type) {
  AppendSharedItem(list, NewRecord<Header>(type, nullptr));
}

// The list takes over the record, so the returned reference is good for filling it in until the
// task is destroyed. The release routine must fit what the caller hangs on the record:
// ReleaseOneText for one string, ReleaseTextArray for an array of them, none for plain numbers.
template <typename Record>
Record& AddCondition(Task& task, ConditionType type, ReleaseRoutine release = nullptr) {
  auto* record = NewRecord<Record>(type, release);
  AppendSharedItem(task.schedule.conditions, record);
  return *record;
}

// A Time alarm at 08:30 with the calendar.
template <typename Calendar>
Calendar& AddTimeAlarm(Task& task, CalendarType type, std::uint32_t interval = 0) {
  // Times are written second, minute, hour and dates day, month, year: {0, 30, 8} is 08:30:00 and
  // {1, 2, 2027} is 1 February 2027. An interval brings an end time with it, so 3600 means hourly
  // until 17:00; without one the end time stays zero.
  auto& alarm = AddAlarm<TimeAlarm>(task, AlarmType::Time, ReleaseCalendarHandle);
  alarm.start_time = {0, 30, 8};
  alarm.start_delay = 45;
  alarm.begin_date = {1, 2, 2027};
  alarm.end_date = {31, 12, 2030};
  alarm.time_interval = interval;
  alarm.end_time = interval != 0 ? ScheduleTime{0, 0, 17} : ScheduleTime{};
  auto* calendar = NewCalendar<Calendar>(type);
  // The alarm now holds the calendar, and ReleaseCalendarHandle, given when the alarm was made,
  // lets it go together with the alarm.
  MakeSharedItem(alarm.calendar, calendar);
  return *calendar;
}

GUID NewGuid() {
  GUID guid{};
  ScheduleCreateGuid(&guid);
  return guid;
}

// One fill function of the round trip. It gets a task that is already initialised and has its
// GUID, and the name labels a failure.
struct RoundTripCase {
  const char* name;
  std::function<void(Task&)> fill;
};

// Every calendar kind, each on its own Time alarm, with the time-of-day conditions and schedule settings.
void TimeAlarmsTask(Task& task) {
  AddTimeAlarm<DailyCalendar>(task, CalendarType::Daily, 3600).every_days = 2;
  auto& weekly = AddTimeAlarm<WeeklyCalendar>(task, CalendarType::Weekly);
  weekly.every_weeks = 1;
  // The masks in this function have gaps or miss an end, so that a lost or shifted bit changes the
  // text: 0x41 is bits 0 and 6, 0x7FFFFFFE leaves out bit 0, 0x7D leaves out bit 1 and 0xAAA is
  // the odd bits 1 to 11.
  weekly.weekdays = 0x41;
  auto& by_date = AddTimeAlarm<MonthlyByDateCalendar>(task, CalendarType::MonthlyByDate);
  by_date.days = 0x7FFFFFFE;
  by_date.months = 0x0F0;
  auto& by_weekday = AddTimeAlarm<MonthlyByWeekdayCalendar>(task, CalendarType::MonthlyByWeekday);
  by_weekday.weekdays = 0x7D;
  by_weekday.weeks = 0xEF;
  by_weekday.months = 0x800;
  auto& on_day = AddTimeAlarm<EveryNMonthsOnDayCalendar>(task, CalendarType::EveryNMonthsOnDay);
  on_day.every_months = 2;
  on_day.day = 15;
  auto& on_days = AddTimeAlarm<EveryNMonthsOnDaysCalendar>(task, CalendarType::EveryNMonthsOnDays);
  on_days.every_months = 3;
  on_days.days = 0x12345;
  auto& on_weekdays = AddTimeAlarm<EveryNMonthsOnWeekdaysCalendar>(task, CalendarType::EveryNMonthsOnWeekdays);
  on_weekdays.every_months = 5;
  on_weekdays.weekdays = 0x3E;
  on_weekdays.weeks = 0xFE;
  auto& months_on_day = AddTimeAlarm<MonthsOnDayCalendar>(task, CalendarType::MonthsOnDay);
  months_on_day.months = 0xAAA;
  months_on_day.day = 28;
  // Takes the first node of the list, which is the Daily alarm because items are appended. The
  // cast to TimeAlarm depends on that: an alarm of another kind added before it would be read with
  // the wrong layout.
  auto& first = *static_cast<TimeAlarm*>(reinterpret_cast<SharedItemNode*>(task.schedule.alarms.first)->item.record);
  first.wake_system = 1;
  first.utc = 1;
  first.skip_count = 3;

  AddCondition<OnceADayCondition>(task, ConditionType::OnceADay).not_deferred = 1;
  AddPlain<Condition>(task.schedule.conditions, ConditionType::WhenIdle);
  auto& host = AddCondition<WhenHostAvailableCondition>(task, ConditionType::WhenHostAvailable, ReleaseOneText);
  host.host = Wide(L"backup.example.test");
  host.port = 445;
  auto& interval = AddCondition<TimeIntervalCondition>(task, ConditionType::TimeInterval);
  // 22:00:00 UTC and 7200 seconds, so the interval ends exactly at midnight.
  interval.start_time = {0, 0, 22};
  interval.utc = 1;
  interval.duration = 7200;
  interval.days = 0x1F;
  interval.inverted = 1;
  AddPlain<Condition>(task.schedule.conditions, ConditionType::WhenLoggedOff);
  // The device-changed condition shares its service fields with the alarm of that kind: not both in one task.
  auto& changed = AddCondition<DeviceChangedCondition>(task, ConditionType::DeviceChanged, ReleaseOneText);
  changed.device_id = Wide(L"USBSTOR\\DISK");
  changed.hash = 77;

  Schedule& s = task.schedule;
  // The numbers differ from one setting to the next (600, 300, 4, 90, 1800), so two fields swapped
  // by the conversion show up in the text. The sleep interval runs from 01:15 for 1800 seconds, to
  // 01:45.
  s.max_delay_for_trigger = 600;
  s.max_delay_mode = 1;
  s.retry_failed = 1;
  s.retry_interval = 300;
  s.retries_max = 4;
  s.unique = 1;
  s.prevent_from_sleeping = 0;
  s.exec_delay_seconds = 90;
  s.sleep_interval_start_time = {0, 15, 1};
  s.sleep_interval_in_utc = 1;
  s.sleep_interval_length = 1800;
  s.sleep_interval_days = 0x60;
  s.sleep_interval_inverted = 1;
}

// Every other alarm kind, with the conditions that need service fields.
void EventAlarmsTask(Task& task) {
  auto& once = AddAlarm<OnceAlarm>(task, AlarmType::Once);
  // A leap day, and a time of 03:04:05 whose three parts differ, so parts stored in the wrong
  // order are noticed.
  once.date = {29, 2, 2028};
  once.time = {5, 4, 3};
  once.wake_system = 1;
  auto& logon = AddAlarm<LogonAlarm>(task, AlarmType::Logon, ReleaseOneText);
  logon.user_sid = Wide(L"S-1-5-21-1004336348-1177238915-682003330-1001");
  logon.user_scope = 1;
  // Scope 2 without a SID is the pair that a native logon task with no SID reads back as; the
  // alarm before it has a SID and scope 1.
  AddAlarm<LogonAlarm>(task, AlarmType::Logon, ReleaseOneText).user_scope = 2;
  auto& logoff = AddAlarm<LogoffAlarm>(task, AlarmType::Logoff, ReleaseOneText);
  logoff.user_sid = Wide(L"S-1-5-18");
  logoff.user_scope = 1;
  AddAlarm<StartupAlarm>(task, AlarmType::Startup).delay = 120;
  AddPlain<Alarm>(task.schedule.alarms, AlarmType::Shutdown);
  AddPlain<Alarm>(task.schedule.alarms, AlarmType::Reboot);
  AddPlain<Alarm>(task.schedule.alarms, AlarmType::ShutdownOrReboot);
  auto& drive = AddAlarm<DriveSpaceAlarm>(task, AlarmType::DriveSpace, ReleaseVolumeList);
  // The volume list lives inside the alarm and must be initialised before the first volume is
  // appended. ReleaseVolumeList releases it with the alarm.
  InitItemList(drive.volumes);
  AppendVolume(drive.volumes, L"C:\\", 1u << 30);
  AppendVolume(drive.volumes, L"D:\\data", 5000);
  auto& finished = AddAlarm<TaskFinishedAlarm>(task, AlarmType::TaskFinished);
  // The task, policy and backup GUIDs in this function are each made anew, so one read from the
  // wrong field cannot match by chance.
  finished.task_guid = NewGuid();
  finished.seconds_interval = 30;
  finished.criteria = 3;
  auto& policy = AddAlarm<PolicyFinishedAlarm>(task, AlarmType::PolicyFinished);
  policy.policy_guid = NewGuid();
  policy.seconds_interval = 60;
  auto& event = AddAlarm<EventLogMessageAlarm>(task, AlarmType::EventLogMessage, ReleaseTwoTexts);
  event.channel = Wide(L"Application");
  event.source = Wide(L"\x0420\x0435\x0437\x0435\x0440\x0432");  // a Cyrillic source name
  event.event_id = 4625;
  event.event_type = 2;
  auto& device = AddAlarm<DeviceChangedAlarm>(task, AlarmType::DeviceChanged, ReleaseOneText);
  device.device_id = Wide(L"USB\\VID_0781&PID_5567\\\x0443\x0441\x0442\x0440");
  // The top bit is set, so a hash that went through a signed type on the way could come back as a
  // different number.
  device.hash = 0xDEADBEEF;
  device.action_type = 2;
  AddPlain<Alarm>(task.schedule.alarms, AlarmType::OnAc);
  // Without a maximum delay the run-at-startup mark stays.
  AddTimeAlarm<DailyCalendar>(task, CalendarType::Daily).every_days = 0;
  // Takes the last node of the list, so this must directly follow the AddTimeAlarm call above; an
  // alarm added in between would get the cast instead.
  auto& later = *static_cast<TimeAlarm*>(reinterpret_cast<SharedItemNode*>(task.schedule.alarms.last)->item.record);
  later.startup_later = 1;

  auto& backup = AddCondition<TimeSinceLastBackupCondition>(task, ConditionType::TimeSinceLastBackup);
  backup.policy_guid = NewGuid();
  backup.seconds_interval = 86400;
  AddCondition<BatteryLevelCondition>(task, ConditionType::BatteryLevel).level = 30;
  // The networks are one text with a semicolon between the names. In the literal the blank after
  // \x00E9 ends the hex escape; a hex digit there would be taken into the character.
  AddCondition<WifiCondition>(task, ConditionType::UnlessOnBannedWifi, ReleaseOneText).networks =
      Wide(L"Caf\x00E9 Free;Airport");
  AddCondition<WifiCondition>(task, ConditionType::WhenOnAllowedWifi, ReleaseOneText).networks = Wide(L"Office");
  auto& ranges = AddCondition<IpRangesCondition>(task, ConditionType::IpRanges, ReleaseTextArray);
  // The array comes from the schedule library's allocator, as ReleaseTextArray is to release it
  // with its strings. Both elements are filled before the count says 2.
  ranges.ranges.data = static_cast<ScheduleWideString*>(ScheduleAllocMemory(2 * sizeof(ScheduleWideString)));
  ranges.ranges.data[0] = Wide(L"10.0.0.0-10.0.0.255");
  ranges.ranges.data[1] = Wide(L"192.168.1.1");
  ranges.ranges.capacity = ranges.ranges.count = 2;
  ranges.exclude = 1;
  AddPlain<Condition>(task.schedule.conditions, ConditionType::UnlessOnMeteredConnection);
  // One native task without kFlagHidden makes the whole group read as visible, so with 0 here the
  // two texts would differ.
  task.visible = 1;  // the logon native tasks are visible
}

// The account flags, program and command line, on a startup task.
void AccountTask(Task& task) {
  AddAlarm<StartupAlarm>(task, AlarmType::Startup).delay = 0;
  AddPlain<Condition>(task.schedule.conditions, ConditionType::WhenOnAc);
  task.ignore_policy = 1;
  task.logon_service = 1;
  task.local_system = 1;
  task.local_service = 1;
  task.network_service = 1;
  task.visible = 1;
  task.run_once = 1;
  // This and the password below are set so that the round trip can show that neither comes back:
  // the rebuilt task has 0 and an empty password.
  task.without_mutex = 1;
  task.ordered_run_client = 1;
  task.account = Wide(L"CORP\\backup");
  task.password = Wide(L"not read back");
  task.program = Wide(L"C:\\Program Files\\Agent\\agent.exe");
  task.command_line = Wide(L"--run \"nightly job\"");
}

class NativeToTask : public ManagementTest {
 protected:
  // What deployment leaves in the service: the conversion, then the account settings stored by the updater.
  void Deploy(Task& task) {
    NativeTaskList tasks;
    // The conversion stores the native tasks through manager_ itself and returns their entries,
    // which the updater then changes and stores again.
    Common::Error error = Task2TaskParams(task, tasks, manager_);
    ASSERT_FALSE(error) << Utf8Of(error);
    NativeTaskUpdaterParams params;
    if (task.visible != 0) params.flags_to_clear.push_back(kFlagHidden);
    if (task.local_system != 0) params.flags_to_set.push_back(kFlagLocalSystem);
    // Run-once becomes two flags. kFlagOnce alone does not turn the alarm into a Once alarm: the
    // startup task of AccountTask must read back with its Startup alarm.
    if (task.run_once != 0) params.flags_to_set.push_back(kFlagAutoDelete | kFlagOnce);
    if (task.local_service != 0) params.flags_ex2_to_set.push_back(kEx2LocalService);
    if (task.network_service != 0) params.flags_ex2_to_set.push_back(kEx2NetworkService);
    params.ignore_policy = task.ignore_policy != 0;
    params.logon_service = task.logon_service != 0;
    // Copied by length, as the management string carries one. An empty account stays empty here,
    // which sends the updater down its path without an account.
    params.account.assign(TextOf(task.account), task.account.length);
    params.password.assign(TextOf(task.password), task.password.length);
    params.ordered_run_client = task.ordered_run_client;
    NativeTaskUpdater updater(params, manager_);
    // One updater serves all native tasks of the group. It keeps its first error, so a single
    // check after the loop is enough.
    for (const auto& entry : tasks) updater(*entry);
    ASSERT_FALSE(updater.error) << Utf8Of(updater.error);
  }

  // The task rebuilt from the service; empty when it could not be.
  SharedTask ReadBack(const GUID& id) {
    TaskConstructor constructor(manager_);
    // An empty group makes no task, so a GUID with nothing stored gives a null result here without
    // an error. The caller therefore tests the pointer before using it.
    constructor(id, ReadGroup(id));
    EXPECT_FALSE(constructor.error) << Utf8Of(constructor.error);
    return constructor.tasks.empty() ? nullptr : constructor.tasks.front();
  }

  // Turns the wide error chain into narrow text, which the gtest messages can print.
  static std::string Utf8Of(const Common::Error& error) {
    return Common::WideToUtf8(Common::FormatErrorChain(error));
  }
};

TEST_F(NativeToTask, DeployedTasksReadBackUnchanged) {
  const RoundTripCase cases[] = {
      {"time alarms", TimeAlarmsTask}, {"event alarms", EventAlarmsTask}, {"account", AccountTask}};
  for (const RoundTripCase& row : cases) {
    SCOPED_TRACE(row.name);
    Task task;
    InitTask(task);
    // The new GUID keeps the cases apart: the peer is not cleared between them, and ReadBack picks
    // up the native tasks of this GUID alone. It is set before Deploy, since the records are later
    // found by it.
    task.id = NewGuid();
    row.fill(task);
    Deploy(task);
    const SharedTask back = ReadBack(task.id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Describe(*back), Describe(task));
    EXPECT_EQ(back->password.length, 0u);
    EXPECT_EQ(back->without_mutex, 0);
    // Releases the alarms, conditions and strings the fill function hung on the task; the rebuilt
    // task is held by its shared pointer.
    DestroyTask(task);
  }
}

// A native task of the record alone, its group read back as one management task.
class StoredRecords : public NativeToTask {
 protected:
  task_parameters Record(std::uint32_t flags, std::uint32_t flags_ex = 0, std::uint32_t flags_ex2 = 0) {
    task_parameters record{};
    record.flags = flags;
    record.flags_ex = flags_ex;
    record.flags_ex2 = flags_ex2;
    // Each record gets the text of id_, which puts all records of a test into one group. Two bytes
    // per character are copied, 72 in all, and the zeroed record supplies the terminator.
    const std::wstring text = GuidText(id_);
    std::memcpy(record.guid, text.c_str(), 2 * text.size());
    return record;
  }
  SharedTask Read() { return ReadBack(id_); }
  std::string Alarms() {
    const SharedTask task = Read();
    if (task == nullptr) return "no task";
    const std::string all = Describe(*task);
    // Cuts from the alarm heading up to the condition heading, so it depends on Describe writing
    // the alarms first. "no task" matches none of the expected texts and shows up in the failure
    // message.
    return all.substr(all.find("alarms "), all.find("conditions ") - all.find("alarms "));
  }
  std::string Conditions() {
    const SharedTask task = Read();
    if (task == nullptr) return "no task";
    const std::string all = Describe(*task);
    // Takes the rest of the text to its end, so the exact comparisons below need the conditions to
    // be the last section of Describe.
    return all.substr(all.find("conditions "));
  }

  // gtest makes a new fixture object for each test, so the GUID is shared by the records of one
  // test and by no other.
  GUID id_ = NewGuid();
};

TEST_F(StoredRecords, FirstMatchingRowDecidesTheAlarm) {
  struct Row {
    const char* name;
    std::uint32_t flags, flags_ex, flags_ex2;
    std::uint8_t schedule_type, mode;
    const char* alarms;
  };
  // Several rows set marks that compete, and the text names the winner: time with once gives alarm
  // 1024 and not 1, startup beats shutdown, and reboot beats both shutdown and the task-finished
  // flag. The MonthlyEx rows keep month 2 and day 31 and change the mode: 7, 6, 2 and 4 give
  // calendars 128, 64, 32 and 16. The last row falls through to a volume list that is empty and
  // gives no alarm.
  const Row rows[] = {
      {"time and once", kFlagTime | kFlagOnce, 0, 0, 0, 0,
       "alarms 1\nalarm 1024 count 1: on 2027-06-01 at 09:15:00 wake 0\n"},
      {"startup and shutdown", kFlagStartup | kFlagShutdown, 0, 0, 0, 0, "alarms 1\nalarm 8 count 1: delay 90\n"},
      {"monthlyex mode 7", kFlagTime, 0, 0, kMonthlyEx, 7,
       "alarms 1\nalarm 1 count 1: wake 0 later 0 utc 0 at 09:15:00 delay 90 from 2027-06-01 to 0000-00-00 every 0 "
       "until 00:00:00 skip 0 delay in start 0 calendar 128 count 1:2/31\n"},
      {"monthlyex mode 6", kFlagTime, 0, 0, kMonthlyEx, 6, "calendar 64 count 1:2/31/0\n"},
      {"monthlyex mode 2", kFlagTime, 0, 0, kMonthlyEx, 2, "calendar 32 count 1:2/31\n"},
      {"monthlyex mode 4", kFlagTime, 0, 0, kMonthlyEx, 4, "calendar 16 count 1:2/31\n"},
      {"logon without sid", 0, kExLogon, 0, 0, 0, "alarms 1\nalarm 2 count 1: sid '' scope 2\n"},
      {"logoff without sid", 0, kExLogoff, 0, 0, 0, "alarms 1\nalarm 4 count 1: sid '' scope 2\n"},
      {"reboot and shutdown", kFlagReboot | kFlagShutdown, kExTaskFinish, 0, 0, 0, "alarms 1\nalarm 64 count 1:"},
      {"on ac", 0, 0, kEx2OnAc, 0, 0, "alarms 1\nalarm 32768 count 1:"},
      {"no trigger flags, no volumes", 0, 0, 0, 0, 0, "alarms 0\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows store under the same id_. Without the clear the native tasks of earlier rows would
    // add their alarms to the group.
    ASSERT_EQ(Peer().Control("clear"), "ok");
    task_parameters record = Record(row.flags, row.flags_ex, row.flags_ex2);
    // Filled in alike for all rows, whether the kind uses it or not: the delay of 90 appears in
    // the Startup and Time texts but not in the Once text.
    record.begin_date = {1, 6, 2027};
    record.start_time = {0, 15, 9};
    record.delay = 90;
    record.schedule_type = row.schedule_type;
    record.params.monthly_ex.month = 2;
    record.params.monthly_ex.day = 31;
    record.params.monthly_ex.flags = row.mode;
    StoreNative(record);
    // A search and not a comparison, since some rows give just the start of the text or the
    // calendar part.
    EXPECT_NE(Alarms().find(row.alarms), std::string::npos) << Alarms();
  }
}

TEST_F(StoredRecords, FinishedPolicyFlagComesFirstAndTheCriteriaAreNotRead) {
  // One extended flag serves both finished kinds; the separately stored policy flag, set to 1
  // here, makes it a policy alarm. The criteria get a value as well, so there would be something
  // to read.
  const auto entry = StoreNative(Record(0, kExTaskFinish));
  ASSERT_FALSE(manager_.SetTaskFinishedPolicyFlag(entry->id, 1));
  ASSERT_FALSE(manager_.SetTaskFinishedSecondsInterval(entry->id, 15));
  ASSERT_FALSE(manager_.SetTaskFinishedCriteria(entry->id, 2));
  // Taken after the setters, so the loop at the end sees the conversion's own requests, among
  // which command 34 must not appear.
  const std::uint32_t before = Peer().Count();
  SharedItem alarm{};
  ASSERT_FALSE(TaskParam2Alarm(*entry, alarm, manager_));
  ASSERT_NE(alarm.record, nullptr);
  EXPECT_EQ(static_cast<const Alarm*>(alarm.record)->type, AlarmType::PolicyFinished);
  EXPECT_EQ(static_cast<const PolicyFinishedAlarm*>(alarm.record)->seconds_interval, 15u);
  ReleaseSharedItem(alarm);
  for (std::uint32_t n = before; n < Peer().Count(); ++n) EXPECT_NE(WordAt(Peer().Message(n), 4), 34u) << n;
}

TEST_F(StoredRecords, IpRangesSkipEmptyPiecesAndNoFlagGivesNoCondition) {
  const auto entry = StoreNative(Record(0, 0, kEx2WhenIpRanges));
  // 28 is the length without the terminator. Splitting at the semicolons gives three pieces, and
  // the empty middle one is dropped, which leaves two ranges.
  ASSERT_FALSE(manager_.SetIPRanges(entry->id, "10.0.0.1;;10.0.0.9-10.0.0.20", 28));
  EXPECT_EQ(Conditions(), "conditions 1\ncondition 65536 count 1: '10.0.0.1' '10.0.0.9-10.0.0.20' exclude 0\n");

  ASSERT_EQ(Peer().Control("clear"), "ok");
  StoreNative(Record(kFlagStartup));
  EXPECT_EQ(Conditions(), "conditions 0\n");
}

TEST_F(StoredRecords, TextsOfAnOlderWriterReadByteByByte) {
  const auto entry = StoreNative(Record(0, kExEventLogMessage));
  ASSERT_FALSE(manager_.SetEventLogMessageEventID(entry->id, 1));
  ASSERT_FALSE(manager_.SetEventLogMessageEventType(entry->id, 1));
  // The byte E9 with nothing after it is not valid UTF-8, so the source is read byte by byte and
  // becomes U+00E9. The channel below holds the same character as valid UTF-8 in five bytes, and
  // both must give the same text.
  ASSERT_FALSE(manager_.SetEventLogMessageEventSource(entry->id, "Caf\xE9", 4));
  ASSERT_FALSE(manager_.SetEventLogMessageEventChannel(entry->id, "Caf\xC3\xA9", 5));
  EXPECT_NE(Alarms().find("channel 'Caf\xC3\xA9' source 'Caf\xC3\xA9'"), std::string::npos) << Alarms();
}

TEST_F(StoredRecords, WifiListThatIsNotUtf8Fails) {
  // The idle flag makes a condition before the Wi-Fi list is reached. Unlike the event log texts,
  // this list has no byte-by-byte reading, so the same four bytes end in error 0x00090021.
  const auto entry = StoreNative(Record(0, kExWhenIdle, kEx2UnlessOnBannedWifi));
  ASSERT_FALSE(manager_.SetBannedWiFis(entry->id, "Caf\xE9", 4));
  Task task;
  InitTask(task);
  const Common::Error error = TaskParam2Conditions(*entry, task.schedule.conditions, manager_);
  EXPECT_EQ(Common::Error::GetCode(error), 0x00090021u);
  EXPECT_FALSE(Common::Error::GetInner(error));
  EXPECT_EQ(task.schedule.conditions.count, 1u);  // the idle condition made before stays
  DestroyTask(task);
}

TEST_F(StoredRecords, ErrorsCarryTheirCodesAndCauses) {
  // An entry without a record must be refused with 0x00090003 by all four conversions, before any
  // field is read.
  NativeTaskEntry empty;
  SharedItem item{};
  ItemList conditions;
  InitItemList(conditions);
  std::uint8_t state = 0;
  EXPECT_EQ(Common::Error::GetCode(TaskParam2Alarm(empty, item, manager_)), 0x00090003u);
  EXPECT_EQ(Common::Error::GetCode(TaskParam2Calendar(empty, item)), 0x00090003u);
  EXPECT_EQ(Common::Error::GetCode(TaskParam2Conditions(empty, conditions, manager_)), 0x00090003u);
  EXPECT_EQ(Common::Error::GetCode(TaskParam2State(empty, state)), 0x00090003u);

  task_parameters record = Record(kFlagTime);
  // No calendar is known for schedule type 5. The calendar's error 0x0009002C ends up below the
  // alarm's 0x00090022, and the item stays empty, so no alarm without its calendar gets out.
  record.schedule_type = 5;
  auto entry = StoreNative(record);
  Common::Error error = TaskParam2Alarm(*entry, item, manager_);
  EXPECT_EQ(Common::Error::GetCode(error), 0x00090022u);
  EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), 0x0009002Cu);
  EXPECT_EQ(item.record, nullptr);

  // A failing field read: the per-task getter's error below the alarm's.
  ASSERT_EQ(Peer().Control("clear"), "ok");
  entry = StoreNative(Record(0, kExOnDeviceChanged));
  ASSERT_EQ(Peer().Control("reply 58 87 -"), "ok");
  error = TaskParam2Alarm(*entry, item, manager_);
  EXPECT_EQ(Common::Error::GetCode(error), 0x00090044u);
  EXPECT_TRUE(Common::Error::GetInner(error));

  // A record without trigger flags still leads to a request, command 25, before the conversion can
  // say that there is no alarm. Its failure is an error and not an empty result.
  ASSERT_EQ(Peer().Control("reply 25 87 -"), "ok");
  entry = StoreNative(Record(0));
  error = TaskParam2Alarm(*entry, item, manager_);
  EXPECT_EQ(Common::Error::GetCode(error), 0x00090027u);

  // The task constructor drops the task and keeps the conversion's error.
  ASSERT_EQ(Peer().Control("clear"), "ok");
  StoreNative(Record(0, kExOnDeviceChanged));
  ASSERT_EQ(Peer().Control("reply 58 87 -"), "ok");
  TaskConstructor constructor(manager_);
  // The same failure as above, now through the constructor: the code on top is 0x00090020, where
  // TaskParam2Alarm alone returned 0x00090044.
  constructor(id_, ReadGroup(id_));
  EXPECT_EQ(Common::Error::GetCode(constructor.error), 0x00090020u);
  EXPECT_TRUE(constructor.tasks.empty());
}

TEST_F(StoredRecords, FlagsOfTheGroupReadAsAnyNativeTaskHasThem) {
  // One native task without kFlagHidden is enough for visible 1; it is 0 when all are hidden, as
  // in the second half. Likewise one native task with kEx2OrderedRunClient gives 1, and none gives
  // 2. Each native task adds its own alarm, hence the count of 2.
  StoreNative(Record(kFlagStartup | kFlagHidden));
  StoreNative(Record(kFlagShutdown));
  SharedTask task = Read();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->visible, 1);
  EXPECT_EQ(task->ordered_run_client, 2);
  EXPECT_EQ(task->schedule.alarms.count, 2u);

  ASSERT_EQ(Peer().Control("clear"), "ok");
  StoreNative(Record(kFlagStartup | kFlagHidden, 0, kEx2OrderedRunClient));
  StoreNative(Record(kFlagShutdown | kFlagHidden));
  task = Read();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->visible, 0);
  EXPECT_EQ(task->ordered_run_client, 1);
}

TEST_F(StoredRecords, StateOfOneNativeTask) {
  struct Row {
    std::uint8_t native;
    std::uint32_t ro_flags;
    std::uint8_t state;
    std::uint32_t code;
  };
  // In order: native state, read-only flags, expected state, error code. Native 1 is the one that
  // depends on the flags: it reads as 0, and as 2 once kRoWaitingStateChecked is set. Native 3 is
  // unknown and fails, and the state is then not compared.
  const Row rows[] = {{0, 0, 1, 0}, {1, 0, 0, 0}, {1, kRoWaitingStateChecked, 2, 0}, {2, 0, 4, 0}, {3, 0, 0, 0x0009002F}};
  for (const Row& row : rows) {
    NativeTaskEntry entry;
    entry.record = std::make_shared<task_parameters>();
    entry.record->state = row.native;
    entry.record->ro_flags = row.ro_flags;
    std::uint8_t state = 0;
    const Common::Error error = TaskParam2State(entry, state);
    EXPECT_EQ(Common::Error::GetCode(error), row.code) << +row.native;
    if (!error) {
      EXPECT_EQ(state, row.state) << +row.native << " " << row.ro_flags;
    }
  }
}

// Statistics merged from native tasks stored with the given run data.
class MergedStatistics : public StoredRecords {
 protected:
  // A full hour on 10 March 2026 unless another day is given, with the daylight mark 0.
  static ScheduleDateTime At(std::uint8_t hour, std::uint8_t day = 10) { return {{0, 0, hour}, {day, 3, 2026}, 0}; }
  // Expected times go through CalendarTimeFromNative instead of being written as numbers, so the
  // tests compare like with like.
  static std::int64_t Seconds(const ScheduleDateTime& when) {
    CalendarTime value{};
    CalendarTimeFromNative(value, when.time, when.date, when.daylight);
    return value.seconds;
  }
  Common::Error Merge(Statistics& statistics) { return TaskParams2Statistics(ReadGroup(id_), statistics, manager_); }
};

TEST_F(MergedStatistics, LatestRunGivesTimeExitCodeAndErrorBlock) {
  task_parameters early = Record(kFlagStartup);
  // This run is at 10:00 and the other at 11:00, so time, exit code and error block must come from
  // the later one. The retries are added up instead: 1 + 2 = 3.
  early.last_result.start = early.last_result.exit = early.last_tried = At(10);
  early.last_result.exit_code = 5;
  task_parameters late = Record(kFlagShutdown);
  late.last_result.start = late.last_result.exit = late.last_tried = At(11);
  late.last_result.exit_code = 7;
  late.failed_retries_left = 2;
  early.failed_retries_left = 1;
  StoreNative(early);
  const auto second = StoreNative(late);
  const Common::Error exit_error = Common::MakeError(COMMON_ERROR_SITE, 0x00090099);
  std::size_t size = 0;
  std::unique_ptr<unsigned char[]> block(Common::SerializeError(exit_error, size));
  // The error block is attached to the later native task by its id, and 1 means that the call
  // succeeded.
  ASSERT_EQ(ScheduleSetExitError(manager_.Slot(), block.get(), static_cast<std::uint32_t>(size), nullptr, second->id, 0), 1);

  Statistics statistics{};
  ASSERT_FALSE(Merge(statistics));
  EXPECT_EQ(statistics.last_run_time, Seconds(At(11)));
  EXPECT_EQ(statistics.exit_code, 7u);
  ASSERT_NE(statistics.exit_error.data, nullptr);
  EXPECT_EQ(Common::Error::GetCode(Common::DeserializeError(statistics.exit_error.data, statistics.exit_error.size)),
            0x00090099u);
  EXPECT_EQ(statistics.state, 1);
  EXPECT_EQ(statistics.last_result, 8);  // the exit code of the latest activity
  EXPECT_EQ(statistics.failed_retries_left, 3u);
  // The merge hands the error block over to the caller, who frees it with the schedule library's
  // function.
  ScheduleFreeMemory(statistics.exit_error.data);
}

TEST_F(MergedStatistics, LastResultOfAnIdleTask) {
  struct Row {
    const char* name;
    bool start, exit;
    std::uint8_t tried_hour;
    std::uint32_t exit_code, fail_flags;
    std::uint8_t result;
  };
  // The run, where there is one, starts and exits at 10:00. A try at 09:00 lies before it, so the
  // exit code decides: 0 gives 2, and 1 gives 8. A try at 12:00 lies after it and gives 16, unless
  // the fail flag 0x40 is set, which leaves the 2 of the run. Hour 0 leaves the try time unset.
  const Row rows[] = {
      {"ran after the try", true, true, 9, 0, 0, 2},  {"failed run", true, true, 9, 1, 0, 8},
      {"tried after the run", true, true, 12, 0, 0, 16}, {"tried only once a day", true, true, 12, 0, 0x40, 2},
      {"never ran, never tried: the value it had", false, false, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(Peer().Control("clear"), "ok");
    task_parameters record = Record(kFlagStartup);
    if (row.start) record.last_result.start = At(10);
    if (row.exit) record.last_result.exit = At(10);
    if (row.tried_hour != 0) record.last_tried = At(row.tried_hour);
    record.last_result.exit_code = row.exit_code;
    record.last_try_fail_flags = row.fail_flags;
    StoreNative(record);
    Statistics statistics{};
    ASSERT_FALSE(Merge(statistics));
    EXPECT_EQ(statistics.last_result, row.result);
  }
}

TEST_F(MergedStatistics, BlockingConditionsOfAWaitingTask) {
  struct Row {
    std::uint32_t fail_flags;
    std::uint8_t battery;
    std::uint32_t conditions;
  };
  // The flag 0x4000 is read together with the battery level: with level 30 it gives 0x4000, with
  // level 0 it gives 0x100. Several flags add up in the result, and 0x2 and 0x8 add nothing.
  const Row rows[] = {{0x4000, 30, 0x4000}, {0x4000, 0, 0x100}, {0x1 | 0x40 | 0x20000, 0, 0x200 | 0x1 | 0x10000},
                      {0x2 | 0x8, 0, 0}};
  for (const Row& row : rows) {
    ASSERT_EQ(Peer().Control("clear"), "ok");
    task_parameters record = Record(kFlagStartup);
    record.state = kWaiting;
    // Without this flag a waiting record would read as state 0 and not 2, as the state table above
    // shows.
    record.ro_flags = kRoWaitingStateChecked;
    record.last_try_fail_flags = row.fail_flags;
    record.battery_level = row.battery;
    StoreNative(record);
    Statistics statistics{};
    // Starts at 16 so that the final check can see the merge set it to 0.
    statistics.last_result = 16;
    ASSERT_FALSE(Merge(statistics));
    EXPECT_EQ(statistics.state, 2);
    EXPECT_EQ(statistics.blocking_conditions, row.conditions) << std::hex << row.fail_flags;
    EXPECT_EQ(statistics.last_result, 0);  // not idle
  }
}

TEST_F(MergedStatistics, NextRunFromTheRecordWhenTheServiceGivesNone) {
  task_parameters record = Record(kFlagEnabled | kFlagTime);
  record.start_time = {0, 0, 9};
  record.begin_date = {1, 1, 2026};
  // With the month at 0 the stored next try does not count, and the next start is computed from
  // the schedule and the current time. The second record has a real next try, 20 March at 13:00,
  // and the merge takes the earlier of the two.
  record.next_try = {{0, 0, 9}, {1, 0, 2026}, 0};  // month 0: not set
  record.next_retry = At(12);
  StoreNative(record);
  task_parameters running = record;
  running.state = kRunning;
  running.next_try = At(13, 20);
  StoreNative(running);
  Statistics statistics{};
  ASSERT_FALSE(Merge(statistics));
  CalendarTime next{};
  // Computed from the clock as the test runs, so the expected value is not a constant.
  ASSERT_TRUE(ComputeNextStart(record, CalendarTimeAt(_time64(nullptr), false), next));
  EXPECT_EQ(statistics.next_run_time, std::min(next.seconds, Seconds(At(13, 20))));
  EXPECT_EQ(statistics.next_retry_time, Seconds(At(12)));
  // One record is idle and the other running; the running one decides the state of the group.
  EXPECT_EQ(statistics.state, 4);
}

TEST_F(MergedStatistics, UnknownStateFailsAndLeavesTheStatistics) {
  task_parameters record = Record(kFlagStartup);
  StoreNative(record);
  // Stores a second native task in the same group, this time with an unknown state. The first one
  // is readable, yet the exit code of 42 must survive, so the statistics may not be written before
  // all native tasks have been read.
  record.state = 3;
  StoreNative(record);
  Statistics statistics{};
  statistics.exit_code = 42;
  const Common::Error error = Merge(statistics);
  EXPECT_EQ(Common::Error::GetCode(error), 0x0009002Eu);
  EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), 0x0009002Fu);
  EXPECT_EQ(statistics.exit_code, 42u);
}

}  // namespace
