// Records per second of a body run by several threads at once, for the logging benchmarks.
#pragma once

#include <windows.h>

#include <thread>
#include <vector>

namespace logging_bench {

inline double Seconds() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency.QuadPart;
}

// body(i) for i below records on every thread.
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

}  // namespace logging_bench
