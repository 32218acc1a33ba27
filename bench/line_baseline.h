// The baseline of the log benchmarks: one write(2) per line into a file shared by the benchmark's threads,
// and the ratios of the logger runs to their baselines.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "bench/ratio_reporter.h"

namespace dirlink::bench {

// Writes line with one write(2) per iteration to file, opened by the first thread and removed at the end.
inline void PlainWriteLines(benchmark::State& state, const std::string& line,
                            const std::filesystem::path& file) {
  static int shared_fd = -1;
  if (state.thread_index() == 0) {
    shared_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  }
  for (auto _ : state) {
    if (::write(shared_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    ::close(shared_fd);
    std::filesystem::remove(file);
  }
}

// For each pair of benchmark names (logger run, its baseline) that ran: the baseline's rate and the ratio.
template <std::size_t N>
void PrintLineRatios(const RatioReporter& reporter, const std::pair<const char*, const char*> (&pairs)[N],
                     int threads, const char* goal = "") {
  for (const auto& [name, base] : pairs) {
    const auto r = Beside(reporter.rates, name, base);
    if (!r) continue;
    std::printf("baseline (write(2) of the same line, %d threads): %.0f lines/s\n", threads, r->base);
    std::printf("%s / baseline: %.3f%s\n", name, r->ratio(), goal);
  }
}

}  // namespace dirlink::bench
