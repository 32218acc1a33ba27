// A management Task into native tasks of the service, one per alarm in list order. Each native task is
// created in the service as soon as its record exists, because the per-task service fields can only be
// written for an id the service knows; the caller stores the finished records afterwards. Every step returns
// an error chain, empty on success; the first failing step ends the conversion. Nothing is undone on failure:
// the list holds every native task created, the one whose alarm failed included, for the caller to delete.
//
//   NativeTaskList tasks;
//   if (Common::Error error = Task2TaskParams(task, tasks, manager)) { /* delete every entry's id */ }
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.h"
#include "schedule/management/scheduler_manager.h"
#include "schedule/schedule_management_api.h"

namespace SchedulerVer3::ScheduleManagement {

// A native task: its id (0 until the service gives one) and its record, both shared with the caller.
struct NativeTaskEntry {
  std::uint64_t id = 0;
  std::shared_ptr<task_parameters> record;
};
using NativeTaskList = std::vector<std::shared_ptr<NativeTaskEntry>>;

// Sets bits 0 and 1 of the record's management_marks and sends it with ScheduleCreateTask under the entry's
// id, which takes the id of the reply.
Common::Error StoreEntry(NativeTaskEntry& entry, SchedulerManager& manager);

Common::Error Task2TaskParams(const Task& task, NativeTaskList& tasks, SchedulerManager& manager);
// The manager may be null (the next-start computation): the kinds that need per-task service fields then fail
// with 0x00090001.
Common::Error Alarm2TaskParam(const Alarm* alarm, NativeTaskEntry& entry, SchedulerManager* manager);
Common::Error Calendar2TaskParam(const Calendar& calendar, NativeTaskEntry& entry);
Common::Error Conditions2TaskParams(const ItemList& conditions, NativeTaskList& tasks,
                                    SchedulerManager& manager);
Common::Error Condition2TaskParam(const SharedItem& condition, NativeTaskEntry& entry,
                                  SchedulerManager& manager);
Common::Error Cmd2TaskParams(const ScheduleWideString& command_line, const ScheduleWideString& program,
                             NativeTaskList& tasks);
Common::Error Schedule2TaskParams(const Schedule& schedule, NativeTaskList& tasks, SchedulerManager& manager);
Common::Error Schedule2TaskParam(const Schedule& schedule, NativeTaskEntry& entry, SchedulerManager& manager);

}  // namespace SchedulerVer3::ScheduleManagement
