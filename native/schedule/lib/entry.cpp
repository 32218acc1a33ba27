// schedule.dll's entry point and its start-up, run by the static initialisers before any export.
#include <windows.h>

#include "common/module_startup.h"
#include "schedule/lib/win_version.h"

namespace {

const bool g_started = (SchedulerVer3::RunStartup(), true);

}  // namespace

extern "C" BOOL WINAPI ScheduleEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return Common::Startup::ModuleEntry(module, reason, reserved);
}
