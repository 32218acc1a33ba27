// fennik_proxy.dll's entry point, the custom-action libraries' module entry, and its start-up binding of the
// NT file functions that the file library calls.
#include <windows.h>

#include "common/module_startup.h"

namespace {

const bool g_entries_bound = (Common::Startup::BindStandardOptionalEntries(), true);

}  // namespace

extern "C" BOOL WINAPI FennikProxyEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return Common::Startup::ModuleEntry(module, reason, reserved);
}
