/*
 * Drives start-up from YAML sections and checks what it leaves behind, both in the returned root
 * and in process-wide state. Exporter factories installed with SetExporters stand between the
 * configuration and in-memory exporters, so a test sets them first, calls New or NewObservability,
 * records something, flushes where needed and reads the result back. Failures are checked in both
 * forms, as a returned error and as an exception. The last test skips New and checks how single
 * pipeline settings are read and which defaults replace absent ones.
 */
#include "tolvik/tolvik.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/telemetry/baggage.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/in_memory_exporter.h"
#include "platform/yaml.h"
#include "tolvik/pipeline.h"

namespace tolvik {
namespace {

using namespace std::chrono_literals;
using namespace platform::telemetry;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Each test runs in a process of its own, so the process-wide state starts fresh; this puts back what a test
// changed all the same.
class Root : public ::testing::Test {
 protected:
  // The factories capture test locals by reference, so they must not stay installed once the test
  // body has returned.
  void TearDown() override {
    SetExporters({});
    SetTracerProvider(nullptr);
    SetMeterProvider(nullptr);
    SetTextMapPropagator(nullptr);
  }

  // Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value. A section
  // that fails to parse marks the test failed and continues with a default Config.
  static config::Config Section(std::string_view yaml) {
    auto c = platform::FromYaml<config::Config>(yaml);
    EXPECT_TRUE(c.has_value()) << c.error().Message();
    return c.value_or(config::Config{});
  }
};

// Stores a copy of each export so a test can look at it later. The lock lets Export and Names run
// on different threads.
class KeptMetrics final : public MetricExporter {
 public:
  platform::Result<void> Export(const platform::Context&, const ResourceMetrics& m) override {
    std::lock_guard lock(mu);
    exports.push_back(m);
    return {};
  }
  platform::Result<void> ForceFlush(const platform::Context&) override { return {}; }
  platform::Result<void> Shutdown(const platform::Context&) override { return {}; }
  std::vector<std::string> Names() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    // back() on an empty vector is undefined, so no export yet gives an empty list.
    if (exports.empty()) return out;
    for (const auto& sm : exports.back().scope_metrics) {
      for (const auto& m : sm.metrics) out.push_back(m.name);
    }
    return out;
  }
  std::mutex mu;
  std::vector<ResourceMetrics> exports;
};

TEST_F(Root, BeforeNewTheDefaultsDiscardAndRecordNothing) {
  auto [ctx, span] = Tracer()->Start(platform::Context::Background(), "early");
  EXPECT_FALSE(span->IsRecording());
  ASSERT_NE(DefaultSkelmar(), nullptr);
  DefaultSkelmar()->Info("goes nowhere");
  // The default logger is built at debug level with a discarding writer, so a level check passes
  // although the output is dropped.
  EXPECT_TRUE(DefaultSkelmar()->Enabled(platform::Context::Background(), skelmar::LevelDebug));
  auto detector = BugsDetector();
  ASSERT_NE(detector, nullptr);
  // The counter is null until New has stored a detector of its own, so code that may run earlier
  // has to check it.
  EXPECT_EQ(detector->bugMetrics, nullptr);
  ASSERT_NE(detector->observability, nullptr);
  // The default detector builds its own discarding logger, so this is a different object from the
  // one DefaultSkelmar returns.
  EXPECT_NE(detector->observability->Skelmar, DefaultSkelmar());
}

TEST_F(Root, AnAbsentSectionStopsStartUpOnTheEmptyLevel) {
  config::Config section;
  // New wraps returned errors in StartupError, but an empty log level surfaces as
  // skelmar::ConfigError, so start-up code has to expect both types.
  EXPECT_THROW(New(section), skelmar::ConfigError);
}

TEST_F(Root, OnlyALevelGivesNoTelemetryAndALogger) {
  auto section = Section("observability: {skelmar: {level: info}}");
  TOLVIK root = New(section);
  // New writes to its argument: the YAML names no instance, and afterwards the section holds a
  // generated identifier of 36 characters.
  EXPECT_THAT(section.Deployment.Instance, MatchesRegex("[0-9a-f-]{36}"));
  auto [ctx, span] = root.Observability->Tracing->Tracer->Start(platform::Context::Background(), "s");
  EXPECT_FALSE(span->IsRecording());
  EXPECT_FALSE(Tracer()->Start(platform::Context::Background(), "s").second->IsRecording());
  // With metrics disabled newMeter returns before the default instruments are built, so both
  // pointers stay null and users must check them.
  EXPECT_EQ(root.Observability->Metrics->Process, nullptr);
  EXPECT_EQ(root.Observability->Metrics->Runtime, nullptr);
  EXPECT_EQ(DefaultSkelmar(), root.Observability->Skelmar);
  EXPECT_FALSE(root.Observability->Skelmar->Enabled(platform::Context::Background(), skelmar::LevelDebug));
  // The bug counter exists all the same, on the meter that records nothing.
  ASSERT_NE(BugsDetector()->bugMetrics, nullptr);
  EXPECT_EQ(BugsDetector()->observability, root.Observability);
  EXPECT_EQ(root.Monitoring->HTTP.requestDurationBucketBoundaries.size(), 14u);
  // Nothing process-wide was installed.
  MapCarrier carrier;
  // The propagator is set only on the paths that enable tracing, so injecting here leaves the
  // carrier empty.
  GetTextMapPropagator()->Inject(ctx, carrier);
  EXPECT_TRUE(carrier.Items().empty());
}

TEST_F(Root, TracingExportsThroughTheInstalledExporterWithThePropagators) {
  auto exporter = std::make_shared<InMemorySpanExporter>();
  // The lambda hands out the same exporter the test holds, which is how the spans can be read back
  // below.
  SetExporters({.span = [&](const config::Config&) -> platform::Result<std::shared_ptr<SpanExporter>> { return exporter; }});
  auto section = Section(R"(
service_name: quorvane
observability:
  skelmar: {level: info}
  tracing:
    enabled: true
    black_list: {headers: [X-Api-Key]}
    processor: {batch: {max_queue: 64, timeout: 100ms}}
)");
  TOLVIK root = New(section);
  // "X-Api-Key" is stored as "x-api-key", so a lookup has to use the lower-cased header name.
  EXPECT_EQ(root.Observability->Tracing->HeaderBlackList, (std::set<std::string>{"x-api-key"}));
  // The free function Tracer goes through the global provider, so a recording span shows that New
  // installed it.
  auto [ctx, span] = Tracer()->Start(platform::Context::Background(), "op");
  ASSERT_TRUE(span->IsRecording());
  auto baggage = Baggage::Parse("tenant=1");
  ASSERT_TRUE(baggage.has_value());
  MapCarrier carrier;
  // The context carries the span and, on top of it, the baggage, so one Inject call has to write
  // both headers.
  GetTextMapPropagator()->Inject(ContextWithBaggage(ctx, *baggage), carrier);
  EXPECT_THAT(carrier.Get("traceparent"), HasSubstr(span->GetSpanContext().TraceIDHex()));
  EXPECT_EQ(carrier.Get("baggage"), "tenant=1");
  span->End();
  auto provider = std::dynamic_pointer_cast<TracerProviderImpl>(GetTracerProvider());
  ASSERT_NE(provider, nullptr);
  // The section asks for batching, so the ended span may still be queued; flushing avoids
  // depending on the 100ms timer.
  ASSERT_TRUE(provider->ForceFlush(platform::Context::Background()));
  const auto spans = exporter->GetSpans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0]->scope->name, kInstrumentationName);
  EXPECT_EQ(spans[0]->scope->version, "0.15.1");
  EXPECT_EQ(*spans[0]->resource->Attributes().Find("service.name"), Value("quorvane"));
  // Compares with the section after New has filled it in, which shows that the instance was
  // generated before the resource was built.
  EXPECT_EQ(*spans[0]->resource->Attributes().Find("service.instance.id"), Value(section.Deployment.Instance));
}

TEST_F(Root, ExportSwitchedOnWithoutAnExporterStopsStartUp) {
  auto tracing = Section("observability: {skelmar: {level: info}, tracing: {enabled: true}}");
  auto failed = NewObservability(tracing);
  ASSERT_FALSE(failed.has_value());
  // NewObservability returns the error as a value; New turns the same failure into a StartupError.
  EXPECT_EQ(failed.error().Message(), "tolvik: no OTLP span exporter is available");
  EXPECT_THROW(New(tracing), StartupError);

  auto metrics = Section("observability: {skelmar: {level: info}, metrics: {enabled: true}}");
  auto no_metrics = NewObservability(metrics);
  ASSERT_FALSE(no_metrics.has_value());
  EXPECT_THAT(no_metrics.error().Message(), HasSubstr("opentelemetry: "));

  // No level is given, yet no ConfigError is thrown: with otel enabled, newSkelmar stops at the
  // missing log exporter before it reads the logger settings.
  auto logs = Section("observability: {skelmar: {otel: {enabled: true}}}");
  EXPECT_FALSE(NewObservability(logs).has_value());
  auto sentry = Section("observability: {skelmar: {level: info}}\nsentry: {enable_tracing: true}");
  EXPECT_FALSE(NewObservability(sentry).has_value());
}

TEST_F(Root, MetricsGetTheDefaultInstrumentsAndTheExporterErrorIsWrapped) {
  auto kept = std::make_shared<KeptMetrics>();
  SetExporters({.metrics = [&](const config::Config&) -> platform::Result<std::shared_ptr<MetricExporter>> { return kept; }});
  auto section = Section("observability: {skelmar: {level: info}, metrics: {enabled: true}}");
  TOLVIK root = New(section);
  ASSERT_NE(root.Observability->Metrics->Process, nullptr);
  ASSERT_NE(root.Observability->Metrics->Runtime, nullptr);
  auto provider = std::dynamic_pointer_cast<MeterProviderImpl>(GetMeterProvider());
  ASSERT_NE(provider, nullptr);
  // Makes the reader collect and export now instead of at its next interval.
  ASSERT_TRUE(provider->ForceFlush(platform::Context::Background()));
  auto names = kept->Names();
  // A superset match, so adding another default instrument does not break the test.
  EXPECT_THAT(names, ::testing::IsSupersetOf({"process.uptime", "cpp.thread.count", "process.runtime.cpp.memory"}));
  ASSERT_NE(BugsDetector()->bugMetrics, nullptr);
  EXPECT_EQ(BugsDetector()->bugMetrics->meter, root.Observability->Metrics->Meter);

  SetExporters({.metrics = [](const config::Config&) -> platform::Result<std::shared_ptr<MetricExporter>> {
    return platform::Failf("bad compressor");
  }});
  // The second call sees the replaced factory, and newMeter adds the "opentelemetry: " prefix to
  // the factory's own message.
  auto failed = NewObservability(section);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "opentelemetry: bad compressor");
}

TEST_F(Root, ErrorReportingTracingWinsOverOTLP) {
  auto reported = std::make_shared<InMemorySpanExporter>();
  bool span_exporter_built = false;
  SetExporters({
      .span = [&](const config::Config&) -> platform::Result<std::shared_ptr<SpanExporter>> {
        // Must never run: both switches are on, but newTracer looks at the Sentry one first and
        // returns without asking for a span exporter.
        span_exporter_built = true;
        return std::make_shared<InMemorySpanExporter>();
      },
      .sentry = [&](const config::Config& s) -> platform::Result<ErrorReportingTracing> {
        EXPECT_DOUBLE_EQ(s.Sentry.TracesSampleRate, 0.5);
        return ErrorReportingTracing{
            .provider = std::make_shared<TracerProviderImpl>(
                TracerProviderOptions{.processors = {std::make_shared<SimpleSpanProcessor>(reported)}}),
            .propagator = std::make_shared<TraceContextPropagator>()};
      },
  });
  auto section = Section(R"(
observability: {skelmar: {level: info}, tracing: {enabled: true}}
sentry: {enable_tracing: true, traces_sample_rate: 0.5}
)");
  // The returned root is dropped at once; the span below still records because the global provider
  // stays installed. SimpleSpanProcessor exports when a span ends, so no flush is needed.
  New(section);
  auto [ctx, span] = Tracer()->Start(platform::Context::Background(), "op");
  span->End();
  EXPECT_FALSE(span_exporter_built);
  EXPECT_EQ(reported->GetSpans().size(), 1u);
}

TEST(Pipeline, SamplerBatchAndReaderSettings) {
  struct SamplerCase {
    std::string yaml;
    std::string description;
  };
  // Kinds match by exact spelling: "never" samples nothing, while "Never" is unknown and falls
  // back to always, as does an absent kind. A ratio without a fraction counts as 0. Samplers are
  // compared by description because each call builds a new object.
  const std::vector<SamplerCase> samplers{
      {"{kind: never}", NeverSample()->Description()},
      {"{kind: Never}", AlwaysSample()->Description()},
      {"{kind: ratio}", TraceIDRatioBased(0)->Description()},
      {"{kind: ratio, ratio: {fraction: 0.25}}", TraceIDRatioBased(0.25)->Description()},
      {"{kind: always}", AlwaysSample()->Description()},
      {"{}", AlwaysSample()->Description()},
  };
  for (const auto& c : samplers) {
    auto section = platform::FromYaml<config::Config>("observability: {tracing: {sampler: " + c.yaml + "}}");
    ASSERT_TRUE(section.has_value());
    EXPECT_EQ(makeSampler(*section)->Description(), c.description) << c.yaml;
  }

  auto exporter = std::make_shared<InMemorySpanExporter>();
  auto batch = platform::FromYaml<config::Config>(
      "observability: {tracing: {processor: {batch: {blocking: true, max_queue: 100, export_timeout: 3s, max_export_batch_size: 0}}}}");
  ASSERT_TRUE(batch.has_value());
  // Set values pass through, such as the queue of 100 and the 3s export timeout. The absent delay
  // becomes 5s, and a batch size of 0 counts as unset and becomes 512.
  auto bsp = batchSpanProcessor(*batch, exporter);
  EXPECT_TRUE(bsp->Options().blocking);
  EXPECT_EQ(bsp->Options().max_queue_size, 100u);
  EXPECT_EQ(bsp->Options().export_timeout, 3s);
  EXPECT_EQ(bsp->Options().schedule_delay, 5s);
  EXPECT_EQ(bsp->Options().max_export_batch_size, 512u);

  auto kept = std::make_shared<KeptMetrics>();
  struct ReaderCase {
    std::string yaml;
    platform::Duration interval, timeout;
  };
  // The periodic block counts only when kind is exactly "periodic": without it, or with
  // "Periodic", the 10s interval is ignored and 60s applies. A negative interval also falls back
  // to 60s, and an absent timeout to 30s.
  const std::vector<ReaderCase> readers{
      {"{periodic: {interval: 10s}}", 60s, 30s},
      {"{kind: periodic, periodic: {interval: 10s, timeout: 2s}}", 10s, 2s},
      {"{kind: Periodic, periodic: {interval: 10s}}", 60s, 30s},
      {"{kind: periodic, periodic: {interval: -1s}}", 60s, 30s},
  };
  for (const auto& c : readers) {
    auto section = platform::FromYaml<config::Config>("observability: {metrics: {reader: " + c.yaml + "}}");
    ASSERT_TRUE(section.has_value());
    auto reader = makeReader(*section, kept);
    EXPECT_EQ(reader->Options().interval, c.interval) << c.yaml;
    EXPECT_EQ(reader->Options().timeout, c.timeout) << c.yaml;
  }
}

}  // namespace
}  // namespace tolvik
