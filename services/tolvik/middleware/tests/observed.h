// A root that records into memory, for the middleware tests: spans exported as they end, metrics collected
// on demand, log lines kept.
#pragma once

#include <string>

#include "platform/telemetry/in_memory_exporter.h"
#include "platform/telemetry/meter_provider.h"
#include "platform/telemetry/tracer_provider.h"
#include "skelmar/skelmar.h"
#include "skelmar/tests/test_util.h"
#include "tolvik/tolvik.h"

namespace tolvik::middleware {

struct Observed {
  std::shared_ptr<platform::telemetry::InMemorySpanExporter> spans =
      std::make_shared<platform::telemetry::InMemorySpanExporter>();
  std::shared_ptr<platform::telemetry::TracerProviderImpl> tracers =
      std::make_shared<platform::telemetry::TracerProviderImpl>(platform::telemetry::TracerProviderOptions{
          .resource = platform::telemetry::Resource(),
          .sampler = platform::telemetry::AlwaysSample(),
          .processors = {std::make_shared<platform::telemetry::SimpleSpanProcessor>(spans)}});
  std::shared_ptr<platform::telemetry::ManualReader> reader = std::make_shared<platform::telemetry::ManualReader>();
  std::shared_ptr<platform::telemetry::MeterProviderImpl> meters =
      std::make_shared<platform::telemetry::MeterProviderImpl>(
          platform::telemetry::MeterProviderOptions{.resource = platform::telemetry::Resource(), .readers = {reader}});
  std::shared_ptr<skelmar::testing::MemoryWriter> log = std::make_shared<skelmar::testing::MemoryWriter>();
  config::Config section;
  TOLVIK root;

  explicit Observed(config::Config s = {}) : section(std::move(s)) {
    root.Observability = std::make_shared<Observability>(Observability{
        .Tracing = std::make_shared<Tracing>(Tracing{.Tracer = tracers->GetTracer(kInstrumentationName, kVersion),
                                                     .HeaderBlackList = LowerCasedNames(
                                                         section.Observability.Tracing.BlackList.Headers)}),
        .Metrics = std::make_shared<Metrics>(Metrics{.Meter = meters->GetMeter(kInstrumentationName, kVersion)}),
        .Skelmar = skelmar::New(skelmar::Options{.Level = skelmar::LevelInfo, .Writer = log, .UseJSONFormat = true}),
    });
    root.Monitoring = std::make_shared<Monitoring>(Monitoring{.HTTP = metric::NewHTTPMonitoring(section)});
  }

  platform::telemetry::SpanBatch Spans() const { return spans->GetSpans(); }

  // The metric of that name, or an empty record.
  platform::telemetry::Metrics Metric(const std::string& name) const {
    auto rm = reader->Collect(platform::Context::Background());
    if (!rm) return {};
    for (const auto& sm : rm->scope_metrics) {
      for (const auto& m : sm.metrics) {
        if (m.name == name) return m;
      }
    }
    return {};
  }
  std::vector<platform::telemetry::HistogramDataPoint<double>> Histogram(const std::string& name) const {
    auto m = Metric(name);
    if (auto* h = std::get_if<platform::telemetry::HistogramData<double>>(&m.data)) return h->data_points;
    return {};
  }
  std::vector<platform::telemetry::DataPoint<std::int64_t>> IntSum(const std::string& name) const {
    auto m = Metric(name);
    if (auto* sum = std::get_if<platform::telemetry::Sum<std::int64_t>>(&m.data)) return sum->data_points;
    return {};
  }
};

}  // namespace tolvik::middleware
