// schedule.dll's setup entries for fennik, which keeps the library out of its import table: each bound at its
// first call through the delayed binding (the component keys, else the importer's folder or System32); a
// library or entry that cannot be bound throws Common::Error into the caller. The library's own headers
// declare every stub, so a stub that differs from the entry it stands for does not compile.
#include "schedule/schedule_api.h"
#include "schedule/schedule_setup_api.h"
#include "winex/delay_load.h"

namespace {
Windows::DelayLoad::Library g_schedule("schedule.dll");
}  // namespace

extern "C" {

WINDOWS_DELAY_IMPORT(g_schedule, "ScheduleFreeMemory", void, __cdecl, ScheduleFreeMemory, (void* block),
                     (block))
WINDOWS_DELAY_IMPORT(g_schedule, "ScheduleSetupInstall", int, __cdecl, ScheduleSetupInstall,
                     (const wchar_t* program_path, const wchar_t* helper_path, ScheduleErrorInfo* error,
                      const wchar_t* description),
                     (program_path, helper_path, error, description))
WINDOWS_DELAY_IMPORT(g_schedule, "ScheduleSetupIsInstalled", int, __cdecl, ScheduleSetupIsInstalled,
                     (const wchar_t* program_path, const wchar_t* helper_path, const wchar_t* description,
                      int relaxed),
                     (program_path, helper_path, description, relaxed))
WINDOWS_DELAY_IMPORT(g_schedule, "ScheduleSetupIsStarted", int, __cdecl, ScheduleSetupIsStarted,
                     (int service_only), (service_only))
WINDOWS_DELAY_IMPORT(g_schedule, "ScheduleSetupSetNeedEraseAllTasks", void, __cdecl,
                     ScheduleSetupSetNeedEraseAllTasks, (int erase), (erase))
WINDOWS_DELAY_IMPORT(g_schedule, "ScheduleSetupStop", int, __cdecl, ScheduleSetupStop,
                     (ScheduleErrorInfo * error), (error))
WINDOWS_DELAY_IMPORT(g_schedule, "ScheduleSetupUninstall", int, __cdecl, ScheduleSetupUninstall,
                     (ScheduleErrorInfo * error), (error))

}  // extern "C"
