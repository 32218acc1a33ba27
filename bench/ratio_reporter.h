// A console reporter that keeps each benchmark's rates and times, for the ratios a benchmark prints against
// its baseline. Benchmarks that print their ratios at the end derive from it and override Finalize.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace dirlink::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) {
        // Under --benchmark_repetitions the median row stands for the function; the mean, deviation and
        // coefficient rows are no rates.
        if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
          rates[run.run_name.function_name] = it->second;
        run_rates[run.benchmark_name()] = it->second;
      }
      if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  // Items per second by benchmark function name (with repetitions, their median), and by full run name
  // ("BM_X/real_time/threads:4", aggregates as "BM_X_median").
  std::map<std::string, double> rates;
  std::map<std::string, double> run_rates;
  // Real time per iteration by full run name.
  std::map<std::string, double> times;
};

}  // namespace dirlink::bench
