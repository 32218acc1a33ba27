// OTLP exporters of spans, metrics and log records, over HTTP (protobuf or JSON bodies) and over gRPC.
//
//   auto exporter = PLATFORM_TRY(otlp::NewHTTPSpanExporter({.endpoint = "collector:4318", .insecure = true}));
//   auto processor = std::make_shared<BatchSpanProcessor>(exporter);
//
// Building an exporter contacts nobody: an HTTP exporter connects on its first export, a gRPC exporter's
// channel connects then too. A failed export is retried with exponential back-off while the retry policy
// and the export's time limit allow, then returned to the caller (the batch processors report it through
// the error handler and go on).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/duration.h"
#include "platform/error.h"
#include "platform/telemetry/log.h"
#include "platform/telemetry/metric_reader.h"
#include "platform/telemetry/span_processor.h"

namespace platform::telemetry::otlp {

struct RetrySettings {
  bool enabled = true;
  Duration initial_interval = std::chrono::seconds(5);
  Duration max_interval = std::chrono::seconds(30);
  Duration max_elapsed_time = std::chrono::minutes(1);
};

struct ExporterSettings {
  // Host and port of the collector; empty: localhost with port 4317 (gRPC) or 4318 (HTTP).
  std::string endpoint;
  // HTTP request path; empty: "/v1/traces", "/v1/metrics" or "/v1/logs".
  std::string url_path;
  // No TLS: plaintext gRPC, plain http.
  bool insecure = false;
  // Time limit of one export, retries included.
  Duration timeout = std::chrono::seconds(10);
  bool gzip = false;
  // gRPC: least time between two connection attempts; zero leaves gRPC's own back-off.
  Duration reconnection_period{};
  RetrySettings retry;
  // Sent with every export request (as gRPC metadata under lower-cased names).
  std::vector<std::pair<std::string, std::string>> headers;
  // HTTP only: the JSON encoding instead of protobuf.
  bool json = false;
  // Authorities trusted for TLS (PEM texts); empty: the system's.
  std::vector<std::string> root_cas;
};

enum class Signal { kTraces, kMetrics, kLogs };
enum class Transport { kGRPC, kHTTP };

// The settings that the standard OTEL_EXPORTER_OTLP_* variables give (the signal's own variable before the
// general one): the endpoint (a URL; for HTTP the general one gets the signal's path appended), headers
// ("k=v,k2=v2", percent-encoded values), the timeout in milliseconds and, for gRPC, insecure. What no variable
// sets keeps the default. A value that does not parse is reported through the error handler and left out.
ExporterSettings SettingsFromEnvironment(Signal signal, Transport transport);

// The time, starting at zero, to wait before retry number attempt (0 is the first retry): the initial
// interval doubled per attempt, capped at the longest interval, with up to a fifth taken off at random.
Duration RetryDelay(const RetrySettings& retry, int attempt);

Result<std::shared_ptr<SpanExporter>> NewHTTPSpanExporter(ExporterSettings settings);
Result<std::shared_ptr<MetricExporter>> NewHTTPMetricExporter(ExporterSettings settings);
Result<std::shared_ptr<LogExporter>> NewHTTPLogExporter(ExporterSettings settings);

Result<std::shared_ptr<SpanExporter>> NewGRPCSpanExporter(ExporterSettings settings);
Result<std::shared_ptr<MetricExporter>> NewGRPCMetricExporter(ExporterSettings settings);
Result<std::shared_ptr<LogExporter>> NewGRPCLogExporter(ExporterSettings settings);

}  // namespace platform::telemetry::otlp
