// fennik.dll's entry point and its start-up records: the optional Windows entry points bound at load and the
// named-pipe listener's threads taken from the default worker pool. The registration actions' component
// descriptions register through Core::ComponentInfoRegistrar beside their own code.
#include <windows.h>

#include "common/module_startup.h"
#include "fennik/listener_thread_maker.h"

namespace {

const bool g_entries_bound = (Common::Startup::BindStandardOptionalEntries(), true);
const InstallPooledThreadMaker g_pooled_thread_maker;

}  // namespace

extern "C" BOOL WINAPI FennikEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return Common::Startup::ModuleEntry(module, reason, reserved);
}
