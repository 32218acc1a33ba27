// logging.dll: the logging library behind its C entry points (logging.def).
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
  // The library keeps no per-thread state: no thread notifications.
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
