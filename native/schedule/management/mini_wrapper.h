// The function objects through which a management operation applies one step to many native tasks: create,
// update, delete, prepare ids and build management tasks back. Each is built for one operation, applied to
// every element and inspected once at the end: it keeps the first error that stops it (the deleter, without its
// stop-at-error flag, the last one) and ignores the elements after it.
//
//   NativeTaskDeleter deleter(manager, false);
//   for (const auto& [id, record] : tasks) deleter(id);
//   if (deleter.error) ...
#pragma once

#include <guiddef.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "schedule/management/sch_mapi_conversions.h"
#include "schedule/management/scheduler_manager.h"
#include "schedule/schedule_management_api.h"

namespace SchedulerVer3::ScheduleManagement {

using NativeTaskMap = std::map<std::uint64_t, std::shared_ptr<task_parameters>>;

// True while the native task runs.
bool IsNativeTaskRunning(const NativeTaskEntry& entry) noexcept;

struct NativeTaskCreatorParams {
  std::vector<std::uint32_t> flags_to_clear;
  std::vector<std::uint32_t> flags_to_set;
  std::wstring id_text;  // the guid of each new native task; empty: the record's own
};

// Creates each entry not yet stored (the masks applied to flags, the id text as guid, both management marks);
// an entry already stored is only collected.
class NativeTaskCreator {
 public:
  NativeTaskCreator(const NativeTaskCreatorParams& params, SchedulerManager& manager)
      : params_(params), manager_(manager) {}
  void operator()(const NativeTaskEntry& entry);

  NativeTaskMap collected;  // by native id
  Common::Error error;

 private:
  NativeTaskCreatorParams params_;
  SchedulerManager& manager_;
};

struct NativeTaskUpdaterParams {
  std::vector<std::uint32_t> flags_to_clear;
  std::vector<std::uint32_t> flags_ex2_to_clear;
  std::vector<std::uint32_t> flags_to_set;
  std::vector<std::uint32_t> flags_ex2_to_set;
  std::wstring policy;  // empty: the policy GUID is left alone
  bool ignore_policy = false;
  bool logon_service = false;
  std::wstring account;  // empty: the task runs as set later
  std::wstring password;
  std::uint8_t ordered_run_client = 2;  // 0 no, 1 yes, 2 yes for product 4
};

// Applies the masks and settings to each entry's record and stores it under its id.
class NativeTaskUpdater {
 public:
  NativeTaskUpdater(const NativeTaskUpdaterParams& params, SchedulerManager& manager)
      : params_(params), manager_(manager) {}
  void operator()(const NativeTaskEntry& entry);

  std::vector<std::uint64_t> updated;
  Common::Error error;

 private:
  NativeTaskUpdaterParams params_;
  SchedulerManager& manager_;
};

class NativeTaskDeleter {
 public:
  NativeTaskDeleter(SchedulerManager& manager, bool stop_at_error) : manager_(manager), stop_at_error_(stop_at_error) {}
  void operator()(std::uint64_t id);

  Common::Error error;

 private:
  SchedulerManager& manager_;
  bool stop_at_error_;
};

// Collects the guid texts of the enabled (or, with the filter clear, the disabled) native tasks; a task without
// one gets a new GUID, stored in the service.
class NativeTaskIDPreparer {
 public:
  NativeTaskIDPreparer(bool enabled, SchedulerManager& manager) : enabled_(enabled), manager_(manager) {}
  void operator()(const NativeTaskEntry& entry);

  std::vector<std::wstring> collected;
  Common::Error error;

 private:
  bool enabled_;
  SchedulerManager& manager_;
};

// A Task (blocks from ScheduleAllocMemory) that DestroyTask empties before its block is freed.
using SharedTask = std::shared_ptr<Task>;

// Builds the management task of each group of native tasks that share its id.
class TaskConstructor {
 public:
  explicit TaskConstructor(SchedulerManager& manager) : manager_(manager) {}
  void operator()(const GUID& id, const NativeTaskList& tasks);

  std::vector<SharedTask> tasks;
  Common::Error error;

 private:
  SchedulerManager& manager_;
};

}  // namespace SchedulerVer3::ScheduleManagement
