// brovin.dll's entry point: the custom-action libraries' module entry (static objects made at attach, none
// destroyed when the process ends) and its start-up binding of the optional entry points.
#include <windows.h>

#include "common/module_startup.h"

namespace {

const bool g_entries_bound = (Common::Startup::BindStandardOptionalEntries(), true);

}  // namespace

extern "C" BOOL WINAPI BrovinEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return Common::Startup::ModuleEntry(module, reason, reserved);
}
