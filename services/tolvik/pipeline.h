// The span and metric pipelines put together from the section: sampler, batch span processor, periodic
// reader, providers with the section's resource. The OTLP exporters, the log export handler and the
// error-reporting tracer are plugged in through Exporters; without them, asking for one fails, so a section
// that switches export on never starts silently exporting nothing.
#pragma once

#include <functional>
#include <memory>

#include "platform/error.h"
#include "platform/telemetry/meter_provider.h"
#include "platform/telemetry/propagation.h"
#include "platform/telemetry/tracer_provider.h"
#include "tolvik/config/config.h"

namespace skelmar {
class RecordHandler;
}

namespace tolvik {

// A tracer provider of the error-reporting service with the propagator that goes with it.
struct ErrorReportingTracing {
  std::shared_ptr<platform::telemetry::TracerProvider> provider;
  std::shared_ptr<platform::telemetry::TextMapPropagator> propagator;
};

// The builders that talk to the outside; an empty one fails when asked.
struct Exporters {
  std::function<platform::Result<std::shared_ptr<platform::telemetry::SpanExporter>>(const config::Config&)> span;
  std::function<platform::Result<std::shared_ptr<platform::telemetry::MetricExporter>>(const config::Config&)> metrics;
  // newOTELHandler: the log record handler over the OTLP log pipeline.
  std::function<platform::Result<std::shared_ptr<skelmar::RecordHandler>>(const config::Config&)> logs;
  // newSentryTracer: initialises the error-reporting client from the sentry keys.
  std::function<platform::Result<ErrorReportingTracing>(const config::Config&)> sentry;
};

// Installs the builders that the root uses from now on (before New).
void SetExporters(Exporters exporters);
Exporters GetExporters();

// Adds a step to what Flush (tolvik.h) runs: the builders register what they queue telemetry in. Steps
// hold their pipelines weakly, so a replaced pipeline is not kept alive by them.
void RegisterFlush(std::function<platform::Result<void>(const platform::Context&)> flush);
// Runs every registered step, each bounded by ctx; the first failure is returned, the others still run.
platform::Result<void> RunFlushes(const platform::Context& ctx);

platform::Result<std::shared_ptr<platform::telemetry::SpanExporter>> makeSpanExporter(const config::Config& section);
platform::Result<std::shared_ptr<platform::telemetry::MetricExporter>> makeMetricsExporter(const config::Config& section);

// "never", "ratio" with its fraction, and every other kind samples all; none looks at the parent.
std::shared_ptr<platform::telemetry::Sampler> makeSampler(const config::Config& section);
// The batch processor with each non-zero key of processor.batch applied.
std::shared_ptr<platform::telemetry::BatchSpanProcessor> batchSpanProcessor(
    const config::Config& section, std::shared_ptr<platform::telemetry::SpanExporter> exporter);
std::shared_ptr<platform::telemetry::TracerProviderImpl> makeTracerProvider(
    const config::Config& section, std::shared_ptr<platform::telemetry::SpanExporter> exporter);

// A periodic reader; its timeout and interval apply only under reader.kind "periodic".
std::shared_ptr<platform::telemetry::PeriodicReader> makeReader(
    const config::Config& section, std::shared_ptr<platform::telemetry::MetricExporter> exporter);
std::shared_ptr<platform::telemetry::MeterProviderImpl> makeMeterProvider(
    const config::Config& section, std::shared_ptr<platform::telemetry::MetricExporter> exporter);

}  // namespace tolvik
