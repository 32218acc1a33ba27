// Agent core logger: lines per second from 8 threads into a log file, against write(2) calls of the same
// bytes from 8 threads in the same run, for text and JSON lines. Prints each format's ratio to its baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "bench/line_baseline.h"
#include "bench/ratio_reporter.h"
#include "ovmera/internal/log/log.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovmera::log::BaseLogger;
using ovmera::log::Format;
using ovmera::log::Level;

constexpr int kThreads = 8;

fs::path BenchDir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "ovmera-log-bench-XXXXXX").string();
    return fs::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

// A logger on file that does not rotate during the run (the baseline does not either).
BaseLogger Open(const fs::path& file, Format format) {
  auto logger = ovmera::log::New(Level::Info, format, file.string(), 1 << 20, 0, 0, false, false);
  if (!logger) {
    std::fprintf(stderr, "%s\n", logger.error().Message().c_str());
    std::exit(1);
  }
  return *logger;
}

void LogRequest(const ovmera::log::Logger& log) {
  log.Infof("request %s %s handled in %v with status %d", "GET", "/api/agent/v1/units", 1500us, 200);
}

// The logger's line for the benchmark's request, to write the same bytes in the baseline.
std::string OneLine(Format format) {
  const fs::path file = BenchDir() / "one.log";
  {
    BaseLogger logger = Open(file, format);
    LogRequest(*logger.WithField("unit", "morlent")->WithField("request_id", 42));
  }
  std::string line = platform::ReadFile(file).value();
  fs::remove(file);
  return line;
}

std::shared_ptr<ovmera::log::Logger> shared_log;

void Logger(benchmark::State& state, Format format) {
  const fs::path file = BenchDir() / (format == Format::JSON ? "json.log" : "text.log");
  if (state.thread_index() == 0)
    shared_log = Open(file, format).WithField("unit", "morlent")->WithField("request_id", 42);
  for (auto _ : state) LogRequest(*shared_log);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    shared_log.reset();
    fs::remove(file);
  }
}

void BM_TextLines(benchmark::State& state) {
  Logger(state, Format::Text);
}
void BM_JSONLines(benchmark::State& state) {
  Logger(state, Format::JSON);
}

// One write(2) per line of the logger's format.
void PlainWrite(benchmark::State& state, Format format) {
  static const std::string lines[] = {OneLine(Format::Text), OneLine(Format::JSON)};
  dirlink::bench::PlainWriteLines(state, lines[format == Format::JSON ? 1 : 0], BenchDir() / "plain.log");
}

void BM_PlainWrite(benchmark::State& state) {
  PlainWrite(state, Format::Text);
}
void BM_PlainWriteJSON(benchmark::State& state) {
  PlainWrite(state, Format::JSON);
}

BENCHMARK(BM_PlainWrite)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_TextLines)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_PlainWriteJSON)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_JSONLines)->Threads(kThreads)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const std::pair<const char*, const char*> pairs[] = {{"BM_TextLines", "BM_PlainWrite"},
                                                       {"BM_JSONLines", "BM_PlainWriteJSON"}};
  dirlink::bench::PrintLineRatios(reporter, pairs, kThreads, " (goal: at least 0.5)");
  std::error_code ec;
  fs::remove_all(BenchDir(), ec);
  return 0;
}
