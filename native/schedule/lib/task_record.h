// The native task record: the fixed 3,372-byte form in which a task travels to and from the scheduler service
// (the command area of a full message), its small date and time types, the calendar area by schedule type and
// the names the library prints for the record's flag words and codes and for the service's status words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace SchedulerVer3 {

#pragma pack(push, 1)

struct ScheduleTime {
  std::uint8_t second;
  std::uint8_t minute;
  std::uint8_t hour;
};

struct ScheduleDate {
  std::uint8_t day;    // 1 to 31
  std::uint8_t month;  // 1 to 12
  std::uint16_t year;
};

// Daylight-saving marks of ScheduleDateTime.
inline constexpr std::uint8_t kDaylightUnknown = 0;
inline constexpr std::uint8_t kStandardTime = 1;
inline constexpr std::uint8_t kDaylightTime = 2;

struct ScheduleDateTime {
  ScheduleTime time;
  ScheduleDate date;
  std::uint8_t daylight;
};

struct RunResult {
  ScheduleDateTime start;
  std::uint8_t reserved1[8];
  ScheduleDateTime exit;
  std::uint8_t reserved2[8];
  std::uint32_t exit_code;
};

// Calendar parameters by schedule type (record offsets 16 to 27). Masks hold a set bit for each excluded
// day, week or month; intervals hold the interval less one.
union schedule_params {
  struct {
    std::uint16_t day_interval;
  } daily;
  struct {
    std::uint16_t week_interval;
    std::uint8_t day_of_week_mask;
  } weekly;
  struct {
    std::uint32_t day_of_month_mask;
    std::uint16_t month_mask;
  } monthly_date;
  struct {
    std::uint8_t day_of_week_mask;
    std::uint8_t week_mask;
    std::uint16_t month_mask;
  } monthly_dow;
  struct {
    std::uint32_t month;  // month mask (low 16 bits) with kMonthlyExByDate, else month interval
    std::uint32_t day;    // day of the month, day-of-month mask or day-of-week mask by the flags
    std::uint8_t week_mask;
    std::uint8_t flags;
    std::uint8_t unused[2];
  } monthly_ex;
  std::uint8_t bytes[12];
};

struct task_parameters {
  union {
    std::uint32_t flags;
    std::uint32_t Flags;
  };
  std::uint8_t schedule_type;
  ScheduleTime start_time;
  ScheduleDate begin_date;
  ScheduleDate end_date;
  schedule_params params;
  char16_t exec_cmd[256];
  std::uint32_t exec_flags;
  char16_t exec_dir[256];
  std::uint32_t product;
  RunResult last_result;
  std::uint8_t reserved1[8];
  ScheduleDateTime last_changed;
  std::uint32_t remaining_auto_enable_delay;
  std::uint8_t reserved2[4];
  ScheduleDateTime last_tried;
  std::uint8_t reserved3[8];
  std::uint32_t last_error;
  RunResult prev_success_result;
  std::uint8_t reserved4[8];
  std::uint32_t ro_flags;
  std::uint8_t state;
  std::uint8_t last_tried_reason;
  std::uint8_t reserved5[2];
  ScheduleDateTime next_try;
  ScheduleDateTime next_retry;
  std::uint32_t last_try_fail_flags;
  std::uint32_t run_counter;
  std::uint32_t process_id;
  std::uint32_t failed_retries_left;
  char16_t user[256];
  char16_t password[256];
  std::uint32_t mutexes;
  std::uint8_t reserved6[8];
  std::uint32_t flags_later;
  union {
    char16_t guid[256];
    char16_t Guid[256];
  };
  char16_t exec_app[256];
  std::uint32_t product_specific_flags;
  std::uint16_t show_window;
  std::uint16_t delay;
  std::uint32_t user_index;
  std::uint32_t auto_delete_delay;
  std::uint8_t reserved7[8];
  std::uint32_t already_skipped;
  union {
    std::uint32_t flags_ex;
    std::uint32_t FlagsEx;
  };
  std::uint32_t time_interval;
  ScheduleTime end_time;
  std::uint8_t management_marks;
  std::uint32_t repeat_interval;
  std::uint32_t repeat_times;
  std::uint32_t repeat_counter;
  ScheduleTime recurring_interval_start;
  std::uint32_t recurring_interval_duration;  // unaligned
  std::uint32_t skip_count;                   // unaligned
  std::uint32_t flags_ex2;                    // unaligned
  std::uint8_t day_mask_for_time_interval;    // bit 7: inverted
  std::uint8_t sleep_interval_mask;           // bit 7: inverted
  ScheduleTime sleep_interval_start;
  std::uint32_t sleep_interval_duration;
  std::uint8_t battery_level;
  std::uint8_t reserved8[3];
  std::uint32_t exec_delay;
};

#pragma pack(pop)

// The second naming of the same record.
using ScheduleTaskRecord = task_parameters;

static_assert(sizeof(ScheduleTime) == 3 && sizeof(ScheduleDate) == 4 && sizeof(ScheduleDateTime) == 8);
static_assert(sizeof(RunResult) == 36 && offsetof(RunResult, exit) == 16 && offsetof(RunResult, exit_code) == 32);
static_assert(sizeof(schedule_params) == 12);
static_assert(offsetof(schedule_params, weekly.day_of_week_mask) == 2);
static_assert(offsetof(schedule_params, monthly_date.month_mask) == 4);
static_assert(offsetof(schedule_params, monthly_dow.month_mask) == 2);
static_assert(offsetof(schedule_params, monthly_ex.week_mask) == 8 && offsetof(schedule_params, monthly_ex.flags) == 9);
static_assert(sizeof(task_parameters) == 3372);
static_assert(offsetof(task_parameters, schedule_type) == 4 && offsetof(task_parameters, start_time) == 5);
static_assert(offsetof(task_parameters, begin_date) == 8 && offsetof(task_parameters, end_date) == 12);
static_assert(offsetof(task_parameters, params) == 16 && offsetof(task_parameters, exec_cmd) == 28);
static_assert(offsetof(task_parameters, exec_flags) == 540 && offsetof(task_parameters, exec_dir) == 544);
static_assert(offsetof(task_parameters, product) == 1056 && offsetof(task_parameters, last_result) == 1060);
static_assert(offsetof(task_parameters, last_changed) == 1104);
static_assert(offsetof(task_parameters, remaining_auto_enable_delay) == 1112);
static_assert(offsetof(task_parameters, last_tried) == 1120 && offsetof(task_parameters, last_error) == 1136);
static_assert(offsetof(task_parameters, prev_success_result) == 1140 && offsetof(task_parameters, ro_flags) == 1184);
static_assert(offsetof(task_parameters, state) == 1188 && offsetof(task_parameters, last_tried_reason) == 1189);
static_assert(offsetof(task_parameters, next_try) == 1192 && offsetof(task_parameters, next_retry) == 1200);
static_assert(offsetof(task_parameters, last_try_fail_flags) == 1208 && offsetof(task_parameters, run_counter) == 1212);
static_assert(offsetof(task_parameters, process_id) == 1216 && offsetof(task_parameters, failed_retries_left) == 1220);
static_assert(offsetof(task_parameters, user) == 1224 && offsetof(task_parameters, password) == 1736);
static_assert(offsetof(task_parameters, mutexes) == 2248 && offsetof(task_parameters, flags_later) == 2260);
static_assert(offsetof(task_parameters, guid) == 2264 && offsetof(task_parameters, exec_app) == 2776);
static_assert(offsetof(task_parameters, product_specific_flags) == 3288);
static_assert(offsetof(task_parameters, show_window) == 3292 && offsetof(task_parameters, delay) == 3294);
static_assert(offsetof(task_parameters, user_index) == 3296 && offsetof(task_parameters, auto_delete_delay) == 3300);
static_assert(offsetof(task_parameters, already_skipped) == 3312 && offsetof(task_parameters, flags_ex) == 3316);
static_assert(offsetof(task_parameters, time_interval) == 3320 && offsetof(task_parameters, end_time) == 3324);
static_assert(offsetof(task_parameters, management_marks) == 3327);
static_assert(offsetof(task_parameters, repeat_interval) == 3328 && offsetof(task_parameters, repeat_times) == 3332);
static_assert(offsetof(task_parameters, repeat_counter) == 3336);
static_assert(offsetof(task_parameters, recurring_interval_start) == 3340);
static_assert(offsetof(task_parameters, recurring_interval_duration) == 3343);
static_assert(offsetof(task_parameters, skip_count) == 3347 && offsetof(task_parameters, flags_ex2) == 3351);
static_assert(offsetof(task_parameters, day_mask_for_time_interval) == 3355);
static_assert(offsetof(task_parameters, sleep_interval_mask) == 3356);
static_assert(offsetof(task_parameters, sleep_interval_start) == 3357);
static_assert(offsetof(task_parameters, sleep_interval_duration) == 3360);
static_assert(offsetof(task_parameters, battery_level) == 3364 && offsetof(task_parameters, exec_delay) == 3368);
static_assert(offsetof(task_parameters, Flags) == 0 && offsetof(task_parameters, Guid) == 2264 &&
              offsetof(task_parameters, FlagsEx) == 3316);

// Schedule types.
enum ScheduleType : std::uint8_t { kDaily = 0, kWeekly = 1, kMonthlyDate = 2, kMonthlyDow = 3, kMonthlyEx = 4 };
// Task states.
enum TaskState : std::uint8_t { kIdle = 0, kWaiting = 1, kRunning = 2 };

// monthlyex flags (record offset 25).
inline constexpr std::uint8_t kMonthlyExByDate = 0x1;
inline constexpr std::uint8_t kMonthlyExMaskSelect = 0x2;
inline constexpr std::uint8_t kMonthlyExDayOfWeek = 0x4;

// Masks: bit 7 of a one-byte day mask that has one marks it inverted; these values exclude everything.
inline constexpr std::uint8_t kDayMaskInverted = 0x80;
inline constexpr std::uint8_t kAllDaysOfWeek = 0x7F;
inline constexpr std::uint32_t kAllDaysOfMonth = 0xFFFFFFFF;
inline constexpr std::uint32_t kLastDayOfMonth = 0x80000000;
inline constexpr std::uint8_t kAllWeeks = 0xFF;
inline constexpr std::uint16_t kAllMonths = 0x0FFF;
inline bool AllMonthsExcluded(std::uint16_t mask) noexcept { return (mask & kAllMonths) == kAllMonths; }

// A few flag bits that the library itself acts on.
inline constexpr std::uint32_t kFlagEnabled = 0x1;
inline constexpr std::uint32_t kFlagOnce = 0x4;
inline constexpr std::uint32_t kFlagExecuted = 0x8;
inline constexpr std::uint32_t kFlagTime = 0x10;
inline constexpr std::uint32_t kFlagLogon = 0x20;
inline constexpr std::uint32_t kFlagStartup = 0x100;
inline constexpr std::uint32_t kFlagShutdown = 0x200;
inline constexpr std::uint32_t kFlagReboot = 0x4000000;
inline constexpr std::uint32_t kFlagOnceDayRun = 0x8000000;
inline constexpr std::uint32_t kFlagUseShowWindow = 0x1000000;
// The bits the management conversions set: flags, flags_ex (kEx), flags_ex2 (kEx2) and the condition bits of
// flags_later (kLater).
inline constexpr std::uint32_t kFlagHidden = 0x800, kFlagToken = 0x8000;
inline constexpr std::uint32_t kExShellAuto = 0x4, kExWhenIdle = 0x20, kExLogon = 0x100, kExLogoff = 0x200,
                               kExWhenLoggedOff = 0x400, kExTaskFinish = 0x800, kExWhenTimeInterval = 0x1000,
                               kExWhenTimeSinceLastBackup = 0x2000, kExWhenHostAvailable = 0x4000,
                               kExRetryFailed = 0x8000, kExOnDeviceChanged = 0x10000,
                               kExMaxDelayForTrigger = 0x20000, kExEventLogMessage = 0x40000,
                               kExUnique = 0x100000, kExExclusive = 0x200000, kExRunAfterDelay = 0x400000,
                               kExWhenDeviceChanged = 0x800000, kExSystemWakeUp = 0x1000000,
                               kExTimeIntervalInUtc = 0x2000000, kExSkipRun = 0x8000000;
inline constexpr std::uint32_t kEx2PreventFromSleeping = 0x1, kEx2WhenAc = 0x10,
                               kEx2SleepIntervalInUtc = 0x20, kEx2UnlessOnBannedWifi = 0x40, kEx2OnAc = 0x80,
                               kEx2WhenIpRanges = 0x100, kEx2ExcludeIpRanges = 0x200,
                               kEx2UnlessOnMeteredConnection = 0x400, kEx2WhenOnAllowedWifi = 0x800;
inline constexpr std::uint32_t kLaterStartup = 0x2, kLaterMutexes = 0x4, kLaterOnceDay = 0x40,
                               kLaterIdle = 0x80, kLaterLoggedOff = 0x100, kLaterTimeInterval = 0x200,
                               kLaterHostAvailable = 0x400, kLaterLastBackup = 0x800,
                               kLaterDeviceChanged = 0x1000, kLaterAc = 0x4000, kLaterBannedWifi = 0x8000,
                               kLaterIpRanges = 0x20000, kLaterMeteredConnection = 0x40000,
                               kLaterAllowedWifi = 0x80000;
// The bits that reading native tasks back and updating them act on besides.
inline constexpr std::uint32_t kFlagAutoDelete = 0x2, kFlagAccount = 0x400, kFlagLocalSystem = 0x80000000;
inline constexpr std::uint32_t kExLogonService = 0x8, kExIgnorePolicy = 0x20000000;
inline constexpr std::uint32_t kEx2OrderedRunClient = 0x2, kEx2LocalService = 0x4, kEx2NetworkService = 0x8;
inline constexpr std::uint32_t kLaterAccount = 0x1;
inline constexpr std::uint32_t kRoWaitingStateChecked = 0x4;
inline constexpr std::uint32_t kFlagExUtcTime = 0x40;
inline constexpr std::uint32_t kCapabilityPreventFromSleeping = 0x40000000;

// A date counts as set when its day is in 1 to 31 and its month in 1 to 12.
bool IsDateSet(const ScheduleDate& date) noexcept;
// A result counts as set when its start date is set; its exit part when the exit date is set.
bool IsRunResultSet(const RunResult& result) noexcept;
bool IsRunResultExitSet(const RunResult& result) noexcept;
// "%2u:%02u:%02u" (hour, minute, second) and "%02u.%02u.%04u" (day, month, year).
std::string TimeToText(const ScheduleTime& time);
std::string DateToText(const ScheduleDate& date);
// A record with all bytes zero: what a task built from nothing starts as.
bool IsEmptyTask(const task_parameters& record) noexcept;

// Name functions: the constant name of a value or single bit, "?" when the table does not hold it.
using NameFunction = const char* (*)(std::uint32_t value);
const char* TaskFlagName(std::uint32_t bit);
const char* TaskFlagExName(std::uint32_t bit);
const char* TaskFlagEx2Name(std::uint32_t bit);
const char* ConditionName(std::uint32_t bit);
const char* ServiceKeptFlagName(std::uint32_t bit);
const char* CapabilityName(std::uint32_t bit);
const char* ServiceStateFlagName(std::uint32_t bit);
const char* ExecFlagName(std::uint32_t bit);
const char* UnicastAddressFlagName(std::uint32_t bit);
const char* AdapterFlagName(std::uint32_t bit);
const char* ConnectionStateName(std::uint32_t bit);
const char* ConnectionCostName(std::uint32_t bit);
const char* WirelessNetworkFlagName(std::uint32_t bit);
const char* ScheduleTypeName(std::uint32_t value);
const char* TaskStateName(std::uint32_t value);
const char* RunReasonName(std::uint32_t value);
const char* ProductName(std::uint32_t value);
const char* OsKindName(std::uint32_t value);
const char* OperationalStatusName(std::uint32_t value);
const char* InterfaceTypeName(std::uint32_t value);
const char* WirelessNetworkTypeName(std::uint32_t value);

// The names of the set bits of a flag word from its highest bit down, one blank between; "all set!" when every
// bit is set, and "^ " with the inverted word when more than three quarters are.
std::string FlagsToText(std::uint32_t word, NameFunction names, unsigned width = 32);

}  // namespace SchedulerVer3
