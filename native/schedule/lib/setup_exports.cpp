// The ScheduleSetup* exports: each makes a scheduler_service_setup for the call and runs one operation on it.
#include <new>

#include "schedule/lib/error_info.h"
#include "schedule/lib/service_setup.h"
#include "schedule/schedule_setup_api.h"
#include "schedule_messages/message_keys.h"

namespace SchedulerVer3 {
namespace {

constexpr char kUnit[] = "schedule/ver2/lib/setup_w";
constexpr std::uint32_t kSetupErrorCode = 0x901F9;

// 1 when the operation succeeded; else 0x901F9 with its Windows error in the error information. A setup that
// cannot be made for want of memory fails as such; any other exception as a general failure.
template <typename Operation>
int RunSetup(ScheduleErrorInfo* info, const Common::ErrorLocation& site, Operation operation) {
  DWORD error = 0;
  try {
    error = operation();
  } catch (const std::bad_alloc&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    error = ERROR_GEN_FAILURE;  // nothing crosses the export
  }
  if (error == 0) return 1;
  ReportErrorWithText(info, site, kSetupErrorCode, CatalogueText(::Schedule::Msg::SetupFailed / 4),
                      static_cast<std::int32_t>(error));
  return 0;
}

template <typename Answer>
int Ask(Answer answer) {
  try {
    return answer() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace
}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" int ScheduleSetupCheckAccess() {
  return Ask([] { return scheduler_service_setup(nullptr, nullptr, nullptr).CheckAccess(); });
}

extern "C" int ScheduleSetupInstall(const wchar_t* program_path, const wchar_t* helper_path,
                                    ScheduleErrorInfo* error, const wchar_t* description) {
  return RunSetup(error, SCHEDULE_SITE(kUnit, "SchedulerVer3::ScheduleSetupInstall", 40),
                  [&] { return scheduler_service_setup(program_path, helper_path, description).Install(); });
}

extern "C" int ScheduleSetupIsInstalled(const wchar_t* program_path, const wchar_t* helper_path,
                                        const wchar_t* description, int relaxed) {
  return Ask([&] {
    return scheduler_service_setup(program_path, helper_path, description).IsInstalled(relaxed != 0);
  });
}

extern "C" int ScheduleSetupIsStarted(int service_only) {
  return Ask([&] { return scheduler_service_setup(nullptr, nullptr, nullptr).IsStarted(service_only != 0); });
}

extern "C" void ScheduleSetupSetNeedEraseAllTasks(int erase) {
  SetNeedEraseAllTasks(erase != 0);
}

extern "C" int ScheduleSetupStart(ScheduleErrorInfo* error) {
  return RunSetup(error, SCHEDULE_SITE(kUnit, "SchedulerVer3::ScheduleSetupStart", 77),
                  [] { return scheduler_service_setup(nullptr, nullptr, nullptr).Start(); });
}

extern "C" int ScheduleSetupStop(ScheduleErrorInfo* error) {
  return RunSetup(error, SCHEDULE_SITE(kUnit, "SchedulerVer3::ScheduleSetupStop", 96),
                  [] { return scheduler_service_setup(nullptr, nullptr, nullptr).Stop(0); });
}

extern "C" int ScheduleSetupUninstall(ScheduleErrorInfo* error) {
  return RunSetup(error, SCHEDULE_SITE(kUnit, "SchedulerVer3::ScheduleSetupUninstall", 115),
                  [] { return scheduler_service_setup(nullptr, nullptr, nullptr).Uninstall(); });
}
