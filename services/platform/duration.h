// Duration strings as the service programs write them: "300ms", "1.5s", "1h30m", "-2m".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

using Duration = std::chrono::nanoseconds;

// Parses a signed sequence of decimal numbers with units ("ns", "us", "µs", "ms", "s", "m", "h"); "0" alone
// needs no unit.
Result<Duration> ParseDuration(std::string_view s);

// The shortest form that ParseDuration reads back: "0s", "1.5s", "1h30m0s", "300ms", "-2m0s".
std::string FormatDuration(Duration d);

}  // namespace platform
