// logging.dll: the logging library behind its C entry points (logging.def).
#include <windows.h>

#include "logging/logging_api.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
  // The library keeps no per-thread state: no thread notifications.
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  // The process ends (not an unload by FreeLibrary): the system has ended every other thread already, so the
  // teardown must wait for none of them.
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) Logging::EndWithProcess();
  return TRUE;
}
