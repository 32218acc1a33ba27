// A console reporter that keeps each benchmark's rates and times, for the ratios a benchmark prints against
// its baseline, and the lookup of a run beside its baseline that every benchmark's ratio lines go through.
// Benchmarks that print their ratios at the end derive from it and override Finalize, or print after the run.
//
//   if (const auto r = Beside(reporter.rates, "BM_Ours", "BM_Raw"))
//     std::printf("ours %.0f/s vs %.0f/s  ratio %.3f\n", r->value, r->base, r->ratio());
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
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

// Runs the benchmarks that the command line selects with reporter, then shuts the library down.
inline void RunAll(int* argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  benchmark::Initialize(argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

// value / base, or 0 when the baseline measured nothing (figures gathered outside the reporter).
inline double Ratio(double value, double base) {
  return base > 0 ? value / base : 0;
}

// A run's figure beside its baseline's (both rates, or both times).
struct Pair {
  double value = 0;
  double base = 0;
  double ratio() const { return Ratio(value, base); }
};

// The figures of name and base in figures, when both ran and the baseline is above 0.
inline std::optional<Pair> Beside(const std::map<std::string, double>& figures, const std::string& name,
                                  const std::string& base) {
  const auto v = figures.find(name), b = figures.find(base);
  if (v == figures.end() || b == figures.end() || b->second <= 0) return std::nullopt;
  return Pair{v->second, b->second};
}

}  // namespace dirlink::bench
