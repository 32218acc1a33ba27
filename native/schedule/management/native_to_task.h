// Native tasks back into a management Task: the inverse of Task2TaskParams. The native tasks that share one
// management id merge into one Task: one alarm per native task (its kind read from the record's flag words),
// the conditions and schedule settings of the first native task, account and visibility flags that read as set
// when any native task has them, and the state and run statistics of all of them merged. Values the record does
// not hold are read with the manager's per-task field operations. Every conversion returns an error chain, empty
// on success; a failing one leaves what it appended so far for the caller to drop with the task.
//
//   Task task;
//   InitTask(task);
//   if (Common::Error error = TaskParams2Task(tasks, task, manager)) DestroyTask(task);
#pragma once

#include <cstdint>

#include "common/error.h"
#include "schedule/management/sch_mapi_conversions.h"
#include "schedule/management/scheduler_manager.h"
#include "schedule/schedule_management_api.h"

namespace SchedulerVer3::ScheduleManagement {

// The one alarm of a native task into alarm (count 1); alarm stays empty when the task yields none (a drive-space
// task without volumes, which is where a task without trigger flags ends).
Common::Error TaskParam2Alarm(const NativeTaskEntry& entry, SharedItem& alarm, SchedulerManager& manager);
// The calendar of a Time alarm from the record's schedule type and calendar parameters (count 1).
Common::Error TaskParam2Calendar(const NativeTaskEntry& entry, SharedItem& calendar);
// Appends one condition per condition flag of the record, in a fixed order.
Common::Error TaskParam2Conditions(const NativeTaskEntry& entry, ItemList& conditions, SchedulerManager& manager);

// Alarms, conditions, schedule settings and account flags of the group into task.
Common::Error TaskParams2Task(const NativeTaskList& tasks, Task& task, SchedulerManager& manager);
// The conditions of the first entry (none for an empty list).
Common::Error TaskParams2Conditions(const NativeTaskList& tasks, ItemList& conditions, SchedulerManager& manager);
// The schedule settings beside the lists, from the first entry (an empty list leaves them).
Common::Error TaskParams2Schedule(const NativeTaskList& tasks, Schedule& schedule, SchedulerManager& manager);
// The merged state and run statistics of every entry; unchanged on failure.
Common::Error TaskParams2Statistics(const NativeTaskList& tasks, Statistics& statistics, SchedulerManager& manager);
// The state reported to the task callback: 1 idle, 2 waiting with its conditions checked, 0 waiting, 4 running.
Common::Error TaskParam2State(const NativeTaskEntry& entry, std::uint8_t& state);

}  // namespace SchedulerVer3::ScheduleManagement
