// http.dll's entry point and its process-wide state. At load: the statistics monitor, the trace binding with
// its assertion hook, the time settings and the Windows call layer's optional entries (error mode and the
// invalid-parameter handler come from the shared start-up). Nothing traces under the loader lock: a trace
// line would load logging.dll there. At unload the statics go in reverse: the instances, then the monitor,
// then the trace binding, then the server identifier.
#include <windows.h>

#include "common/module_startup.h"
#include "http/dll/state.h"
#include "http/include/http/response_sender.h"
#include "http/include/http/settings.h"
#include "http/include/http/trace.h"

namespace Http::Dll {
namespace {

struct Tracing {
  Tracing() { StartTracing(); }
  ~Tracing() { StopTracing(); }
};

struct Identifier {
  ~Identifier() { FreeServerIdentifier(); }
};

// Declared in load order; destroyed in reverse.
Identifier g_identifier;
Tracing g_tracing;
RequestStatisticsMonitor g_monitor;
const bool g_loaded = (Common::Startup::BindLayerOptionalEntries(), LoadTimeSettings(), true);
State g_state;

}  // namespace

RequestStatisticsMonitor& Monitor() {
  return g_monitor;
}

State& Process() {
  return g_state;
}

}  // namespace Http::Dll

extern "C" BOOL WINAPI HttpEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return Common::Startup::ModuleEntry(module, reason, reserved);
}
