// tolvik: the observability root of a service program.
//
// Built once at start-up, right after the configuration is read and before anything that logs:
//
//   tolvik::SetExporters(tolvik::DefaultExporters());  // tolvik/export.h: OTLP and error-reporting builders
//   tolvik::TOLVIK obs = tolvik::New(config.tolvik);   // stops start-up (throws) on a bad section
//   std::shared_ptr<skelmar::Skelmar> log = obs.Observability->Skelmar;
//   auto [ctx2, span] = tolvik::Tracer()->Start(ctx, "search");
//   ...
//   tolvik::Flush(shutdown_ctx);                         // at shutdown, bounded by its deadline
//
// New installs the tracer provider, meter provider and propagator process-wide as the section chooses and
// replaces the process-wide default logger and bugs detector; until then those are the discarding defaults.
// At shutdown, Flush exports what is still queued, bounded by the shutdown deadline.
#pragma once

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/error.h"
#include "platform/sentry/tracing.h"
#include "platform/telemetry/metric.h"
#include "platform/telemetry/trace.h"
#include "skelmar/skelmar.h"
#include "tolvik/config/config.h"
#include "tolvik/metric/http.h"
#include "tolvik/metric/process.h"
#include "tolvik/metric/runtime.h"

namespace tolvik {

// The instrumentation scope of every tracer and meter this library asks for.
inline constexpr const char* kInstrumentationName = "dirlink.services.tolvik";
inline constexpr const char* kVersion = "0.15.1";

struct StartSpanOptions {
  std::string Name;
  platform::telemetry::SpanStartOptions OTELOptions;
  std::vector<platform::sentry::SpanOption> SentryOptions;
};

struct Tracing {
  std::shared_ptr<platform::telemetry::Tracer> Tracer;
  // observability.tracing.black_list.headers, lower-cased: request and response headers never put on spans.
  std::set<std::string> HeaderBlackList;

  // Starts an OpenTelemetry span with Tracer and an error-reporting span, both from ctx, for one operation;
  // returns the context carrying the first, and both spans (the caller ends both).
  std::tuple<platform::Context, std::shared_ptr<platform::telemetry::Span>, std::shared_ptr<platform::sentry::Span>>
  StartSpan(const platform::Context& ctx, const StartSpanOptions& options) const;
};

struct Metrics {
  std::shared_ptr<platform::telemetry::Meter> Meter;
  // The default metrics, when metrics are on.
  std::shared_ptr<metric::ProcessMetrics> Process;
  std::shared_ptr<metric::RuntimeMetrics> Runtime;
};

struct Observability {
  std::shared_ptr<tolvik::Tracing> Tracing;
  std::shared_ptr<tolvik::Metrics> Metrics;
  std::shared_ptr<skelmar::Skelmar> Skelmar;
};

struct Monitoring {
  metric::HTTPMonitoring HTTP;
};

struct TOLVIK {
  std::shared_ptr<tolvik::Observability> Observability;
  std::shared_ptr<tolvik::Monitoring> Monitoring;
};

// What New stops start-up with: the failure's text, the failure kept.
class StartupError : public std::runtime_error {
 public:
  explicit StartupError(platform::Error error) : std::runtime_error(error.Message()), error_(std::move(error)) {}
  const platform::Error& error() const { return error_; }

 private:
  platform::Error error_;
};

// Supplements the section (in place), builds the observability, the bugs detector and the HTTP monitoring
// settings, and stores the process-wide defaults. A failure throws StartupError; a bad logger level throws
// skelmar::ConfigError.
TOLVIK New(config::Config& section);

// The meter, the tracer and the logger, in that order; the first failure is returned and nothing after it
// is built ("opentelemetry: %w" for the metric exporter, "init default metrics: %w", the span and log
// exporters' and the error-reporting client's own errors).
platform::Result<std::shared_ptr<Observability>> NewObservability(const config::Config& section);

// The tracing part alone, for a program that only traces: newTracer and the header black list.
platform::Result<std::shared_ptr<Tracing>> NewTracing(const config::Config& section);

// At shutdown: exports what the pipelines and the error-reporting client still hold, bounded by ctx (the
// shutdown deadline); the first failure is returned, every pipeline is still flushed.
platform::Result<void> Flush(const platform::Context& ctx);

// The tracer of this library from the process-wide tracer provider current at the call; it records nothing
// until a provider is installed.
std::shared_ptr<platform::telemetry::Tracer> Tracer();

// Holds what a bug report needs: the observability and, once New has run, the bug counter.
struct bugsDetector {
  std::shared_ptr<tolvik::Observability> observability;
  std::shared_ptr<metric::BugMetrics> bugMetrics;
};

// The names in lower case, as header black lists are compared.
std::set<std::string> LowerCasedNames(const std::vector<std::string>& names);

// The process-wide holders, read atomically from any thread.
std::shared_ptr<skelmar::Skelmar> DefaultSkelmar();
std::shared_ptr<const bugsDetector> BugsDetector();

}  // namespace tolvik
