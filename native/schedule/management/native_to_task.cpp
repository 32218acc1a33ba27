/*
 * Converts native task records into the management structures: alarms, calendars, conditions,
 * schedule settings, statistics and state. TaskParams2Task drives most of it: it makes an alarm
 * from each entry of a group, merges the entries' flags, and takes conditions and schedule from
 * the first entry alone. TaskParams2Statistics is a separate pass that reads each entry and folds
 * the results into one block. What the record does not hold is fetched through the manager by
 * native id, so the ids must be right before a conversion starts. Records under construction
 * belong to a Pending guard until a handle or list takes them, and most failures are wrapped with
 * the code of the step that met them.
 */
#include "schedule/management/native_to_task.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "schedule/calendar_time.h"
#include "schedule/lib/error_info.h"
#include "schedule/lib/service_text.h"
#include "schedule/next_start.h"
#include "schedule_messages/message_keys.h"

namespace SchedulerVer3::ScheduleManagement {
namespace {

constexpr char kUnit[] = "product/schedule/management/sch_mapi_conversions";
constexpr char kTaskParam2Alarm[] = "SchedulerVer3::ScheduleManagement::TaskParam2Alarm";
constexpr char kTaskParam2Calendar[] = "SchedulerVer3::ScheduleManagement::TaskParam2Calendar";
constexpr char kTaskParam2Conditions[] = "SchedulerVer3::ScheduleManagement::TaskParam2Conditions";
constexpr char kTaskParams2Task[] = "SchedulerVer3::ScheduleManagement::TaskParams2Task";
constexpr char kTaskParams2Schedule[] = "SchedulerVer3::ScheduleManagement::TaskParams2Schedule";
constexpr char kTaskParams2Conditions[] = "SchedulerVer3::ScheduleManagement::TaskParams2Conditions";
constexpr char kTaskParams2Statistics[] = "SchedulerVer3::ScheduleManagement::TaskParams2Statistics";
constexpr char kTaskParam2State[] = "SchedulerVer3::ScheduleManagement::TaskParam2State";
constexpr char kTaskParam2Statistics[] = "SchedulerVer3::`anonymous-namespace'::TaskParam2Statistics";
// A macro so that __LINE__ is taken where the error is built.
#define CONVERSION_SITE(function) SCHEDULE_SITE(kUnit, function, __LINE__)

constexpr std::uint32_t kNoRecordCode = 0x00090003;
constexpr std::uint32_t kAlarmFailedCode = 0x00090020;
constexpr std::uint32_t kConditionsFailedCode = 0x00090021;
constexpr std::uint32_t kCalendarFailedCode = 0x00090022;
constexpr std::uint32_t kVolumeFailedCode = 0x00090027;
constexpr std::uint32_t kScheduleTypeCode = 0x0009002C;
constexpr std::uint32_t kStatisticsFailedCode = 0x0009002E;
constexpr std::uint32_t kTaskStateCode = 0x0009002F;
constexpr std::uint32_t kFieldFailedCode = 0x00090044;
constexpr std::uint32_t kScheduleFailedCode = 0x0009004D;

// Bits of last_try_fail_flags read here.
constexpr std::uint32_t kFailOnceDay = 0x40, kFailAc = 0x4000;

// A piece of a text the service keeps, decoded as the field operations decode theirs.
bool AssignServiceText(ScheduleWideString& out, std::string_view bytes) noexcept {
  // The function is noexcept, so an allocation failure in the decoder would end the process if it
  // were not turned into false here.
  try {
    const Common::WideString wide = ServiceTextToWide(bytes);
    return AssignWideString(out, wide.data(), static_cast<std::uint32_t>(wide.size()));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The text ends at the first zero byte or at the buffer's length, whichever comes first: the five
// bytes "ab", zero, "cd" give "ab". The view points into the buffer, which has to stay alive while
// it is used.
std::string_view BufferBytes(const ScheduleBuffer& buffer) noexcept {
  if (buffer.data == nullptr) return {};
  const auto* bytes = reinterpret_cast<const char*>(buffer.data);
  return {bytes, static_cast<std::size_t>(std::find(bytes, bytes + buffer.length, '\0') - bytes)};
}

// Frees the block of a getter's buffer on every way out.
struct OwnedBuffer {
  // Zeroed so that the destructor has a defined pointer even when the getter was not reached or
  // failed.
  ScheduleBuffer buffer{};
  OwnedBuffer() = default;
  // A copy would hold the same block and free it a second time.
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() { ScheduleFreeMemory(buffer.data); }
};

// A record being filled, discarded unless handed over.
template <typename Record>
struct Pending {
  Record* record;
  explicit Pending(Record* made) noexcept : record(made) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() { DiscardRecord(record); }
  // Leaves null behind, so the destructor no longer refers to the record and the receiver alone is
  // responsible for it.
  Record* Take() noexcept { return std::exchange(record, nullptr); }
};

Common::Error NoMemory() { return Common::MakeError(COMMON_ERROR_SITE, Common::kNoMemoryErrorCode); }

// A per-task field read of an alarm failed.
Common::Error AlarmFieldFailed(const Common::Error& cause) {
  // The site recorded is this helper's line for every field read, so the wrapped cause is what
  // tells one getter from another.
  return CatalogueError(CONVERSION_SITE(kTaskParam2Alarm), kFieldFailedCode, ::Schedule::Msg::ConversionFieldFailed, cause);
}

// Hands the record over in a new handle of count 1.
Common::Error Share(void* record, SharedItem& out) {
  // Takes ownership in both outcomes: the record is discarded when no handle can be made, so
  // callers must not touch it after the call. That is why they pass alarm.Take() or a raw pointer
  // they then drop.
  if (!MakeSharedItem(out, record)) {
    DiscardRecord(record);
    return NoMemory();
  }
  return {};
}

// Appends a node holding the handle; on failure the handle is released.
bool AppendHandle(ItemList& list, SharedItem& item) noexcept {
  // The handle moves into the node and the caller's copy is emptied, so it has one owner at a
  // time. Because failure releases it as well, the caller has nothing to clean up.
  auto* node = static_cast<SharedItemNode*>(ScheduleAllocMemory(sizeof(SharedItemNode)));
  if (node == nullptr) {
    ReleaseSharedItem(item);
    return false;
  }
  node->item = std::exchange(item, SharedItem{});
  AppendNode(list, &node->links);
  return true;
}

// The alarm kinds, first matching row first.
AlarmType AlarmKindOf(const task_parameters& r) noexcept {
  // The order carries meaning, as a record may have several trigger bits. Time with Once must be
  // tested before Time alone, and Reboot with Shutdown before either one, or the combined kinds
  // could not be reached. A record with flags Time, Once and Logon gives Once.
  if ((r.flags & kFlagTime) != 0 && (r.flags & kFlagOnce) != 0) return AlarmType::Once;
  if ((r.flags & kFlagTime) != 0) return AlarmType::Time;
  if ((r.flags & kFlagStartup) != 0) return AlarmType::Startup;
  if ((r.flags & kFlagReboot) != 0 && (r.flags & kFlagShutdown) != 0) return AlarmType::ShutdownOrReboot;
  if ((r.flags & kFlagReboot) != 0) return AlarmType::Reboot;
  if ((r.flags & kFlagShutdown) != 0) return AlarmType::Shutdown;
  if ((r.flags_ex & kExTaskFinish) != 0) return AlarmType::TaskFinished;
  if ((r.flags & kFlagLogon) != 0 || (r.flags_ex & kExLogon) != 0) return AlarmType::Logon;
  if ((r.flags_ex & kExLogoff) != 0) return AlarmType::Logoff;
  if ((r.flags_ex & kExEventLogMessage) != 0) return AlarmType::EventLogMessage;
  if ((r.flags_ex & kExOnDeviceChanged) != 0) return AlarmType::DeviceChanged;
  if ((r.flags_ex2 & kEx2OnAc) != 0) return AlarmType::OnAc;
  // The fallback: a record with none of the bits above is treated as a drive space alarm, which
  // then asks the service for volumes.
  return AlarmType::DriveSpace;
}

// The payload of the alarm kinds that ask the service; getter failures come back as they are.
Common::Error TimeAlarmOf(const NativeTaskEntry& entry, SharedItem& out) {
  const task_parameters& r = *entry.record;
  // The alarm is created with ReleaseCalendarHandle because it will hold a calendar handle. From
  // here an early return discards it through the guard.
  Pending alarm(NewRecord<TimeAlarm>(AlarmType::Time, ReleaseCalendarHandle));
  if (alarm.record == nullptr) return NoMemory();
  TimeAlarm& a = *alarm.record;
  a.wake_system = (r.flags_ex & kExSystemWakeUp) != 0;
  a.startup_later = (r.flags_later & kLaterStartup) != 0;
  a.utc = (r.flags_ex & kFlagExUtcTime) != 0;
  a.start_time = r.start_time;
  a.start_delay = r.delay;
  a.begin_date = r.begin_date;
  a.end_date = r.end_date;
  a.time_interval = r.time_interval;
  a.end_time = r.end_time;
  // The stored count matters only with its flag: skip_count 3 without kExSkipRun is reported as 0.
  a.skip_count = (r.flags_ex & kExSkipRun) != 0 ? r.skip_count : 0;
  // The schedule type is converted within the alarm, so an unknown type makes the whole time alarm
  // fail, wrapped with the calendar code.
  if (Common::Error error = TaskParam2Calendar(entry, a.calendar)) {
    return CatalogueError(CONVERSION_SITE(kTaskParam2Alarm), kCalendarFailedCode, ::Schedule::Msg::ConversionCalendarReadFailed, error);
  }
  return Share(alarm.Take(), out);
}

Common::Error TaskFinishedAlarmOf(std::uint64_t id, SchedulerManager& manager, SharedItem& out) {
  std::uint32_t policy_flag = 0, seconds = 0;
  GUID guid{};
  // These three reads come before a record exists, so a failure here has nothing to discard.
  if (Common::Error error = manager.GetTaskFinishedPolicyFlag(id, policy_flag)) return AlarmFieldFailed(error);
  if (Common::Error error = manager.GetTaskFinishedSecondsInterval(id, seconds)) return AlarmFieldFailed(error);
  if (Common::Error error = manager.GetTaskFinishedTaskGuid(id, guid)) return AlarmFieldFailed(error);
  // The flag decides what the GUID refers to: a policy when it is nonzero, otherwise a task. Only
  // the task form has criteria, so that getter is not called for a policy.
  if (policy_flag != 0) {
    auto* alarm = NewRecord<PolicyFinishedAlarm>(AlarmType::PolicyFinished, nullptr);
    if (alarm == nullptr) return NoMemory();
    alarm->policy_guid = guid;
    alarm->seconds_interval = seconds;
      return Share(alarm, out);
  }
  std::uint32_t criteria = 1;
  if (Common::Error error = manager.GetTaskFinishedCriteria(id, criteria)) return AlarmFieldFailed(error);
  auto* alarm = NewRecord<TaskFinishedAlarm>(AlarmType::TaskFinished, nullptr);
  if (alarm == nullptr) return NoMemory();
  alarm->task_guid = guid;
  alarm->seconds_interval = seconds;
  // The getter gives 32 bits and the alarm keeps the low 8.
  alarm->criteria = static_cast<std::uint8_t>(criteria);
  return Share(alarm, out);
}

// Logon and logoff: the SID of the task's user for a LOGON task, else the task's own SID text.
Common::Error UserAlarmOf(const NativeTaskEntry& entry, AlarmType type, SchedulerManager& manager, SharedItem& out) {
  Pending alarm(NewRecord<LogonAlarm>(type, ReleaseOneText));
  if (alarm.record == nullptr) return NoMemory();
  LogonAlarm& a = *alarm.record;
  // A logon alarm can come from two flags. With kFlagLogon the SID is looked up by the upper half
  // of the native id, so id 0x0000000500000007 asks for 5. With kExLogon, and for logoff, the SID
  // is read by the full task id.
  if (type == AlarmType::Logon && (entry.record->flags & kFlagLogon) != 0) {
    if (Common::Error error = manager.GetUserSid(a.user_sid, static_cast<std::uint32_t>(entry.id >> 32))) {
      return AlarmFieldFailed(error);
    }
  } else if (Common::Error error = manager.GetLogonLogoffSid(entry.id, a.user_sid)) {
    return AlarmFieldFailed(error);
  }
  // An empty SID is a valid answer and not an error: it gives scope 2, while a SID gives scope 1.
  a.user_scope = a.user_sid.length == 0 ? 2 : 1;
  return Share(alarm.Take(), out);
}

Common::Error EventLogAlarmOf(std::uint64_t id, SchedulerManager& manager, SharedItem& out) {
  Pending alarm(NewRecord<EventLogMessageAlarm>(AlarmType::EventLogMessage, ReleaseTwoTexts));
  if (alarm.record == nullptr) return NoMemory();
  EventLogMessageAlarm& a = *alarm.record;
  // Read into a 32-bit local because the alarm's field has only 8 bits; event_id has the getter's
  // type and is filled directly.
  std::uint32_t event_type = 0;
  if (Common::Error error = manager.GetEventLogMessageEventID(id, a.event_id)) return AlarmFieldFailed(error);
  if (Common::Error error = manager.GetEventLogMessageEventType(id, event_type)) return AlarmFieldFailed(error);
  if (Common::Error error = manager.GetEventLogMessageEventSource(id, a.source)) return AlarmFieldFailed(error);
  if (Common::Error error = manager.GetEventLogMessageEventChannel(id, a.channel)) return AlarmFieldFailed(error);
  a.event_type = static_cast<std::uint8_t>(event_type);
  return Share(alarm.Take(), out);
}

Common::Error DeviceAlarmOf(std::uint64_t id, SchedulerManager& manager, SharedItem& out) {
  Pending alarm(NewRecord<DeviceChangedAlarm>(AlarmType::DeviceChanged, ReleaseOneText));
  if (alarm.record == nullptr) return NoMemory();
  DeviceChangedAlarm& a = *alarm.record;
  // The action is narrowed to 8 bits only after the reads have succeeded. Both texts land in the
  // guarded record, so a failure of the second read also disposes of the first.
  std::uint32_t action = 1;
  if (Common::Error error = manager.GetDeviceChangedActionType(id, action)) return AlarmFieldFailed(error);
  if (Common::Error error = manager.GetDeviceChangedHash(id, a.hash)) return AlarmFieldFailed(error);
  if (Common::Error error = manager.GetDeviceChangedID(id, a.device_id)) return AlarmFieldFailed(error);
  a.action_type = static_cast<std::uint8_t>(action);
  return Share(alarm.Take(), out);
}

// The volumes by the read-next protocol: each read is given the name the previous one returned.
Common::Error DriveSpaceAlarmOf(std::uint64_t id, SchedulerManager& manager, SharedItem& out) {
  Pending alarm(NewRecord<DriveSpaceAlarm>(AlarmType::DriveSpace, ReleaseVolumeList));
  if (alarm.record == nullptr) return NoMemory();
  // Done before the first read, since each early return from here discards the record together
  // with its list.
  InitItemList(alarm.record->volumes);
  // One text serves the whole loop: it starts empty, and each read takes the previous name from it
  // and leaves the next one there. It therefore has to live outside the loop and is freed once, on
  // leaving the function.
  ScheduleWideString volume{};
  struct FreeText {
    ScheduleWideString& text;
    ~FreeText() { FreeWideString(text); }
  } free_volume{volume};
  for (;;) {
    int end = 0;
    std::uint64_t threshold = 0, current = 0, last = 0;
    // The service reports the end as a failed read with the end flag.
    Common::Error error = manager.DrvSpaceReadNextVolume(id, &end, volume, &threshold, &current, &last);
    // Tested ahead of the error, because the normal end also arrives as an error and would
    // otherwise fail the conversion.
    if (end != 0) break;
    if (error) {
      return CatalogueError(CONVERSION_SITE(kTaskParam2Alarm), kVolumeFailedCode,
                            ::Schedule::Msg::ConversionVolumeReadFailed, error);
    }
    if (!AppendVolume(alarm.record->volumes, TextOf(volume), threshold)) return NoMemory();
  }
  // No volumes means success with an empty handle; the guard discards the unused record. Callers
  // have to check the handle's record for null, as TaskParams2Task does.
  if (alarm.record->volumes.count == 0) return {};
  return Share(alarm.Take(), out);
}

// A native date-time as seconds since 1970 through the local calendar; false when it is not set.
bool SecondsOf(const ScheduleDateTime& when, std::int64_t& seconds) noexcept {
  // The output is written only on success, so a caller's initial value stays when the date is
  // unset or does not convert.
  if (!IsDateSet(when.date)) return false;
  CalendarTime value{};
  CalendarTimeFromNative(value, when.time, when.date, when.daylight);
  if (value.valid == 0) return false;
  seconds = value.seconds;
  return true;
}

// The conditions that last_try_fail_flags reports as blocking.
std::uint32_t BlockingConditions(const task_parameters& r) noexcept {
  struct Row {
    std::uint32_t fail_bit;
    std::uint32_t condition;
  };
  // Maps each failure bit to a condition bit in a different numbering, so the flags cannot be
  // copied over. Flags 0x44 contain 0x4 and 0x40 and give 0x400 | 0x1 = 0x401. Bits without a row
  // are ignored.
  static constexpr Row kRows[] = {
      {0x1, 0x200},      {0x4, 0x400},      {0x10, 0x800},     {0x40, 0x1},       {0x80, 0x2},
      {0x100, 0x10},     {0x200, 0x8},      {0x400, 0x4},      {0x800, 0x20},     {0x1000, 0x80},
      {0x2000, 0x1000},  {0x8000, 0x20000}, {0x10000, 0x8000}, {0x20000, 0x10000}, {0x40000, 0x40000},
      {0x80000, 0x80000}};
  std::uint32_t conditions = 0;
  for (const Row& row : kRows) {
    if ((r.last_try_fail_flags & row.fail_bit) != 0) conditions |= row.condition;
  }
  // This bit has no row because its result depends on the record: with a battery level of 20 it
  // gives 0x4000, with level 0 it gives 0x100. TaskParam2Conditions uses the same split between a
  // battery level and an AC condition.
  if ((r.last_try_fail_flags & kFailAc) != 0) conditions |= r.battery_level != 0 ? 0x4000 : 0x100;
  return conditions;
}

// One native task's statistics and the time of its last activity (0: none).
struct NativeStatistics {
  Statistics statistics{};
  std::int64_t last_activity = 0;
};

Common::Error TaskParam2Statistics(const NativeTaskEntry& entry, NativeStatistics& out, SchedulerManager& manager) {
  if (!entry.record) return CatalogueError(CONVERSION_SITE(kTaskParam2Statistics), kNoRecordCode, ::Schedule::Msg::ConversionNoRecord);
  const task_parameters& r = *entry.record;
  Statistics& s = out.statistics;
  std::int64_t start = 0, tried = 0, exit = 0;
  const bool start_set = SecondsOf(r.last_result.start, start);
  // The state numbers written here match those of TaskParam2State, and the two must be changed
  // together. TaskParams2Statistics also relies on their order when it takes the highest.
  switch (r.state) {
    case kIdle: {
      s.state = 1;
      const bool tried_set = SecondsOf(r.last_tried, tried);
      const bool exit_set = SecondsOf(r.last_result.exit, exit);
      // Decides whether the last attempt led to a run. If tried is 100, start 80 and exit 90,
      // nothing happened after the attempt and the result is 16. With an exit of 120 the run's own
      // outcome is used instead. A missing attempt time, or a failure for the once-a-day reason
      // alone, also falls back to the run's outcome.
      if (r.last_try_fail_flags == kFailOnceDay || !tried_set || (start_set && start >= tried) ||
          (exit_set && exit >= tried)) {
        // An exit code or error comes first and gives 8; otherwise a recorded start gives 2 and no
        // start gives 1.
        s.last_result = r.last_result.exit_code != 0 || r.last_error != 0 ? 8 : start_set ? 2 : 1;
      } else {
        s.last_result = 16;
      }
      // Ends as the latest of the times that are set: tried 100, start 105 and exit 130 give 130.
      // TaskParams2Statistics uses it to choose which idle task supplies the result.
      if (tried_set) out.last_activity = tried;
      if (start_set) out.last_activity = std::max(out.last_activity, start);
      if (exit_set) out.last_activity = std::max(out.last_activity, exit);
      break;
    }
    case kWaiting:
      // Blocking conditions are reported only once the waiting state has been checked. Until then
      // the state is 0 and the conditions stay empty.
      if ((r.ro_flags & kRoWaitingStateChecked) != 0) {
        s.state = 2;
        s.blocking_conditions = BlockingConditions(r);
      } else {
        s.state = 0;
      }
      break;
    case kRunning:
      s.state = 4;
      break;
    default:
      // Returning here leaks nothing, since the exit error is fetched further down.
      return CatalogueError(CONVERSION_SITE(kTaskParam2Statistics), kTaskStateCode, ::Schedule::Msg::ConversionUnknownTaskState);
  }
  s.last_run_time = start_set ? start : 0;
  // A stored next attempt has priority. Without one the start is computed from the current time,
  // and 0 stands for no coming run.
  if (!SecondsOf(r.next_try, s.next_run_time)) {
    CalendarTime next{};
    s.next_run_time = ComputeNextStart(r, CalendarTimeAt(_time64(nullptr), false), next) && next.valid != 0
                          ? next.seconds
                          : 0;
  }
  s.exit_code = r.last_result.exit_code;
  ScheduleErrorInfo exit_error{};
  int end = 0;
  // A missing exit error is not a failure of the conversion. On success the block passes to the
  // statistics, and TaskParams2Statistics frees it; otherwise whatever was returned is freed here.
  if (ScheduleGetExitError(manager.Slot(), entry.id, &exit_error, nullptr, &end) != 0 && exit_error.data != nullptr) {
    s.exit_error = {exit_error.data, exit_error.size};
  } else {
    ScheduleFreeMemory(exit_error.data);
  }
  if (!SecondsOf(r.next_retry, s.next_retry_time)) s.next_retry_time = 0;
  s.failed_retries_left = r.failed_retries_left;
  return {};
}

}  // namespace

Common::Error TaskParam2Alarm(const NativeTaskEntry& entry, SharedItem& alarm, SchedulerManager& manager) {
  // Emptied first, so a drive space alarm without volumes comes back as an empty handle and not as
  // an old value.
  alarm = {};
  if (!entry.record) return CatalogueError(CONVERSION_SITE(kTaskParam2Alarm), kNoRecordCode, ::Schedule::Msg::ConversionNoRecord);
  const task_parameters& r = *entry.record;
  switch (AlarmKindOf(r)) {
    // Reached only with both Time and Once set. It takes the date and time straight from the
    // record and needs no calendar, unlike the repeating kind below.
    case AlarmType::Once: {
      auto* once = NewRecord<OnceAlarm>(AlarmType::Once, nullptr);
      if (once == nullptr) return NoMemory();
      once->date = r.begin_date;
      once->time = r.start_time;
      once->wake_system = (r.flags_ex & kExSystemWakeUp) != 0;
      return Share(once, alarm);
    }
    case AlarmType::Time:
      return TimeAlarmOf(entry, alarm);
    case AlarmType::Startup: {
      auto* startup = NewRecord<StartupAlarm>(AlarmType::Startup, nullptr);
      if (startup == nullptr) return NoMemory();
      startup->delay = r.delay;
      return Share(startup, alarm);
    }
    case AlarmType::TaskFinished:
      return TaskFinishedAlarmOf(entry.id, manager, alarm);
    case AlarmType::Logon:
    case AlarmType::Logoff:
      // The kind is passed on because one function builds both alarms, and only Logon may use the
      // lookup by the upper half of the id.
      return UserAlarmOf(entry, AlarmKindOf(r), manager, alarm);
    case AlarmType::EventLogMessage:
      return EventLogAlarmOf(entry.id, manager, alarm);
    case AlarmType::DeviceChanged:
      return DeviceAlarmOf(entry.id, manager, alarm);
    case AlarmType::DriveSpace:
      return DriveSpaceAlarmOf(entry.id, manager, alarm);
    default: {
      // Shutdown, Reboot, ShutdownOrReboot and OnAc carry no payload.
      Alarm* plain = NewRecord<Alarm>(AlarmKindOf(r), nullptr);
      if (plain == nullptr) return NoMemory();
      return Share(plain, alarm);
    }
  }
}

Common::Error TaskParam2Calendar(const NativeTaskEntry& entry, SharedItem& calendar) {
  calendar = {};
  if (!entry.record) return CatalogueError(CONVERSION_SITE(kTaskParam2Calendar), kNoRecordCode, ::Schedule::Msg::ConversionNoRecord);
  const schedule_params& p = entry.record->params;
  // Still null after the switch means only that an allocation failed, because an unknown type
  // returns from within the switch.
  void* made = nullptr;
  switch (entry.record->schedule_type) {
    case kDaily:
      if (auto* c = NewCalendar<DailyCalendar>(CalendarType::Daily)) {
        c->every_days = p.daily.day_interval;
        made = c;
      }
      break;
    case kWeekly:
      if (auto* c = NewCalendar<WeeklyCalendar>(CalendarType::Weekly)) {
        c->every_weeks = p.weekly.week_interval;
        c->weekdays = p.weekly.day_of_week_mask;
        made = c;
      }
      break;
    case kMonthlyDate:
      if (auto* c = NewCalendar<MonthlyByDateCalendar>(CalendarType::MonthlyByDate)) {
        c->days = p.monthly_date.day_of_month_mask;
        c->months = p.monthly_date.month_mask;
        made = c;
      }
      break;
    case kMonthlyDow:
      if (auto* c = NewCalendar<MonthlyByWeekdayCalendar>(CalendarType::MonthlyByWeekday)) {
        c->weekdays = p.monthly_dow.day_of_week_mask;
        c->weeks = p.monthly_dow.week_mask;
        c->months = p.monthly_dow.month_mask;
        made = c;
      }
      break;
    case kMonthlyEx: {
      const std::uint8_t mode = p.monthly_ex.flags;
      constexpr std::uint8_t kWeekdays = kMonthlyExMaskSelect | kMonthlyExDayOfWeek;
      // The month and day fields change meaning with the mode. By date, month goes to the
      // calendar's months; in the other three forms it is an interval, so 3 there means every
      // third month. The by-date bit is tested first and overrides the others.
      if ((mode & kMonthlyExByDate) != 0) {
        if (auto* c = NewCalendar<MonthsOnDayCalendar>(CalendarType::MonthsOnDay)) {
          c->months = p.monthly_ex.month;
          c->day = p.monthly_ex.day;
          made = c;
        }
      } else if ((mode & kWeekdays) == kWeekdays) {
        if (auto* c = NewCalendar<EveryNMonthsOnWeekdaysCalendar>(CalendarType::EveryNMonthsOnWeekdays)) {
          c->every_months = p.monthly_ex.month;
          c->weekdays = p.monthly_ex.day;
          c->weeks = p.monthly_ex.week_mask;
          made = c;
        }
      } else if ((mode & kMonthlyExMaskSelect) != 0) {
        if (auto* c = NewCalendar<EveryNMonthsOnDaysCalendar>(CalendarType::EveryNMonthsOnDays)) {
          c->every_months = p.monthly_ex.month;
          c->days = p.monthly_ex.day;
          made = c;
        }
      } else if (auto* c = NewCalendar<EveryNMonthsOnDayCalendar>(CalendarType::EveryNMonthsOnDay)) {
        c->every_months = p.monthly_ex.month;
        c->day = p.monthly_ex.day;
        made = c;
      }
      break;
    }
    default:
      return CatalogueError(CONVERSION_SITE(kTaskParam2Calendar), kScheduleTypeCode, ::Schedule::Msg::ConversionUnknownScheduleType);
  }
  if (made == nullptr) return NoMemory();
  if (!MakeSharedItem(calendar, made)) {
    // The calendars built above receive plain values only, so freeing the block is enough.
    ScheduleFreeMemory(made);
    return NoMemory();
  }
  return {};
}

Common::Error TaskParam2Conditions(const NativeTaskEntry& entry, ItemList& conditions, SchedulerManager& manager) {
  // Conditions are appended in the order of the checks below. The list is not cleared first, and
  // when a later condition fails the earlier ones stay in it for the caller to release.
  if (!entry.record) return CatalogueError(CONVERSION_SITE(kTaskParam2Conditions), kNoRecordCode, ::Schedule::Msg::ConversionNoRecord);
  const task_parameters& r = *entry.record;
  const std::uint64_t id = entry.id;
  const auto field_failed = [](const Common::Error& cause) {
    return CatalogueError(CONVERSION_SITE(kTaskParam2Conditions), kFieldFailedCode, ::Schedule::Msg::ConversionFieldFailed, cause);
  };
  const auto append = [&](void* record) { return AppendSharedItem(conditions, record) ? Common::Error() : NoMemory(); };
  const auto plain = [&](ConditionType type) {
    Condition* record = NewRecord<Condition>(type, nullptr);
    return record != nullptr ? append(record) : NoMemory();
  };
  // The Wi-Fi lists travel as UTF-8 and must decode as such.
  const auto wifi = [&](ConditionType type, Common::Error (SchedulerManager::*get)(std::uint64_t, ScheduleBuffer*)) {
    OwnedBuffer text;
    if (Common::Error error = (manager.*get)(id, &text.buffer)) return field_failed(error);
    const std::string_view bytes = BufferBytes(text.buffer);
    Common::WideString wide;
    if (!Common::DecodeUtf8(wide, bytes.data(), bytes.size())) {
      return CatalogueError(CONVERSION_SITE(kTaskParam2Conditions), kConditionsFailedCode,
                  ::Schedule::Msg::ConversionConditionsReadFailed);
    }
    // Decoding is finished before this record is created, and the guard covers the copy of the
    // text into it.
    Pending c(NewRecord<WifiCondition>(type, ReleaseOneText));
    if (c.record == nullptr || !AssignWideString(c.record->networks, wide.data(), static_cast<std::uint32_t>(wide.size()))) {
      return NoMemory();
    }
    return append(c.Take());
  };

  if ((r.flags & kFlagOnceDayRun) != 0) {
    auto* c = NewRecord<OnceADayCondition>(ConditionType::OnceADay, nullptr);
    if (c == nullptr) return NoMemory();
    // The management field is the inverse of the native bit: it is true when the later bit is
    // clear.
    c->not_deferred = (r.flags_later & kLaterOnceDay) == 0;
    if (Common::Error error = append(c)) return error;
  }
  if ((r.flags_ex & kExWhenIdle) != 0) {
    if (Common::Error error = plain(ConditionType::WhenIdle)) return error;
  }
  if ((r.flags_ex & kExWhenHostAvailable) != 0) {
    // The guard is needed because the getter fills a text inside the record. Conditions with plain
    // values only, such as the time interval, do without it.
    Pending c(NewRecord<WhenHostAvailableCondition>(ConditionType::WhenHostAvailable, ReleaseOneText));
    if (c.record == nullptr) return NoMemory();
    if (Common::Error error = manager.GetHostToBeAvailable(id, c.record->host, c.record->port)) {
      return field_failed(error);
    }
    if (Common::Error error = append(c.Take())) return error;
  }
  if ((r.flags_ex & kExWhenTimeInterval) != 0) {
    auto* c = NewRecord<TimeIntervalCondition>(ConditionType::TimeInterval, nullptr);
    if (c == nullptr) return NoMemory();
    c->start_time = r.recurring_interval_start;
    c->utc = (r.flags_ex & kExTimeIntervalInUtc) != 0;
    c->duration = r.recurring_interval_duration;
    // One mask carries two things, the weekday bits and an inversion bit. They are separated here
    // so that the inversion does not show up as a day.
    c->days = r.day_mask_for_time_interval & kAllDaysOfWeek;
    c->inverted = (r.day_mask_for_time_interval & kDayMaskInverted) != 0;
    if (Common::Error error = append(c)) return error;
  }
  if ((r.flags_ex & kExWhenLoggedOff) != 0) {
    if (Common::Error error = plain(ConditionType::WhenLoggedOff)) return error;
  }
  if ((r.flags_ex & kExWhenTimeSinceLastBackup) != 0) {
    Pending c(NewRecord<TimeSinceLastBackupCondition>(ConditionType::TimeSinceLastBackup, nullptr));
    if (c.record == nullptr) return NoMemory();
    if (Common::Error error = manager.GetTimeSinceLastPolicyUseSecondsInterval(id, c.record->seconds_interval)) {
      return field_failed(error);
    }
    ScheduleWideString policy{};
    // The text is parsed and freed before the error is returned, so a failing read does not leave
    // it allocated. The guard still owns the condition at that point.
    Common::Error error = manager.GetTimeSinceLastPolicyUsePolicyGuid(id, policy);
    c.record->policy_guid = ParseGuidText(policy);
    FreeWideString(policy);
    if (error) return field_failed(error);
    if (Common::Error appended = append(c.Take())) return appended;
  }
  if ((r.flags_ex & kExWhenDeviceChanged) != 0) {
    Pending c(NewRecord<DeviceChangedCondition>(ConditionType::DeviceChanged, ReleaseOneText));
    if (c.record == nullptr) return NoMemory();
    if (Common::Error error = manager.GetDeviceChangedHash(id, c.record->hash)) return field_failed(error);
    if (Common::Error error = manager.GetDeviceChangedID(id, c.record->device_id)) return field_failed(error);
    if (Common::Error error = append(c.Take())) return error;
  }
  if ((r.flags_ex2 & kEx2WhenAc) != 0) {
    // One native flag stands for two conditions. A nonzero battery level, say 30, gives a
    // BatteryLevel condition with that level; level 0 gives WhenOnAc. A task gets one or the
    // other.
    if (r.battery_level != 0) {
      auto* c = NewRecord<BatteryLevelCondition>(ConditionType::BatteryLevel, nullptr);
      if (c == nullptr) return NoMemory();
      c->level = r.battery_level;
      if (Common::Error error = append(c)) return error;
    } else if (Common::Error error = plain(ConditionType::WhenOnAc)) {
      return error;
    }
  }
  if ((r.flags_ex2 & kEx2UnlessOnBannedWifi) != 0) {
    if (Common::Error error = wifi(ConditionType::UnlessOnBannedWifi, &SchedulerManager::GetBannedWiFis)) return error;
  }
  if ((r.flags_ex2 & kEx2WhenOnAllowedWifi) != 0) {
    if (Common::Error error = wifi(ConditionType::WhenOnAllowedWifi, &SchedulerManager::GetAllowedWiFis)) return error;
  }
  if ((r.flags_ex2 & kEx2WhenIpRanges) != 0) {
    OwnedBuffer text;
    if (Common::Error error = manager.GetIPRanges(id, &text.buffer)) return field_failed(error);
    Pending c(NewRecord<IpRangesCondition>(ConditionType::IpRanges, ReleaseTextArray));
    if (c.record == nullptr) return NoMemory();
    c.record->exclude = (r.flags_ex2 & kEx2ExcludeIpRanges) != 0;
    // The pieces are views into the service's buffer, so text has to outlive the loop that copies
    // them.
    const std::vector<std::string_view> pieces = SplitRangeList(BufferBytes(text.buffer));
    WideStringArray& ranges = c.record->ranges;
    // No pieces means no array: the condition is still appended, with zero ranges.
    if (!pieces.empty()) {
      const auto count = static_cast<std::uint32_t>(pieces.size());
      ranges.data = static_cast<ScheduleWideString*>(ScheduleAllocMemory(count * sizeof(ScheduleWideString)));
      if (ranges.data == nullptr) return NoMemory();
      ranges.capacity = count;
    }
    for (const std::string_view piece : pieces) {
      ScheduleWideString& range = ranges.data[ranges.count];
      // The array is raw memory, so each element must be zeroed before a text is assigned to it.
      range = {};
      if (!AssignServiceText(range, piece)) return NoMemory();
      // Counted only after the copy has succeeded. If the third piece fails, count is 2 and covers
      // exactly the finished texts, while capacity keeps the full size.
      ++ranges.count;
    }
    if (Common::Error error = append(c.Take())) return error;
  }
  if ((r.flags_ex2 & kEx2UnlessOnMeteredConnection) != 0) {
    if (Common::Error error = plain(ConditionType::UnlessOnMeteredConnection)) return error;
  }
  return {};
}

Common::Error TaskParams2Task(const NativeTaskList& tasks, Task& task, SchedulerManager& manager) {
  // Comes first because the conversions below pass each entry's id to the service.
  ResolveNativeIdsByGuid(tasks, manager);
  for (const std::shared_ptr<NativeTaskEntry>& entry : tasks) {
    SharedItem alarm{};
    if (Common::Error error = TaskParam2Alarm(*entry, alarm, manager)) {
      return CatalogueError(CONVERSION_SITE(kTaskParams2Task), kAlarmFailedCode, ::Schedule::Msg::ConversionAlarmReadFailed, error);
    }
    // An empty handle is a drive space alarm without volumes. It is left out, so a task can have
    // fewer alarms than native tasks.
    if (alarm.record != nullptr && !AppendHandle(task.schedule.alarms, alarm)) {
      return CatalogueError(CONVERSION_SITE(kTaskParams2Task), kAlarmFailedCode, ::Schedule::Msg::ConversionAlarmReadFailed, NoMemory());
    }
    // The record cannot be null here: TaskParam2Alarm has already failed for an entry without one.
    const task_parameters& r = *entry->record;
    // The settings are merged over the group: one entry with the bit is enough, and no entry
    // resets what another has set. The caller must therefore pass a task in its initial state.
    if ((r.flags_ex & kExIgnorePolicy) != 0) task.ignore_policy = 1;
    if ((r.flags & kFlagLocalSystem) != 0) task.local_system = 1;
    if ((r.flags_ex2 & kEx2LocalService) != 0) task.local_service = 1;
    if ((r.flags_ex2 & kEx2NetworkService) != 0) task.network_service = 1;
    if ((r.flags_ex & kExLogonService) != 0) task.logon_service = 1;
    // Inverted on purpose of the merge: a single entry that is not hidden makes the whole task
    // visible.
    if ((r.flags & kFlagHidden) == 0) task.visible = 1;
    // Both bits must be in the same entry; auto-delete in one and once in another do not count.
    if ((r.flags & kFlagAutoDelete) != 0 && (r.flags & kFlagOnce) != 0) task.run_once = 1;
    if ((r.flags_ex2 & kEx2OrderedRunClient) != 0) task.ordered_run_client = 1;
  }
  if (Common::Error error = TaskParams2Conditions(tasks, task.schedule.conditions, manager)) {
    return CatalogueError(CONVERSION_SITE(kTaskParams2Task), kConditionsFailedCode, ::Schedule::Msg::ConversionConditionsReadFailed,
                error);
  }
  if (Common::Error schedule = TaskParams2Schedule(tasks, task.schedule, manager)) {
    return CatalogueError(CONVERSION_SITE(kTaskParams2Task), kScheduleFailedCode, ::Schedule::Msg::ConversionScheduleReadFailed,
                schedule);
  }
  return {};
}

Common::Error TaskParams2Conditions(const NativeTaskList& tasks, ItemList& conditions, SchedulerManager& manager) {
  if (tasks.empty()) return {};
  // Only the first entry is read. The result describes the group only as long as its native tasks
  // carry the same conditions.
  if (Common::Error error = TaskParam2Conditions(*tasks.front(), conditions, manager)) {
    return CatalogueError(CONVERSION_SITE(kTaskParams2Conditions), kConditionsFailedCode,
                ::Schedule::Msg::ConversionConditionsReadFailed, error);
  }
  return {};
}

Common::Error TaskParams2Schedule(const NativeTaskList& tasks, Schedule& schedule, SchedulerManager& manager) {
  // An empty group leaves the schedule as it was and reports success.
  if (tasks.empty()) return {};
  const NativeTaskEntry& entry = *tasks.front();
  if (!entry.record) return CatalogueError(CONVERSION_SITE(kTaskParams2Schedule), kNoRecordCode, ::Schedule::Msg::ConversionNoRecord);
  const task_parameters& r = *entry.record;
  const auto field_failed = [](const Common::Error& cause) {
    return CatalogueError(CONVERSION_SITE(kTaskParams2Schedule), kFieldFailedCode, ::Schedule::Msg::ConversionFieldFailed, cause);
  };
  if ((r.flags_ex & kExRetryFailed) != 0) schedule.retry_failed = 1;
  std::uint32_t retries = 0, interval = 0;
  // Both values are read whether or not retrying is switched on, so the numbers are returned even
  // when retry_failed is not set.
  if (Common::Error error = manager.GetTaskFailedRetriesMax(entry.id, retries)) return field_failed(error);
  if (Common::Error error = manager.GetTaskFailedSecondsInterval(entry.id, interval)) return field_failed(error);
  schedule.retries_max = retries;
  schedule.retry_interval = interval;
  if ((r.flags_ex & kExMaxDelayForTrigger) != 0) {
    std::uint32_t delay = 0;
    if (Common::Error error = manager.GetMaxDelayForTrigger(entry.id, delay)) return field_failed(error);
    schedule.max_delay_for_trigger = static_cast<std::int32_t>(delay);
  } else {
    // -1 stands for no limit, which keeps it apart from a stored delay of 0.
    schedule.max_delay_for_trigger = -1;
  }
  schedule.max_delay_mode = (r.flags_ex & kExRunAfterDelay) != 0 ? 2 : 1;
  schedule.unique = (r.flags_ex & kExUnique) != 0;
  schedule.prevent_from_sleeping = (r.flags_ex2 & kEx2PreventFromSleeping) != 0;
  schedule.sleep_interval_in_utc = (r.flags_ex2 & kEx2SleepIntervalInUtc) != 0;
  schedule.sleep_interval_start_time = r.sleep_interval_start;
  schedule.sleep_interval_length = r.sleep_interval_duration;
  // The mask is split as for the time interval condition: weekday bits here, the inversion bit in
  // the next field.
  schedule.sleep_interval_days = r.sleep_interval_mask & kAllDaysOfWeek;
  schedule.sleep_interval_inverted = (r.sleep_interval_mask & kDayMaskInverted) != 0;
  schedule.exec_delay_seconds = r.exec_delay;
  return {};
}

Common::Error TaskParams2Statistics(const NativeTaskList& tasks, Statistics& statistics, SchedulerManager& manager) {
  // Sized once and not resized, so the pointers taken to its elements during the merge stay valid.
  std::vector<NativeStatistics> blocks(tasks.size());
  struct FreeBlocks {
    std::vector<NativeStatistics>& blocks;
    // Runs on each way out, including a failure halfway, and frees the exit errors that the single
    // conversions handed over.
    ~FreeBlocks() {
      for (NativeStatistics& block : blocks) ScheduleFreeMemory(block.statistics.exit_error.data);
    }
  } free_blocks{blocks};
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (Common::Error error = TaskParam2Statistics(*tasks[i], blocks[i], manager)) {
      return CatalogueError(CONVERSION_SITE(kTaskParams2Statistics), kStatisticsFailedCode, ::Schedule::Msg::ConversionStatisticsFailed,
                  error);
    }
  }
  const NativeStatistics* latest_run = nullptr;
  const NativeStatistics* latest_idle = nullptr;
  // The merge works on a copy and the caller's block is written only at the end, so a failure
  // leaves it unchanged. Fields not reset here, last_result among them, start from the caller's
  // values.
  Statistics merged = statistics;
  merged.state = 0;
  merged.blocking_conditions = 0;
  merged.next_run_time = 0;
  merged.next_retry_time = 0;
  merged.failed_retries_left = 0;
  for (const NativeStatistics& block : blocks) {
    const Statistics& s = block.statistics;
    // The strict comparison keeps the earlier entry when two runs have the same time.
    if (s.last_run_time != 0 && (latest_run == nullptr || s.last_run_time > latest_run->statistics.last_run_time)) {
      latest_run = &block;
    }
    if (s.state == 1 && block.last_activity != 0 &&
        (latest_idle == nullptr || block.last_activity > latest_idle->last_activity)) {
      latest_idle = &block;
    }
    // The earliest start wins and 0 is skipped as no start: 0, 500 and 300 give 300.
    if (s.next_run_time != 0 && (merged.next_run_time == 0 || s.next_run_time < merged.next_run_time)) {
      merged.next_run_time = s.next_run_time;
    }
    // Unlike the next run, this is not a minimum: the last entry with a nonzero time decides.
    if (s.next_retry_time != 0) merged.next_retry_time = s.next_retry_time;
    merged.failed_retries_left += s.failed_retries_left;
    // The highest number wins, so one running task (4) makes the group running even if the others
    // are idle (1), and an unchecked waiting task (0) gives way to an idle one.
    merged.state = std::max(merged.state, s.state);
    merged.blocking_conditions |= s.blocking_conditions;
  }
  ErrorBlock exit_error{};
  if (latest_run != nullptr && latest_run->statistics.exit_error.data != nullptr) {
    const ErrorBlock& from = latest_run->statistics.exit_error;
    // A separate copy is required, since the original belongs to a block that is freed when the
    // function returns.
    exit_error.data = static_cast<unsigned char*>(ScheduleAllocMemory(from.size));
    if (exit_error.data == nullptr) {
      return CatalogueError(CONVERSION_SITE(kTaskParams2Statistics), kStatisticsFailedCode, ::Schedule::Msg::ConversionStatisticsFailed,
                  NoMemory());
    }
    std::memcpy(exit_error.data, from.data, from.size);
    exit_error.size = from.size;
  }
  merged.last_run_time = latest_run != nullptr ? latest_run->statistics.last_run_time : 0;
  merged.exit_code = latest_run != nullptr ? latest_run->statistics.exit_code : 0;
  // The old error is released only now, after the new copy has succeeded. The merged block still
  // holds the old pointer until the next line replaces it.
  ScheduleFreeMemory(statistics.exit_error.data);
  merged.exit_error = exit_error;
  // A result is given only for an idle group. If it is idle but no entry has a recorded activity,
  // the value the caller passed in remains.
  if (merged.state != 1) {
    merged.last_result = 0;
  } else if (latest_idle != nullptr) {
    merged.last_result = latest_idle->statistics.last_result;
  }
  statistics = merged;
  return {};
}

Common::Error TaskParam2State(const NativeTaskEntry& entry, std::uint8_t& state) {
  // On an error the output is left untouched, so the caller should look at the error before using
  // the state.
  if (!entry.record) return CatalogueError(CONVERSION_SITE(kTaskParam2State), kNoRecordCode, ::Schedule::Msg::ConversionNoRecord);
  switch (entry.record->state) {
    case kIdle:
      state = 1;
      return {};
    case kWaiting:
      // Waiting counts as 2 only after its conditions have been checked; before that it is
      // reported as 0.
      state = (entry.record->ro_flags & kRoWaitingStateChecked) != 0 ? 2 : 0;
      return {};
    case kRunning:
      state = 4;
      return {};
    default:
      return CatalogueError(CONVERSION_SITE(kTaskParam2State), kTaskStateCode, ::Schedule::Msg::ConversionUnknownTaskState);
  }
}

}  // namespace SchedulerVer3::ScheduleManagement
