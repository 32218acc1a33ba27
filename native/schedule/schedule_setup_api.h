// The scheduler service setup of schedule.dll: install, start, stop, query and remove the scheduler service
// "QnlTbk2Svc" and the Run value that starts its helper program at every log-on. The installer's custom
// actions call these; an int result is 1 for success (or yes), 0 otherwise. On failure the error information
// receives error 0x901F9 with the Windows error of the step that failed; the caller frees it with
// ScheduleFreeMemory.
//
//   if (!ScheduleSetupIsInstalled(service, helper, nullptr, 0))
//     ScheduleSetupInstall(service, helper, &error, nullptr);
#pragma once

#include "schedule/schedule_api.h"

extern "C" {

int ScheduleSetupCheckAccess();
int ScheduleSetupInstall(const wchar_t* program_path, const wchar_t* helper_path, ScheduleErrorInfo* error,
                         const wchar_t* description);
int ScheduleSetupIsInstalled(const wchar_t* program_path, const wchar_t* helper_path,
                             const wchar_t* description, int relaxed);
int ScheduleSetupIsStarted(int service_only);
// Whether the next uninstall also removes the scheduler's key (its tasks) and the helper's Logs folder.
void ScheduleSetupSetNeedEraseAllTasks(int erase);
int ScheduleSetupStart(ScheduleErrorInfo* error);
int ScheduleSetupStop(ScheduleErrorInfo* error);
int ScheduleSetupUninstall(ScheduleErrorInfo* error);

}  // extern "C"
