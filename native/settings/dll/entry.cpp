// settings.dll's entry point and the optional Windows entry points it binds at load.
#include <windows.h>

#include "common/module_startup.h"

namespace {

const bool g_entries_bound = (Common::Startup::BindStandardOptionalEntries(), true);

}  // namespace

extern "C" BOOL WINAPI SettingsEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return Common::Startup::ModuleEntry(module, reason, reserved);
}
