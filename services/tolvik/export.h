// The builders that talk to the outside: the OTLP exporters of the three pipelines, the log pipeline behind
// the logger, and the error-reporting tracer. A program installs them before the root is built:
//
//   tolvik::SetExporters(tolvik::DefaultExporters());
//   auto obs = tolvik::New(section);
//
// Each exporter is made from its block by one list of settings applied in order (compression, endpoint,
// endpoint URL, URL path, timeout, reconnection period, retry, insecure, bearer header); a later setting
// overrides an earlier one where they touch the same value.
#pragma once

#include <memory>

#include "platform/error.h"
#include "platform/telemetry/log.h"
#include "platform/telemetry/otlp/exporter.h"
#include "skelmar/record.h"
#include "tolvik/config/config.h"
#include "tolvik/pipeline.h"
#include "tolvik/tolvik.h"

namespace tolvik {

// The exporter settings of a block, by the list above, over what the standard OTEL_EXPORTER_OTLP_* variables
// of the signal give. An endpoint URL that does not parse is reported through the telemetry error handler
// and left out.
platform::telemetry::otlp::ExporterSettings grpcExporterSettings(const config::GRPCExporterConfig& block,
                                                                 platform::telemetry::otlp::Signal signal);
platform::telemetry::otlp::ExporterSettings httpExporterSettings(const config::HTTPExporterConfig& block,
                                                                 platform::telemetry::otlp::Signal signal);

platform::Result<std::shared_ptr<platform::telemetry::SpanExporter>> grpcSpanExporter(
    const config::Config& section);
platform::Result<std::shared_ptr<platform::telemetry::SpanExporter>> httpSpanExporter(
    const config::Config& section);
platform::Result<std::shared_ptr<platform::telemetry::MetricExporter>> grpcMetricsExporter(
    const config::Config& section);
platform::Result<std::shared_ptr<platform::telemetry::MetricExporter>> httpMetricsExporter(
    const config::Config& section);
platform::Result<std::shared_ptr<platform::telemetry::LogExporter>> grpcLogsExporter(
    const config::Config& section);
platform::Result<std::shared_ptr<platform::telemetry::LogExporter>> httpLogsExporter(
    const config::Config& section);

// httpLogsExporter under otel.use_http, else grpcLogsExporter.
platform::Result<std::shared_ptr<platform::telemetry::LogExporter>> makeLogsExporter(
    const config::Config& section);
// The batch log processor with each non-zero key of otel.processor.batch applied.
std::shared_ptr<platform::telemetry::BatchLogProcessor> batchLogsProcessor(
    const config::Config& section, std::shared_ptr<platform::telemetry::LogExporter> exporter);
// The section's resource, one batch processor, and the two record limits (an attribute value length of zero
// or less keeps texts whole).
std::shared_ptr<platform::telemetry::LoggerProvider> makeLogsProvider(
    const config::Config& section, std::shared_ptr<platform::telemetry::LogExporter> exporter);
// The logger's handler over the log pipeline; the log exporter's failure is returned unchanged.
platform::Result<std::shared_ptr<skelmar::RecordHandler>> newOTELHandler(const config::Config& section);

// Initialises the process-wide error-reporting client from the sentry keys and returns a tracer provider
// whose only processor turns spans into transactions, with the service's propagator.
platform::Result<ErrorReportingTracing> newSentryTracer(const config::Config& section);

// All of the above, as the root takes them.
Exporters DefaultExporters();

// A program's observability root: the default exporters installed, then New; its failures as an error
// ("initialization observability failed: %w") instead of the exceptions.
platform::Result<TOLVIK> NewWithDefaultExporters(config::Config& section);

}  // namespace tolvik
