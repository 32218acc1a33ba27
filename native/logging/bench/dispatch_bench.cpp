// Records per second through the manager to a custom channel whose tracer only counts, with 1 and 8 threads,
// beside the same threads calling that tracer directly; and a CheckLevel miss beside the direct call. Prints
// the ratios with their goals. The tracer counts per thread (each thread on its own cache line), so that the
// ratio at 8 threads measures the dispatch; the tracer of one count shared by every thread, whose line the
// threads pass among them on every record, is printed beside it as before. The fair runs are long and timed
// from the moment their threads are started: a direct call takes a few nanoseconds, so the earlier runs of
// 200,000 records (about a millisecond) timed mostly the threads' start under Wine; those are printed after.
// The fair runs and the CheckLevel misses are taken five times, each side in turn with the other, and the
// fastest run of each side counts: on a loaded machine a run the scheduler interrupts is slower for a reason of
// the machine's, and the fastest is the nearest to the code's own time. Last, 8 threads log under 24 names in
// turn (a channel each): CheckLevel misses and written records beside the direct call under the same names.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "logging/manager.h"
#include "throughput.h"

using logging_bench::RecordsPerSecond;

namespace {

constexpr int kRecordsPerThread = 2000000;
constexpr int kTurns = 5;
constexpr int kMisses = 10000000;
constexpr int kEarlierRecordsPerThread = 200000;

void AddRef(_log_tracer*) {}
std::uint32_t Release(_log_tracer*) { return 1; }
void CountEx(_log_tracer*, const char*, std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar*,
             const void*, std::uint32_t) {}
void CountRecord(_log_tracer*, const char*, std::int32_t, const void*) {}

// One count shared by all threads.
std::atomic<long> g_shared_count{0};
void CountShared(_log_tracer*, const char*, std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar*) {
  g_shared_count.fetch_add(1, std::memory_order_relaxed);
}
_log_tracer g_shared = {AddRef, Release, CountShared, CountEx, CountRecord};

// A count per thread: a thread takes the next free line at its first record and keeps it in a TLS slot.
struct alignas(64) ThreadCount {
  std::atomic<long> value{0};
};
constexpr int kCountLines = 64;
ThreadCount g_thread_counts[kCountLines];
std::atomic<int> g_lines_taken{0};
const DWORD g_count_slot = TlsAlloc();

ThreadCount& OwnCount() {
  void* kept = TlsGetValue(g_count_slot);
  if (kept == nullptr) {
    kept = &g_thread_counts[g_lines_taken.fetch_add(1) % kCountLines];
    TlsSetValue(g_count_slot, kept);
  }
  return *static_cast<ThreadCount*>(kept);
}
void CountOwn(_log_tracer*, const char*, std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar*) {
  std::atomic<long>& count = OwnCount().value;  // written by this thread alone
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
_log_tracer g_own = {AddRef, Release, CountOwn, CountEx, CountRecord};

long OwnCounted() {
  long total = 0;
  for (const ThreadCount& count : g_thread_counts) total += count.value.load();
  return total;
}

constexpr int kNames = 24;
constexpr int kNamedThreads = 8;
const char* const kNamed[kNames] = {"named-00", "named-01", "named-02", "named-03", "named-04", "named-05",
                                    "named-06", "named-07", "named-08", "named-09", "named-10", "named-11",
                                    "named-12", "named-13", "named-14", "named-15", "named-16", "named-17",
                                    "named-18", "named-19", "named-20", "named-21", "named-22", "named-23"};

struct Rates {
  double dispatched, direct;
};

// running: timed from the threads' start, over the long run; else as the earlier runs were.
Rates Measure(int threads, const char* channel, _log_tracer* tracer, _log_tracer* counter, bool running) {
  const auto rate = [&](auto body) {
    return running ? logging_bench::RecordsPerSecondRunning(threads, kRecordsPerThread, body)
                   : RecordsPerSecond(threads, kEarlierRecordsPerThread, body);
  };
  Rates rates{0, 0};
  for (int turn = 0; turn < (running ? kTurns : 1); ++turn) {
    rates.dispatched = std::max(rates.dispatched, rate([&](int) {
      tracer->Log(tracer, channel, 2, 0, 0, L"one record of the benchmark");
    }));
    rates.direct = std::max(rates.direct, rate([&](int) {
      counter->Log(counter, channel, 2, 0, 0, L"one record of the benchmark");
    }));
  }
  return rates;
}

}  // namespace

int main() {
  Logging::LoggingManager& manager = Logging::LoggingManager::Instance();
  Logging::CustomConfig shared;
  shared.TracerIf = Logging::TracerReference(&g_shared);
  shared.level = 2;
  Logging::CustomConfig own;
  own.TracerIf = Logging::TracerReference(&g_own);
  own.level = 2;
  if (g_count_slot == TLS_OUT_OF_INDEXES || manager.TuneChannel("bench", shared) != 0 ||
      manager.TuneChannel("perthread", own) != 0) {
    std::printf("cannot create the channels\n");
    return 1;
  }
  _log_tracer* tracer = manager.Tracer();
  for (const bool running : {true, false}) {
    if (running) {
      std::printf("the fastest of %d runs of %d records a thread, timed from the threads' start:\n", kTurns,
                  kRecordsPerThread);
    } else {
      std::printf("as before, runs of %d records a thread with the threads' start timed:\n",
                  kEarlierRecordsPerThread);
    }
    for (int threads : {1, 8}) {
      const Rates fair = Measure(threads, "perthread", tracer, &g_own, running);
      const Rates before = Measure(threads, "bench", tracer, &g_shared, running);
      std::printf("%d thread(s): dispatched %.0f/s, direct %.0f/s, direct/dispatched %.1f (goal <= 8); "
                  "one shared count: dispatched %.0f/s, direct %.0f/s, direct/dispatched %.1f\n",
                  threads, fair.dispatched, fair.direct, fair.direct / fair.dispatched,
                  before.dispatched, before.direct, before.direct / before.dispatched);
    }
  }
  volatile bool sink = false;
  double misses = 0, calls = 0;
  for (int turn = 0; turn < kTurns; ++turn) {
    misses = std::max(misses, RecordsPerSecond(1, kMisses, [&](int) {
      sink = manager.CheckLevel("bench", 1);
    }));
    calls = std::max(calls, RecordsPerSecond(1, kMisses, [&](int) {
      g_shared.Log(&g_shared, "bench", 1, 0, 0, L"x");
    }));
  }
  std::printf("CheckLevel miss %.0f/s, direct call %.0f/s, direct/miss %.1f (goal <= 2)\n", misses, calls,
              calls / misses);

  for (const char* name : kNamed) {
    if (manager.TuneChannel(name, own) != 0) {
      std::printf("cannot create the channel %s\n", name);
      return 1;
    }
  }
  double named_misses = 0, named_records = 0, named_direct = 0;
  for (int turn = 0; turn < kTurns; ++turn) {
    named_misses = std::max(named_misses, logging_bench::RecordsPerSecondRunning(
                                              kNamedThreads, kRecordsPerThread, [&](int i) {
                                                // Kept without a store: a shared sink's line would pass
                                                // among the threads.
                                                const bool enabled = manager.CheckLevel(kNamed[i % kNames], 1);
                                                asm volatile("" : : "r"(enabled));
                                              }));
    named_records = std::max(named_records, logging_bench::RecordsPerSecondRunning(
                                                kNamedThreads, kRecordsPerThread, [&](int i) {
                                                  tracer->Log(tracer, kNamed[i % kNames], 2, 0, 0, L"x");
                                                }));
    named_direct = std::max(named_direct, logging_bench::RecordsPerSecondRunning(
                                              kNamedThreads, kRecordsPerThread, [&](int i) {
                                                g_own.Log(&g_own, kNamed[i % kNames], 2, 0, 0, L"x");
                                              }));
  }
  const auto nanoseconds = [](double rate) { return 1e9 * kNamedThreads / rate; };
  std::printf("%d names on %d threads, a call on each: CheckLevel miss %.1f ns, written record %.1f ns, "
              "direct call %.1f ns; direct/miss %.1f (goal <= 2), direct/written %.1f (goal <= 8)\n",
              kNames, kNamedThreads, nanoseconds(named_misses), nanoseconds(named_records),
              nanoseconds(named_direct), named_direct / named_misses, named_direct / named_records);
  std::printf("counted %ld shared, %ld per thread\n", g_shared_count.load(), OwnCounted());
  return 0;
}
