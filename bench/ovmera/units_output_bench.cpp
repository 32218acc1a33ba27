// A talkative unit's output: the test unit writes 64 MiB to its standard output, which the agent core
// copies through the pipe into the size-limited stdout files (1 MiB each), beside the same program writing
// the same bytes straight to a file. Prints the throughput ratio.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/ratio_reporter.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/units/process.h"
#include "test_paths.h"

namespace {

namespace stdfs = std::filesystem;
using ovmera::units::osProcessControl;
using ovmera::units::procAttr;

// 64 MiB is 67,108,864 bytes. The unit receives the number as decimal text and the rates are
// counted from it, so both sides must use this one constant.
constexpr long long kBytes = 64ll << 20;
const std::string kUnit = "talkative";

// Both benchmarks spawn the unit through the same control and differ only in its arguments, so
// process start and exit weigh equally on both sides. An iteration ends when wait() returns.
void Run(benchmark::State& state, const std::vector<std::string>& args) {
  osProcessControl control(false, 0);
  for (auto _ : state) {
    auto p = control.spawn(test_paths::TestunitBinary(), args, procAttr{.unit = kUnit});
    if (!p) {
      state.SkipWithError(p.error().Message().c_str());
      return;
    }
    (*p)->wait();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  // Items are bytes here: main divides the reported rates by 1 << 20 and prints them as MiB/s.
  state.SetItemsProcessed(state.iterations() * kBytes);
}

void BM_ThroughPipesIntoLimitedFiles(benchmark::State& state) {
  Run(state, {"--stdout", std::to_string(kBytes)});
}

void BM_StraightToFile(benchmark::State& state) {
  // The direct file lies in the unit's own log directory, which main has to create before the
  // benchmarks run.
  const std::string file = ovmera::fs::UnitLogDir(kUnit) + "/direct";
  Run(state, {"--stdout", std::to_string(kBytes), "--out-file", file});
}

// Real time, because the writing happens in a child process whose processor time is not the
// benchmark thread's.
BENCHMARK(BM_ThroughPipesIntoLimitedFiles)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StraightToFile)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The process id in the name keeps concurrent runs in separate trees, so the final remove_all
  // deletes only this run's files.
  const stdfs::path root =
      stdfs::temp_directory_path() / ("ovmera-units-bench-" + std::to_string(::getpid()));
  ::setenv("DIRLINK_FOLDER_ROOT", root.c_str(), 1);
  ::setenv("AGENT_HOME", (root / "home").c_str(), 1);
  if (!ovmera::fs::InitFromExecutable("/opt/bench/ovmera")) return 1;
  stdfs::create_directories(ovmera::fs::UnitLogDir(kUnit));

  benchmark::Initialize(&argc, argv);
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto r =
          dirlink::bench::Beside(reporter.rates, "BM_ThroughPipesIntoLimitedFiles", "BM_StraightToFile")) {
    std::printf("\nunit output through pipes into size-limited files relative to a direct file write:\n");
    std::printf("  %.0f MiB/s vs %.0f MiB/s  ratio %.3f\n", r->value / (1 << 20), r->base / (1 << 20),
                r->ratio());
  }
  benchmark::Shutdown();
  stdfs::remove_all(root);
  return 0;
}
