/*
 * Builds the telemetry of a process from one configuration section and publishes it. New completes
 * the section, has NewObservability build metrics, tracing and the logger in that order, then
 * creates the bug detector on the resulting meter. Enabled parts also install global providers and
 * register flush hooks that Flush runs later. Helpers report failure as a Result, which New turns
 * into a StartupError. The current logger and detector live in atomic holders that start with
 * discarding defaults, so the accessors work before New has run.
 */
#include "tolvik/tolvik.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "platform/format.h"
#include "platform/text.h"
#include "platform/telemetry/baggage.h"
#include "platform/telemetry/global.h"
#include "skelmar/skelmartest/discard.h"
#include "tolvik/pipeline.h"

namespace tolvik {

namespace telemetry = platform::telemetry;
using platform::Result;

namespace {

std::shared_ptr<skelmar::Skelmar> DiscardingSkelmar() {
  return skelmar::New(skelmar::Options{.Level = skelmar::LevelDebug,
                                       .SourceLevels = {},
                                       .Writer = skelmar::skelmartest::NewDiscard(),
                                       .UseJSONFormat = true});
}

// Leaves bugMetrics null, since no counter is created until New runs.
std::shared_ptr<const bugsDetector> DefaultBugsDetector() {
  auto observability = std::make_shared<Observability>(Observability{
      .Tracing = std::make_shared<Tracing>(Tracing{.Tracer = std::make_shared<telemetry::NoopTracer>()}),
      .Metrics = std::make_shared<Metrics>(Metrics{.Meter = std::make_shared<telemetry::NoopMeter>()}),
      .Skelmar = DiscardingSkelmar(),
  });
  return std::make_shared<const bugsDetector>(bugsDetector{.observability = std::move(observability)});
}

// Filled on first use, which is before New can run.
std::atomic<std::shared_ptr<skelmar::Skelmar>>& SkelmarHolder() {
  // A function-local static is initialised once, even with concurrent first calls, and is ready
  // for callers that run during static initialisation. The atomic pointer lets New swap the logger
  // while other threads load it.
  static std::atomic<std::shared_ptr<skelmar::Skelmar>> holder{DiscardingSkelmar()};
  return holder;
}

std::atomic<std::shared_ptr<const bugsDetector>>& DetectorHolder() {
  static std::atomic<std::shared_ptr<const bugsDetector>> holder{DefaultBugsDetector()};
  return holder;
}

}  // namespace

// Lower-casing also merges duplicates: "X-Api-Key" and "x-api-key" become one entry. Callers must
// lower-case a name before looking it up.
std::set<std::string> LowerCasedNames(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const auto& name : names) out.insert(platform::text::ToLower(name));
  return out;
}

namespace {

// Both sets are built before either is assigned, so an error leaves Process and Runtime null
// rather than half filled.
Result<void> initDefaultMetrics(Metrics& metrics) {
  auto process = metric::NewProcessMetrics(metrics.Meter);
  if (!process) return platform::Failf("init default metrics: %w", process.error());
  auto runtime = metric::NewRuntimeMetrics(metrics.Meter);
  if (!runtime) return platform::Failf("init default metrics: %w", runtime.error());
  metrics.Process = std::move(*process);
  metrics.Runtime = std::move(*runtime);
  return {};
}

Result<std::shared_ptr<Metrics>> newMeter(const config::Config& section) {
  auto metrics = std::make_shared<Metrics>();
  if (!section.Observability.Metrics.Enabled) {
    metrics->Meter = std::make_shared<telemetry::NoopMeter>();
    return metrics;
  }
  auto exporter = makeMetricsExporter(section);
  if (!exporter) return platform::Failf("opentelemetry: %w", exporter.error());
  auto provider = makeMeterProvider(section, std::move(*exporter));
  telemetry::SetMeterProvider(provider);
  // The hook holds a weak pointer so that it does not keep a replaced provider alive; once the
  // provider is gone, flushing it succeeds and does nothing.
  RegisterFlush([weak = std::weak_ptr(provider)](const platform::Context& ctx) -> Result<void> {
    if (auto p = weak.lock()) return p->ForceFlush(ctx);
    return {};
  });
  metrics->Meter = provider->GetMeter(kInstrumentationName, kVersion);
  PLATFORM_TRY(initDefaultMetrics(*metrics));
  return metrics;
}

// Here the factory supplies the propagator along with the provider, so the trace context and
// baggage pair set up in newTracer is not used.
Result<std::shared_ptr<telemetry::Tracer>> newSentryTracer(const config::Config& section) {
  const auto build = GetExporters().sentry;
  if (!build) return platform::Failf("tolvik: error reporting is not available");
  auto tracing = PLATFORM_TRY(build(section));
  telemetry::SetTracerProvider(tracing.provider);
  telemetry::SetTextMapPropagator(tracing.propagator);
  return tracing.provider->GetTracer(kInstrumentationName, kVersion);
}

Result<std::shared_ptr<telemetry::Tracer>> newTracer(const config::Config& section) {
  // Checked before the tracing switch, so error reporting supplies the tracer even when tracing
  // itself is disabled.
  if (section.Sentry.EnableTracing) return newSentryTracer(section);
  // The pointer is converted to the base type first, so the Result is built from exactly its own
  // value type.
  if (!section.Observability.Tracing.Enabled) return std::shared_ptr<telemetry::Tracer>(std::make_shared<telemetry::NoopTracer>());
  auto exporter = PLATFORM_TRY(makeSpanExporter(section));
  auto provider = makeTracerProvider(section, std::move(exporter));
  telemetry::SetTracerProvider(provider);
  RegisterFlush([weak = std::weak_ptr(provider)](const platform::Context& ctx) -> Result<void> {
    if (auto p = weak.lock()) return p->ForceFlush(ctx);
    return {};
  });
  // Two propagators, so that outgoing calls carry both the trace identity and the baggage.
  telemetry::SetTextMapPropagator(std::make_shared<telemetry::CompositePropagator>(
      std::vector<std::shared_ptr<telemetry::TextMapPropagator>>{std::make_shared<telemetry::TraceContextPropagator>(),
                                                                 std::make_shared<telemetry::BaggagePropagator>()}));
  return provider->GetTracer(kInstrumentationName, kVersion);
}

Result<std::shared_ptr<skelmar::Skelmar>> newSkelmar(const config::Config& section) {
  const auto& logging = section.Observability.Skelmar;
  // With OTEL enabled the handler comes from the factory alone and logging.Logger, including its
  // level, is not read.
  if (logging.OTEL.Enabled) {
    const auto build = GetExporters().logs;
    if (!build) return platform::Failf("tolvik: no OTLP log exporter is available");
    auto handler = PLATFORM_TRY(build(section));
    return skelmar::NewFromHandler(std::move(handler));
  }
  return skelmar::NewFromConfig(logging.Logger);
}

Result<std::shared_ptr<const bugsDetector>> newBugsDetector(std::shared_ptr<Observability> observability) {
  // The meter is read here, before observability is moved into the detector below.
  auto bugs = PLATFORM_TRY(metric::NewBugMetrics(observability->Metrics->Meter));
  return std::make_shared<const bugsDetector>(
      bugsDetector{.observability = std::move(observability), .bugMetrics = std::move(bugs)});
}

}  // namespace

Result<std::shared_ptr<Tracing>> NewTracing(const config::Config& section) {
  auto tracer = PLATFORM_TRY(newTracer(section));
  return std::make_shared<Tracing>(
      Tracing{.Tracer = std::move(tracer), .HeaderBlackList = LowerCasedNames(section.Observability.Tracing.BlackList.Headers)});
}

// Each step installs its global state as it succeeds, so an error from a later step leaves the
// earlier providers in place.
Result<std::shared_ptr<Observability>> NewObservability(const config::Config& section) {
  auto metrics = PLATFORM_TRY(newMeter(section));
  auto tracing = PLATFORM_TRY(NewTracing(section));
  auto logger = PLATFORM_TRY(newSkelmar(section));
  // Reached only when all three parts were built, so a returned error leaves the previous default
  // logger active. The holder takes a copy, as logger is moved from below.
  SkelmarHolder().store(logger);
  return std::make_shared<Observability>(
      Observability{.Tracing = std::move(tracing), .Metrics = std::move(metrics), .Skelmar = std::move(logger)});
}

TOLVIK New(config::Config& section) {
  // Has to come first: it fills in values such as the instance identifier, which the resource
  // built below reads from the section.
  section.Supplement();
  auto observability = NewObservability(section);
  if (!observability) throw StartupError(observability.error());
  // Passes a copy of the pointer, so the detector and the returned root share one Observability.
  auto detector = newBugsDetector(*observability);
  if (!detector) throw StartupError(detector.error());
  DetectorHolder().store(*detector);
  return TOLVIK{
      .Observability = std::move(*observability),
      .Monitoring = std::make_shared<Monitoring>(Monitoring{.HTTP = metric::NewHTTPMonitoring(section)}),
  };
}

platform::Result<void> Flush(const platform::Context& ctx) { return RunFlushes(ctx); }

std::tuple<platform::Context, std::shared_ptr<telemetry::Span>, std::shared_ptr<platform::sentry::Span>>
Tracing::StartSpan(const platform::Context& ctx, const StartSpanOptions& options) const {
  auto [span_ctx, span] = Tracer->Start(ctx, options.Name, options.OTELOptions);
  // From the given context, not the new one: the two spans are siblings of one operation.
  auto sentry_span = platform::sentry::StartSpan(ctx, options.Name, options.SentryOptions);
  return {std::move(span_ctx), std::move(span), std::move(sentry_span)};
}

// Asks the global provider on every call, so a tracer obtained after New comes from the provider
// New installed, while one kept from earlier may not record.
std::shared_ptr<telemetry::Tracer> Tracer() {
  return telemetry::GetTracerProvider()->GetTracer(kInstrumentationName, kVersion);
}

// The caller gets its own shared pointer, which stays valid if New replaces the stored logger
// meanwhile; call again to see the new one.
std::shared_ptr<skelmar::Skelmar> DefaultSkelmar() { return SkelmarHolder().load(); }
std::shared_ptr<const bugsDetector> BugsDetector() { return DetectorHolder().load(); }

}  // namespace tolvik
