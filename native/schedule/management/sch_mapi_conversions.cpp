#include "schedule/management/sch_mapi_conversions.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "schedule/calendar_time.h"
#include "schedule/lib/error_info.h"
#include "schedule/lib/guid.h"
#include "schedule/lib/text_convert.h"
#include "schedule/management/manager_support.h"
#include "schedule_messages/message_keys.h"

namespace SchedulerVer3::ScheduleManagement {
namespace {

constexpr std::uint32_t kLongestText = 254;  // units of program and command line
constexpr std::uint32_t kAnyUser = 2;

constexpr char kUnit[] = "product/schedule/management/sch_mapi_conversions";
constexpr std::uint64_t kUnitSite = Common::detail::UnitHash(kUnit);

// An error of this unit's published sites: the function's full name and the line.
Common::Error Fail(const char* function, std::uint32_t line, std::uint32_t code, std::uint32_t message,
                   const Common::Error& cause = Common::Error()) {
  const Common::ErrorLocation site{kUnitSite + line, kUnit, function, line};
  return CatalogueError(site, code, message, cause);
}

#define CONVERSION_ERROR(function, line, code, message, ...) \
  Fail("SchedulerVer3::ScheduleManagement::" function, line, code, ::Schedule::Msg::message, ##__VA_ARGS__)
// A per-task service field write: its failure, with its cause.
#define FIELD_WRITE(function, line, call) \
  if (Common::Error cause = (call))       \
  return CONVERSION_ERROR(function, line, 0x90044, ConversionFieldFailed, cause)

// The start time of a Time alarm: today's date at the alarm's time, moved by the delay when it goes into the
// start time (it may pass midnight); else the delay is kept apart.
void ApplyStartTime(const TimeAlarm& alarm, task_parameters& record) {
  const LocalDateTime now = LocalDateTime::Now();
  LocalDateTime start = LocalDateTime::Make(now.Year(), now.Month(), now.Day(), alarm.start_time.hour,
                                            alarm.start_time.minute, alarm.start_time.second, 0, -1);
  if (alarm.delay_in_start_time != 0) {
    start.AddSeconds(alarm.start_delay);
  } else {
    record.delay = alarm.start_delay;
  }
  if (start.IsValid()) {
    record.start_time = {static_cast<std::uint8_t>(start.Second()), static_cast<std::uint8_t>(start.Minute()),
                         static_cast<std::uint8_t>(start.Hour())};
    return;
  }
  // No local calendar to go by: the time of day alone.
  std::uint32_t seconds =
      alarm.start_time.hour * 3600u + alarm.start_time.minute * 60u + alarm.start_time.second;
  if (alarm.delay_in_start_time != 0) seconds = (seconds + alarm.start_delay) % 86400;
  record.start_time = {static_cast<std::uint8_t>(seconds % 60), static_cast<std::uint8_t>(seconds / 60 % 60),
                       static_cast<std::uint8_t>(seconds / 3600)};
}

// Logon and Logoff: the SID of the user, or none for any user; no SID for a named user is refused before
// anything is sent.
Common::Error LogonSid(const LogonAlarm& alarm, std::uint64_t id, SchedulerManager& manager, bool logon) {
  if (alarm.user_scope != kAnyUser && alarm.user_sid.length == 0) {
    return CONVERSION_ERROR("Alarm2TaskParam", logon ? 339 : 361, 0x9004B, ConversionNoLogonUser);
  }
  const ScheduleWideString none{};
  const ScheduleWideString& sid = alarm.user_scope == kAnyUser ? none : alarm.user_sid;
  if (Common::Error cause = manager.SetLogonLogoffSid(id, sid)) {
    return CONVERSION_ERROR("Alarm2TaskParam", logon ? 346 : 368, 0x90044, ConversionFieldFailed, cause);
  }
  return Common::Error();
}

// The alarm kinds that write per-task service fields, each given the manager.
Common::Error DriveSpace(const DriveSpaceAlarm& alarm, std::uint64_t id, SchedulerManager& manager) {
  Common::Error failed;
  WalkItemList(alarm.volumes, [&](const ItemListNode* node) {
    const auto* volume = reinterpret_cast<const VolumeNode*>(node);
    if (Common::Error cause = manager.DrvSpaceAddVolume(id, TextOf(volume->volume), volume->threshold)) {
      failed = CONVERSION_ERROR("Alarm2TaskParam", 408, 0x90025, ConversionVolumeFailed, cause);
      return false;
    }
    return true;
  });
  return failed;
}

Common::Error TaskFinished(const TaskFinishedAlarm& alarm, std::uint64_t id, SchedulerManager& manager) {
  FIELD_WRITE("Alarm2TaskParam", 429, manager.SetTaskFinishedCriteria(id, alarm.criteria));
  FIELD_WRITE("Alarm2TaskParam", 436, manager.SetTaskFinishedTaskGuid(id, alarm.task_guid));
  FIELD_WRITE("Alarm2TaskParam", 443, manager.SetTaskFinishedSecondsInterval(id, alarm.seconds_interval));
  FIELD_WRITE("Alarm2TaskParam", 450, manager.SetTaskFinishedPolicyFlag(id, 0));
  return Common::Error();
}

Common::Error PolicyFinished(const PolicyFinishedAlarm& alarm, std::uint64_t id, SchedulerManager& manager) {
  FIELD_WRITE("Alarm2TaskParam", 470, manager.SetTaskFinishedTaskGuid(id, alarm.policy_guid));
  FIELD_WRITE("Alarm2TaskParam", 477, manager.SetTaskFinishedSecondsInterval(id, alarm.seconds_interval));
  FIELD_WRITE("Alarm2TaskParam", 484, manager.SetTaskFinishedPolicyFlag(id, 1));
  return Common::Error();
}

Common::Error EventLogMessage(const EventLogMessageAlarm& alarm, std::uint64_t id,
                              SchedulerManager& manager) {
  FIELD_WRITE("Alarm2TaskParam", 502, manager.SetEventLogMessageEventID(id, alarm.event_id));
  FIELD_WRITE("Alarm2TaskParam", 509, manager.SetEventLogMessageEventType(id, alarm.event_type));
  FIELD_WRITE("Alarm2TaskParam", 516, manager.SetEventLogMessageEventChannel(id, alarm.channel));
  FIELD_WRITE("Alarm2TaskParam", 523, manager.SetEventLogMessageEventSource(id, alarm.source));
  return Common::Error();
}

Common::Error DeviceChanged(const DeviceChangedAlarm& alarm, std::uint64_t id, SchedulerManager& manager) {
  if (alarm.hash != 0) FIELD_WRITE("Alarm2TaskParam", 569, manager.SetDeviceChangedHash(id, alarm.hash));
  if (alarm.device_id.length != 0) {
    FIELD_WRITE("Alarm2TaskParam", 580, manager.SetDeviceChangedID(id, alarm.device_id));
  }
  FIELD_WRITE("Alarm2TaskParam", 591, manager.SetDeviceChangedActionType(id, alarm.action_type));
  return Common::Error();
}

// The kinds that need the manager, with the line of their refusal without one.
std::uint32_t ManagerLine(AlarmType type) {
  switch (type) {
    case AlarmType::Logon:
      return 329;
    case AlarmType::Logoff:
      return 354;
    case AlarmType::DriveSpace:
      return 396;
    case AlarmType::TaskFinished:
      return 417;
    case AlarmType::PolicyFinished:
      return 458;
    case AlarmType::EventLogMessage:
      return 492;
    case AlarmType::DeviceChanged:
      return 556;
    default:
      return 0;
  }
}

Common::Error NeedsManager(std::uint32_t line) {
  return CONVERSION_ERROR("Alarm2TaskParam", line, 0x90001, ConversionNeedsManager);
}

// The local calendar fields of a next-run time; all zero with the standard-time mark when it has none.
ScheduleDateTime NextRunTime(std::int64_t seconds) {
  const CalendarTime value = CalendarTimeAt(seconds, false);
  if (value.valid == 0) return ScheduleDateTime{{0, 0, 0}, {0, 0, 0}, kStandardTime};
  return ScheduleDateTime{{static_cast<std::uint8_t>(value.second), static_cast<std::uint8_t>(value.minute),
                           static_cast<std::uint8_t>(value.hour)},
                          {static_cast<std::uint8_t>(value.day), static_cast<std::uint8_t>(value.month + 1),
                           static_cast<std::uint16_t>(value.year + 1900)},
                          value.daylight > 0    ? kDaylightTime
                          : value.daylight == 0 ? kStandardTime
                                                : kDaylightUnknown};
}

Common::Error StoreFailed(std::uint32_t line, const Common::Error& cause) {
  return CONVERSION_ERROR("Condition2TaskParam", line, 0x90061, ConversionStoreFailed, cause);
}

// The Wi-Fi conditions: the flags, store, then the networks as UTF-8.
Common::Error Wifi(const WifiCondition& condition, NativeTaskEntry& entry, SchedulerManager& manager,
                   bool banned) {
  task_parameters& record = *entry.record;
  record.flags_ex2 |= banned ? kEx2UnlessOnBannedWifi : kEx2WhenOnAllowedWifi;
  record.flags_later |= banned ? kLaterBannedWifi : kLaterAllowedWifi;
  if (Common::Error cause = StoreEntry(entry, manager)) return StoreFailed(banned ? 1135 : 1163, cause);
  std::string networks;
  if (!Utf16ToUtf8(networks, TextOf(condition.networks), condition.networks.length)) {
    return CONVERSION_ERROR("Condition2TaskParam", banned ? 1141 : 1169, 0x9001E, ConversionConditionFailed);
  }
  const auto length = static_cast<std::uint32_t>(networks.size());
  if (banned) {
    FIELD_WRITE("Condition2TaskParam", 1148, manager.SetBannedWiFis(entry.id, networks.c_str(), length));
  } else {
    FIELD_WRITE("Condition2TaskParam", 1176, manager.SetAllowedWiFis(entry.id, networks.c_str(), length));
  }
  return Common::Error();
}

// The ranges joined with ";", each as UTF-8.
std::string JoinRanges(const WideStringArray& ranges) {
  std::string joined, one;
  for (std::uint32_t i = 0; ranges.data != nullptr && i < ranges.count; ++i) {
    Common::EncodeUtf8(one, TextOf(ranges.data[i]), ranges.data[i].length);
    if (i != 0) joined.push_back(';');
    joined += one;
  }
  return joined;
}

}  // namespace

Common::Error StoreEntry(NativeTaskEntry& entry, SchedulerManager& manager) {
  entry.record->management_marks |= kCreatedMarks;
  return manager.CreateTask(entry.id, *entry.record);
}

Common::Error Task2TaskParams(const Task& task, NativeTaskList& tasks, SchedulerManager& manager) {
  char guid[37] = {};
  FormatGuid(task.id, guid);
  wchar_t guid_units[37] = {};
  std::copy(guid, guid + 36, guid_units);
  Common::Error failed;
  WalkItemList(task.schedule.alarms, [&](const ItemListNode* node) {
    const void* alarm = reinterpret_cast<const SharedItemNode*>(node)->item.record;
    auto entry = std::make_shared<NativeTaskEntry>();
    entry->record = std::make_shared<task_parameters>();
    if (Common::Error cause = StoreEntry(*entry, manager)) {
      failed = CONVERSION_ERROR("Task2TaskParams", 103, 0x90061, ConversionStoreFailed, cause);
      return false;
    }
    if (entry->id == 0) {
      failed = CONVERSION_ERROR("Task2TaskParams", 106, 0x90062, ConversionNoTaskId);
      return false;
    }
    // Handed back from here on, so that the caller can delete it whatever fails next.
    tasks.push_back(entry);
    task_parameters& record = *entry->record;
    CopyTextField(record.guid, std::wstring_view(guid_units, 36));
    if (Common::Error cause = Alarm2TaskParam(static_cast<const Alarm*>(alarm), *entry, &manager)) {
      failed = CONVERSION_ERROR("Task2TaskParams", 120, 0x9001D, ConversionAlarmFailed, cause);
      return false;
    }
    if (!manager.mutex_exempt && task.without_mutex == 0) record.mutexes |= kCommonMutex;
    if (static_cast<const Alarm*>(alarm)->type == AlarmType::PolicyFinished &&
        task.statistics.next_run_time != 0) {
      if (Common::Error cause =
              manager.AddTaskFinishedRunNextTime(entry->id, NextRunTime(task.statistics.next_run_time))) {
        failed = CONVERSION_ERROR("Task2TaskParams", 137, 0x90044, ConversionFieldFailed, cause);
        return false;
      }
    }
    return true;
  });
  if (failed) return failed;
  if (Common::Error cause = Conditions2TaskParams(task.schedule.conditions, tasks, manager)) {
    return CONVERSION_ERROR("Task2TaskParams", 151, 0x9001E, ConversionConditionFailed, cause);
  }
  if (Common::Error error = Cmd2TaskParams(task.command_line, task.program, tasks)) return error;
  if (Common::Error cause = Schedule2TaskParams(task.schedule, tasks, manager)) {
    return CONVERSION_ERROR("Task2TaskParams", 162, 0x9004C, ConversionScheduleFailed, cause);
  }
  return Common::Error();
}

Common::Error Alarm2TaskParam(const Alarm* alarm, NativeTaskEntry& entry, SchedulerManager* manager) {
  if (alarm == nullptr) return CONVERSION_ERROR("Alarm2TaskParam", 238, 0x90002, ConversionNoAlarm);
  if (entry.record == nullptr) return CONVERSION_ERROR("Alarm2TaskParam", 240, 0x90003, ConversionNoRecord);
  task_parameters& record = *entry.record;
  record.flags |= kFlagHidden | kFlagToken;
  if (const std::uint32_t line = ManagerLine(alarm->type); line != 0 && manager == nullptr)
    return NeedsManager(line);
  Common::Error error;
  switch (alarm->type) {
    case AlarmType::Time: {
      const auto& time = *reinterpret_cast<const TimeAlarm*>(alarm);
      record.flags |= kFlagTime;
      if (time.wake_system != 0) record.flags_ex |= kExSystemWakeUp;
      if (time.utc != 0) record.flags_ex |= kFlagExUtcTime;
      if (time.startup_later != 0) record.flags_later |= kLaterStartup;
      if (time.skip_count != 0) {
        record.flags_ex |= kExSkipRun;
        record.skip_count = time.skip_count;
        record.already_skipped = time.skip_count;
      }
      ApplyStartTime(time, record);
      record.time_interval = time.time_interval;
      record.end_time = time.end_time;
      record.begin_date = time.begin_date;
      record.end_date = time.end_date;
      if (time.calendar.record != nullptr) {
        if (Common::Error cause =
                Calendar2TaskParam(*static_cast<const Calendar*>(time.calendar.record), entry)) {
          return CONVERSION_ERROR("Alarm2TaskParam", 320, 0x90023, ConversionCalendarFailed, cause);
        }
      }
      break;
    }
    case AlarmType::Logon:
      record.flags_ex |= kExLogon;
      record.flags &= ~kFlagHidden;
      error = LogonSid(*reinterpret_cast<const LogonAlarm*>(alarm), entry.id, *manager, true);
      break;
    case AlarmType::Logoff:
      record.flags_ex |= kExLogoff;
      error = LogonSid(*reinterpret_cast<const LogoffAlarm*>(alarm), entry.id, *manager, false);
      break;
    case AlarmType::Startup:
      record.flags |= kFlagStartup;
      record.delay = reinterpret_cast<const StartupAlarm*>(alarm)->delay;
      break;
    case AlarmType::Shutdown:
      record.flags |= kFlagShutdown;
      break;
    case AlarmType::Reboot:
      record.flags |= kFlagReboot;
      break;
    case AlarmType::ShutdownOrReboot:
      record.flags |= kFlagShutdown | kFlagReboot;
      break;
    case AlarmType::DriveSpace:
      error = DriveSpace(*reinterpret_cast<const DriveSpaceAlarm*>(alarm), entry.id, *manager);
      break;
    case AlarmType::TaskFinished:
      record.flags_ex |= kExTaskFinish;
      error = TaskFinished(*reinterpret_cast<const TaskFinishedAlarm*>(alarm), entry.id, *manager);
      break;
    case AlarmType::PolicyFinished:
      record.flags_ex |= kExTaskFinish;
      error = PolicyFinished(*reinterpret_cast<const PolicyFinishedAlarm*>(alarm), entry.id, *manager);
      break;
    case AlarmType::Once: {
      const auto& once = *reinterpret_cast<const OnceAlarm*>(alarm);
      record.flags |= kFlagOnce | kFlagTime;
      if (once.wake_system != 0) record.flags_ex |= kExSystemWakeUp;
      record.start_time = once.time;
      record.begin_date = once.date;
      record.end_date = once.date;
      break;
    }
    case AlarmType::EventLogMessage:
      record.flags_ex |= kExEventLogMessage;
      error = EventLogMessage(*reinterpret_cast<const EventLogMessageAlarm*>(alarm), entry.id, *manager);
      break;
    case AlarmType::DeviceChanged:
      record.flags_ex |= kExOnDeviceChanged;
      error = DeviceChanged(*reinterpret_cast<const DeviceChangedAlarm*>(alarm), entry.id, *manager);
      break;
    case AlarmType::OnAc:
      record.flags_ex2 |= kEx2OnAc;
      break;
    default:
      return CONVERSION_ERROR("Alarm2TaskParam", 601, 0x9002A, ConversionUnknownAlarm);
  }
  if (error) return error;
  record.product_specific_flags = 1;
  if (manager != nullptr) record.product = manager->product;
  record.flags_ex |= kExShellAuto;
  record.flags_later |= kLaterMutexes;
  return Common::Error();
}

Common::Error Calendar2TaskParam(const Calendar& calendar, NativeTaskEntry& entry) {
  if (entry.record == nullptr) entry.record = std::make_shared<task_parameters>();
  task_parameters& record = *entry.record;
  auto& params = record.params;
  switch (calendar.type) {
    case CalendarType::Daily:
      record.schedule_type = kDaily;
      params.daily.day_interval = reinterpret_cast<const DailyCalendar&>(calendar).every_days;
      break;
    case CalendarType::Weekly: {
      const auto& weekly = reinterpret_cast<const WeeklyCalendar&>(calendar);
      record.schedule_type = kWeekly;
      params.weekly.week_interval = weekly.every_weeks;
      params.weekly.day_of_week_mask = weekly.weekdays;
      break;
    }
    case CalendarType::MonthlyByDate: {
      const auto& monthly = reinterpret_cast<const MonthlyByDateCalendar&>(calendar);
      record.schedule_type = kMonthlyDate;
      params.monthly_date.day_of_month_mask = monthly.days;
      params.monthly_date.month_mask = monthly.months;
      break;
    }
    case CalendarType::MonthlyByWeekday: {
      const auto& monthly = reinterpret_cast<const MonthlyByWeekdayCalendar&>(calendar);
      record.schedule_type = kMonthlyDow;
      params.monthly_dow.day_of_week_mask = monthly.weekdays;
      params.monthly_dow.week_mask = monthly.weeks;
      params.monthly_dow.month_mask = monthly.months;
      break;
    }
    case CalendarType::EveryNMonthsOnDay: {
      const auto& monthly = reinterpret_cast<const EveryNMonthsOnDayCalendar&>(calendar);
      record.schedule_type = kMonthlyEx;
      params.monthly_ex.month = monthly.every_months;
      params.monthly_ex.day = monthly.day;
      break;
    }
    case CalendarType::EveryNMonthsOnDays: {
      const auto& monthly = reinterpret_cast<const EveryNMonthsOnDaysCalendar&>(calendar);
      record.schedule_type = kMonthlyEx;
      params.monthly_ex.flags = kMonthlyExMaskSelect;
      params.monthly_ex.month = monthly.every_months;
      params.monthly_ex.day = monthly.days;
      break;
    }
    case CalendarType::EveryNMonthsOnWeekdays: {
      const auto& monthly = reinterpret_cast<const EveryNMonthsOnWeekdaysCalendar&>(calendar);
      record.schedule_type = kMonthlyEx;
      params.monthly_ex.flags = kMonthlyExMaskSelect | kMonthlyExDayOfWeek;
      params.monthly_ex.month = monthly.every_months;
      params.monthly_ex.week_mask = monthly.weeks;
      params.monthly_ex.day = monthly.weekdays;
      break;
    }
    case CalendarType::MonthsOnDay: {
      const auto& monthly = reinterpret_cast<const MonthsOnDayCalendar&>(calendar);
      record.schedule_type = kMonthlyEx;
      params.monthly_ex.flags = kMonthlyExByDate;
      params.monthly_ex.month = monthly.months;
      params.monthly_ex.day = monthly.day;
      break;
    }
    default:
      return CONVERSION_ERROR("Calendar2TaskParam", 1649, 0x9002D, ConversionUnknownCalendar);
  }
  return Common::Error();
}

Common::Error Conditions2TaskParams(const ItemList& conditions, NativeTaskList& tasks,
                                    SchedulerManager& manager) {
  Common::Error failed;
  WalkItemList(conditions, [&](const ItemListNode* node) {
    const SharedItem& condition = reinterpret_cast<const SharedItemNode*>(node)->item;
    for (const std::shared_ptr<NativeTaskEntry>& entry : tasks) {
      if (Common::Error cause = Condition2TaskParam(condition, *entry, manager)) {
        failed = CONVERSION_ERROR("Conditions2TaskParams", 969, 0x9001E, ConversionConditionFailed, cause);
        return false;
      }
    }
    return true;
  });
  return failed;
}

Common::Error Condition2TaskParam(const SharedItem& condition, NativeTaskEntry& entry,
                                  SchedulerManager& manager) {
  if (condition.count == nullptr || *condition.count < 1 || condition.record == nullptr) {
    return CONVERSION_ERROR("Condition2TaskParam", 983, 0x90005, ConversionStaleHandle);
  }
  if (entry.record == nullptr)
    return CONVERSION_ERROR("Condition2TaskParam", 985, 0x90003, ConversionNoRecord);
  task_parameters& record = *entry.record;
  const auto* header = static_cast<const Condition*>(condition.record);
  switch (header->type) {
    case ConditionType::OnceADay:
      record.flags |= kFlagOnceDayRun;
      if (reinterpret_cast<const OnceADayCondition*>(header)->not_deferred == 0)
        record.flags_later |= kLaterOnceDay;
      break;
    case ConditionType::WhenIdle:
      record.flags_ex |= kExWhenIdle;
      record.flags_later |= kLaterIdle;
      break;
    case ConditionType::WhenHostAvailable: {
      const auto& host = *reinterpret_cast<const WhenHostAvailableCondition*>(header);
      record.flags_ex |= kExWhenHostAvailable;
      record.flags_later |= kLaterHostAvailable;
      if (Common::Error cause = StoreEntry(entry, manager)) return StoreFailed(1015, cause);
      FIELD_WRITE("Condition2TaskParam", 1021, manager.SetHostToBeAvailable(entry.id, host.host, host.port));
      break;
    }
    case ConditionType::TimeInterval: {
      const auto& interval = *reinterpret_cast<const TimeIntervalCondition*>(header);
      record.flags_ex |= kExWhenTimeInterval | (interval.utc != 0 ? kExTimeIntervalInUtc : 0);
      record.flags_later |= kLaterTimeInterval;
      if (Common::Error cause = StoreEntry(entry, manager)) return StoreFailed(1037, cause);
      record.recurring_interval_start = interval.start_time;
      record.recurring_interval_duration = interval.duration;
      record.day_mask_for_time_interval =
          static_cast<std::uint8_t>(interval.days | (interval.inverted != 0 ? kDayMaskInverted : 0));
      break;
    }
    case ConditionType::WhenLoggedOff:
      record.flags_ex |= kExWhenLoggedOff;
      record.flags_later |= kLaterLoggedOff;
      break;
    case ConditionType::TimeSinceLastBackup: {
      const auto& backup = *reinterpret_cast<const TimeSinceLastBackupCondition*>(header);
      record.flags_ex |= kExWhenTimeSinceLastBackup;
      record.flags_later |= kLaterLastBackup;
      if (Common::Error cause = StoreEntry(entry, manager)) return StoreFailed(1065, cause);
      FIELD_WRITE("Condition2TaskParam", 1071,
                  manager.SetTimeSinceLastPolicyUsePolicyGuid(entry.id, backup.policy_guid));
      FIELD_WRITE("Condition2TaskParam", 1078,
                  manager.SetTimeSinceLastPolicyUseSecondsInterval(entry.id, backup.seconds_interval));
      break;
    }
    case ConditionType::DeviceChanged: {
      const auto& device = *reinterpret_cast<const DeviceChangedCondition*>(header);
      if (device.hash != 0)
        FIELD_WRITE("Condition2TaskParam", 1094, manager.SetDeviceChangedHash(entry.id, device.hash));
      if (device.device_id.length != 0) {
        FIELD_WRITE("Condition2TaskParam", 1105, manager.SetDeviceChangedID(entry.id, device.device_id));
      }
      record.flags_ex |= kExWhenDeviceChanged;
      record.flags_later |= kLaterDeviceChanged;
      if (Common::Error cause = StoreEntry(entry, manager)) return StoreFailed(1115, cause);
      break;
    }
    case ConditionType::WhenOnAc:
      record.flags_ex2 |= kEx2WhenAc;
      record.flags_later |= kLaterAc;
      record.battery_level = 0;
      break;
    case ConditionType::BatteryLevel:
      record.flags_ex2 |= kEx2WhenAc;
      record.flags_later |= kLaterAc;
      record.battery_level =
          static_cast<std::uint8_t>(reinterpret_cast<const BatteryLevelCondition*>(header)->level);
      break;
    case ConditionType::IpRanges: {
      const auto& ranges = *reinterpret_cast<const IpRangesCondition*>(header);
      record.flags_ex2 |= kEx2WhenIpRanges | (ranges.exclude != 0 ? kEx2ExcludeIpRanges : 0);
      record.flags_later |= kLaterIpRanges;
      if (Common::Error cause = StoreEntry(entry, manager)) return StoreFailed(1202, cause);
      const std::string joined = JoinRanges(ranges.ranges);
      FIELD_WRITE("Condition2TaskParam", 1219,
                  manager.SetIPRanges(entry.id, joined.c_str(), static_cast<std::uint32_t>(joined.size())));
      break;
    }
    case ConditionType::UnlessOnBannedWifi:
      return Wifi(*reinterpret_cast<const WifiCondition*>(header), entry, manager, true);
    case ConditionType::UnlessOnMeteredConnection:
      record.flags_ex2 |= kEx2UnlessOnMeteredConnection;
      record.flags_later |= kLaterMeteredConnection;
      break;
    case ConditionType::WhenOnAllowedWifi:
      return Wifi(*reinterpret_cast<const WifiCondition*>(header), entry, manager, false);
    default:
      return CONVERSION_ERROR("Condition2TaskParam", 1233, 0x9002B, ConversionUnknownCondition);
  }
  return Common::Error();
}

Common::Error Cmd2TaskParams(const ScheduleWideString& command_line, const ScheduleWideString& program,
                             NativeTaskList& tasks) {
  if (command_line.length > kLongestText) {
    return CONVERSION_ERROR("Cmd2TaskParams", 1675, 0x90008, ConversionCommandLineTooLong);
  }
  if (program.length > kLongestText)
    return CONVERSION_ERROR("Cmd2TaskParams", 1678, 0x90009, ConversionProgramTooLong);
  for (const std::shared_ptr<NativeTaskEntry>& entry : tasks) {
    if (entry->record == nullptr) continue;
    CopyTextField(entry->record->exec_cmd, std::wstring_view(TextOf(command_line), command_line.length));
    CopyTextField(entry->record->exec_app, std::wstring_view(TextOf(program), program.length));
  }
  return Common::Error();
}

Common::Error Schedule2TaskParams(const Schedule& schedule, NativeTaskList& tasks,
                                  SchedulerManager& manager) {
  for (const std::shared_ptr<NativeTaskEntry>& entry : tasks) {
    if (Common::Error cause = Schedule2TaskParam(schedule, *entry, manager)) {
      return CONVERSION_ERROR("Schedule2TaskParams", 1763, 0x9004C, ConversionScheduleFailed, cause);
    }
  }
  return Common::Error();
}

Common::Error Schedule2TaskParam(const Schedule& schedule, NativeTaskEntry& entry,
                                 SchedulerManager& manager) {
  if (entry.record == nullptr)
    return CONVERSION_ERROR("Schedule2TaskParam", 1695, 0x90003, ConversionNoRecord);
  task_parameters& record = *entry.record;
  if (schedule.retry_failed != 0) record.flags_ex |= kExRetryFailed;
  FIELD_WRITE("Schedule2TaskParam", 1704, manager.SetTaskFailedRetriesMax(entry.id, schedule.retries_max));
  FIELD_WRITE("Schedule2TaskParam", 1711,
              manager.SetTaskFailedSecondsInterval(entry.id, schedule.retry_interval));
  const bool max_delay = schedule.max_delay_for_trigger != -1;
  if (max_delay) {
    record.flags_ex |= kExMaxDelayForTrigger | (schedule.max_delay_mode == 2 ? kExRunAfterDelay : 0);
    FIELD_WRITE(
        "Schedule2TaskParam", 1726,
        manager.SetMaxDelayForTrigger(entry.id, static_cast<std::uint32_t>(schedule.max_delay_for_trigger)));
  }
  if (schedule.sleep_interval_in_utc != 0) record.flags_ex2 |= kEx2SleepIntervalInUtc;
  if (schedule.prevent_from_sleeping != 0) record.flags_ex2 |= kEx2PreventFromSleeping;
  record.sleep_interval_duration = schedule.sleep_interval_length;
  record.sleep_interval_start = schedule.sleep_interval_start_time;
  record.sleep_interval_mask = static_cast<std::uint8_t>(
      schedule.sleep_interval_days | (schedule.sleep_interval_inverted != 0 ? kDayMaskInverted : 0));
  if (max_delay) record.flags_later &= ~kLaterStartup;
  record.flags_ex |= schedule.unique != 0 ? kExUnique : kExExclusive;
  record.exec_delay = schedule.exec_delay_seconds;
  return Common::Error();
}

}  // namespace SchedulerVer3::ScheduleManagement
