// The resource library's entry point: the shared start-up of the native libraries (critical-error boxes off,
// the C runtime's invalid-parameter handler, the optional entry points of the system-call layer). Unloaded
// from a running process, the library destroys the language state without calling the subscribers; at
// process end it leaves everything as it is.
#include <windows.h>

#include "common/module_startup.h"
#include "common/resource/languages.h"

namespace {

// Destroyed by the library's clean-up, which the start-up runs on unloading only.
struct LanguageStateOwner {
  ~LanguageStateOwner() { ResourceApi::DestroyLanguageState(); }
};

const bool g_entries_bound = (Common::Startup::BindLayerOptionalEntries(), true);
const LanguageStateOwner g_language_state_owner;

}  // namespace

extern "C" BOOL WINAPI ResourceEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return Common::Startup::ModuleEntry(module, reason, reserved);
}
