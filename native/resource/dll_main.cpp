// The resource library's entry point: critical-error boxes off for the process, and an invalid-parameter
// handler of the C runtime that returns, when none is installed; it is taken back when the library is
// unloaded from a running process, since the runtime outlives the library's code.
#include <windows.h>

#include <cstdlib>

namespace {

void IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetErrorMode(SEM_FAILCRITICALERRORS);
    if (_get_invalid_parameter_handler() == nullptr) _set_invalid_parameter_handler(&IgnoreInvalidParameter);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    if (_get_invalid_parameter_handler() == &IgnoreInvalidParameter) _set_invalid_parameter_handler(nullptr);
  }
  return TRUE;
}
