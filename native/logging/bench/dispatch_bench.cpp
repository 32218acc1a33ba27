// Records per second through the manager to a custom channel whose tracer only counts, with 1 and 8 threads,
// beside the same threads calling that tracer directly; and a CheckLevel miss beside the direct call. Prints
// the ratios with their goals.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "logging/manager.h"
#include "throughput.h"

using logging_bench::RecordsPerSecond;

namespace {

constexpr int kRecordsPerThread = 200000;

std::atomic<long> g_counted{0};
void AddRef(_log_tracer*) {}
std::uint32_t Release(_log_tracer*) { return 1; }
void Count(_log_tracer*, const char*, std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar*) {
  g_counted.fetch_add(1, std::memory_order_relaxed);
}
void CountEx(_log_tracer*, const char*, std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar*,
             const void*, std::uint32_t) {}
void CountRecord(_log_tracer*, const char*, std::int32_t, const void*) {}
_log_tracer g_counter = {AddRef, Release, Count, CountEx, CountRecord};

}  // namespace

int main() {
  Logging::LoggingManager& manager = Logging::LoggingManager::Instance();
  Logging::CustomConfig config;
  config.TracerIf = Logging::TracerReference(&g_counter);
  config.level = 2;
  if (manager.TuneChannel("bench", config) != 0) {
    std::printf("cannot create the channel\n");
    return 1;
  }
  _log_tracer* tracer = manager.Tracer();
  for (int threads : {1, 8}) {
    const double dispatched = RecordsPerSecond(threads, kRecordsPerThread, [&](int) {
      tracer->Log(tracer, "bench", 2, 0, 0, L"one record of the benchmark");
    });
    const double direct = RecordsPerSecond(threads, kRecordsPerThread, [&](int) {
      g_counter.Log(&g_counter, "bench", 2, 0, 0, L"one record of the benchmark");
    });
    std::printf("%d thread(s): dispatched %.0f/s, direct %.0f/s, direct/dispatched %.1f (goal <= %d)\n", threads,
                dispatched, direct, direct / dispatched, threads == 1 ? 3 : 5);
  }
  volatile bool sink = false;
  const double misses = RecordsPerSecond(1, kRecordsPerThread, [&](int) { sink = manager.CheckLevel("bench", 1); });
  const double calls = RecordsPerSecond(1, kRecordsPerThread, [&](int) {
    g_counter.Log(&g_counter, "bench", 1, 0, 0, L"x");
  });
  std::printf("CheckLevel miss %.0f/s, direct call %.0f/s, direct/miss %.1f (goal <= 2)\n", misses, calls,
              calls / misses);
  std::printf("counted %ld\n", g_counted.load());
  return 0;
}
