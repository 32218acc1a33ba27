// logging.dll as the modules that load it by name reach it (logging_imports): the entries of logging_api.h,
// each bound at its first call, and the loaded library itself.
#pragma once

#include <windows.h>

#include "logging/logging_api.h"

namespace Logging {

// The loaded logging.dll, loaded first when needed; throws Common::Error like the entries when it cannot be.
HMODULE ImportedModule();

}  // namespace Logging
