#include "schedule/management/scheduler_manager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/error_binary.h"
#include "common/text.h"
#include "schedule/lib/error_info.h"
#include "schedule/lib/guid.h"
#include "schedule/lib/service_text.h"
#include "schedule/management/export_call.h"
#include "schedule/management/manager_support.h"
#include "schedule/management/mini_wrapper.h"
#include "schedule/management/observer.h"
#include "schedule/management/sch_mapi_conversions.h"
#include "schedule/next_start.h"
#include "schedule_messages/message_keys.h"

namespace SchedulerVer3::ScheduleManagement {
namespace {

constexpr std::size_t kTextUnits = 256;

// An assignment that failed for lack of memory turns a success into a failure.
Common::Error Assigned(Common::Error error, bool assigned) {
  if (!assigned && !error) return Common::MakeError(COMMON_ERROR_SITE, Common::kNoMemoryErrorCode);
  return error;
}

// The UTF-8 text a reply block holds, up to its first zero, into the string; no length: the empty string.
bool AssignUtf8(ScheduleWideString& value, const ScheduleBuffer& block) {
  if (block.length == 0 || block.data == nullptr) return AssignWideString(value, nullptr, 0);
  const Common::WideString wide = ServiceTextToWide({reinterpret_cast<const char*>(block.data), block.length});
  return AssignWideString(value, wide.c_str(), static_cast<std::uint32_t>(wide.size()));
}

// A zero-terminated buffer up to its first zero unit.
bool AssignUnits(ScheduleWideString& value, const wchar_t* units) {
  return AssignWideString(value, units, static_cast<std::uint32_t>(wcsnlen(units, kTextUnits)));
}

// A text getter: the reply block converted whatever the result, then freed.
template <typename Call>
Common::Error GetText(ScheduleWideString& value, Call&& call) {
  ScheduleBuffer block{};
  Common::Error error = RunExport([&](ScheduleErrorInfo* info) { return call(&block, info); });
  const bool assigned = AssignUtf8(value, block);
  ScheduleFreeMemory(block.data);
  return Assigned(std::move(error), assigned);
}

std::string Utf8Of(const ScheduleWideString& value) {
  return Common::WideToUtf8(TextOf(value), value.length);
}

struct GuidText {
  char text[37];
};
GuidText TextOfGuid(const GUID& guid) {
  GuidText out{};
  FormatGuid(guid, out.text);
  return out;
}

}  // namespace

SchedulerManager::~SchedulerManager() {
  StopObserver(*this);
  observer.reset();
  ScheduleDisconnect(&session, nullptr);
}

void SchedulerManager::Create(SchedulerManager*& handle, std::uint32_t product, std::uint32_t mode) noexcept {
  if (handle != nullptr) return;
  const bool exempt = mode == 2 ? product == kOrderedRunProduct : mode != 0;
  handle = new (std::nothrow) SchedulerManager(product, exempt);
}

void SchedulerManager::Destroy(SchedulerManager*& handle) noexcept {
  delete handle;
  handle = nullptr;
}

Common::Error SchedulerManager::CreateTask(std::uint64_t& id, const task_parameters& record) {
  return RunExport([&](ScheduleErrorInfo* info) { return ScheduleCreateTask(Slot(), &id, &record, info); });
}

Common::Error SchedulerManager::AddTaskFinishedRunNextTime(std::uint64_t id, const ScheduleDateTime& when) {
  return RunExport(
      [&](ScheduleErrorInfo* info) { return ScheduleAddTaskFinishedRunNextTime(Slot(), id, &when, info); });
}

Common::Error SchedulerManager::DrvSpaceAddVolume(std::uint64_t id, const wchar_t* volume,
                                                  std::uint64_t threshold) {
  return RunExport([&](ScheduleErrorInfo* info) {
    return ScheduleDrvSpaceAddVolume(Slot(), id, volume, threshold, info);
  });
}

Common::Error SchedulerManager::DrvSpaceReadNextVolume(std::uint64_t id, int* end, ScheduleWideString& volume,
                                                       std::uint64_t* delta, std::uint64_t* current,
                                                       std::uint64_t* last) {
  wchar_t buffer[kTextUnits] = {};
  const std::uint32_t units = volume.length < kTextUnits ? volume.length : kTextUnits - 1;
  std::memcpy(buffer, TextOf(volume), units * sizeof(wchar_t));
  Common::Error error = RunExport([&](ScheduleErrorInfo* info) {
    return ScheduleDrvSpaceReadNextVolume(Slot(), id, end, buffer, delta, current, last, info);
  });
  buffer[kTextUnits - 1] = 0;
  return Assigned(std::move(error), AssignUnits(volume, buffer));
}

Common::Error SchedulerManager::DrvSpaceClearVolumes(std::uint64_t id) {
  return RunExport([&](ScheduleErrorInfo* info) { return ScheduleDrvSpaceClearVolumes(Slot(), id, info); });
}

#define SCHEDULE_BLOCK_OPS(Name)                                                                             \
  Common::Error SchedulerManager::Get##Name(std::uint64_t id, ScheduleBuffer* result) {                      \
    return RunExport([&](ScheduleErrorInfo* info) { return ScheduleGet##Name(Slot(), id, result, info); });        \
  }                                                                                                          \
  Common::Error SchedulerManager::Set##Name(std::uint64_t id, const char* bytes, std::uint32_t length) {     \
    return RunExport([&](ScheduleErrorInfo* info) { return ScheduleSet##Name(Slot(), id, bytes, info, length); }); \
  }
SCHEDULE_BLOCK_OPS(AllowedWiFis)
SCHEDULE_BLOCK_OPS(BannedWiFis)
SCHEDULE_BLOCK_OPS(IPRanges)
#undef SCHEDULE_BLOCK_OPS

#define SCHEDULE_VALUE_OPS(Name)                                                                      \
  Common::Error SchedulerManager::Get##Name(std::uint64_t id, std::uint32_t& value) {                 \
    return RunExport([&](ScheduleErrorInfo* info) { return ScheduleGet##Name(Slot(), id, &value, info); }); \
  }                                                                                                   \
  Common::Error SchedulerManager::Set##Name(std::uint64_t id, std::uint32_t value) {                  \
    return RunExport([&](ScheduleErrorInfo* info) { return ScheduleSet##Name(Slot(), id, value, info); });  \
  }
SCHEDULE_VALUE_OPS(DeviceChangedActionType)
SCHEDULE_VALUE_OPS(DeviceChangedHash)
SCHEDULE_VALUE_OPS(EventLogMessageEventID)
SCHEDULE_VALUE_OPS(EventLogMessageEventType)
SCHEDULE_VALUE_OPS(MaxDelayForTrigger)
SCHEDULE_VALUE_OPS(TaskFailedRetriesMax)
SCHEDULE_VALUE_OPS(TaskFailedSecondsInterval)
SCHEDULE_VALUE_OPS(TaskFinishedCriteria)
SCHEDULE_VALUE_OPS(TaskFinishedPolicyFlag)
SCHEDULE_VALUE_OPS(TaskFinishedSecondsInterval)
SCHEDULE_VALUE_OPS(TimeSinceLastPolicyUseSecondsInterval)
#undef SCHEDULE_VALUE_OPS

// Texts: the getter, the core setter over bytes and the adapter setter over a management string.
#define SCHEDULE_TEXT_OPS(Name)                                                                              \
  Common::Error SchedulerManager::Get##Name(std::uint64_t id, ScheduleWideString& value) {                   \
    return GetText(value, [&](ScheduleBuffer* block, ScheduleErrorInfo* info) {                              \
      return ScheduleGet##Name(Slot(), id, block, info);                                                     \
    });                                                                                                      \
  }                                                                                                          \
  Common::Error SchedulerManager::Set##Name(std::uint64_t id, const char* bytes, std::uint32_t length) {     \
    return RunExport([&](ScheduleErrorInfo* info) { return ScheduleSet##Name(Slot(), id, bytes, info, length); }); \
  }
#define SCHEDULE_TEXT_ADAPTER(Name)                                                              \
  Common::Error SchedulerManager::Set##Name(std::uint64_t id, const ScheduleWideString& value) { \
    const std::string text = Utf8Of(value);                                                      \
    return Set##Name(id, text.c_str(), static_cast<std::uint32_t>(text.size()));                 \
  }
SCHEDULE_TEXT_OPS(DeviceChangedID)
SCHEDULE_TEXT_ADAPTER(DeviceChangedID)
SCHEDULE_TEXT_OPS(EventLogMessageEventChannel)
SCHEDULE_TEXT_ADAPTER(EventLogMessageEventChannel)
SCHEDULE_TEXT_OPS(EventLogMessageEventSource)
SCHEDULE_TEXT_ADAPTER(EventLogMessageEventSource)
SCHEDULE_TEXT_OPS(LogonLogoffSid)
SCHEDULE_TEXT_ADAPTER(LogonLogoffSid)
SCHEDULE_TEXT_OPS(TimeSinceLastPolicyUsePolicyGuid)
#undef SCHEDULE_TEXT_ADAPTER
#undef SCHEDULE_TEXT_OPS

Common::Error SchedulerManager::SetTimeSinceLastPolicyUsePolicyGuid(std::uint64_t id, const GUID& guid) {
  return SetTimeSinceLastPolicyUsePolicyGuid(id, TextOfGuid(guid).text, 36);
}

Common::Error SchedulerManager::GetHostToBeAvailable(std::uint64_t id, ScheduleWideString& host,
                                                     std::uint32_t& port) {
  return GetText(host, [&](ScheduleBuffer* block, ScheduleErrorInfo* info) {
    return ScheduleGetHostToBeAvailable(Slot(), id, block, &port, info);
  });
}

Common::Error SchedulerManager::SetHostToBeAvailable(std::uint64_t id, const char* bytes,
                                                     std::uint32_t length, std::uint32_t port) {
  return RunExport([&](ScheduleErrorInfo* info) {
    return ScheduleSetHostToBeAvailable(Slot(), id, bytes, port, info, length);
  });
}

Common::Error SchedulerManager::SetHostToBeAvailable(std::uint64_t id, const ScheduleWideString& host,
                                                     std::uint32_t port) {
  const std::string text = Utf8Of(host);
  return SetHostToBeAvailable(id, text.c_str(), static_cast<std::uint32_t>(text.size()), port);
}

Common::Error SchedulerManager::GetTaskFinishedTaskGuid(std::uint64_t id, GUID& guid) {
  ScheduleBuffer block{};
  Common::Error error =
      RunExport([&](ScheduleErrorInfo* info) { return ScheduleGetTaskFinishedTaskGuid(Slot(), id, &block, info); });
  const std::string text = block.length != 0 && block.data != nullptr
                               ? std::string(reinterpret_cast<const char*>(block.data), block.length)
                               : std::string();
  ParseGuid(text.c_str(), guid);  // the zero GUID when it does not parse
  ScheduleFreeMemory(block.data);
  return error;
}

Common::Error SchedulerManager::SetTaskFinishedTaskGuid(std::uint64_t id, const char* bytes,
                                                        std::uint32_t length) {
  return RunExport([&](ScheduleErrorInfo* info) {
    return ScheduleSetTaskFinishedTaskGuid(Slot(), id, bytes, info, length);
  });
}

Common::Error SchedulerManager::SetTaskFinishedTaskGuid(std::uint64_t id, const GUID& guid) {
  return SetTaskFinishedTaskGuid(id, TextOfGuid(guid).text, 36);
}

Common::Error SchedulerManager::GetUserSid(ScheduleWideString& sid, std::uint32_t user_index) {
  wchar_t buffer[kTextUnits] = {};
  Common::Error error =
      RunExport([&](ScheduleErrorInfo* info) { return ScheduleGetUserSid(Slot(), buffer, info, user_index); });
  buffer[kTextUnits - 1] = 0;
  return Assigned(std::move(error), AssignUnits(sid, buffer));
}

Common::Error SchedulerManager::ReadTaskByGuidOp(std::uint64_t& id, task_parameters& record,
                                                 const wchar_t* guid, bool* end, bool* losses, int flag) {
  int end_value = 0, losses_value = 0;
  Common::Error error = RunExport([&](ScheduleErrorInfo* info) {
    return ScheduleReadTaskByGuid(Slot(), &id, &record, guid, info, end != nullptr ? &end_value : nullptr,
                                  losses != nullptr ? &losses_value : nullptr, flag);
  });
  if (end != nullptr) *end = end_value != 0;
  if (losses != nullptr) *losses = losses_value != 0;
  return error;
}

Common::Error ResolveNativeIdsByGuid(const std::vector<std::shared_ptr<NativeTaskEntry>>& entries,
                                     SchedulerManager& manager) {
  for (const std::shared_ptr<NativeTaskEntry>& entry : entries) {
    if (entry == nullptr || entry->id != 0 || entry->record == nullptr) continue;
    auto read = std::make_shared<task_parameters>();
    std::uint64_t id = 0;
    const auto* guid = reinterpret_cast<const wchar_t*>(entry->record->guid);
    if (manager.ReadTaskByGuidOp(id, *read, guid, nullptr, nullptr, 0)) continue;
    entry->id = id;
    entry->record = std::move(read);
  }
  return Common::Error();
}

GUID ParseGuidText(const ScheduleWideString& text) { return ParseGuidText(std::wstring_view(TextOf(text), text.length)); }

GUID ParseGuidText(std::wstring_view text) {
  const std::string narrow = Common::WideToLatin1(text);
  GUID guid{};
  ParseGuid(narrow.c_str(), guid);
  return guid;
}

Common::Error SchedulerManager::DeleteTask(std::uint64_t id) {
  return RunExport([&](ScheduleErrorInfo* info) { return ScheduleDeleteTask(Slot(), id, info); });
}

Common::Error SchedulerManager::GetPolicyGuid(std::uint64_t id, ScheduleWideString& policy) {
  ScheduleBuffer text{};
  Common::Error error = RunExport([&](ScheduleErrorInfo* info) { return ScheduleGetPolicyGuid(Slot(), id, &text, info); });
  // The text counts whatever the result: each byte one unit, up to its first zero.
  const auto* bytes = text.data;
  const auto length =
      bytes != nullptr ? static_cast<std::uint32_t>(std::find(bytes, bytes + text.length, 0) - bytes) : 0u;
  const bool assigned = ResizeWideString(policy, length);
  if (assigned) std::copy(bytes, bytes + length, policy.data);
  ScheduleFreeMemory(text.data);
  return Assigned(std::move(error), assigned);
}

Common::Error SchedulerManager::SetPolicyGuid(std::uint64_t id, std::wstring_view policy) {
  std::string narrowed(policy.size(), '\0');
  std::transform(policy.begin(), policy.end(), narrowed.begin(), [](wchar_t unit) { return static_cast<char>(unit); });
  return RunExport([&](ScheduleErrorInfo* info) {
    return ScheduleSetPolicyGuid(Slot(), id, narrowed.data(), info, static_cast<std::uint32_t>(narrowed.size()));
  });
}

Common::Error SchedulerManager::ReadTask(std::uint64_t id, task_parameters& record, bool* end, bool* losses,
                                         bool flagged) {
  int end_value = 0, losses_value = 0;
  Common::Error error = RunExport([&](ScheduleErrorInfo* info) {
    return ScheduleReadTask(Slot(), id, &record, info, &end_value, &losses_value, flagged ? 1 : 0);
  });
  if (end != nullptr) *end = end_value != 0;
  if (losses != nullptr) *losses = losses_value != 0;
  return error;
}

bool SchedulerManager::ReadTaskGuid(std::uint64_t id, GUID& guid) {
  auto record = std::make_unique<task_parameters>();
  if (ReadTask(id, *record, nullptr, nullptr, false)) return false;
  char text[37] = {};
  for (std::size_t i = 0; i < 36; ++i) text[i] = static_cast<char>(record->guid[i]);
  return ParseGuid(text, guid);
}

namespace {

constexpr char kManagerUnit[] = "product/schedule/management/scheduler_manager";
#define MANAGER_SITE(function) \
  SCHEDULE_SITE(kManagerUnit, "SchedulerVer3::ScheduleManagement::SchedulerManager::" function, __LINE__)

constexpr std::uint64_t kEveryUsersFirstTask = 0xFFFFFFFF00000000;

// One read of an enumeration: the next native task after the id into the record, with the end flag.
template <typename Read>
Common::Error Enumerate(NativeTaskMap& tasks, bool first_only, Read&& read,
                        const Common::ErrorLocation& site) {
  std::uint64_t id = kEveryUsersFirstTask;
  Common::Error failure;
  int end = 0;
  for (;;) {
    auto record = std::make_shared<task_parameters>();
    int losses = 0;
    failure = RunExport([&](ScheduleErrorInfo* info) { return read(id, *record, info, end, losses); });
    if (failure) break;
    if ((record->management_marks & kDeleteMark) != 0) continue;
    tasks[id] = std::move(record);
    if (first_only) break;
  }
  if (failure && end == 0) {
    return CatalogueError(site, kReadNextFailedCode, ::Schedule::Msg::ReadNextFailed, failure);
  }
  return Common::Error();
}

// The service's capability bits and the management bits each one adds.
struct CapabilityRow {
  std::uint32_t capability;
  std::uint32_t alarms;
  std::uint32_t conditions;
};
constexpr CapabilityRow kCapabilityRows[] = {
    {0x2, 0x1, 0},              // SEVERAL_TIMES_A_DAY: Time
    {0x200, 0x2, 0},            // ON_LOGON_EX: Logon
    {0x400, 0x4, 0},            // ON_LOGOFF_EX: Logoff
    {0x200000, 0x8, 0},         // ON_STARTUP: Startup
    {0x10, 0x10, 0},            // ON_SHUTDOWN: Shutdown
    {0x8, 0x80, 0},             // DRIVE_SPACE_DELTA: DriveSpace
    {0x800, 0x300, 0},          // ON_TASK_FINISH: TaskFinished, PolicyFinished
    {0x80000, 0x1000, 0},       // EVENT_LOG_MESSAGE: EventLogMessage
    {0x2000000, 0x4000, 0x80},  // DEVICE_CHANGED: the alarm and the condition
    {0x20, 0x8000, 0},          // ON_AC: OnAc
    {0x8000, 0, 0x2},           // WHEN_IDLE
    {0x4000, 0, 0x4},           // WHEN_HOST_AVAILABLE
    {0x1000, 0, 0x8},           // WHEN_TIME_INTERVAL
    {0x100, 0, 0x10},           // WHEN_LOGGED_OFF
    {0x2000, 0, 0x20},          // WHEN_TIME_SINCE_LAST_BACKUP
    {0x80000000, 0, 0x100},     // WHEN_AC
    {0x4, 0, 0x4000},           // BATTERY_LEVEL
    {0x80, 0, 0x10000},         // WHEN_IP_RANGES
    {0x1, 0, 0x20000},          // BANNED_WIFI
    {0x10000, 0, 0x40000},      // METERED_CONNECTION
    {0x400000, 0, 0x80000},     // ALLOWED_WIFI
};
constexpr std::uint32_t kCapabilityShutdown = 0x10, kCapabilityRebootVsPowerOff = 0x20000;
constexpr std::uint32_t kCapabilitySystemWakeUp = 0x100000, kCapabilityExecDelay = 0x40,
                        kCapabilityAutoEnable = 0x40000;
constexpr std::uint32_t kAlarmsAlways = 0x400, kAlarmsReboot = 0x60, kConditionsAlways = 0x1;

}  // namespace

Common::Error SchedulerManager::EnumerateTasks(const std::wstring& guid_text, NativeTaskMap& tasks,
                                               bool first_only) {
  const std::wstring text = guid_text.substr(0, kFieldUnits);
  return Enumerate(
      tasks, first_only,
      [&](std::uint64_t& id, task_parameters& record, ScheduleErrorInfo* info, int& end, int& losses) {
        CopyTextField(record.guid, text);
        return ScheduleReadNextTaskByGuid(Slot(), &id, &record, text.c_str(), info, &end, &losses);
      },
      MANAGER_SITE("EnumerateTasks"));
}

Common::Error SchedulerManager::EnumerateTasks(const GUID& id, NativeTaskMap& tasks, bool first_only) {
  return EnumerateTasks(SchedulerVer3::GuidText(id), tasks, first_only);
}

Common::Error SchedulerManager::GetNativeTasks(NativeTaskMap& tasks) {
  return Enumerate(
      tasks, false,
      [&](std::uint64_t& id, task_parameters& record, ScheduleErrorInfo* info, int& end, int& losses) {
        return ScheduleReadNextTask(Slot(), &id, &record, info, &end, &losses);
      },
      MANAGER_SITE("GetNativeTasks"));
}

Common::Error SchedulerManager::FindTasks(const GUID& id, NativeTaskMap& tasks, bool first_only,
                                          const Common::ErrorLocation& site, std::uint32_t none_code,
                                          std::uint32_t none_message) {
  if (Common::Error error = EnumerateTasks(id, tasks, first_only)) return error;
  if (tasks.empty()) return CatalogueError(site, none_code, none_message);
  return Common::Error();
}

Common::Error SchedulerManager::GetFirstSchedTaskIDFromTaskGuid(const GUID& id, std::uint64_t& native_id) {
  native_id = 0;
  NativeTaskMap tasks;
  if (Common::Error error = EnumerateTasks(id, tasks, true)) return error;
  if (tasks.empty() || tasks.begin()->first == 0) {
    return CatalogueError(MANAGER_SITE("GetFirstSchedTaskIDFromTaskGuid"), 0x9000A,
                          ::Schedule::Msg::ManagerInvalidTaskId);
  }
  native_id = tasks.begin()->first;
  return Common::Error();
}

Common::Error SchedulerManager::GetIDs(bool enabled, ItemList& ids) {
  FreeNodes(ids);
  Common::Mutex::Guard hold(lock);
  NativeTaskMap tasks;
  if (Common::Error error = GetNativeTasks(tasks)) return error;
  NativeTaskIDPreparer preparer(enabled, *this);
  for (const auto& [native_id, record] : tasks) preparer(NativeTaskEntry{native_id, record});
  if (preparer.error) {
    return CatalogueError(MANAGER_SITE("GetIDs"), 0x90037, ::Schedule::Msg::GetIdsFailed, preparer.error);
  }
  std::vector<std::wstring>& texts = preparer.collected;
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  for (const std::wstring& text : texts) {
    auto* node = static_cast<GuidListNode*>(ScheduleAllocMemory(sizeof(GuidListNode)));
    if (node == nullptr) {
      FreeNodes(ids);
      return Common::MakeError(COMMON_ERROR_SITE, Common::kNoMemoryErrorCode);
    }
    node->id = ParseGuidText(std::wstring_view(text));
    AppendNode(ids, &node->links);
  }
  return Common::Error();
}

Common::Error SchedulerManager::CheckIsTaskAccountValid(const GUID& id) {
  Common::Mutex::Guard hold(lock);
  if (IsZeroGuid(id))
    return CatalogueError(MANAGER_SITE("CheckIsTaskAccountValid"), 0x9007A, ::Schedule::Msg::AccountEmptyId);
  NativeTaskMap tasks;
  if (Common::Error error = FindTasks(id, tasks, false, MANAGER_SITE("CheckIsTaskAccountValid"), 0x9007B,
                                      ::Schedule::Msg::AccountNoTask))
    return error;
  for (const auto& [native_id, record] : tasks) {
    const std::uint64_t task = native_id;
    if (Common::Error failure = RunExport(
            [&](ScheduleErrorInfo* info) { return ScheduleCheckAccountByTaskID(Slot(), task, info); })) {
      return CatalogueError(MANAGER_SITE("CheckIsTaskAccountValid"), 0x9007C, ::Schedule::Msg::AccountInvalid,
                            failure);
    }
  }
  return Common::Error();
}

Common::Error SchedulerManager::ClearDeleteMarks(const NativeTaskMap& tasks) {
  Common::Error failed;
  for (const auto& [native_id, record] : tasks) {
    record->management_marks &= ~kDeleteMark;
    std::uint64_t id = native_id;
    if (Common::Error failure = CreateTask(id, *record)) {
      failed = CatalogueError(MANAGER_SITE("ClearDeleteMark"), kStoreFailedCode,
                              ::Schedule::Msg::ConversionStoreFailed, failure);
    }
  }
  return failed;
}

Common::Error SchedulerManager::DeleteAll(const NativeTaskMap& tasks) {
  NativeTaskDeleter deleter(*this, false);
  for (const auto& [native_id, record] : tasks) deleter(native_id);
  return deleter.error;
}

Common::Error SchedulerManager::ClearDeleteMark(const NativeTaskMap& tasks) {
  Common::Error failed = ClearDeleteMarks(tasks);
  if (!failed) return failed;
  DeleteAll(tasks);
  return CatalogueError(MANAGER_SITE("ClearDeleteMark"), kClearDeleteMarkFailedCode,
                        ::Schedule::Msg::DeploySendFailed, failed);
}

Common::Error SchedulerManager::ConfirmOrderedRun(const GUID& id) {
  Common::Mutex::Guard hold(lock);
  NativeTaskMap tasks;
  if (Common::Error error = FindTasks(id, tasks, false, MANAGER_SITE("ConfirmOrderedRun"), 0x90051,
                                      ::Schedule::Msg::ManagerConfirmNoTask))
    return error;
  Common::Error first;
  for (const auto& [native_id, record] : tasks) {
    const std::uint64_t task = native_id;
    Common::Error failure =
        RunExport([&](ScheduleErrorInfo* info) { return ScheduleConfirmOrderedRun(Slot(), task, info); });
    if (failure && !first) {
      first = CatalogueError(MANAGER_SITE("ConfirmOrderedRun"), 0x90052,
                             ::Schedule::Msg::ManagerConfirmFailed, failure);
    }
  }
  return first;
}

Common::Error SchedulerManager::EnableOrDisableTask(const GUID& id, bool enable) {
  Common::Mutex::Guard hold(lock);
  if (IsZeroGuid(id))
    return CatalogueError(MANAGER_SITE("EnableOrDisableTask"), 0x90082, ::Schedule::Msg::EnableEmptyId);
  NativeTaskMap tasks;
  if (Common::Error error = FindTasks(id, tasks, false, MANAGER_SITE("EnableOrDisableTask"), 0x90080,
                                      ::Schedule::Msg::EnableNoTask))
    return error;
  for (const auto& [native_id, found] : tasks) {
    auto record = std::make_unique<task_parameters>();
    if (Common::Error failure = ReadTask(native_id, *record, nullptr, nullptr, false)) {
      return CatalogueError(MANAGER_SITE("EnableOrDisableTask"), 0x90081, ::Schedule::Msg::EnableReadFailed,
                            failure);
    }
    if (((record->flags & kFlagEnabled) != 0) == enable) continue;
    record->flags = enable ? record->flags | kFlagEnabled : record->flags & ~kFlagEnabled;
    std::uint64_t task = native_id;
    if (Common::Error failure = CreateTask(task, *record)) {
      return CatalogueError(MANAGER_SITE("EnableOrDisableTask"), kStoreFailedCode,
                            ::Schedule::Msg::ConversionStoreFailed, failure);
    }
  }
  return Common::Error();
}

Common::Error SchedulerManager::GetTaskOwnerSid(const GUID& id, wchar_t* sid) {
  Common::Mutex::Guard hold(lock);
  sid[0] = 0;
  if (IsZeroGuid(id))
    return CatalogueError(MANAGER_SITE("GetTaskOwnerSid"), 0x90084, ::Schedule::Msg::OwnerEmptyId);
  NativeTaskMap tasks;
  if (Common::Error error =
          FindTasks(id, tasks, true, MANAGER_SITE("GetTaskOwnerSid"), 0x90086, ::Schedule::Msg::OwnerNoTask))
    return error;
  const auto user = static_cast<std::uint32_t>(tasks.begin()->first >> 32);
  Common::Error failure =
      RunExport([&](ScheduleErrorInfo* info) { return ScheduleGetUserSid(Slot(), sid, info, user); });
  sid[kTextUnits - 1] = 0;
  if (failure)
    return CatalogueError(MANAGER_SITE("GetTaskOwnerSid"), 0x90087, ::Schedule::Msg::OwnerRequestFailed,
                          failure);
  return Common::Error();
}

Common::Error SchedulerManager::SetTaskAutoEnableDelay(const GUID& id, std::uint32_t delay) {
  Common::Mutex::Guard hold(lock);
  if (IsZeroGuid(id))
    return CatalogueError(MANAGER_SITE("SetTaskAutoEnableDelay"), 0x90082, ::Schedule::Msg::EnableEmptyId);
  NativeTaskMap tasks;
  if (Common::Error error = FindTasks(id, tasks, false, MANAGER_SITE("SetTaskAutoEnableDelay"), 0x90080,
                                      ::Schedule::Msg::EnableNoTask))
    return error;
  for (const auto& [native_id, record] : tasks) {
    const std::uint64_t task = native_id;
    if (Common::Error failure = RunExport(
            [&](ScheduleErrorInfo* info) { return ScheduleSetAutoEnableDelay(Slot(), task, delay, info); })) {
      return CatalogueError(MANAGER_SITE("SetTaskAutoEnableDelay"), kStoreFailedCode,
                            ::Schedule::Msg::ConversionStoreFailed, failure);
    }
  }
  return Common::Error();
}

Common::Error SchedulerManager::GetCapabilities(ManagementCapabilities& capabilities) {
  std::uint32_t word = 0;
  Common::Error error =
      RunExport([&](ScheduleErrorInfo* info) { return ScheduleGetCapabilities(Slot(), &word, info); });
  if (error) word = 0;
  capabilities = ManagementCapabilities{kAlarmsAlways, kConditionsAlways, 0, 0, 0, 0};
  for (const CapabilityRow& row : kCapabilityRows) {
    if ((word & row.capability) == 0) continue;
    capabilities.alarm_types |= row.alarms;
    capabilities.condition_types |= row.conditions;
  }
  const auto has = [word](std::uint32_t bits) {
    return static_cast<std::uint8_t>((word & bits) == bits ? 1 : 0);
  };
  if (has(kCapabilityShutdown | kCapabilityRebootVsPowerOff)) capabilities.alarm_types |= kAlarmsReboot;
  capabilities.supports_system_wake_up = has(kCapabilitySystemWakeUp);
  capabilities.supports_prevent_from_sleeping = has(kCapabilityPreventFromSleeping);
  capabilities.supports_exec_delay = has(kCapabilityExecDelay);
  capabilities.supports_auto_enable = has(kCapabilityAutoEnable);
  return error;
}

void ScheduleNextStart(const Schedule& schedule, CalendarTime& out, const CalendarTime* start) {
  out = CalendarTime{};
  const CalendarTime from = start != nullptr ? *start : CalendarTime{};
  WalkItemList(schedule.alarms, [&](const ItemListNode* node) {
    const auto* alarm = static_cast<const Alarm*>(reinterpret_cast<const SharedItemNode*>(node)->item.record);
    if (alarm == nullptr || (alarm->type != AlarmType::Time && alarm->type != AlarmType::Once)) return true;
    NativeTaskEntry entry{0, std::make_shared<task_parameters>()};
    if (Alarm2TaskParam(alarm, entry, nullptr)) return true;
    entry.record->flags |= kFlagEnabled;
    CalendarTime next{};
    if (ComputeNextStart(*entry.record, from, next) && next.valid != 0 &&
        (out.valid == 0 || next.seconds < out.seconds)) {
      out = next;
    }
    return true;
  });
}

}  // namespace SchedulerVer3::ScheduleManagement
