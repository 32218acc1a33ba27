// Pieces of the management tests: a management object on the test peer, native tasks stored there directly,
// tasks read back by GUID, and a task's whole content as one text, so that two tasks compare as texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "schedule/management/sch_mapi_conversions.h"
#include "schedule/management/scheduler_manager.h"
#include "schedule/schedule_management_api.h"
#include "schedule_test_support.h"

namespace schedule_testing {

class ManagementTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The record stored in the peer as a new native task, with the retry values every stored task has; its entry.
  std::shared_ptr<SchedulerVer3::ScheduleManagement::NativeTaskEntry> StoreNative(
      const SchedulerVer3::task_parameters& record);
  // The native tasks of the GUID's text in id order.
  SchedulerVer3::ScheduleManagement::NativeTaskList ReadGroup(const GUID& id);

  SchedulerVer3::ScheduleManagement::SchedulerManager manager_{7, false};
};

// The text of a management string as UTF-8.
std::string Utf8(const SchedulerVer3::ScheduleManagement::ScheduleWideString& text);
// A management string of the text (freed by the task or record that takes it).
SchedulerVer3::ScheduleManagement::ScheduleWideString Wide(const wchar_t* text);
// Every alarm, calendar, condition, setting and flag of the task, one per line; the password, without_mutex and
// the statistics are left out.
std::string Describe(const SchedulerVer3::ScheduleManagement::Task& task);

}  // namespace schedule_testing
