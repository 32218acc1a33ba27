// The management object behind one management handle: the session its operations run on, the product they
// act for, whether its native tasks are exempt from the shared mutex, the callbacks of the change observer,
// and the lock that serialises all work on the handle. Its first member is the session pointer, so the object
// itself is a session slot of the task exports.
//
// A management task (a GUID) lives in the service as native tasks whose guid field holds the GUID's text: one
// per alarm, or one without trigger for a task without alarms. Bit 0 of a native task's management marks is
// the delete mark: a marked native task counts as absent for every operation here, which is how a change in
// progress (and a removal that could not delete) stays invisible. The operations find, check and change the
// native tasks of one GUID as a whole and return an error chain, empty on success.
//
// It also carries the operations over each per-task export, in management value types: the export is called
// with a fresh ScheduleErrorInfo, the chain rebuilt from it, outputs converted back, and every block freed on
// every path.
//
//   SchedulerManager* manager = nullptr;
//   SchedulerManager::Create(manager, product, 0);
//   ScheduleConnectLocal(manager->Slot(), nullptr, 0);
//   Common::Error error = manager->Deploy(task);
//   SchedulerManager::Destroy(manager);
#pragma once

#include <guiddef.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/sync.h"
#include "schedule/calendar_time.h"
#include "schedule/schedule_management_api.h"
#include "schedule/schedule_task_api.h"

namespace SchedulerVer3::ScheduleManagement {

struct NativeTaskEntry;

// Native tasks by id, ascending.
using NativeTaskMap = std::map<std::uint64_t, std::shared_ptr<task_parameters>>;

class SchedulerManager {
 public:
  SchedulerManager(std::uint32_t product, bool mutex_exempt) noexcept
      : product(product), mutex_exempt(mutex_exempt) {}
  SchedulerManager(const SchedulerManager&) = delete;
  SchedulerManager& operator=(const SchedulerManager&) = delete;
  // Stops the observer, then disconnects the session (its error dropped).
  ~SchedulerManager();

  // A new unconnected manager into an empty handle (mode 2: exempt when the product is 4; any other mode:
  // exempt when it is not 0); a handle that holds one keeps it. The handle stays empty when memory runs out.
  static void Create(SchedulerManager*& handle, std::uint32_t product, std::uint32_t mode) noexcept;
  // Frees the handle's manager; the handle is empty afterwards.
  static void Destroy(SchedulerManager*& handle) noexcept;

  ScheduleSession** Slot() noexcept { return &session; }

  // The native tasks without delete mark whose guid is the text (at most 255 units), read from the start of
  // every user's tasks; with first_only, the first one alone. The end of the service's list is success.
  Common::Error EnumerateTasks(const std::wstring& guid_text, NativeTaskMap& tasks, bool first_only);
  Common::Error EnumerateTasks(const GUID& id, NativeTaskMap& tasks, bool first_only);
  // Every native task without delete mark.
  Common::Error GetNativeTasks(NativeTaskMap& tasks);
  Common::Error GetFirstSchedTaskIDFromTaskGuid(const GUID& id, std::uint64_t& native_id);
  // The GUIDs of the management tasks with an enabled (or, with the flag clear, a disabled) native task, each
  // once in the order of their texts; the list is emptied first and stays empty on failure. A native task
  // that passes the filter without a guid gets a new one, written to the service.
  Common::Error GetIDs(bool enabled, ItemList& ids);
  Common::Error CheckIsTaskAccountValid(const GUID& id);
  // Clears the delete mark of every task and writes it; when a write fails, deletes them all.
  Common::Error ClearDeleteMark(const NativeTaskMap& tasks);
  Common::Error ConfirmOrderedRun(const GUID& id);
  Common::Error EnableOrDisableTask(const GUID& id, bool enable);
  // sid: 256 units, terminated on every path.
  Common::Error GetTaskOwnerSid(const GUID& id, wchar_t* sid);
  Common::Error SetTaskAutoEnableDelay(const GUID& id, std::uint32_t delay);
  // Filled on every path; without the service's word only the kinds every service has.
  Common::Error GetCapabilities(ManagementCapabilities& capabilities);

  // The management tasks of the listed GUIDs, rebuilt from their native tasks; the caller's list is replaced
  // only on success.
  Common::Error GetList(const ItemList& ids, ItemList& tasks);
  // Stores the holder's record (a fresh one when it has none) as a new native task with both management marks
  // and the GUID text; the holder takes the id.
  Common::Error CreateMyTask(NativeTaskEntry& holder, const std::wstring& guid_text);
  // Brings the native tasks of an existing management task in line with it. On a failure after the first
  // write the native tasks are put back as they were and those made here deleted.
  Common::Error Modify(const Task& task);
  // Disables and delete-marks every native task of the GUID, then deletes them.
  Common::Error Remove(const GUID& id);
  // Runs (or postpones) the first native task of the GUID; wait lets a waiting task keep waiting.
  Common::Error RunInt(bool postpone, const GUID& id, bool wait);
  Common::Error SimulateTaskRunning(const GUID& id, const ScheduleDateTime* when, std::uint32_t value);
  // Cancels the waiting of every native task of the GUID; the only way of stopping offered.
  Common::Error Stop(const GUID& id, bool cancel_waiting);
  // Puts a new management task into the service: all its native tasks, or none.
  Common::Error Deploy(const Task& task);

  // The record sent under the id (0: a new task), which takes the id of the reply.
  Common::Error CreateTask(std::uint64_t& id, const task_parameters& record);
  Common::Error AddTaskFinishedRunNextTime(std::uint64_t id, const ScheduleDateTime& when);
  Common::Error DeleteTask(std::uint64_t id);
  // The task's policy GUID text, each byte of the reply one unit (empty when the reply holds none); set: each
  // unit narrowed to its low byte.
  Common::Error GetPolicyGuid(std::uint64_t id, ScheduleWideString& policy);
  Common::Error SetPolicyGuid(std::uint64_t id, std::wstring_view policy);
  // flagged reads with the flagged read command.
  Common::Error ReadTask(std::uint64_t id, task_parameters& record, bool* end, bool* losses, bool flagged);
  // True when the task reads and the first 36 units of its guid parse as a GUID.
  bool ReadTaskGuid(std::uint64_t id, GUID& guid);

  // Drive-space volumes: the volume as UTF-16; the reader copies at most 255 units into a 256-unit buffer
  // that the export overwrites, then assigns it back up to its first zero unit.
  Common::Error DrvSpaceAddVolume(std::uint64_t id, const wchar_t* volume, std::uint64_t threshold);
  Common::Error DrvSpaceReadNextVolume(std::uint64_t id, int* end, ScheduleWideString& volume,
                                       std::uint64_t* delta, std::uint64_t* current, std::uint64_t* last);
  Common::Error DrvSpaceClearVolumes(std::uint64_t id);

  // Blocks passed through.
  Common::Error GetAllowedWiFis(std::uint64_t id, ScheduleBuffer* result);
  Common::Error GetBannedWiFis(std::uint64_t id, ScheduleBuffer* result);
  Common::Error GetIPRanges(std::uint64_t id, ScheduleBuffer* result);

  // 32-bit values.
  Common::Error GetDeviceChangedActionType(std::uint64_t id, std::uint32_t& value);
  Common::Error GetDeviceChangedHash(std::uint64_t id, std::uint32_t& value);
  Common::Error GetEventLogMessageEventID(std::uint64_t id, std::uint32_t& value);
  Common::Error GetEventLogMessageEventType(std::uint64_t id, std::uint32_t& value);
  Common::Error GetMaxDelayForTrigger(std::uint64_t id, std::uint32_t& value);
  Common::Error GetTaskFailedRetriesMax(std::uint64_t id, std::uint32_t& value);
  Common::Error GetTaskFailedSecondsInterval(std::uint64_t id, std::uint32_t& value);
  Common::Error GetTaskFinishedCriteria(std::uint64_t id, std::uint32_t& value);
  Common::Error GetTaskFinishedPolicyFlag(std::uint64_t id, std::uint32_t& value);
  Common::Error GetTaskFinishedSecondsInterval(std::uint64_t id, std::uint32_t& value);
  Common::Error GetTimeSinceLastPolicyUseSecondsInterval(std::uint64_t id, std::uint32_t& value);
  Common::Error SetDeviceChangedActionType(std::uint64_t id, std::uint32_t value);
  Common::Error SetDeviceChangedHash(std::uint64_t id, std::uint32_t value);
  Common::Error SetEventLogMessageEventID(std::uint64_t id, std::uint32_t value);
  Common::Error SetEventLogMessageEventType(std::uint64_t id, std::uint32_t value);
  Common::Error SetMaxDelayForTrigger(std::uint64_t id, std::uint32_t value);
  Common::Error SetTaskFailedRetriesMax(std::uint64_t id, std::uint32_t value);
  Common::Error SetTaskFailedSecondsInterval(std::uint64_t id, std::uint32_t value);
  Common::Error SetTaskFinishedCriteria(std::uint64_t id, std::uint32_t value);
  Common::Error SetTaskFinishedPolicyFlag(std::uint64_t id, std::uint32_t value);
  Common::Error SetTaskFinishedSecondsInterval(std::uint64_t id, std::uint32_t value);
  Common::Error SetTimeSinceLastPolicyUseSecondsInterval(std::uint64_t id, std::uint32_t value);

  // Texts the service keeps as UTF-8, read back into management strings (an empty reply: the empty string).
  Common::Error GetDeviceChangedID(std::uint64_t id, ScheduleWideString& value);
  Common::Error GetEventLogMessageEventChannel(std::uint64_t id, ScheduleWideString& value);
  Common::Error GetEventLogMessageEventSource(std::uint64_t id, ScheduleWideString& value);
  Common::Error GetLogonLogoffSid(std::uint64_t id, ScheduleWideString& value);
  Common::Error GetTimeSinceLastPolicyUsePolicyGuid(std::uint64_t id, ScheduleWideString& value);
  Common::Error GetHostToBeAvailable(std::uint64_t id, ScheduleWideString& host, std::uint32_t& port);
  // An empty or malformed reply gives the zero GUID.
  Common::Error GetTaskFinishedTaskGuid(std::uint64_t id, GUID& guid);
  // The SID text of a user of the service (no task id) from a zeroed 256-unit buffer.
  Common::Error GetUserSid(ScheduleWideString& sid, std::uint32_t user_index);

  // Texts: the core form takes the prepared bytes and their length, the adapter form the management value
  // (UTF-16 strings go as UTF-8, GUIDs as their 36-character text).
  Common::Error SetAllowedWiFis(std::uint64_t id, const char* bytes, std::uint32_t length);
  Common::Error SetBannedWiFis(std::uint64_t id, const char* bytes, std::uint32_t length);
  Common::Error SetIPRanges(std::uint64_t id, const char* bytes, std::uint32_t length);
  Common::Error SetDeviceChangedID(std::uint64_t id, const char* bytes, std::uint32_t length);
  Common::Error SetDeviceChangedID(std::uint64_t id, const ScheduleWideString& value);
  Common::Error SetEventLogMessageEventChannel(std::uint64_t id, const char* bytes, std::uint32_t length);
  Common::Error SetEventLogMessageEventChannel(std::uint64_t id, const ScheduleWideString& value);
  Common::Error SetEventLogMessageEventSource(std::uint64_t id, const char* bytes, std::uint32_t length);
  Common::Error SetEventLogMessageEventSource(std::uint64_t id, const ScheduleWideString& value);
  Common::Error SetLogonLogoffSid(std::uint64_t id, const char* bytes, std::uint32_t length);
  Common::Error SetLogonLogoffSid(std::uint64_t id, const ScheduleWideString& value);
  Common::Error SetHostToBeAvailable(std::uint64_t id, const char* bytes, std::uint32_t length,
                                     std::uint32_t port);
  Common::Error SetHostToBeAvailable(std::uint64_t id, const ScheduleWideString& host, std::uint32_t port);
  Common::Error SetTaskFinishedTaskGuid(std::uint64_t id, const char* bytes, std::uint32_t length);
  Common::Error SetTaskFinishedTaskGuid(std::uint64_t id, const GUID& guid);
  Common::Error SetTimeSinceLastPolicyUsePolicyGuid(std::uint64_t id, const char* bytes,
                                                    std::uint32_t length);
  Common::Error SetTimeSinceLastPolicyUsePolicyGuid(std::uint64_t id, const GUID& guid);

  // Reads the first native task whose guid is the text; end and losses, when given, become true exactly when
  // the export reports them.
  Common::Error ReadTaskByGuidOp(std::uint64_t& id, task_parameters& record, const wchar_t* guid, bool* end,
                                 bool* losses, int flag);

  // Kept first: the object is the session slot of the task exports.
  ScheduleSession* session = nullptr;
  std::uint32_t product;
  bool mutex_exempt;
  GlobalStateChangeCallback global_state_callback = nullptr;
  TaskStateChangeCallback task_state_callback = nullptr;
  void* callback_context = nullptr;
  Common::Mutex lock;
  std::uint32_t wait_id = 0;
  std::unique_ptr<Common::Thread> observer;
  Common::Event stop_event{false, false};

 private:
  // The GUID's native tasks, as EnumerateTasks finds them; none gives the error of the code and message.
  Common::Error FindTasks(const GUID& id, NativeTaskMap& tasks, bool first_only, const Common::ErrorLocation& site,
                          std::uint32_t none_code, std::uint32_t none_message);
  // The stores of ClearDeleteMark without its deletion: the last failure, each one 0x00090061.
  Common::Error ClearDeleteMarks(const NativeTaskMap& tasks);
  // Deletes every id, going on after failures; the last failure.
  Common::Error DeleteAll(const NativeTaskMap& tasks);
};

static_assert(std::is_standard_layout_v<SchedulerManager> && offsetof(SchedulerManager, session) == 0);

// For each entry whose id is 0, in order: reads the native task of the entry record's guid text; when found,
// the entry takes its id and a new record holding a copy of the one read. A failed read leaves the entry as
// it was; the result is always the empty chain.
Common::Error ResolveNativeIdsByGuid(const std::vector<std::shared_ptr<NativeTaskEntry>>& entries,
                                     SchedulerManager& manager);

// The GUID of a text (narrowed unit by unit); the zero GUID when it does not parse.
GUID ParseGuidText(const ScheduleWideString& text);
GUID ParseGuidText(std::wstring_view text);

// The earliest next start after start (null: none given) of the schedule's Time and Once alarms, computed
// from their native records alone; out stays the zero value when there is none.
void ScheduleNextStart(const Schedule& schedule, CalendarTime& out, const CalendarTime* start);

}  // namespace SchedulerVer3::ScheduleManagement
