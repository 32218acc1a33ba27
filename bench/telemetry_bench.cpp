// The cost of recording telemetry, as ratios to a plain atomic add run in the same process.
#include <atomic>
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/telemetry/meter_provider.h"
#include "platform/telemetry/tracer_provider.h"
#include "bench/ratio_reporter.h"

namespace {

using namespace platform::telemetry;

const AttributeSet& Attrs() {
  static const AttributeSet kSet{String("http.request.method", "GET"), String("url.path", "/ds"),
                                 Int64("http.response.status_code", 200)};
  return kSet;
}

std::shared_ptr<Meter> RecordingMeter() {
  static auto provider = std::make_shared<MeterProviderImpl>(
      MeterProviderOptions{.resource = Resource(), .readers = {std::make_shared<ManualReader>()}});
  return provider->GetMeter("bench");
}

void BM_AtomicAdd(benchmark::State& state) {
  static std::atomic<std::int64_t> value{0};
  for (auto _ : state) value.fetch_add(1, std::memory_order_relaxed);
}
BENCHMARK(BM_AtomicAdd)->ThreadRange(1, 4);

void BM_CounterAddKnownSet(benchmark::State& state) {
  static auto counter = *RecordingMeter()->NewInt64Counter("requests");
  for (auto _ : state) counter->Add(1, Attrs());
}
BENCHMARK(BM_CounterAddKnownSet)->ThreadRange(1, 4);

void BM_HistogramRecordKnownSet(benchmark::State& state) {
  static auto histogram = *RecordingMeter()->NewFloat64Histogram("duration");
  double v = 0;
  for (auto _ : state) histogram->Record(v += 0.5, Attrs());
}
BENCHMARK(BM_HistogramRecordKnownSet)->ThreadRange(1, 4);

void BM_CounterAddBuildingTheSet(benchmark::State& state) {
  static auto counter = *RecordingMeter()->NewInt64Counter("built");
  for (auto _ : state) {
    counter->Add(1, {String("http.request.method", "GET"), String("url.path", "/ds"), Int64("http.response.status_code", 200)});
  }
}
BENCHMARK(BM_CounterAddBuildingTheSet);

void BM_NoopCounterAdd(benchmark::State& state) {
  static auto counter = *NoopMeter().NewInt64Counter("noop", {});
  for (auto _ : state) counter->Add(1, Attrs());
}
BENCHMARK(BM_NoopCounterAdd);

class Discard final : public SpanExporter {
 public:
  platform::Result<void> ExportSpans(const platform::Context&, const SpanBatch&) override { return {}; }
  platform::Result<void> Shutdown(const platform::Context&) override { return {}; }
};

void BM_SpanStartEnd(benchmark::State& state) {
  static auto provider = std::make_shared<TracerProviderImpl>(TracerProviderOptions{
      .resource = Resource(), .sampler = AlwaysSample(), .processors = {std::make_shared<SimpleSpanProcessor>(std::make_shared<Discard>())}});
  auto tracer = provider->GetTracer("bench");
  for (auto _ : state) {
    auto [ctx, span] = tracer->Start(platform::Context::Background(), "GET /ds", {.kind = SpanKind::kServer});
    span->SetAttributes({String("url.path", "/ds")});
    span->End();
  }
}
BENCHMARK(BM_SpanStartEnd);

void BM_NoopSpanStartEnd(benchmark::State& state) {
  auto tracer = NoopTracerProvider().GetTracer("bench");
  for (auto _ : state) {
    auto [ctx, span] = tracer->Start(platform::Context::Background(), "GET /ds");
    span->End();
  }
}
BENCHMARK(BM_NoopSpanStartEnd);

// Prints each result as a multiple of the baseline with the same thread count.
class RatioReporter final : public dirlink::bench::RatioReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, std::string> baseline;  // thread count → the atomic add's run
    for (const auto& [name, t] : times) {
      if (name.rfind("BM_AtomicAdd", 0) == 0) baseline[Threads(name)] = name;
    }
    std::printf("\nratio to an atomic add with as many threads:\n");
    for (const auto& [name, t] : times) {
      const auto it = baseline.find(Threads(name));
      if (it == baseline.end()) continue;
      if (const auto r = dirlink::bench::Beside(times, name, it->second))
        std::printf("  %-45s %8.1fx\n", name.c_str(), r->ratio());
    }
  }

 private:
  static std::string Threads(const std::string& name) {
    const auto at = name.find("/threads:");
    return at == std::string::npos ? "/threads:1" : name.substr(at);
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  dirlink::bench::RunAll(&argc, argv, reporter);
  return 0;
}
