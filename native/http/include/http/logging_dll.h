// The one entry of logging.dll the library calls, bound at its first call through the delayed binding (the
// component keys, else the library's own folder or System32); a failure to bind throws Common::Error.
#pragma once

#include "logging/logging_c.h"

namespace Http::Dll {

_log_tracer* Logging_GetTracer();

}  // namespace Http::Dll
