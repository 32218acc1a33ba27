#include "tolvik/pipeline.h"

#include <mutex>

#include "platform/format.h"
#include "tolvik/resource.h"

namespace tolvik {

namespace telemetry = platform::telemetry;

namespace {

std::mutex& ExportersMutex() {
  static std::mutex mu;
  return mu;
}

Exporters& InstalledExporters() {
  static Exporters exporters;
  return exporters;
}

}  // namespace

void SetExporters(Exporters exporters) {
  std::lock_guard lock(ExportersMutex());
  InstalledExporters() = std::move(exporters);
}

Exporters GetExporters() {
  std::lock_guard lock(ExportersMutex());
  return InstalledExporters();
}

namespace {
std::mutex& FlushMutex() {
  static std::mutex mu;
  return mu;
}
std::vector<std::function<platform::Result<void>(const platform::Context&)>>& Flushes() {
  static std::vector<std::function<platform::Result<void>(const platform::Context&)>> flushes;
  return flushes;
}
}  // namespace

void RegisterFlush(std::function<platform::Result<void>(const platform::Context&)> flush) {
  std::lock_guard lock(FlushMutex());
  Flushes().push_back(std::move(flush));
}

platform::Result<void> RunFlushes(const platform::Context& ctx) {
  std::vector<std::function<platform::Result<void>(const platform::Context&)>> flushes;
  {
    std::lock_guard lock(FlushMutex());
    flushes = Flushes();
  }
  platform::Result<void> first;
  for (const auto& flush : flushes) {
    if (auto r = flush(ctx); !r && first) first = r;
  }
  return first;
}

platform::Result<std::shared_ptr<telemetry::SpanExporter>> makeSpanExporter(const config::Config& section) {
  const auto build = GetExporters().span;
  if (!build) return platform::Failf("tolvik: no OTLP span exporter is available");
  return build(section);
}

platform::Result<std::shared_ptr<telemetry::MetricExporter>> makeMetricsExporter(const config::Config& section) {
  const auto build = GetExporters().metrics;
  if (!build) return platform::Failf("tolvik: no OTLP metric exporter is available");
  return build(section);
}

std::shared_ptr<telemetry::Sampler> makeSampler(const config::Config& section) {
  const auto& sampler = section.Observability.Tracing.Sampler;
  if (sampler.Kind == "never") return telemetry::NeverSample();
  if (sampler.Kind == "ratio") return telemetry::TraceIDRatioBased(sampler.Ratio.Fraction);
  return telemetry::AlwaysSample();
}

std::shared_ptr<telemetry::BatchSpanProcessor> batchSpanProcessor(const config::Config& section,
                                                                  std::shared_ptr<telemetry::SpanExporter> exporter) {
  const auto& batch = section.Observability.Tracing.Processor.Batch;
  telemetry::BatchSpanProcessorOptions options;
  // A zero key leaves the processor's default; a negative one is no setting either.
  if (batch.MaxQueue > 0) options.max_queue_size = static_cast<std::size_t>(batch.MaxQueue);
  if (batch.Timeout > platform::Duration::zero()) options.schedule_delay = batch.Timeout;
  if (batch.ExportTimeout > platform::Duration::zero()) options.export_timeout = batch.ExportTimeout;
  if (batch.MaxExportBatchSize > 0) options.max_export_batch_size = static_cast<std::size_t>(batch.MaxExportBatchSize);
  options.blocking = batch.Blocking;
  return std::make_shared<telemetry::BatchSpanProcessor>(std::move(exporter), options);
}

std::shared_ptr<telemetry::TracerProviderImpl> makeTracerProvider(const config::Config& section,
                                                                  std::shared_ptr<telemetry::SpanExporter> exporter) {
  return std::make_shared<telemetry::TracerProviderImpl>(telemetry::TracerProviderOptions{
      .resource = newResource(section),
      .sampler = makeSampler(section),
      .processors = {batchSpanProcessor(section, std::move(exporter))},
  });
}

std::shared_ptr<telemetry::PeriodicReader> makeReader(const config::Config& section,
                                                      std::shared_ptr<telemetry::MetricExporter> exporter) {
  const auto& reader = section.Observability.Metrics.Reader;
  telemetry::PeriodicReaderOptions options;
  if (reader.Kind == "periodic") {
    if (reader.Periodic.Timeout > platform::Duration::zero()) options.timeout = reader.Periodic.Timeout;
    if (reader.Periodic.Interval > platform::Duration::zero()) options.interval = reader.Periodic.Interval;
  }
  return std::make_shared<telemetry::PeriodicReader>(std::move(exporter), options);
}

std::shared_ptr<telemetry::MeterProviderImpl> makeMeterProvider(const config::Config& section,
                                                                std::shared_ptr<telemetry::MetricExporter> exporter) {
  return std::make_shared<telemetry::MeterProviderImpl>(telemetry::MeterProviderOptions{
      .resource = newResource(section),
      .readers = {makeReader(section, std::move(exporter))},
  });
}

}  // namespace tolvik
