// The start-up entry over the C runtime's own DLL entry, apart from the rest so that programs linking the
// core never reference the DLL runtime.
#include "common/module_startup.h"

extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

namespace Common::Startup {
namespace {

BOOL WINAPI RuntimeDllEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return DllMainCRTStartup(module, reason, reserved);
}

}  // namespace

BOOL ModuleEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return ModuleEntry(module, reason, reserved, &RuntimeDllEntry);
}

}  // namespace Common::Startup
