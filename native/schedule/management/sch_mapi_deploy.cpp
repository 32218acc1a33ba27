// Deploying a new management task: every native task is stored with the delete mark first and the marks are
// cleared only once all of them are complete, so the service never runs a half-made task. Whatever fails,
// the native tasks this deploy stored are deleted again.
#include <cstring>
#include <memory>
#include <string>

#include "schedule/lib/error_info.h"
#include "schedule/management/manager_support.h"
#include "schedule/management/mini_wrapper.h"
#include "schedule/management/sch_mapi_conversions.h"
#include "schedule/management/scheduler_manager.h"
#include "schedule_messages/message_keys.h"

namespace SchedulerVer3::ScheduleManagement {
namespace {

constexpr char kUnit[] = "product/schedule/management/sch_mapi_deploy";
#define DEPLOY_SITE \
  SCHEDULE_SITE(kUnit, "SchedulerVer3::ScheduleManagement::SchedulerManager::Deploy", __LINE__)

constexpr std::uint32_t kRoDeleted = 0x1;

// The account and visibility settings of the task's native tasks.
struct RunAs {
  bool ignore_policy;
  bool logon_service;
  bool local_system;
  bool local_service;
  bool network_service;
  bool visible;
  bool run_once;
};

RunAs RunAsOf(const Task& task) {
  const bool without_credentials = task.account.length == 0 && task.password.length == 0;
  RunAs run_as{};
  run_as.ignore_policy = task.ignore_policy != 0;
  run_as.logon_service = task.logon_service != 0 && task.account.length != 0 && task.password.length == 0;
  run_as.local_system = task.local_system != 0 && without_credentials;
  run_as.local_service = task.local_service != 0 && without_credentials;
  run_as.network_service = task.network_service != 0 && without_credentials;
  run_as.visible =
      task.visible != 0 && !run_as.local_system && !run_as.local_service && !run_as.network_service;
  run_as.run_once = task.run_once != 0;
  return run_as;
}

std::wstring TextOfString(const ScheduleWideString& text) {
  return std::wstring(TextOf(text), text.length);
}

}  // namespace

Common::Error SchedulerManager::Deploy(const Task& task) {
  Common::Mutex::Guard hold(lock);
  if (IsZeroGuid(task.id)) return CatalogueError(DEPLOY_SITE, 0x90013, ::Schedule::Msg::DeployEmptyId);
  const std::wstring text = GuidText(task.id);
  {
    NativeTaskMap found;
    if (Common::Error error = EnumerateTasks(text, found, false)) return error;
    for (const auto& [native_id, record] : found) {
      if ((record->ro_flags & kRoDeleted) == 0)
        return CatalogueError(DEPLOY_SITE, 0x90014, ::Schedule::Msg::DeployExists);
    }
  }
  const RunAs run_as = RunAsOf(task);

  if (task.schedule.alarms.count == 0) {
    auto entry = std::make_shared<NativeTaskEntry>();
    entry->record = std::make_shared<task_parameters>();
    task_parameters& record = *entry->record;
    record.product_specific_flags = 1;
    if (!mutex_exempt && task.without_mutex == 0) record.mutexes |= kCommonMutex;
    record.product = product;
    record.flags |= kFlagEnabled | kFlagHidden | kFlagToken;
    if (run_as.run_once) record.flags |= kFlagAutoDelete | kFlagOnce;
    record.flags_ex |= kExShellAuto;
    record.management_marks |= kDeployedMarks;
    if (run_as.ignore_policy) record.flags_ex |= kExIgnorePolicy;
    if (run_as.logon_service) record.flags_ex |= kExLogonService;
    if (run_as.local_system) record.flags |= kFlagLocalSystem;
    if (run_as.local_service) record.flags_ex2 |= kEx2LocalService;
    if (run_as.network_service) record.flags_ex2 |= kEx2NetworkService;
    if (task.account.length != 0) {
      CopyTextField(record.user, TextOfString(task.account));
      record.flags = (record.flags & ~kFlagToken) | kFlagAccount;
    } else {
      record.flags_later |= kLaterAccount;
    }
    if (task.password.length != 0) CopyTextField(record.password, TextOfString(task.password));
    if (Common::Error cause = CreateTask(entry->id, record)) {
      return CatalogueError(DEPLOY_SITE, kStoreFailedCode, ::Schedule::Msg::ConversionStoreFailed, cause);
    }
    if (entry->id == 0)
      return CatalogueError(DEPLOY_SITE, kZeroTaskIdCode, ::Schedule::Msg::ConversionNoTaskId);
    const auto undo = [&](Common::Error error) {
      DeleteTask(entry->id);
      return error;
    };
    CopyTextField(record.guid, text);
    if (Common::Error cause = SetPolicyGuid(entry->id, GuidText(task.policy_id))) {
      return undo(CatalogueError(DEPLOY_SITE, 0x90056, ::Schedule::Msg::DeployPolicyFailed, cause));
    }
    NativeTaskList tasks{entry};
    if (Common::Error error = Cmd2TaskParams(task.command_line, task.program, tasks)) return undo(error);
    if (Common::Error error = Schedule2TaskParams(task.schedule, tasks, *this)) return undo(error);
    if (Common::Error cause = Conditions2TaskParams(task.schedule.conditions, tasks, *this)) {
      return undo(CatalogueError(DEPLOY_SITE, 0x9001E, ::Schedule::Msg::ConversionConditionFailed, cause));
    }
    record.management_marks &= ~kDeleteMark;
    std::uint64_t id = entry->id;
    if (Common::Error cause = CreateTask(id, record)) {
      return undo(
          CatalogueError(DEPLOY_SITE, kStoreFailedCode, ::Schedule::Msg::ConversionStoreFailed, cause));
    }
    return Common::Error();
  }

  // Every native task the conversion stored, collected or not, goes when the deploy fails.
  NativeTaskList tasks;
  const auto undo = [&](Common::Error error) {
    NativeTaskMap stored;
    for (const auto& entry : tasks) {
      if (entry->id != 0) stored[entry->id] = entry->record;
    }
    DeleteAll(stored);
    return error;
  };
  if (Common::Error cause = Task2TaskParams(task, tasks, *this)) {
    return undo(CatalogueError(DEPLOY_SITE, 0x90015, ::Schedule::Msg::DeployConvertFailed, cause));
  }
  NativeTaskCreatorParams creator_params;
  creator_params.id_text = text;
  NativeTaskCreator creator(creator_params, *this);
  for (const auto& entry : tasks) creator(*entry);
  if (creator.error) {
    return undo(CatalogueError(DEPLOY_SITE, 0x9003B, ::Schedule::Msg::DeployCreateFailed, creator.error));
  }

  NativeTaskUpdaterParams params;
  if (run_as.visible) params.flags_to_clear.push_back(kFlagHidden);
  params.flags_to_set.push_back(kFlagEnabled);
  if (run_as.local_system) params.flags_to_set.push_back(kFlagLocalSystem);
  if (!run_as.visible) params.flags_to_set.push_back(kFlagHidden);
  if (run_as.run_once) params.flags_to_set.push_back(kFlagAutoDelete | kFlagOnce);
  if (run_as.local_service) params.flags_ex2_to_set.push_back(kEx2LocalService);
  if (run_as.network_service) params.flags_ex2_to_set.push_back(kEx2NetworkService);
  params.policy = GuidText(task.policy_id);
  params.ignore_policy = run_as.ignore_policy;
  params.logon_service = run_as.logon_service;
  params.account = TextOfString(task.account);
  params.password = TextOfString(task.password);
  params.ordered_run_client = task.ordered_run_client;
  NativeTaskUpdater updater(params, *this);
  for (const auto& [native_id, record] : creator.collected) updater(NativeTaskEntry{native_id, record});
  if (updater.error) {
    return undo(CatalogueError(DEPLOY_SITE, 0x9003C, ::Schedule::Msg::DeployUpdateFailed, updater.error));
  }
  return ClearDeleteMark(creator.collected);
}

}  // namespace SchedulerVer3::ScheduleManagement
