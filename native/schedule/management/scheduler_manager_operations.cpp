// The management operations that read or change a management task as a whole: listing, modifying, removing,
// running, simulating a run and stopping.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/detail/error_blocks.h"
#include "common/text.h"
#include "schedule/lib/error_info.h"
#include "schedule/management/export_call.h"
#include "schedule/management/manager_support.h"
#include "schedule/management/mini_wrapper.h"
#include "schedule/management/sch_mapi_conversions.h"
#include "schedule/management/scheduler_manager.h"
#include "schedule_messages/message_keys.h"

namespace SchedulerVer3::ScheduleManagement {
namespace {

constexpr char kUnit[] = "product/schedule/management/scheduler_manager_operations";
#define OPERATION_SITE(function) \
  SCHEDULE_SITE(kUnit, "SchedulerVer3::ScheduleManagement::SchedulerManager::" function, __LINE__)

constexpr std::uint32_t kRunParameter = 40000;
constexpr std::uint32_t kExClearLaterMutexesAfterRun = 0x4000000;

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const noexcept { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// The error of a run that did not execute: its 32-bit failed flags travel as the field "failedFlags".
struct FailedFlagsRecord {
  Common::ErrorRecord base;
  const Common::WideChar* text;  // a catalogue text, which lives as long as the process
  std::uint32_t failed_flags;
};

const FailedFlagsRecord& AsFailedFlags(const Common::ErrorRecord* record) {
  return *reinterpret_cast<const FailedFlagsRecord*>(record);
}

constexpr Common::ErrorKind kFailedFlagsKind = {
    Common::DestroyErrorRecord,
    Common::CloneFixedErrorRecord<FailedFlagsRecord>,
    [](const Common::ErrorRecord* record) {
      const Common::WideChar* text = AsFailedFlags(record).text;
      return text != nullptr ? Common::WideString(text) : Common::WideString();
    },
    [](const Common::ErrorRecord* record, const char* name) -> std::uint64_t {
      return std::strcmp(name, "failedFlags") == 0 ? AsFailedFlags(record).failed_flags : 0;
    },
    Common::ErrorRecord::GetModuleField,
    Common::NoWideTextField,
    [](const Common::ErrorRecord*) { return "failedFlags,$module"; }};

Common::Error FailedFlagsError(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                               std::uint32_t failed_flags) {
  void* block = Common::detail::AllocateErrorBlock(sizeof(FailedFlagsRecord));
  if (block == nullptr) return Common::Error(&Common::NoMemoryErrorRecord.base);
  auto* record = new (block) FailedFlagsRecord{};
  record->base.code = code;
  record->base.kind = &kFailedFlagsKind;
  record->base.location = site;
  record->text = CatalogueText(message / 4);
  record->failed_flags = failed_flags;
  return Common::Error(&record->base);
}

// A list moves with its nodes: the first and last nodes point back at the list itself.
void MoveItemList(ItemList& to, ItemList& from) noexcept {
  if (from.first == Sentinel(from)) {
    InitItemList(to);
    return;
  }
  to = from;
  to.first->prev = Sentinel(to);
  to.last->next = Sentinel(to);
  InitItemList(from);
}

// Moves the task into the node; the source is left empty.
void MoveTask(Task& to, Task& from) noexcept {
  std::memcpy(static_cast<void*>(&to), &from, sizeof(Task));
  MoveItemList(to.schedule.alarms, from.schedule.alarms);
  MoveItemList(to.schedule.conditions, from.schedule.conditions);
  InitTask(from);
}

void FreeTaskNodes(ItemList& list) noexcept {
  WalkItemList(list, [](ItemListNode* node) {
    DestroyTask(reinterpret_cast<TaskListNode*>(node)->task);
    ScheduleFreeMemory(node);
    return true;
  });
  InitItemList(list);
}

std::vector<const Alarm*> AlarmsOf(const Task& task) {
  std::vector<const Alarm*> alarms;
  WalkItemList(task.schedule.alarms, [&](const ItemListNode* node) {
    alarms.push_back(static_cast<const Alarm*>(reinterpret_cast<const SharedItemNode*>(node)->item.record));
    return true;
  });
  return alarms;
}

// What a reused native task keeps of its trigger: nothing of its flag words, account, type and extras.
void ClearTrigger(task_parameters& record) noexcept {
  record.flags_later = record.flags_ex2 = record.flags_ex = record.flags = 0;
  std::memset(record.user, 0, sizeof record.user);
  std::memset(record.password, 0, sizeof record.password);
  record.schedule_type = 0;
  record.end_date = ScheduleDate{};
  record.params = schedule_params{};
}

// The per-task values that the alarms, conditions and schedule of a task store on the service beside the
// record; what a failed Modify puts back.
enum ValueKind : unsigned {
  kHostValue = 1,
  kIpRangesValue = 2,
  kAllowedWifiValue = 4,
  kBannedWifiValue = 8,
  kLogonSidValue = 0x10,
  kVolumesValue = 0x20,
  kTaskFinishedValue = 0x40,  // of task-finished and policy-finished alarms
  kEventLogValue = 0x80,
  kDeviceChangedValue = 0x100,
  kPolicyUseValue = 0x200,  // time since the last policy use
  kRetriesValue = 0x400,
  kTriggerDelayValue = 0x800,
};

struct NumberValue {
  unsigned kind;
  Common::Error (SchedulerManager::*get)(std::uint64_t, std::uint32_t&);
  Common::Error (SchedulerManager::*set)(std::uint64_t, std::uint32_t);
};
const NumberValue kNumberValues[] = {
    {kTaskFinishedValue, &SchedulerManager::GetTaskFinishedCriteria,
     &SchedulerManager::SetTaskFinishedCriteria},
    {kTaskFinishedValue, &SchedulerManager::GetTaskFinishedSecondsInterval,
     &SchedulerManager::SetTaskFinishedSecondsInterval},
    {kTaskFinishedValue, &SchedulerManager::GetTaskFinishedPolicyFlag,
     &SchedulerManager::SetTaskFinishedPolicyFlag},
    {kEventLogValue, &SchedulerManager::GetEventLogMessageEventID,
     &SchedulerManager::SetEventLogMessageEventID},
    {kEventLogValue, &SchedulerManager::GetEventLogMessageEventType,
     &SchedulerManager::SetEventLogMessageEventType},
    {kDeviceChangedValue, &SchedulerManager::GetDeviceChangedHash, &SchedulerManager::SetDeviceChangedHash},
    {kDeviceChangedValue, &SchedulerManager::GetDeviceChangedActionType,
     &SchedulerManager::SetDeviceChangedActionType},
    {kPolicyUseValue, &SchedulerManager::GetTimeSinceLastPolicyUseSecondsInterval,
     &SchedulerManager::SetTimeSinceLastPolicyUseSecondsInterval},
    {kRetriesValue, &SchedulerManager::GetTaskFailedRetriesMax, &SchedulerManager::SetTaskFailedRetriesMax},
    {kRetriesValue, &SchedulerManager::GetTaskFailedSecondsInterval,
     &SchedulerManager::SetTaskFailedSecondsInterval},
    {kTriggerDelayValue, &SchedulerManager::GetMaxDelayForTrigger, &SchedulerManager::SetMaxDelayForTrigger},
};

// Texts, read as management strings and written back as the bytes the service keeps.
struct TextValue {
  unsigned kind;
  Common::Error (SchedulerManager::*get)(std::uint64_t, ScheduleWideString&);
  Common::Error (SchedulerManager::*set)(std::uint64_t, const char*, std::uint32_t);
};
const TextValue kTextValues[] = {
    {kLogonSidValue, &SchedulerManager::GetLogonLogoffSid, &SchedulerManager::SetLogonLogoffSid},
    {kEventLogValue, &SchedulerManager::GetEventLogMessageEventChannel,
     &SchedulerManager::SetEventLogMessageEventChannel},
    {kEventLogValue, &SchedulerManager::GetEventLogMessageEventSource,
     &SchedulerManager::SetEventLogMessageEventSource},
    {kDeviceChangedValue, &SchedulerManager::GetDeviceChangedID, &SchedulerManager::SetDeviceChangedID},
    {kPolicyUseValue, &SchedulerManager::GetTimeSinceLastPolicyUsePolicyGuid,
     &SchedulerManager::SetTimeSinceLastPolicyUsePolicyGuid},
};

// Blocks, passed through as they are.
struct BlockValue {
  unsigned kind;
  Common::Error (SchedulerManager::*get)(std::uint64_t, ScheduleBuffer*);
  Common::Error (SchedulerManager::*set)(std::uint64_t, const char*, std::uint32_t);
};
const BlockValue kBlockValues[] = {
    {kIpRangesValue, &SchedulerManager::GetIPRanges, &SchedulerManager::SetIPRanges},
    {kAllowedWifiValue, &SchedulerManager::GetAllowedWiFis, &SchedulerManager::SetAllowedWiFis},
    {kBannedWifiValue, &SchedulerManager::GetBannedWiFis, &SchedulerManager::SetBannedWiFis},
};

// The values read, each with the place of its kind in its table; a value that cannot be read is not put back.
struct ServiceValues {
  std::vector<std::pair<std::size_t, std::uint32_t>> numbers;
  std::vector<std::pair<std::size_t, std::string>> texts;
  std::vector<std::pair<std::size_t, std::string>> blocks;
  bool host_read = false;
  std::wstring host;
  std::uint32_t port = 0;
  bool task_guid_read = false;
  GUID task_guid{};
  bool volumes_read = false;
  Common::Error volumes_failure;  // of the read, when the list could not be read to its end
  std::vector<std::pair<std::wstring, std::uint64_t>> volumes;  // name and threshold, in the service's order
};

template <typename Record>
unsigned KindsOfList(const ItemList& list, unsigned (*kind_of)(const Record&)) {
  unsigned kinds = 0;
  WalkItemList(list, [&](const ItemListNode* node) {
    kinds |= kind_of(*static_cast<const Record*>(reinterpret_cast<const SharedItemNode*>(node)->item.record));
    return true;
  });
  return kinds;
}

unsigned KindOfAlarm(const Alarm& alarm) {
  switch (alarm.type) {
    case AlarmType::Logon:
    case AlarmType::Logoff:
      return kLogonSidValue;
    case AlarmType::DriveSpace:
      return kVolumesValue;
    case AlarmType::TaskFinished:
    case AlarmType::PolicyFinished:
      return kTaskFinishedValue;
    case AlarmType::EventLogMessage:
      return kEventLogValue;
    case AlarmType::DeviceChanged:
      return kDeviceChangedValue;
    default:
      return 0;
  }
}

unsigned KindOfCondition(const Condition& condition) {
  switch (condition.type) {
    case ConditionType::WhenHostAvailable:
      return kHostValue;
    case ConditionType::IpRanges:
      return kIpRangesValue;
    case ConditionType::WhenOnAllowedWifi:
      return kAllowedWifiValue;
    case ConditionType::UnlessOnBannedWifi:
      return kBannedWifiValue;
    case ConditionType::TimeSinceLastBackup:
      return kPolicyUseValue;
    case ConditionType::DeviceChanged:
      return kDeviceChangedValue;
    default:
      return 0;
  }
}

// The kinds of values the task will store: its schedule's retries always, the drive-space volumes always (a
// reused task's list is cleared), the trigger delay when it has one.
unsigned ValueKindsOf(const Task& task) {
  unsigned kinds = kRetriesValue | kVolumesValue | KindsOfList(task.schedule.alarms, &KindOfAlarm) |
                   KindsOfList(task.schedule.conditions, &KindOfCondition);
  if (task.schedule.max_delay_for_trigger != -1) kinds |= kTriggerDelayValue;
  return kinds;
}

std::string TakeBytes(ScheduleBuffer& buffer) {
  std::string bytes(reinterpret_cast<const char*>(buffer.data), buffer.data != nullptr ? buffer.length : 0);
  ScheduleFreeMemory(buffer.data);
  buffer = {};
  return bytes;
}

std::string TakeText(ScheduleWideString& text) {
  std::string bytes = Common::WideToUtf8(TextOf(text), text.length);
  FreeWideString(text);
  return bytes;
}

// The drive-space volumes by the read-next protocol; the failure of a read before the end is kept.
void ReadVolumes(SchedulerManager& manager, std::uint64_t id, ServiceValues& values) {
  ScheduleWideString volume{};
  for (;;) {
    int end = 0;
    std::uint64_t threshold = 0, current = 0, last = 0;
    const Common::Error error = manager.DrvSpaceReadNextVolume(id, &end, volume, &threshold, &current, &last);
    if (end != 0) break;
    if (error) {
      values.volumes_failure = error;
      break;
    }
    values.volumes.emplace_back(std::wstring(TextOf(volume), volume.length), threshold);
  }
  FreeWideString(volume);
  values.volumes_read = !values.volumes_failure;
}

ServiceValues ReadServiceValues(SchedulerManager& manager, std::uint64_t id, unsigned kinds) {
  ServiceValues values;
  if ((kinds & kHostValue) != 0) {
    ScheduleWideString host{};
    if (!manager.GetHostToBeAvailable(id, host, values.port)) {
      values.host.assign(host.data != nullptr ? host.data : L"", host.length);
      values.host_read = true;
    }
    FreeWideString(host);
  }
  for (std::size_t i = 0; i < std::size(kNumberValues); ++i) {
    const NumberValue& value = kNumberValues[i];
    std::uint32_t number = 0;
    if ((kinds & value.kind) != 0 && !(manager.*value.get)(id, number))
      values.numbers.emplace_back(i, number);
  }
  for (std::size_t i = 0; i < std::size(kTextValues); ++i) {
    const TextValue& value = kTextValues[i];
    if ((kinds & value.kind) == 0) continue;
    ScheduleWideString text{};
    const Common::Error failed = (manager.*value.get)(id, text);
    std::string bytes = TakeText(text);
    if (!failed) values.texts.emplace_back(i, std::move(bytes));
  }
  for (std::size_t i = 0; i < std::size(kBlockValues); ++i) {
    const BlockValue& value = kBlockValues[i];
    if ((kinds & value.kind) == 0) continue;
    ScheduleBuffer buffer{};
    const Common::Error failed = (manager.*value.get)(id, &buffer);
    std::string bytes = TakeBytes(buffer);
    if (!failed) values.blocks.emplace_back(i, std::move(bytes));
  }
  if ((kinds & kTaskFinishedValue) != 0)
    values.task_guid_read = !manager.GetTaskFinishedTaskGuid(id, values.task_guid);
  if ((kinds & kVolumesValue) != 0) ReadVolumes(manager, id, values);
  return values;
}

// Writes the values read back, the volume list as it was (the new task's volumes were added to it); the
// first failure.
Common::Error WriteServiceValues(SchedulerManager& manager, std::uint64_t id, const ServiceValues& values) {
  Common::Error failed;
  const auto keep = [&](Common::Error error) {
    if (error && !failed) failed = error;
  };
  const auto size = [](const std::string& bytes) { return static_cast<std::uint32_t>(bytes.size()); };
  if (values.host_read) {
    ScheduleWideString host{};
    if (AssignWideString(host, values.host.c_str(), static_cast<std::uint32_t>(values.host.size()))) {
      keep(manager.SetHostToBeAvailable(id, host, values.port));
    } else {
      keep(Common::MakeError(COMMON_ERROR_SITE, Common::kNoMemoryErrorCode));
    }
    FreeWideString(host);
  }
  for (const auto& [index, number] : values.numbers) keep((manager.*kNumberValues[index].set)(id, number));
  for (const auto& [index, bytes] : values.texts)
    keep((manager.*kTextValues[index].set)(id, bytes.c_str(), size(bytes)));
  for (const auto& [index, bytes] : values.blocks)
    keep((manager.*kBlockValues[index].set)(id, bytes.c_str(), size(bytes)));
  if (values.task_guid_read) {
    // A task without one reads as the zero GUID and gets no text back.
    keep(IsZeroGuid(values.task_guid) ? manager.SetTaskFinishedTaskGuid(id, "", 0)
                                      : manager.SetTaskFinishedTaskGuid(id, values.task_guid));
  }
  if (values.volumes_read) {
    keep(manager.DrvSpaceClearVolumes(id));
    for (const auto& [volume, threshold] : values.volumes)
      keep(manager.DrvSpaceAddVolume(id, volume.c_str(), threshold));
  }
  return failed;
}

NativeTaskMap MapOf(const NativeTaskList& tasks) {
  NativeTaskMap map;
  for (const auto& entry : tasks) map[entry->id] = entry->record;
  return map;
}

}  // namespace

Common::Error SchedulerManager::GetList(const ItemList& ids, ItemList& tasks) {
  Common::Mutex::Guard hold(lock);
  std::map<GUID, NativeTaskList, GuidLess> groups;
  Common::Error failed;
  WalkItemList(ids, [&](const ItemListNode* node) {
    const GUID& id = reinterpret_cast<const GuidListNode*>(node)->id;
    NativeTaskMap found;
    if ((failed = EnumerateTasks(id, found, false))) return false;
    for (const auto& [native_id, record] : found) {
      groups[id].push_back(std::make_shared<NativeTaskEntry>(NativeTaskEntry{native_id, record}));
    }
    return true;
  });
  if (failed) return failed;
  TaskConstructor constructor(*this);
  for (const auto& [id, group] : groups) constructor(id, group);
  if (constructor.error) {
    return CatalogueError(OPERATION_SITE("GetList"), 0x90039, ::Schedule::Msg::GetListFailed,
                          constructor.error);
  }
  ItemList built{};
  InitItemList(built);
  for (const SharedTask& task : constructor.tasks) {
    auto* node = static_cast<TaskListNode*>(ScheduleAllocMemory(sizeof(TaskListNode)));
    if (node == nullptr) {
      FreeTaskNodes(built);
      return Common::MakeError(COMMON_ERROR_SITE, Common::kNoMemoryErrorCode);
    }
    MoveTask(node->task, *task);
    AppendNode(built, &node->links);
  }
  FreeTaskNodes(tasks);
  MoveItemList(tasks, built);
  return Common::Error();
}

Common::Error SchedulerManager::CreateMyTask(NativeTaskEntry& holder, const std::wstring& guid_text) {
  if (holder.record == nullptr) {
    holder.id = 0;
    holder.record = std::make_shared<task_parameters>();
  }
  if (!guid_text.empty()) CopyTextField(holder.record->guid, guid_text);
  if (Common::Error failure = StoreEntry(holder, *this)) {
    return CatalogueError(OPERATION_SITE("CreateMyTask"), kStoreFailedCode,
                          ::Schedule::Msg::ConversionStoreFailed, failure);
  }
  if (holder.id == 0) {
    return CatalogueError(OPERATION_SITE("CreateMyTask"), kZeroTaskIdCode,
                          ::Schedule::Msg::ConversionNoTaskId);
  }
  return Common::Error();
}

Common::Error SchedulerManager::Modify(const Task& task) {
  Common::Mutex::Guard hold(lock);
  const std::wstring text = GuidText(task.id);
  NativeTaskMap found;
  if (Common::Error error = EnumerateTasks(text, found, false)) {
    return CatalogueError(OPERATION_SITE("Modify"), 0x9007E, ::Schedule::Msg::ModifyEnumerateFailed, error);
  }
  if (found.empty()) return CatalogueError(OPERATION_SITE("Modify"), 0x90063, ::Schedule::Msg::ModifyNoTask);

  // The records as read, to put back when a later step fails; the native tasks made here, to delete then.
  // The values the conditions store beside the records, as read before the first store, likewise.
  NativeTaskMap originals, created;
  NativeTaskList tasks;
  std::map<std::uint64_t, ServiceValues> values;
  const unsigned value_kinds = ValueKindsOf(task);
  for (const auto& [native_id, record] : found) {
    originals[native_id] = std::make_shared<task_parameters>(*record);
    tasks.push_back(std::make_shared<NativeTaskEntry>(NativeTaskEntry{native_id, record}));
    values[native_id] = ReadServiceValues(*this, native_id, value_kinds);
  }
  // A reused task's record counts as written from its first store on, by the conversions or by the updater:
  // every store sets its delete mark first. ClearDeleteMarks clears the marks again, so the updater's tasks
  // are also kept by id. The values beside the records are written by id without a store (the alarms, the
  // schedule), so every found task gets them back. A task that cannot be put back is traced, and the error
  // returned names it.
  NativeTaskMap written;
  const auto undo = [&](Common::Error error) {
    for (const auto& [native_id, record] : found) {
      Common::Error failed;
      if ((record->management_marks & kDeleteMark) != 0 || written.count(native_id) != 0) {
        std::uint64_t id = native_id;
        failed = CreateTask(id, *originals[native_id]);
      }
      if (!failed) failed = WriteServiceValues(*this, native_id, values[native_id]);
      if (!failed) continue;
      Common::TraceError(4, failed);
      Common::Error not_back = CatalogueError(OPERATION_SITE("Modify"), kStoreFailedCode,
                                              ::Schedule::Msg::ConversionStoreFailed, Common::Error::GetInner(error));
      Common::Error::SetCause(error, not_back);
    }
    DeleteAll(created);
    return error;
  };

  // A reused task's old drive-space volumes go before its alarm adds its own (volumes left without an alarm
  // would read back as one); a list that could not be read stays as it is, since it could not be put back.
  const auto clear_volumes = [&](std::uint64_t id) {
    const Common::Error& unread = values[id].volumes_failure;
    return unread ? unread : DrvSpaceClearVolumes(id);
  };

  std::partition(tasks.begin(), tasks.end(), [](const auto& entry) { return IsNativeTaskRunning(*entry); });
  const std::vector<const Alarm*> alarms = AlarmsOf(task);
  const bool common_mutex = !mutex_exempt && task.without_mutex == 0;
  bool disabled = false;
  NativeTaskMap surplus;
  if (!alarms.empty()) {
    std::size_t next = 0;
    for (; next < alarms.size() && next < tasks.size(); ++next) {
      task_parameters& record = *tasks[next]->record;
      disabled = (record.flags & kFlagEnabled) == 0;
      ClearTrigger(record);
      Common::Error cause = clear_volumes(tasks[next]->id);
      if (!cause) cause = Alarm2TaskParam(alarms[next], *tasks[next], this);
      if (cause) {
        return undo(
            CatalogueError(OPERATION_SITE("Modify"), 0x90064, ::Schedule::Msg::ModifyAlarmFailed, cause));
      }
      if (common_mutex) record.mutexes |= kCommonMutex;
    }
    for (std::size_t i = next; i < tasks.size(); ++i) surplus[tasks[i]->id] = tasks[i]->record;
    for (; next < alarms.size(); ++next) {
      auto entry = std::make_shared<NativeTaskEntry>();
      if (Common::Error cause = CreateMyTask(*entry, text)) {
        return undo(
            CatalogueError(OPERATION_SITE("Modify"), 0x90065, ::Schedule::Msg::ModifyCreateFailed, cause));
      }
      created[entry->id] = entry->record;
      if (Common::Error cause = Alarm2TaskParam(alarms[next], *entry, this)) {
        return undo(
            CatalogueError(OPERATION_SITE("Modify"), 0x90064, ::Schedule::Msg::ModifyAlarmFailed, cause));
      }
      if (common_mutex) entry->record->mutexes |= kCommonMutex;
      tasks.push_back(std::move(entry));
    }
  } else {
    const auto lowest = std::min_element(tasks.begin(), tasks.end(),
                                         [](const auto& a, const auto& b) { return a->id < b->id; });
    for (const auto& entry : tasks) {
      if (entry != *lowest) surplus[entry->id] = entry->record;
    }
    task_parameters& record = *(*lowest)->record;
    disabled = (record.flags & kFlagEnabled) == 0;
    ClearTrigger(record);
    record.flags_ex = kExShellAuto;
    record.flags_later = kLaterMutexes;
    if (Common::Error cause = clear_volumes((*lowest)->id)) {
      return undo(
          CatalogueError(OPERATION_SITE("Modify"), 0x90064, ::Schedule::Msg::ModifyAlarmFailed, cause));
    }
  }

  if (Common::Error cause = Conditions2TaskParams(task.schedule.conditions, tasks, *this)) {
    return undo(
        CatalogueError(OPERATION_SITE("Modify"), 0x90066, ::Schedule::Msg::ModifyConditionsFailed, cause));
  }
  if (Common::Error cause = Schedule2TaskParams(task.schedule, tasks, *this)) {
    return undo(
        CatalogueError(OPERATION_SITE("Modify"), 0x90067, ::Schedule::Msg::ModifyScheduleFailed, cause));
  }
  if (Common::Error error = Cmd2TaskParams(task.command_line, task.program, tasks)) return undo(error);

  const bool without_credentials = task.account.length == 0 && task.password.length == 0;
  const bool local_system = task.local_system != 0 && without_credentials;
  const bool local_service = task.local_service != 0 && without_credentials;
  const bool network_service = task.network_service != 0 && without_credentials;
  NativeTaskUpdaterParams params;
  if (alarms.empty()) {
    params.flags_to_clear.push_back(0xFFFFFFFF);
    params.flags_to_set.push_back(kFlagHidden | kFlagToken);
  }
  if (!disabled) params.flags_to_set.push_back(kFlagEnabled);
  (local_system ? params.flags_to_set : params.flags_to_clear).push_back(kFlagLocalSystem);
  (local_service ? params.flags_ex2_to_set : params.flags_ex2_to_clear).push_back(kEx2LocalService);
  (network_service ? params.flags_ex2_to_set : params.flags_ex2_to_clear).push_back(kEx2NetworkService);
  const bool visible = task.visible != 0 && !local_system && !local_service && !network_service;
  (visible ? params.flags_to_clear : params.flags_to_set).push_back(kFlagHidden);
  if (task.run_once != 0) params.flags_to_set.push_back(kFlagAutoDelete | kFlagOnce);
  if (task.ignore_policy != 0) params.policy = GuidText(task.policy_id);
  params.logon_service = task.logon_service != 0 && task.account.length != 0 && task.password.length == 0;
  params.account.assign(TextOf(task.account), task.account.length);
  params.password.assign(TextOf(task.password), task.password.length);
  params.ordered_run_client = 2;

  const NativeTaskMap all = MapOf(tasks);
  NativeTaskUpdater updater(params, *this);
  for (const auto& [native_id, record] : all) {
    updater(NativeTaskEntry{native_id, record});
    if (updater.error) {
      written[native_id] = record;  // the store may have reached the service before it failed
      return undo(updater.error);
    }
    written[native_id] = record;
  }
  if (Common::Error failed = ClearDeleteMarks(all)) {
    return undo(CatalogueError(OPERATION_SITE("Modify"), kClearDeleteMarkFailedCode,
                               ::Schedule::Msg::DeploySendFailed, failed));
  }
  if (Common::Error failed = DeleteAll(surplus)) {
    return CatalogueError(OPERATION_SITE("Modify"), 0x90041, ::Schedule::Msg::ModifyDeleteFailed, failed);
  }
  return Common::Error();
}

Common::Error SchedulerManager::Remove(const GUID& id) {
  if (IsZeroGuid(id))
    return CatalogueError(OPERATION_SITE("Remove"), 0x90017, ::Schedule::Msg::RemoveEmptyId);
  Common::Mutex::Guard hold(lock);
  NativeTaskMap tasks;
  if (Common::Error error = EnumerateTasks(id, tasks, false)) return error;
  NativeTaskUpdaterParams params;
  params.flags_to_clear.push_back(kFlagEnabled);
  params.ordered_run_client = 2;
  NativeTaskUpdater updater(params, *this);
  for (const auto& [native_id, record] : tasks) updater(NativeTaskEntry{native_id, record});
  if (updater.error) {
    return CatalogueError(OPERATION_SITE("Remove"), 0x9003F, ::Schedule::Msg::RemoveUpdateFailed,
                          updater.error);
  }
  // A native task that cannot be deleted stays disabled and delete-marked; the caller learns of it.
  return DeleteAll(tasks);
}

Common::Error SchedulerManager::RunInt(bool postpone, const GUID& id, bool wait) {
  Common::Mutex::Guard hold(lock);
  std::uint64_t native_id = 0;
  if (Common::Error cause = GetFirstSchedTaskIDFromTaskGuid(id, native_id)) {
    return CatalogueError(OPERATION_SITE("RunInt"), 0x90047, ::Schedule::Msg::RunEnumerateFailed, cause);
  }
  auto record = std::make_unique<task_parameters>();
  if (Common::Error cause = ReadTask(native_id, *record, nullptr, nullptr, false)) {
    return CatalogueError(OPERATION_SITE("RunInt"), 0x90049, ::Schedule::Msg::RunReadFailed, cause);
  }
  if (wait && (record->management_marks & kDeployedMark) != 0) {
    record->flags_later |= kLaterMutexes;
    record->flags_ex |= kExClearLaterMutexesAfterRun;
    std::uint64_t task = native_id;
    if (Common::Error cause = CreateTask(task, *record)) {
      return CatalogueError(OPERATION_SITE("RunInt"), kStoreFailedCode,
                            ::Schedule::Msg::ConversionStoreFailed, cause);
    }
  }
  std::uint8_t kind = 0;
  std::uint32_t failed_flags = 0;
  Common::Error failure = RunExport([&](ScheduleErrorInfo* info) {
    return postpone ? SchedulePostponeRunTask(Slot(), native_id, info, 0)
                    : ScheduleRunTask(Slot(), native_id, info, kRunParameter, &kind, &failed_flags);
  });
  if (postpone) kind = 0;
  if (failure) {
    return kind == 5 ? CatalogueError(OPERATION_SITE("RunInt"), 0x90070, ::Schedule::Msg::RunFailed, failure)
                     : CatalogueError(OPERATION_SITE("RunInt"), 0x90048, ::Schedule::Msg::RunRequestFailed,
                                      failure);
  }
  switch (kind) {
    case 1:
      return CatalogueError(OPERATION_SITE("RunInt"), 0x9005C, ::Schedule::Msg::RunAlreadyRunning);
    case 2:
      return CatalogueError(OPERATION_SITE("RunInt"), 0x9006F, ::Schedule::Msg::RunAlreadyWaiting);
    case 6:
      return FailedFlagsError(OPERATION_SITE("RunInt"), 0x9005E, ::Schedule::Msg::RunNotExecuted,
                              failed_flags);
    case 7: {
      if (wait) return Common::Error();
      if (Common::Error cause = RunExport([&](ScheduleErrorInfo* info) {
            return ScheduleCancelWaitingTask(Slot(), native_id, info, nullptr);
          })) {
        return CatalogueError(OPERATION_SITE("RunInt"), 0x90074, ::Schedule::Msg::RunCancelFailed, cause);
      }
      return CatalogueError(OPERATION_SITE("RunInt"), 0x90071, ::Schedule::Msg::RunAnotherRunning);
    }
    case 8:
      return CatalogueError(OPERATION_SITE("RunInt"), 0x90060, ::Schedule::Msg::RunTimeout);
    default:
      return Common::Error();
  }
}

Common::Error SchedulerManager::SimulateTaskRunning(const GUID& id, const ScheduleDateTime* when,
                                                    std::uint32_t value) {
  Common::Mutex::Guard hold(lock);
  std::uint64_t native_id = 0;
  if (Common::Error cause = GetFirstSchedTaskIDFromTaskGuid(id, native_id)) {
    return CatalogueError(OPERATION_SITE("SimulateTaskRunning"), 0x90047, ::Schedule::Msg::RunEnumerateFailed,
                          cause);
  }
  if (Common::Error cause = RunExport([&](ScheduleErrorInfo* info) {
        return ScheduleSimulateTaskRunning(Slot(), native_id, when, value, info);
      })) {
    return CatalogueError(OPERATION_SITE("SimulateTaskRunning"), 0x90048, ::Schedule::Msg::RunRequestFailed,
                          cause);
  }
  return Common::Error();
}

Common::Error SchedulerManager::Stop(const GUID& id, bool cancel_waiting) {
  Common::Mutex::Guard hold(lock);
  NativeTaskMap tasks;
  if (Common::Error error =
          FindTasks(id, tasks, false, OPERATION_SITE("Stop"), 0x90077, ::Schedule::Msg::StopNoTask))
    return error;
  if (!cancel_waiting)
    return CatalogueError(OPERATION_SITE("Stop"), 0x90078, ::Schedule::Msg::StopUnsupportedMode);
  Common::Error first;
  for (const auto& [native_id, record] : tasks) {
    int running = 0;
    const std::uint64_t task = native_id;
    Common::Error failure = RunExport(
        [&](ScheduleErrorInfo* info) { return ScheduleCancelWaitingTask(Slot(), task, info, &running); });
    if (failure && running == 0 && !first) {
      first = CatalogueError(OPERATION_SITE("Stop"), 0x90079, ::Schedule::Msg::StopFailed, failure);
    }
  }
  return first;
}

}  // namespace SchedulerVer3::ScheduleManagement
