// Span export: spans per second through the batch processor into a loopback OTLP collector (HTTP and gRPC),
// as a ratio to the same processor feeding an exporter that discards; and the time a request thread spends
// ending a span under OTLP export, as a ratio to a recording provider with no processor at all.
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/telemetry/otlp/exporter.h"
#include "platform/telemetry/otlp/tests/receiver.h"
#include "platform/telemetry/tracer_provider.h"
#include "bench/ratio_reporter.h"

namespace {

using namespace platform::telemetry;
using namespace std::chrono_literals;

// Every throughput round ends this many spans whatever the exporter, so the times per iteration
// can be divided by each other directly.
constexpr int kSpansPerRound = 5000;

class Discard final : public SpanExporter {
 public:
  platform::Result<void> ExportSpans(const platform::Context&, const SpanBatch&) override { return {}; }
  platform::Result<void> Shutdown(const platform::Context&) override { return {}; }
};

// Built on the first call and then shared by every benchmark in the process. The HTTP and gRPC
// exporters talk to the same receiver through different endpoints.
otlptest::Receiver& Collector() {
  static otlptest::Receiver receiver;
  return receiver;
}

otlp::ExporterSettings Loopback(const std::string& endpoint) {
  return otlp::ExporterSettings{.endpoint = endpoint, .insecure = true};
}

// Kind 1 exports over HTTP, 2 over gRPC, and any other value gives the discarding exporter that
// serves as the baseline.
std::shared_ptr<SpanExporter> Exporter(int kind) {
  switch (kind) {
    case 1: return otlp::NewHTTPSpanExporter(Loopback(Collector().HTTPEndpoint())).value();
    case 2: return otlp::NewGRPCSpanExporter(Loopback(Collector().GRPCEndpoint())).value();
    default: return std::make_shared<Discard>();
  }
}

// The same name, kind and two attributes each time, so two benchmarks differ only in what stands
// behind the tracer. The measured time covers starting the span and setting its attributes as well
// as End.
void EndOne(Tracer& tracer) {
  auto [ctx, span] = tracer.Start(platform::Context::Background(), "GET /ds", {.kind = SpanKind::kServer});
  span->SetAttributes({String("url.path", "/ds"), Int64("http.response.status_code", 200)});
  span->End();
}

// Throughput: every span reaches the exporter (the queue waits for room instead of dropping).
void Throughput(benchmark::State& state, int kind) {
  auto processor = std::make_shared<BatchSpanProcessor>(Exporter(kind), BatchSpanProcessorOptions{.blocking = true});
  TracerProviderImpl provider({.resource = Resource(), .sampler = AlwaysSample(), .processors = {processor}});
  auto tracer = provider.GetTracer("bench");
  for (auto _ : state) {
    // The flush belongs to the timed part: ending a span may only queue it, and without the flush
    // the clock would stop with spans still waiting.
    for (int i = 0; i < kSpansPerRound; ++i) EndOne(*tracer);
    (void)processor->ForceFlush(platform::Context::Background());
    // Emptying the receiver is kept off the clock. In a run of the discarding exporter alone, the
    // first call here also constructs the receiver.
    state.PauseTiming();
    Collector().Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSpansPerRound);
}
void BM_ThroughputDiscard(benchmark::State& state) { Throughput(state, 0); }
void BM_ThroughputOTLPHTTP(benchmark::State& state) { Throughput(state, 1); }
void BM_ThroughputOTLPGRPC(benchmark::State& state) { Throughput(state, 2); }
// Export happens away from the benchmark's thread, so wall time is what counts. UseRealTime also
// appends "/real_time" to the name, which the reporter's lookups rely on.
BENCHMARK(BM_ThroughputDiscard)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputOTLPHTTP)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughputOTLPGRPC)->UseRealTime()->Unit(benchmark::kMillisecond);

// Latency on the request thread: ending a span only queues it.
void BM_EndSpanNoProcessor(benchmark::State& state) {
  // Static, so that all threads of a run end spans on one provider and later runs reuse it.
  static TracerProviderImpl provider({.resource = Resource(), .sampler = AlwaysSample()});
  auto tracer = provider.GetTracer("bench");
  for (auto _ : state) EndOne(*tracer);
}
void BM_EndSpanOTLPHTTP(benchmark::State& state) {
  static TracerProviderImpl provider(
      {.resource = Resource(), .sampler = AlwaysSample(), .processors = {std::make_shared<BatchSpanProcessor>(Exporter(1))}});
  auto tracer = provider.GetTracer("bench");
  // One thread clears, before its loop. The library holds all threads at a barrier when their
  // loops start, so none is timed meanwhile.
  if (state.thread_index() == 0) Collector().Clear();
  for (auto _ : state) EndOne(*tracer);
}
// The range expands to 1, 2 and 4 threads, the three suffixes that Finalize looks up; change both
// together.
BENCHMARK(BM_EndSpanNoProcessor)->ThreadRange(1, 4)->UseRealTime();
BENCHMARK(BM_EndSpanOTLPHTTP)->ThreadRange(1, 4)->UseRealTime();

class RatioReporter final : public dirlink::bench::RatioReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    // A pair is skipped when either benchmark did not run, as under a filter. A round of 10 ms
    // against a baseline of 2 ms prints 5.00x.
    const auto print = [&](const std::string& name, const std::string& base) {
      if (const auto r = dirlink::bench::Beside(times, name, base))
        std::printf("  %-40s %8.2fx\n", name.c_str(), r->ratio());
    };
    std::printf("\ntime per round of %d spans, as a multiple of the discarding exporter:\n", kSpansPerRound);
    print("BM_ThroughputOTLPHTTP/real_time", "BM_ThroughputDiscard/real_time");
    print("BM_ThroughputOTLPGRPC/real_time", "BM_ThroughputDiscard/real_time");
    std::printf("time to end a span on the request thread, as a multiple of no processor:\n");
    for (const char* threads : {"/real_time/threads:1", "/real_time/threads:2", "/real_time/threads:4"}) {
      print(std::string("BM_EndSpanOTLPHTTP") + threads, std::string("BM_EndSpanNoProcessor") + threads);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  dirlink::bench::RunAll(&argc, argv, reporter);
  return 0;
}
