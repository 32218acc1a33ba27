/*
 * Gives the current time in whole seconds through a replaceable function, so a test can set the
 * clock; null restores system time.
 */
#include "logging/log_clock.h"

#include <atomic>
#include <ctime>

namespace Logging {

namespace {

std::int64_t SystemNow() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::atomic<std::int64_t (*)()> g_now{SystemNow};

}  // namespace

std::int64_t LogClockNow() {
  return g_now.load(std::memory_order_relaxed)();
}

void SetLogClockForTest(std::int64_t (*now)()) {
  g_now.store(now != nullptr ? now : SystemNow);
}

}  // namespace Logging
