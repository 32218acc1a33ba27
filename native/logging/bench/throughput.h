// Records per second of a body run by several threads at once, for the logging benchmarks.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace logging_bench {

inline double Seconds() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency.QuadPart;
}

// body(i) for i below records on every thread; the clock runs from before the threads' start to their end.
template <typename Body>
double RecordsPerSecond(int threads, int records, Body body) {
  std::vector<std::thread> workers;
  const double start = Seconds();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < records; ++i) body(i);
    });
  }
  for (std::thread& worker : workers) worker.join();
  return threads * static_cast<double>(records) / (Seconds() - start);
}

// The same, the clock running only from the moment every thread is started and waiting until the last one has
// done its records: a thread's start and end (long under Wine) are not counted.
template <typename Body>
double RecordsPerSecondRunning(int threads, int records, Body body) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<double> done(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int i = 0; i < records; ++i) body(i);
      done[static_cast<std::size_t>(t)] = Seconds();
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const double start = Seconds();
  go.store(true, std::memory_order_release);
  for (std::thread& worker : workers) worker.join();
  return threads * static_cast<double>(records) / (*std::max_element(done.begin(), done.end()) - start);
}

}  // namespace logging_bench
