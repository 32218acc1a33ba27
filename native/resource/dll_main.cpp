// The resource library's entry point: critical-error boxes off for the process, and an invalid-parameter
// handler of the C runtime that returns, when none is installed. Unloaded from a running process, the library
// takes its handler back (the runtime outlives the library's code) and destroys the language state without
// calling the subscribers; at process end it leaves everything as it is.
#include <windows.h>

#include <cstdlib>

#include "common/resource/languages.h"

namespace {

void IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetErrorMode(SEM_FAILCRITICALERRORS);
    if (_get_invalid_parameter_handler() == nullptr) _set_invalid_parameter_handler(&IgnoreInvalidParameter);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    if (_get_invalid_parameter_handler() == &IgnoreInvalidParameter) _set_invalid_parameter_handler(nullptr);
    ResourceApi::DestroyLanguageState();
  }
  return TRUE;
}
