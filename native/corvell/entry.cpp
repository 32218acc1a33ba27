// corvell.dll's entry point and what it sets up at load: the shared start-up with the optional entry points
// of the system-call layer, and no assertion event hook.
#include <windows.h>

#include "common/assert.h"
#include "common/module_startup.h"

namespace {

const bool g_set_up =
    (Common::Startup::BindLayerOptionalEntries(), Common::SetAssertEventHandler(nullptr), true);

}  // namespace

extern "C" BOOL WINAPI CorvellEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return Common::Startup::ModuleEntry(module, reason, reserved);
}
