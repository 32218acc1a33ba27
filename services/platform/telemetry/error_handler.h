// Where the telemetry library reports what goes wrong in the background (failed exports, failed metric
// callbacks, dropped data): one process-wide handler, replaceable at any time.
#pragma once

#include <functional>

#include "platform/error.h"

namespace platform::telemetry {

using ErrorHandler = std::function<void(const Error&)>;

// Installs handler; a null handler restores the default, which writes the error's text to standard error.
void SetErrorHandler(ErrorHandler handler);
// Passes err to the current handler. Safe from any thread.
void HandleError(const Error& err);

}  // namespace platform::telemetry
