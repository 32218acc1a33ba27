// fennik.dll's entry point and its start-up records: the optional Windows entry points bound at load and the
// named-pipe listener's threads taken from the default worker pool, and the connectivity calls' component
// descriptions in the component registry.
#include <windows.h>

#include "common/module_startup.h"
#include "dezudororo/management_server/test/connectivity/xidl/components.h"
#include "fennik/listener_thread_maker.h"

namespace {

const bool g_entries_bound = (Common::Startup::BindStandardOptionalEntries(), true);
const InstallPooledThreadMaker g_pooled_thread_maker;
const Core::ComponentInfoRegistrar g_esx_agent_features(Connectivity::EsxAgentFeaturesComponentInfo());
const Core::ComponentInfoRegistrar g_service_manager(Connectivity::ServiceManagerComponentInfo());
const Core::ComponentInfoRegistrar g_core_service_calls(Connectivity::CoreServiceCallsComponentInfo());

}  // namespace

extern "C" BOOL WINAPI FennikEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return Common::Startup::ModuleEntry(module, reason, reserved);
}
