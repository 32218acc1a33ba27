// The library's monotonic millisecond clock: the performance counter, or, where it cannot be read, the 32-bit
// tick count carried into 64 bits across its wraps.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Http {

// Milliseconds from a fixed, machine-wide origin; never decreases.
std::uint64_t Milliseconds();

// The system calls of the clock.
struct ClockApi {
  BOOL(WINAPI* query_frequency)(LARGE_INTEGER* frequency);
  BOOL(WINAPI* query_counter)(LARGE_INTEGER* counter);
  DWORD(WINAPI* get_tick_count)();
};
// Replaces the calls (null: the system's) and forgets what the clock has read and returned so far.
void SetClockApiForTest(const ClockApi* api);

}  // namespace Http
