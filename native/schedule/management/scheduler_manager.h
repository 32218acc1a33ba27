// The management object: the session its ScheduleManagement operations run on, the product they act for and
// whether its native tasks are exempt from the shared mutex. Its first member is the session pointer, so the
// object itself is a session slot of the task exports. Here it carries the operations over each per-task
// export, in management value types and returning an error chain: the export is called with a fresh
// ScheduleErrorInfo, the chain rebuilt from it, outputs converted back, and every block freed on every path.
//
//   SchedulerManager manager(product, false);
//   ScheduleConnectLocal(manager.Slot(), nullptr, 0);
//   Common::Error error = manager.SetLogonLogoffSid(id, sid);
#pragma once

#include <guiddef.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "schedule/schedule_management_api.h"
#include "schedule/schedule_task_api.h"

namespace SchedulerVer3::ScheduleManagement {

struct NativeTaskEntry;

class SchedulerManager {
 public:
  SchedulerManager(std::uint32_t product, bool mutex_exempt) noexcept
      : product(product), mutex_exempt(mutex_exempt) {}
  SchedulerManager(const SchedulerManager&) = delete;
  SchedulerManager& operator=(const SchedulerManager&) = delete;
  ~SchedulerManager();

  ScheduleSession** Slot() noexcept { return &session; }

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
};

static_assert(std::is_standard_layout_v<SchedulerManager> && offsetof(SchedulerManager, session) == 0);

// For each entry whose id is 0, in order: reads the native task of the entry record's guid text; when found,
// the entry takes its id and a new record holding a copy of the one read. A failed read leaves the entry as
// it was; the result is always the empty chain.
Common::Error ResolveNativeIdsByGuid(const std::vector<std::shared_ptr<NativeTaskEntry>>& entries,
                                     SchedulerManager& manager);

// The GUID of a text (narrowed unit by unit); the zero GUID when it does not parse.
GUID ParseGuidText(const ScheduleWideString& text);

}  // namespace SchedulerVer3::ScheduleManagement
