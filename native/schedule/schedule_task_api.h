// The task, service and per-task field exports of schedule.dll. Task ids are 64-bit (low word: task number,
// high word: user index); every export returns nonzero for success and takes the session slot first. An export
// that sets its outputs before its argument check leaves them defined after a failed check.
//
//   std::uint64_t id = 0;
//   ScheduleTaskRecord record{};
//   int end = 0;
//   while (ScheduleReadNextTask(&session, &id, &record, &error, &end, nullptr)) ...  // end set: no more tasks
#pragma once

#include <cstdint>

#include "schedule/lib/task_record.h"
#include "schedule/schedule_api.h"

using ScheduleTaskRecord = SchedulerVer3::task_parameters;
using ScheduleDateTime = SchedulerVer3::ScheduleDateTime;

extern "C" {

// The service's status words.
struct ScheduleServiceStatus {
  std::uint32_t capabilities;
  std::uint32_t capabilities2;
  std::uint32_t flags;
  std::uint32_t service_build;
  std::uint32_t current_user_index;
  std::uint32_t battery_level;
};

// A caller's block (from ScheduleAllocMemory, freed with ScheduleFreeMemory) with its capacity and used length;
// the byte after the used length is zero.
struct ScheduleBuffer {
  unsigned char* data;
  std::uint32_t capacity;
  std::uint32_t length;
};

int ScheduleCreateTask(ScheduleSession** slot, std::uint64_t* id, const ScheduleTaskRecord* record,
                       ScheduleErrorInfo* error);
int ScheduleCopyTask(ScheduleSession** slot, std::uint64_t id, std::uint64_t* copy, ScheduleErrorInfo* error);
int ScheduleDeleteTask(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error);
int ScheduleTerminateTask(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error);
int ScheduleCheckAccountByTaskID(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error);
int ScheduleConfirmOrderedRun(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error);
int ScheduleRunTask(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error, std::uint32_t parameter,
                    std::uint8_t* byte_result, std::uint32_t* second_result);
int SchedulePostponeRunTask(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error, std::uint32_t value);
int ScheduleCancelWaitingTask(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error, int* running);
int ScheduleReadTask(ScheduleSession** slot, std::uint64_t id, ScheduleTaskRecord* record, ScheduleErrorInfo* error,
                     int* end, int* losses, int flag);
int ScheduleReadTaskIndirect(ScheduleSession** slot, std::uint64_t id, ScheduleTaskRecord* record,
                             ScheduleErrorInfo* error, int* end, int* losses);
int ScheduleReadNextTask(ScheduleSession** slot, std::uint64_t* id, ScheduleTaskRecord* record,
                         ScheduleErrorInfo* error, int* end, int* losses);
int ScheduleReadTaskByGuid(ScheduleSession** slot, std::uint64_t* id, ScheduleTaskRecord* record,
                           const wchar_t* guid, ScheduleErrorInfo* error, int* end, int* losses, int flag);
int ScheduleReadNextTaskByGuid(ScheduleSession** slot, std::uint64_t* id, ScheduleTaskRecord* record,
                               const wchar_t* guid, ScheduleErrorInfo* error, int* end, int* losses);

int ScheduleCheckAccountByCredentials(ScheduleSession** slot, const wchar_t* account, const wchar_t* password,
                                      ScheduleErrorInfo* error);
int ScheduleCheckAccountByTaskParams(ScheduleSession** slot, const ScheduleTaskRecord* record,
                                     ScheduleErrorInfo* error);
int ScheduleGetUserName(ScheduleSession** slot, wchar_t* name, ScheduleErrorInfo* error, std::uint32_t user_index);
int ScheduleGetUserSid(ScheduleSession** slot, wchar_t* sid, ScheduleErrorInfo* error, std::uint32_t user_index);

int ScheduleGetLogFlags(ScheduleSession** slot, std::uint32_t* flags, ScheduleErrorInfo* error);
int ScheduleSetLogFlags(ScheduleSession** slot, std::uint32_t flags, ScheduleErrorInfo* error);
int ScheduleGetServiceStatus(ScheduleSession** slot, ScheduleServiceStatus* status, ScheduleErrorInfo* error);
int ScheduleGetCapabilities(ScheduleSession** slot, std::uint32_t* capabilities, ScheduleErrorInfo* error);
int ScheduleGetAgentBuild(ScheduleSession** slot, std::uint32_t* build, ScheduleErrorInfo* error);
int ScheduleGetLibBuild(ScheduleSession** slot, std::uint32_t* build, ScheduleErrorInfo* error);
int ScheduleGetCurTime(ScheduleSession** slot, ScheduleDateTime* now, ScheduleErrorInfo* error);
int ScheduleGetNextWakeTime(ScheduleSession** slot, std::uint64_t* wake, ScheduleErrorInfo* error);
int ScheduleGetPostponeRun(ScheduleSession** slot, std::uint32_t kind, std::uint32_t* value, ScheduleErrorInfo* error);
int ScheduleSetPostponeRun(ScheduleSession** slot, std::uint32_t kind, std::uint32_t value, ScheduleErrorInfo* error);
int ScheduleGetShutdownTimeout(ScheduleSession** slot, std::uint32_t product, std::uint32_t* value,
                               ScheduleErrorInfo* error);
int ScheduleSetShutdownTimeout(ScheduleSession** slot, std::uint32_t product, std::uint32_t value,
                               ScheduleErrorInfo* error);
int ScheduleSetTimeTestingFlag(ScheduleSession** slot, std::uint32_t flag, ScheduleErrorInfo* error);
int ScheduleSetShutdownText(ScheduleSession** slot, std::uint32_t kind, const wchar_t* text, ScheduleErrorInfo* error,
                            std::uint32_t length);
int ScheduleSimulateTaskRunning(ScheduleSession** slot, std::uint64_t id, const ScheduleDateTime* when,
                                std::uint32_t value, ScheduleErrorInfo* error);
int ScheduleAddTaskFinishedRunNextTime(ScheduleSession** slot, std::uint64_t id, const ScheduleDateTime* when,
                                       ScheduleErrorInfo* error);

int ScheduleGetWaitID(ScheduleSession** slot, std::uint32_t* wait_id, ScheduleErrorInfo* error);
int ScheduleWaitChanges(ScheduleSession** slot, std::uint32_t wait_id, std::uint64_t* id, std::uint32_t* kind,
                        std::uint32_t* second, ScheduleErrorInfo* error, std::uint32_t product, std::uint32_t flag);
int ScheduleWaitChangesEx(ScheduleSession** slot, std::uint32_t wait_id, std::uint64_t* id, std::uint32_t* kind,
                          std::uint32_t* second, ScheduleBuffer* result, ScheduleErrorInfo* error,
                          std::uint32_t product, std::uint32_t flag);
int ScheduleStopWaitChanges(ScheduleSession** slot, std::uint32_t wait_id, ScheduleErrorInfo* error);

int ScheduleDrvSpaceAddVolume(ScheduleSession** slot, std::uint64_t id, const wchar_t* volume, std::uint64_t delta,
                              ScheduleErrorInfo* error);
int ScheduleDrvSpaceDelVolume(ScheduleSession** slot, std::uint64_t id, const wchar_t* volume,
                              ScheduleErrorInfo* error);
int ScheduleDrvSpaceClearVolumes(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* error);
int ScheduleDrvSpaceReadNextVolume(ScheduleSession** slot, std::uint64_t id, int* end, wchar_t* volume,
                                   std::uint64_t* delta, std::uint64_t* current, std::uint64_t* last,
                                   ScheduleErrorInfo* error);
int ScheduleDrvSpaceReadVolume(ScheduleSession** slot, std::uint64_t id, const wchar_t* volume, std::uint64_t* delta,
                               std::uint64_t* current, std::uint64_t* last, ScheduleErrorInfo* error);

}  // extern "C"

extern "C" {

// Per-task values: 32-bit values, 8-bit texts (length in bytes, 0: the text's own), blobs by kind and the
// serialised errors of a task.
#define SCHEDULE_VALUE_EXPORTS(Name)                                                                         \
  int ScheduleGet##Name(ScheduleSession** slot, std::uint64_t id, std::uint32_t* value, ScheduleErrorInfo* error); \
  int ScheduleSet##Name(ScheduleSession** slot, std::uint64_t id, std::uint32_t value, ScheduleErrorInfo* error);
#define SCHEDULE_TEXT_EXPORTS(Name)                                                                           \
  int ScheduleGet##Name(ScheduleSession** slot, std::uint64_t id, ScheduleBuffer* result, ScheduleErrorInfo* error); \
  int ScheduleSet##Name(ScheduleSession** slot, std::uint64_t id, const char* text, ScheduleErrorInfo* error,        \
                        std::uint32_t length);
SCHEDULE_VALUE_EXPORTS(TaskFinishedCriteria)
SCHEDULE_VALUE_EXPORTS(TaskFinishedSecondsInterval)
SCHEDULE_VALUE_EXPORTS(TaskFinishedPolicyFlag)
SCHEDULE_VALUE_EXPORTS(TimeSinceLastPolicyUseSecondsInterval)
SCHEDULE_VALUE_EXPORTS(TaskFailedSecondsInterval)
SCHEDULE_VALUE_EXPORTS(TaskFailedRetriesMax)
SCHEDULE_VALUE_EXPORTS(MaxDelayForTrigger)
SCHEDULE_VALUE_EXPORTS(DeviceChangedHash)
SCHEDULE_VALUE_EXPORTS(DeviceChangedActionType)
SCHEDULE_VALUE_EXPORTS(EventLogMessageEventID)
SCHEDULE_VALUE_EXPORTS(EventLogMessageEventType)
SCHEDULE_TEXT_EXPORTS(LogonLogoffSid)
SCHEDULE_TEXT_EXPORTS(TaskFinishedTaskGuid)
SCHEDULE_TEXT_EXPORTS(PolicyGuid)
SCHEDULE_TEXT_EXPORTS(TimeSinceLastPolicyUsePolicyGuid)
SCHEDULE_TEXT_EXPORTS(EventLogMessageEventChannel)
SCHEDULE_TEXT_EXPORTS(EventLogMessageEventSource)
SCHEDULE_TEXT_EXPORTS(BannedWiFis)
SCHEDULE_TEXT_EXPORTS(IPRanges)
SCHEDULE_TEXT_EXPORTS(DeviceChangedID)
SCHEDULE_TEXT_EXPORTS(AllowedWiFis)
#undef SCHEDULE_VALUE_EXPORTS
#undef SCHEDULE_TEXT_EXPORTS

int ScheduleSetAutoEnableDelay(ScheduleSession** slot, std::uint64_t id, std::uint32_t delay, ScheduleErrorInfo* error);
int ScheduleGetHostToBeAvailable(ScheduleSession** slot, std::uint64_t id, ScheduleBuffer* result,
                                 std::uint32_t* number, ScheduleErrorInfo* error);
int ScheduleSetHostToBeAvailable(ScheduleSession** slot, std::uint64_t id, const char* text, std::uint32_t number,
                                 ScheduleErrorInfo* error, std::uint32_t length);
int ScheduleGetBinaryData(ScheduleSession** slot, std::uint64_t id, std::uint32_t kind, ScheduleBuffer* result,
                          ScheduleErrorInfo* error, int* end);
int ScheduleSetBinaryData(ScheduleSession** slot, std::uint64_t id, std::uint32_t kind, const void* data,
                          std::uint32_t size, ScheduleErrorInfo* error);
int ScheduleGetExitError(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* result, ScheduleErrorInfo* error,
                         int* end);
int ScheduleSetExitError(ScheduleSession** slot, const void* blob, std::uint32_t size, ScheduleErrorInfo* error,
                         std::uint64_t id, std::uint32_t value);
int ScheduleGetLastRunError(ScheduleSession** slot, std::uint64_t id, ScheduleErrorInfo* result,
                            ScheduleErrorInfo* error);

}  // extern "C"
