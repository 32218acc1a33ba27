// The records of the schedule management interface: a product describes a job once as a management Task (its
// id, alarms, conditions, run settings, account and program) and the library turns it into native tasks of
// the scheduler service, one per alarm, and back. The records are plain and shared by caller and library;
// every block they point to (texts, lists and their nodes, alarm, condition and calendar records, reference
// counts, a Task the library makes) comes from ScheduleAllocMemory and goes back through ScheduleFreeMemory,
// freed by whichever side lets go last. All records are laid out with 4-byte packing; the static checks below
// pin the offsets that callers built apart rely on.
//
//   Task task;
//   InitTask(task);
//   auto* alarm = NewRecord<OnceAlarm>(AlarmType::Once, nullptr);
//   alarm->date = {1, 6, 2027};
//   AppendSharedItem(task.schedule.alarms, alarm);  // the list node holds the only handle
//   ...
//   DestroyTask(task);                              // releases every handle, frees every text
#pragma once

#include <guiddef.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "schedule/calendar_time.h"
#include "schedule/lib/task_record.h"
#include "schedule/schedule_api.h"

namespace SchedulerVer3::ScheduleManagement {

#pragma pack(push, 4)

// A UTF-16 text: length units and a zero unit after them (when length is not 0) in a block of capacity units.
// Length 0 is the empty text whatever data holds.
struct ScheduleWideString {
  wchar_t* data;
  std::uint32_t capacity;
  std::uint32_t length;
};

// A handle on a shared record (an Alarm, Condition or Calendar) and its reference count; usable while the
// count is 1 or more.
struct SharedItem {
  void* record;
  std::uint32_t* count;
};

// The links every list node starts with; a list's sentinel reads as a node whose prev is the last node and
// whose next is the first.
struct ItemListNode {
  ItemListNode* prev;
  ItemListNode* next;
};

// A circular doubly linked list with a sentinel: empty when last and first are the sentinel itself.
struct ItemList {
  ItemListNode* last;
  ItemListNode* first;
  std::uint32_t count;
};

// The node of the alarm and condition lists.
struct SharedItemNode {
  ItemListNode links;
  SharedItem item;
};

// The node of a drive-space alarm's volume list.
struct VolumeNode {
  ItemListNode links;
  std::uint64_t threshold;
  ScheduleWideString volume;
};

// A serialised error block (common/error_binary.h) and its size; null when none.
struct ErrorBlock {
  unsigned char* data;
  std::uint32_t size;
};

struct Statistics {
  std::int64_t last_run_time;    // seconds since 1970
  std::int64_t next_run_time;    // 0: none
  std::int64_t next_retry_time;  // 0: none
  std::uint32_t failed_retries_left;
  ErrorBlock exit_error;
  std::uint32_t exit_code;
  std::uint8_t last_result;
  std::uint8_t state;  // 0, 1 idle, 2 waiting, 4 running
  std::uint32_t blocking_conditions;
  std::uint8_t reserved[20];
};

struct Schedule {
  ItemList alarms;                     // of SharedItem of Alarm; one native task per alarm
  ItemList conditions;                 // of SharedItem of Condition; applied to every native task
  std::int32_t max_delay_for_trigger;  // -1: none
  std::uint8_t max_delay_mode;         // 2: run after the delay
  std::uint8_t retry_failed;
  std::uint8_t unique;  // else exclusive
  std::uint8_t prevent_from_sleeping;
  std::uint32_t retry_interval;  // seconds
  std::uint32_t retries_max;
  std::uint8_t reserved1[4];
  std::uint32_t exec_delay_seconds;
  ScheduleTime sleep_interval_start_time;
  std::uint8_t sleep_interval_in_utc;
  std::uint32_t sleep_interval_length;
  std::uint8_t sleep_interval_days;  // day mask, bits 0-6
  std::uint8_t sleep_interval_inverted;
  std::uint8_t reserved2[22];
};

struct Task {
  GUID id;  // its text is the guid of every native task made from it
  GUID policy_id;
  Statistics statistics;  // filled when tasks are read back
  std::uint8_t ignore_policy;
  std::uint8_t logon_service;
  std::uint8_t local_system;
  std::uint8_t local_service;
  std::uint8_t network_service;
  std::uint8_t visible;
  std::uint8_t run_once;
  std::uint8_t without_mutex;
  std::uint8_t ordered_run_client;  // 0 no, 1 yes, 2 yes for product 4
  std::uint8_t reserved1[7];
  ScheduleWideString account;   // empty: no account
  ScheduleWideString password;  // never filled when tasks are read back
  std::uint8_t reserved2[8];
  Schedule schedule;
  ScheduleWideString program;       // at most 254 characters
  ScheduleWideString command_line;  // at most 254 characters
  std::uint8_t reserved3[32];
};

// The routine that frees what a record's payload owns (not the record itself); null: nothing to free.
using ReleaseRoutine = void (*)(void* record);

enum class AlarmType : std::uint32_t {
  Time = 1,
  Logon = 2,
  Logoff = 4,
  Startup = 8,
  Shutdown = 0x10,
  Reboot = 0x20,
  ShutdownOrReboot = 0x40,
  DriveSpace = 0x80,
  TaskFinished = 0x100,
  PolicyFinished = 0x200,
  Once = 0x400,
  EventLogMessage = 0x1000,
  DeviceChanged = 0x4000,
  OnAc = 0x8000,
};

// The header of every alarm; the record is exactly as large as its kind's struct (Alarm alone for the kinds
// without payload).
struct Alarm {
  ReleaseRoutine release;
  AlarmType type;
  std::uint8_t reserved[4];
};

struct TimeAlarm {
  Alarm header;  // release: ReleaseCalendarHandle
  std::uint8_t wake_system;
  std::uint8_t startup_later;
  std::uint8_t utc;
  ScheduleTime start_time;
  std::uint16_t start_delay;  // seconds
  ScheduleDate begin_date;
  ScheduleDate end_date;
  SharedItem calendar;  // of a Calendar; may be empty
  std::uint32_t time_interval;
  ScheduleTime end_time;
  std::uint32_t skip_count;
  std::uint8_t delay_in_start_time;
};

// Logon and Logoff.
struct LogonAlarm {
  Alarm header;  // release: ReleaseOneText
  ScheduleWideString user_sid;
  std::uint32_t user_scope;  // 1 the user of the SID, 2 any user
};
using LogoffAlarm = LogonAlarm;

struct StartupAlarm {
  Alarm header;
  std::uint16_t delay;
};

struct DriveSpaceAlarm {
  Alarm header;      // release: ReleaseVolumeList
  ItemList volumes;  // of VolumeNode
};

struct TaskFinishedAlarm {
  Alarm header;
  GUID task_guid;
  std::uint32_t seconds_interval;
  std::uint8_t criteria;
};

struct PolicyFinishedAlarm {
  Alarm header;
  GUID policy_guid;
  std::uint32_t seconds_interval;
};

struct OnceAlarm {
  Alarm header;
  ScheduleDate date;
  ScheduleTime time;
  std::uint8_t wake_system;
};

struct EventLogMessageAlarm {
  Alarm header;  // release: ReleaseTwoTexts
  ScheduleWideString channel;
  ScheduleWideString source;
  std::uint32_t event_id;
  std::uint8_t event_type;
};

struct DeviceChangedAlarm {
  Alarm header;  // release: ReleaseOneText
  ScheduleWideString device_id;
  std::uint32_t hash;
  std::uint8_t action_type;
};

// The recurrence of a Time alarm; intervals and masks in the native calendar encodings (intervals less one).
enum class CalendarType : std::uint32_t {
  Daily = 1,
  Weekly = 2,
  MonthlyByDate = 4,
  MonthlyByWeekday = 8,
  EveryNMonthsOnDay = 0x10,
  EveryNMonthsOnDays = 0x20,
  EveryNMonthsOnWeekdays = 0x40,
  MonthsOnDay = 0x80,
};

// The header of every calendar; calendars have no release routine.
struct Calendar {
  CalendarType type;
  std::uint8_t reserved[4];
};

struct DailyCalendar {
  Calendar header;
  std::uint16_t every_days;
};

struct WeeklyCalendar {
  Calendar header;
  std::uint16_t every_weeks;
  std::uint8_t weekdays;
};

struct MonthlyByDateCalendar {
  Calendar header;
  std::uint32_t days;
  std::uint16_t months;
};

struct MonthlyByWeekdayCalendar {
  Calendar header;
  std::uint8_t weekdays;
  std::uint8_t weeks;
  std::uint16_t months;
};

struct EveryNMonthsOnDayCalendar {
  Calendar header;
  std::uint32_t every_months;
  std::uint32_t day;
};

struct EveryNMonthsOnDaysCalendar {
  Calendar header;
  std::uint32_t every_months;
  std::uint32_t days;
};

struct EveryNMonthsOnWeekdaysCalendar {
  Calendar header;
  std::uint32_t every_months;
  std::uint32_t weekdays;
  std::uint8_t weeks;
};

struct MonthsOnDayCalendar {
  Calendar header;
  std::uint32_t months;
  std::uint32_t day;
};

enum class ConditionType : std::uint32_t {
  OnceADay = 1,
  WhenIdle = 2,
  WhenHostAvailable = 4,
  TimeInterval = 8,
  WhenLoggedOff = 0x10,
  TimeSinceLastBackup = 0x20,
  DeviceChanged = 0x80,
  WhenOnAc = 0x100,
  BatteryLevel = 0x4000,
  IpRanges = 0x10000,
  UnlessOnBannedWifi = 0x20000,
  UnlessOnMeteredConnection = 0x40000,
  WhenOnAllowedWifi = 0x80000,
};

// The header of every condition; the record is exactly as large as its kind's struct.
struct Condition {
  ReleaseRoutine release;
  ConditionType type;
  std::uint8_t reserved[4];
};

struct OnceADayCondition {
  Condition header;
  std::uint8_t not_deferred;
};

struct WhenHostAvailableCondition {
  Condition header;  // release: ReleaseOneText
  ScheduleWideString host;
  std::uint32_t port;
};

struct TimeIntervalCondition {
  Condition header;
  ScheduleTime start_time;
  std::uint8_t utc;
  std::uint32_t duration;
  std::uint8_t days;
  std::uint8_t inverted;
};

struct TimeSinceLastBackupCondition {
  Condition header;
  GUID policy_guid;
  std::uint32_t seconds_interval;
};

struct DeviceChangedCondition {
  Condition header;  // release: ReleaseOneText
  ScheduleWideString device_id;
  std::uint32_t hash;
};

struct BatteryLevelCondition {
  Condition header;
  std::uint32_t level;  // its low byte is used
};

// An array of count texts in a block of capacity entries.
struct WideStringArray {
  ScheduleWideString* data;
  std::uint32_t capacity;
  std::uint32_t count;
};

struct IpRangesCondition {
  Condition header;  // release: ReleaseTextArray
  WideStringArray ranges;
  std::uint8_t exclude;
};

// UnlessOnBannedWifi and WhenOnAllowedWifi.
struct WifiCondition {
  Condition header;  // release: ReleaseOneText
  ScheduleWideString networks;
};

// What the service supports, in management terms: AlarmType and ConditionType bits, then four flags.
struct ManagementCapabilities {
  std::uint32_t alarm_types;
  std::uint32_t condition_types;
  std::uint8_t supports_system_wake_up;
  std::uint8_t supports_prevent_from_sleeping;
  std::uint8_t supports_exec_delay;
  std::uint8_t supports_auto_enable;
};
static_assert(sizeof(ManagementCapabilities) == 12);

// A node of a GUID list (the management lists' links, then the GUID).
struct GuidListNode {
  ItemListNode links;
  GUID id;
};
// A node of a task list: the links, then a Task that owns all it points to.
struct TaskListNode {
  ItemListNode links;
  Task task;
};

using GlobalStateChangeCallback = void (*)(std::uint32_t event);
using TaskStateChangeCallback = void (*)(const GUID* id, std::uint8_t state, ScheduleErrorInfo* error,
                                         void* context);

#pragma pack(pop)

static_assert(sizeof(ScheduleWideString) == 16 && sizeof(SharedItem) == 16 && sizeof(ItemList) == 20);
static_assert(sizeof(SharedItemNode) == 32 && offsetof(VolumeNode, volume) == 24 && sizeof(VolumeNode) == 40);
static_assert(offsetof(Statistics, exit_error) == 28 && offsetof(Statistics, exit_code) == 40);
static_assert(offsetof(Statistics, blocking_conditions) == 48 && sizeof(Statistics) == 72);
static_assert(offsetof(Schedule, conditions) == 20 && offsetof(Schedule, max_delay_for_trigger) == 40);
static_assert(offsetof(Schedule, retry_interval) == 48 && offsetof(Schedule, exec_delay_seconds) == 60);
static_assert(offsetof(Schedule, sleep_interval_start_time) == 64 &&
              offsetof(Schedule, sleep_interval_length) == 68);
static_assert(offsetof(Schedule, sleep_interval_inverted) == 73 && sizeof(Schedule) == 96);
static_assert(offsetof(Task, statistics) == 32 && offsetof(Task, ignore_policy) == 104);
static_assert(offsetof(Task, ordered_run_client) == 112 && offsetof(Task, account) == 120);
static_assert(offsetof(Task, password) == 136 && offsetof(Task, schedule) == 160);
static_assert(offsetof(Task, program) == 256 && offsetof(Task, command_line) == 272 && sizeof(Task) == 320);
static_assert(sizeof(Alarm) == 16 && sizeof(Calendar) == 8 && sizeof(Condition) == 16);
static_assert(offsetof(TimeAlarm, start_time) == 19 && offsetof(TimeAlarm, start_delay) == 22);
static_assert(offsetof(TimeAlarm, begin_date) == 24 && offsetof(TimeAlarm, calendar) == 32);
static_assert(offsetof(TimeAlarm, time_interval) == 48 && offsetof(TimeAlarm, skip_count) == 56);
static_assert(offsetof(TimeAlarm, delay_in_start_time) == 60 && sizeof(TimeAlarm) == 64);
static_assert(offsetof(LogonAlarm, user_scope) == 32 && sizeof(LogonAlarm) == 36);
static_assert(sizeof(StartupAlarm) == 20 && sizeof(DriveSpaceAlarm) == 36);
static_assert(offsetof(TaskFinishedAlarm, criteria) == 36 && sizeof(PolicyFinishedAlarm) == 36);
static_assert(offsetof(OnceAlarm, time) == 20 && offsetof(OnceAlarm, wake_system) == 23 &&
              sizeof(OnceAlarm) == 24);
static_assert(offsetof(EventLogMessageAlarm, event_id) == 48 && sizeof(EventLogMessageAlarm) == 56);
static_assert(offsetof(DeviceChangedAlarm, action_type) == 36 && sizeof(DeviceChangedAlarm) == 40);
static_assert(sizeof(DailyCalendar) == 12 && offsetof(WeeklyCalendar, weekdays) == 10);
static_assert(offsetof(MonthlyByDateCalendar, months) == 12 &&
              offsetof(MonthlyByWeekdayCalendar, months) == 10);
static_assert(offsetof(EveryNMonthsOnWeekdaysCalendar, weeks) == 16 && sizeof(MonthsOnDayCalendar) == 16);
static_assert(offsetof(WhenHostAvailableCondition, port) == 32 &&
              offsetof(TimeIntervalCondition, duration) == 20);
static_assert(offsetof(TimeIntervalCondition, inverted) == 25 && sizeof(TimeSinceLastBackupCondition) == 36);
static_assert(offsetof(IpRangesCondition, exclude) == 32 && sizeof(WifiCondition) == 32);

// Texts. The text of a string: the static empty text when its length is 0.
const wchar_t* TextOf(const ScheduleWideString& text) noexcept;
// Grows (or cuts) the string to length n and writes a zero after unit n; when n is not below the capacity
// the block grows to capacity + capacity / 2, or n + 1 when that is not above n, keeping the old units.
// False, the string unchanged, when no block can be had.
bool ResizeWideString(ScheduleWideString& text, std::uint32_t n) noexcept;
// The units (null with 0 allowed) as the string's content.
bool AssignWideString(ScheduleWideString& text, const wchar_t* units, std::uint32_t n) noexcept;
// Frees the block; the string is empty afterwards.
void FreeWideString(ScheduleWideString& text) noexcept;

// Lists.
void InitItemList(ItemList& list) noexcept;
// Links the node in before the sentinel (at the end) and counts it.
void AppendNode(ItemList& list, ItemListNode* node) noexcept;
inline ItemListNode* Sentinel(ItemList& list) noexcept {
  return reinterpret_cast<ItemListNode*>(&list);
}
inline const ItemListNode* Sentinel(const ItemList& list) noexcept {
  return reinterpret_cast<const ItemListNode*>(&list);
}
// Walks the list, first to last, calling visit(node) until it returns false; false when it did.
template <typename Visit>
bool WalkItemList(const ItemList& list, Visit&& visit) {
  for (ItemListNode* node = list.first; node != Sentinel(list);) {
    ItemListNode* next = node->next;  // the visit may free the node
    if (!visit(node)) return false;
    node = next;
  }
  return true;
}

// Shared records. A new record of the kind's exact size, all zero but its header; null when no memory.
template <typename Record, typename Type>
Record* NewRecord(Type type, ReleaseRoutine release) noexcept {
  auto* record = static_cast<Record*>(ScheduleAllocMemory(sizeof(Record)));
  if (record == nullptr) return nullptr;
  *record = Record{};
  auto& header =
      reinterpret_cast<std::conditional_t<std::is_same_v<Type, AlarmType>, Alarm, Condition>&>(*record);
  header.release = release;
  header.type = type;
  return record;
}
template <typename Record>
Record* NewCalendar(CalendarType type) noexcept {
  auto* record = static_cast<Record*>(ScheduleAllocMemory(sizeof(Record)));
  if (record == nullptr) return nullptr;
  *record = Record{};
  record->header.type = type;
  return record;
}
// A first handle on the record (count 1); false, nothing allocated, when no memory.
bool MakeSharedItem(SharedItem& item, void* record) noexcept;
// Another handle on the same record.
SharedItem AddRef(const SharedItem& item) noexcept;
// Drops the handle of an Alarm or Condition: at count 0 the record's release routine runs (when it has one),
// then the record and the count are freed. The handle is cleared.
void ReleaseSharedItem(SharedItem& item) noexcept;
// Frees an Alarm or Condition that no handle holds: its release routine (when it has one), then the record;
// null is allowed.
void DiscardRecord(void* record) noexcept;
// Appends a node holding the first handle on the Alarm or Condition; on failure the record is released and
// false.
bool AppendSharedItem(ItemList& list, void* record) noexcept;
// Appends a volume node of a drive-space alarm; false when no memory.
bool AppendVolume(ItemList& volumes, const wchar_t* volume, std::uint64_t threshold) noexcept;

// The library's release routines (a record's release), each given the record.
void ReleaseOneText(void* record) noexcept;         // the first text of the payload
void ReleaseTwoTexts(void* record) noexcept;        // the first and second texts of the payload
void ReleaseVolumeList(void* record) noexcept;      // a drive-space alarm's volume nodes and their texts
void ReleaseCalendarHandle(void* record) noexcept;  // a Time alarm's calendar handle
void ReleaseTextArray(void* record) noexcept;       // an IP-ranges condition's texts and their array

// Tasks. The defaults of a new Task: all zero, lists empty, statistics state 1, ordered_run_client 2,
// max_delay_for_trigger -1, max_delay_mode 2, prevent_from_sleeping 1.
void InitTask(Task& task) noexcept;
// Releases every alarm and condition handle with its node, frees every text and the exit error block; the
// task is as InitTask leaves it afterwards.
void DestroyTask(Task& task) noexcept;

}  // namespace SchedulerVer3::ScheduleManagement

// The management exports. The handle is the address of the caller's own variable, which
// ScheduleManagementInit fills with a new management object and ScheduleManagementDestroy empties; the object
// is also a session handle of the task exports. The int exports return nonzero for success and leave the
// serialised error chain of the call in the error information (the one-byte empty chain on success).
//
//   SchedulerManagerHandle manager = nullptr;
//   ScheduleManagementInit(&manager, product, 0);
//   ScheduleErrorInfo error{};
//   if (ScheduleManagementConnectLocal(&manager, &error) && ScheduleManagementDeploy(&manager, &task, &error)) ...
//   ScheduleFreeMemory(error.data);
//   ScheduleManagementDestroy(&manager);
namespace SchedulerVer3::ScheduleManagement {
class SchedulerManager;
}
using SchedulerManagerHandle = SchedulerVer3::ScheduleManagement::SchedulerManager*;

extern "C" {

void ScheduleManagementInit(SchedulerManagerHandle* handle, std::uint32_t product, std::uint32_t mutex_mode);
void ScheduleManagementDestroy(SchedulerManagerHandle* handle);
int ScheduleManagementConnectLocal(SchedulerManagerHandle* handle, ScheduleErrorInfo* error);
int ScheduleManagementDisconnect(SchedulerManagerHandle* handle, ScheduleErrorInfo* error);
int ScheduleManagementIsConnected(SchedulerManagerHandle* handle);

int ScheduleManagementDeploy(SchedulerManagerHandle* handle, const SchedulerVer3::ScheduleManagement::Task* task,
                             ScheduleErrorInfo* error);
int ScheduleManagementModify(SchedulerManagerHandle* handle, const SchedulerVer3::ScheduleManagement::Task* task,
                             ScheduleErrorInfo* error);
int ScheduleManagementRemove(SchedulerManagerHandle* handle, const GUID* id, ScheduleErrorInfo* error);
int ScheduleManagementRunNow(SchedulerManagerHandle* handle, const GUID* id, int wait, ScheduleErrorInfo* error);
int ScheduleManagementStop(SchedulerManagerHandle* handle, const GUID* id, int cancel_waiting,
                           ScheduleErrorInfo* error);
int ScheduleManagementEnableOrDisableTask(SchedulerManagerHandle* handle, const GUID* id, int enable,
                                          ScheduleErrorInfo* error);
// ids: a list of GuidListNode; tasks: of TaskListNode, replaced on success.
int ScheduleManagementGetList(SchedulerManagerHandle* handle, const SchedulerVer3::ScheduleManagement::ItemList* ids,
                              SchedulerVer3::ScheduleManagement::ItemList* tasks, ScheduleErrorInfo* error);
int ScheduleManagementGetIDs(SchedulerManagerHandle* handle, int enabled,
                             SchedulerVer3::ScheduleManagement::ItemList* ids, ScheduleErrorInfo* error);
// sid: 256 units.
int ScheduleManagementGetTaskOwnerSid(SchedulerManagerHandle* handle, const GUID* id, wchar_t* sid,
                                      ScheduleErrorInfo* error);
int ScheduleManagementCheckIsTaskAccountValid(SchedulerManagerHandle* handle, const GUID* id,
                                              ScheduleErrorInfo* error);
int ScheduleManagementConfirmOrderedRun(SchedulerManagerHandle* handle, const GUID* id, ScheduleErrorInfo* error);
int ScheduleManagementPostponeRunTask(SchedulerManagerHandle* handle, const GUID* id, ScheduleErrorInfo* error);
int ScheduleManagementSetTaskAutoEnableDelay(SchedulerManagerHandle* handle, const GUID* id, std::uint32_t delay,
                                             ScheduleErrorInfo* error);
int ScheduleManagementSimulateTaskRunning(SchedulerManagerHandle* handle, const GUID* id,
                                          const SchedulerVer3::ScheduleDateTime* when, std::uint32_t value,
                                          ScheduleErrorInfo* error);
int ScheduleManagementGetCapabilities(SchedulerManagerHandle* handle,
                                      SchedulerVer3::ScheduleManagement::ManagementCapabilities* capabilities,
                                      ScheduleErrorInfo* error);

// Service-wide settings; kind 0 stands for the object's product.
int ScheduleManagementGetNextWakeTime(SchedulerManagerHandle* handle, std::uint64_t* wake, ScheduleErrorInfo* error);
int ScheduleManagementGetPostponeRun(SchedulerManagerHandle* handle, std::uint32_t* value, ScheduleErrorInfo* error,
                                     std::uint32_t kind);
int ScheduleManagementSetPostponeRun(SchedulerManagerHandle* handle, std::uint32_t value, ScheduleErrorInfo* error,
                                     std::uint32_t kind);
int ScheduleManagementSetShutdownText(SchedulerManagerHandle* handle, const wchar_t* text, ScheduleErrorInfo* error,
                                      std::uint32_t kind);
int ScheduleManagementSetShutdownTimeout(SchedulerManagerHandle* handle, std::uint32_t timeout,
                                         ScheduleErrorInfo* error, std::uint32_t kind);
// The exit error block and value of the task that started this process.
int ScheduleManagementSetTaskExitParams(SchedulerManagerHandle* handle, const void* block, std::uint32_t size,
                                        ScheduleErrorInfo* error, std::uint32_t value);
int ScheduleManagementLogonUserWithElevation(SchedulerManagerHandle* handle, const wchar_t* domain,
                                             const wchar_t* user, const wchar_t* password, std::uint32_t* token,
                                             ScheduleErrorInfo* error);
std::uint32_t ScheduleManagementGetProduct(SchedulerManagerHandle* handle);

// A non-null callback starts the object's observer thread unless it runs; a null one stops nothing.
void ScheduleManagementSetGlobalStateChangeCallback(SchedulerManagerHandle* handle,
                                                    SchedulerVer3::ScheduleManagement::GlobalStateChangeCallback callback);
void ScheduleManagementSetTaskStateChangeCallback(SchedulerManagerHandle* handle,
                                                  SchedulerVer3::ScheduleManagement::TaskStateChangeCallback callback,
                                                  void* context);
SchedulerVer3::ScheduleManagement::GlobalStateChangeCallback ScheduleManagementGetGlobalStateChangeCallback(
    SchedulerManagerHandle* handle);
SchedulerVer3::ScheduleManagement::TaskStateChangeCallback ScheduleManagementGetTaskStateChangeCallback(
    SchedulerManagerHandle* handle);

// The earliest next start after start (null: none) of the schedule's Time and Once alarms; out stays the
// invalid, all-zero value when there is none.
void ScheduleManagementGetNextStartTime(const SchedulerVer3::ScheduleManagement::Schedule* schedule,
                                        SchedulerVer3::CalendarTime* out, const SchedulerVer3::CalendarTime* start);

}  // extern "C"
