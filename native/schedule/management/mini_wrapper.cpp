/*
 * Applies one create, update, delete, id preparation or rebuild step per call, keeping the outcome
 * in the function object itself. The record-based steps edit the shared record in place and then
 * pass it to the manager's CreateTask, so the caller's record changes along with the stored one.
 * An element that arrives after an error is skipped, except in a deleter built without its stop
 * flag. TaskConstructor works in the opposite direction, calling the conversions of native_to_task
 * to turn a group of records into one Task, which it publishes only when complete.
 */
#include "schedule/management/mini_wrapper.h"

#include <algorithm>
#include <memory>
#include <string>

#include "schedule/lib/error_info.h"
#include "schedule/lib/guid.h"
#include "schedule/management/manager_support.h"
#include "schedule/management/native_to_task.h"
#include "schedule_messages/message_keys.h"

namespace SchedulerVer3::ScheduleManagement {
namespace {

constexpr char kUnit[] = "product/schedule/management/mini_wrapper";
constexpr char kCreator[] = "SchedulerVer3::ScheduleManagement::NativeTaskCreator::operator ()";
constexpr char kUpdater[] = "SchedulerVer3::ScheduleManagement::NativeTaskUpdater::operator ()";
constexpr char kDeleter[] = "SchedulerVer3::ScheduleManagement::NativeTaskDeleter::operator ()";
constexpr char kIdPreparer[] = "SchedulerVer3::ScheduleManagement::NativeTaskIDPreparer::operator ()";
constexpr char kConstructor[] = "SchedulerVer3::ScheduleManagement::TaskConstructor::operator ()";
// Has to be a macro: __LINE__ then expands at the place of use, so each error carries the line
// that raised it.
#define WRAPPER_SITE(function) SCHEDULE_SITE(kUnit, function, __LINE__)

constexpr std::uint32_t kStoredWithoutIdCode = 0x0009000A;
constexpr std::uint32_t kPolicySetFailedCode = 0x00090089;
constexpr std::uint32_t kPolicyReadFailedCode = 0x0009008A;
constexpr std::uint32_t kDeleteFailedCode = 0x0009008B;

// The search stops after 255 units, so a field without a terminator yields 255 and the last unit
// is not read.
std::size_t FieldLength(const char16_t (&field)[256]) noexcept {
  return std::find(field, field + kFieldUnits, u'\0') - field;
}

// The view borrows the record's own memory and must not outlive it. The cast relies on wchar_t
// being 16 bits wide, as on Windows.
std::wstring_view FieldText(const char16_t (&field)[256]) noexcept {
  return {reinterpret_cast<const wchar_t*>(field), FieldLength(field)};
}

bool AssignField(ScheduleWideString& out, const char16_t (&field)[256]) noexcept {
  const std::wstring_view text = FieldText(field);
  return AssignWideString(out, text.data(), static_cast<std::uint32_t>(text.size()));
}

Common::Error NoMemory() { return Common::MakeError(COMMON_ERROR_SITE, Common::kNoMemoryErrorCode); }

}  // namespace

bool IsNativeTaskRunning(const NativeTaskEntry& entry) noexcept {
  return entry.record != nullptr && entry.record->state == kRunning;
}

void NativeTaskCreator::operator()(const NativeTaskEntry& entry) {
  if (error) return;
  task_parameters& record = *entry.record;
  // A record already marked as stored is not written again. It must then carry a native id,
  // because collected is keyed by it and 0 stands for no id.
  if ((record.management_marks & kStoredMark) != 0) {
    if (entry.id == 0) {
      error = CatalogueError(WRAPPER_SITE(kCreator), kStoredWithoutIdCode, ::Schedule::Msg::ManagerInvalidTaskId);
    } else {
      collected[entry.id] = entry.record;
    }
    return;
  }
  // Clearing comes before setting, so a bit named in both lists ends up set: flags 0x5 with clear
  // 0x4 and set 0x6 go to 0x1 and then 0x7.
  for (const std::uint32_t mask : params_.flags_to_clear) record.flags &= ~mask;
  for (const std::uint32_t mask : params_.flags_to_set) record.flags |= mask;
  if (!params_.id_text.empty()) CopyTextField(record.guid, params_.id_text);
  // Marked before CreateTask, so that the record handed over already carries both bits.
  record.management_marks |= kCreatedMarks;
  std::uint64_t id = 0;
  if (Common::Error created = manager_.CreateTask(id, record)) {
    error = CatalogueError(WRAPPER_SITE(kCreator), kStoreFailedCode, ::Schedule::Msg::ConversionStoreFailed, created);
  } else if (id == 0) {
    error = CatalogueError(WRAPPER_SITE(kCreator), kZeroTaskIdCode, ::Schedule::Msg::ConversionNoTaskId);
  } else {
    collected[id] = entry.record;
  }
}

void NativeTaskUpdater::operator()(const NativeTaskEntry& entry) {
  if (error) return;
  task_parameters& record = *entry.record;
  for (const std::uint32_t mask : params_.flags_to_clear) record.flags &= ~mask;
  for (const std::uint32_t mask : params_.flags_ex2_to_clear) record.flags_ex2 &= ~mask;
  for (const std::uint32_t mask : params_.flags_to_set) record.flags |= mask;
  for (const std::uint32_t mask : params_.flags_ex2_to_set) record.flags_ex2 |= mask;
  // The policy goes through its own call, ahead of the record. If it fails, the record is not
  // stored and the id does not reach updated.
  if (!params_.policy.empty()) {
    if (Common::Error set = manager_.SetPolicyGuid(entry.id, params_.policy)) {
      error = CatalogueError(WRAPPER_SITE(kUpdater), kPolicySetFailedCode, ::Schedule::Msg::ConversionPolicySetFailed, set);
      return;
    }
  }
  if (!params_.account.empty()) {
    CopyTextField(record.user, params_.account);
    // A named account replaces the token logon, so the two flag bits are switched together.
    // Without an account only the later bit is added and both of these stay as the masks left
    // them.
    record.flags = (record.flags & ~kFlagToken) | kFlagAccount;
  } else {
    record.flags_later |= kLaterAccount;
  }
  if (!params_.password.empty()) CopyTextField(record.password, params_.password);
  record.management_marks |= kDeleteMark;
  if (params_.ignore_policy) record.flags_ex |= kExIgnorePolicy;
  if (params_.logon_service) record.flags_ex |= kExLogonService;
  // With the default 2 the product decides: product 4 gets the bit, another product does not. A
  // value of 0 adds nothing, but does not clear a bit that is already there.
  if (params_.ordered_run_client == 1 || (params_.ordered_run_client == 2 && record.product == kOrderedRunProduct)) {
    record.flags_ex2 |= kEx2OrderedRunClient;
  }
  // CreateTask takes the id by reference and the entry is const, hence the copy.
  std::uint64_t id = entry.id;
  if (Common::Error stored = manager_.CreateTask(id, record)) {
    error = CatalogueError(WRAPPER_SITE(kUpdater), kStoreFailedCode, ::Schedule::Msg::ConversionStoreFailed, stored);
  } else {
    updated.push_back(entry.id);
  }
}

void NativeTaskDeleter::operator()(std::uint64_t id) {
  // Without the stop flag each id is still tried, and a later success does not clear an earlier
  // error.
  if (stop_at_error_ && error) return;
  if (Common::Error deleted = manager_.DeleteTask(id)) {
    error = CatalogueError(WRAPPER_SITE(kDeleter), kDeleteFailedCode, ::Schedule::Msg::ConversionDeleteFailed, deleted);
  }
}

void NativeTaskIDPreparer::operator()(const NativeTaskEntry& entry) {
  if (error) return;
  task_parameters& record = *entry.record;
  if (((record.flags & kFlagEnabled) != 0) != enabled_) return;
  // An existing guid is collected as it is, with no call to the service.
  if (record.guid[0] != 0) {
    collected.emplace_back(FieldText(record.guid));
    return;
  }
  GUID guid{};
  ScheduleCreateGuid(&guid);
  const std::wstring text = GuidText(guid);
  CopyTextField(record.guid, text);
  std::uint64_t id = entry.id;
  // The new text is collected only once the record holding it has been stored.
  if (Common::Error stored = manager_.CreateTask(id, record)) {
    error = CatalogueError(WRAPPER_SITE(kIdPreparer), kStoreFailedCode, ::Schedule::Msg::ConversionStoreFailed, stored);
  } else {
    collected.push_back(text);
  }
}

void TaskConstructor::operator()(const GUID& id, const NativeTaskList& group) {
  if (error) return;
  auto* block = static_cast<Task*>(ScheduleAllocMemory(sizeof(Task)));
  if (block == nullptr) {
    error = NoMemory();
    return;
  }
  // Must precede the shared pointer: its deleter runs DestroyTask on each early return below, even
  // if creating the pointer itself throws.
  InitTask(*block);
  SharedTask task(block, [](Task* made) {
    DestroyTask(*made);
    ScheduleFreeMemory(made);
  });
  task->id = id;
  // An empty group adds no task and sets no error.
  if (group.empty()) return;
  const NativeTaskEntry& first = *group.front();
  ScheduleWideString policy{};
  Common::Error read = manager_.GetPolicyGuid(first.id, policy);
  // Parsed and freed before the read error is looked at, so the text is released on the failing
  // path too.
  task->policy_id = ParseGuidText(policy);
  FreeWideString(policy);
  if (read) {
    error = CatalogueError(WRAPPER_SITE(kConstructor), kPolicyReadFailedCode, ::Schedule::Msg::ConversionPolicyReadFailed, read);
    return;
  }
  if (!AssignField(task->account, first.record->user)) {
    error = NoMemory();
    return;
  }
  if ((error = TaskParams2Task(group, *task, manager_))) return;
  if (!AssignField(task->program, first.record->exec_app) ||
      !AssignField(task->command_line, first.record->exec_cmd)) {
    error = NoMemory();
    return;
  }
  if ((error = TaskParams2Statistics(group, task->statistics, manager_))) return;
  // Last step, so tasks holds only fully built ones.
  tasks.push_back(std::move(task));
}

}  // namespace SchedulerVer3::ScheduleManagement
