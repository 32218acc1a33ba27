// Log lines per second from 8 threads into a log file, against the same bytes written by plain write(2)
// calls from 8 threads in the same run: each line format against its own line. Prints the ratio of each
// logger variant to its baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "bench/line_baseline.h"
#include "bench/ratio_reporter.h"
#include "skelmar/rotating_file.h"
#include "skelmar/skelmar.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kThreads = 8;

fs::path BenchDir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "skelmar-bench-XXXXXX").string();
    return fs::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

// The logger's one line for the benchmark's record, to write the same bytes in the baseline.
class Capture final : public platform::io::WriteCloser {
 public:
  platform::Result<std::size_t> Write(std::string_view data) override {
    line.assign(data);
    return data.size();
  }
  platform::Result<void> Close() override { return {}; }
  std::string line;
};

template <class Log>
void LogRequest(Log& log) {
  log.Info("request handled", "method", "GET", "path", "/api/v1/items", "status", 200, "duration", 1500us,
           "user", "alice");
}

std::string OneLine(bool json) {
  auto capture = std::make_shared<Capture>();
  skelmar::Options options;
  options.Writer = capture;
  options.UseJSONFormat = json;
  LogRequest(*skelmar::New(options));
  return capture->line;
}

std::shared_ptr<skelmar::Skelmar> shared_log;

void Logger(benchmark::State& state, bool json) {
  const fs::path file = BenchDir() / (json ? "json.log" : "text.log");
  if (state.thread_index() == 0) {
    skelmar::Options options;
    // No rotation during the run: the baseline does not rotate either.
    options.Writer = std::make_shared<skelmar::RotatingFileWriter>(
        skelmar::RotatingFileOptions{.filename = file, .max_bytes = std::int64_t{1} << 40});
    options.UseJSONFormat = json;
    shared_log = skelmar::New(options);
  }
  for (auto _ : state) LogRequest(*shared_log);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    (void)shared_log->Close();
    shared_log.reset();
    fs::remove(file);
  }
}

void BM_TextLines(benchmark::State& state) {
  Logger(state, false);
}
void BM_JSONLines(benchmark::State& state) {
  Logger(state, true);
}

// One write(2) per line of the logger's format.
void PlainWrite(benchmark::State& state, bool json) {
  static const std::string lines[] = {OneLine(false), OneLine(true)};
  dirlink::bench::PlainWriteLines(state, lines[json ? 1 : 0], BenchDir() / "plain.log");
}

void BM_PlainWrite(benchmark::State& state) {
  PlainWrite(state, false);
}
void BM_PlainWriteJSON(benchmark::State& state) {
  PlainWrite(state, true);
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
  dirlink::bench::PrintLineRatios(reporter, pairs, kThreads);
  std::error_code ec;
  fs::remove_all(BenchDir(), ec);
  return 0;
}
