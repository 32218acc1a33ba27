// The wall clock of the log files' day checks, replaceable by tests that need another date.
//
//   Logging::SetLogClockForTest([] { return std::int64_t{86400}; });
//   Logging::LogClockNow();                      // 86400
#pragma once

#include <cstdint>

namespace Logging {

// Seconds since 1970.
std::int64_t LogClockNow();
// Null: the system's clock.
void SetLogClockForTest(std::int64_t (*now)());

}  // namespace Logging
