// A console reporter that keeps each benchmark's items per second, for the ratios a benchmark prints against
// its baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace dirlink::bench {

class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.run_name.function_name] = it->second;
    }
  }
  // Items per second by benchmark function name.
  std::map<std::string, double> rates;
};

}  // namespace dirlink::bench
