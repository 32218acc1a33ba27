/*
 * Supplies a millisecond clock from the performance counter, or from the 32-bit tick count when
 * the counter cannot be used. The counter's frequency is read once and kept; the fallback
 * remembers its last result under a lock to extend the ticks to 64 bits.
 */
#include "http/include/http/clock.h"

#include "common/sync.h"

namespace Http {

namespace {

constexpr ClockApi kSystemClock = {QueryPerformanceFrequency, QueryPerformanceCounter, GetTickCount};

struct ClockState {
  const ClockApi* api = &kSystemClock;
  bool frequency_read = false;
  std::int64_t frequency = 0;  // 0: the counter is unusable
  std::uint64_t last_ticks = 0;
  Common::RecursiveMutex lock;  // the fallback's
};
ClockState g_clock;

std::uint64_t TickMilliseconds() {
  Common::RecursiveMutex::Guard guard(&g_clock.lock);
  const std::uint64_t last = g_clock.last_ticks;
  std::uint64_t now = (last & 0xFFFFFFFF00000000ull) | g_clock.api->get_tick_count();
  // A smaller low half means the tick count wrapped: after 0x1FFFFFFF0 a tick of 0x10 first gives
  // 0x100000010, then 0x200000010. A wrap comes about every 49.7 days, so calls further apart can
  // miss one.
  if (now < last && last > 0x80000000ull) now += 0x100000000ull;
  g_clock.last_ticks = now;
  return now;
}

}  // namespace

std::uint64_t Milliseconds() {
  if (!g_clock.frequency_read) {
    LARGE_INTEGER frequency = {};
    g_clock.frequency = g_clock.api->query_frequency(&frequency) ? frequency.QuadPart : 0;
    g_clock.frequency_read = true;
  }
  LARGE_INTEGER counter = {};
  if (g_clock.frequency != 0 && g_clock.api->query_counter(&counter))
    return static_cast<std::uint64_t>(counter.QuadPart * 1000 / g_clock.frequency);
  return TickMilliseconds();
}

void SetClockApiForTest(const ClockApi* api) {
  Common::RecursiveMutex::Guard guard(&g_clock.lock);
  g_clock.api = api != nullptr ? api : &kSystemClock;
  g_clock.frequency_read = false;
  g_clock.frequency = 0;
  g_clock.last_ticks = 0;
}

}  // namespace Http
