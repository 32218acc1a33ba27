/*
 * Turns the configuration into OTLP exporters, a log pipeline and an error-reporting tracer. A
 * signal's block runs through one shared settings list and on to the factory of its transport,
 * with UseHTTP picking HTTP or gRPC at the time of the call. Logs go further, through a batch
 * processor and a provider into a handler, while the Sentry tracer bypasses OTLP and sits on the
 * current client. Both of these register a flush hook that holds its target weakly.
 */
#include "tolvik/export.h"

#include "platform/format.h"
#include "platform/http/url.h"
#include "platform/sentry/client.h"
#include "platform/sentry/tracing.h"
#include "platform/telemetry/error_handler.h"
#include "tolvik/otel_handler.h"
#include "tolvik/resource.h"
#include "tolvik/tolvik.h"

namespace tolvik {

namespace telemetry = platform::telemetry;
namespace otlp = platform::telemetry::otlp;
using platform::Result;

namespace {

// Zero intervals of an enabled retry take the defaults rather than retrying at once, without end.
otlp::RetrySettings Retry(const config::RetryConfig& r) {
  // Each interval falls back on its own, and a negative one counts as zero: InitialInterval 0 with
  // MaxInterval 30 s gives the default initial interval and a maximum of 30 s.
  const otlp::RetrySettings defaults;
  return otlp::RetrySettings{
      .enabled = true,
      .initial_interval =
          r.InitialInterval > platform::Duration::zero() ? r.InitialInterval : defaults.initial_interval,
      .max_interval = r.MaxInterval > platform::Duration::zero() ? r.MaxInterval : defaults.max_interval,
      .max_elapsed_time =
          r.MaxElapsedTime > platform::Duration::zero() ? r.MaxElapsedTime : defaults.max_elapsed_time,
  };
}

// The settings both kinds of block share, in the list's order; url_path and reconnection_period are applied
// by the callers at their places in it.
template <class Block, class Between>
otlp::ExporterSettings Settings(const Block& b, otlp::Signal signal, bool for_http, Between between) {
  // What the block leaves unset, the standard environment variables may give.
  otlp::ExporterSettings s =
      otlp::SettingsFromEnvironment(signal, for_http ? otlp::Transport::kHTTP : otlp::Transport::kGRPC);
  // 1. compression
  s.gzip = b.Compressor == "gzip";
  // An empty name and "none" are accepted silently. A name such as "zstd" is reported, yet the
  // remaining steps still run and the exporter sends uncompressed.
  if (!s.gzip && !b.Compressor.empty() && b.Compressor != "none") {
    telemetry::HandleError(
        platform::Errorf("otlp: unknown compression %q, sending uncompressed", b.Compressor));
  }
  // 2. endpoint
  if (!b.Endpoint.empty()) s.endpoint = b.Endpoint;
  // 3. endpoint URL
  if (!b.EndpointURL.empty()) {
    auto url = platform::http::ParseURL(b.EndpointURL);
    // A URL that parses but has no host is refused too; the ternary tells the cases apart because
    // error() exists only after a failed parse. Either way the endpoint from step 2 or the
    // environment stays.
    if (!url || url->host.empty()) {
      telemetry::HandleError(
          url ? platform::Errorf("otlp: endpoint URL %q names no host", b.EndpointURL)
              : platform::Errorf("otlp: parse endpoint URL %q: %w", b.EndpointURL, url.error()));
    } else {
      s.endpoint = url->Host();
      // The scheme decides in both directions: https clears an insecure flag taken from the
      // environment, any other scheme sets it. Step 8 comes later, so Insecure in the block wins
      // even over an https URL.
      s.insecure = url->scheme != "https";
      // Over gRPC the URL's path is dropped. Over HTTP it replaces the earlier path, and a
      // non-empty URLPath replaces it in turn at step 4.
      if (for_http) s.url_path = url->path;
    }
  }
  // 4 and 6: url_path (HTTP), the timeout in between, reconnection_period (gRPC)
  between(s);
  // 7. retry
  if (b.Retry.Enabled) s.retry = Retry(b.Retry);
  // 8. insecure
  if (b.Insecure) s.insecure = true;
  // 9. headers
  if (b.Authorization.Kind == "bearer" && !b.Authorization.Bearer.Token.empty()) {
    s.headers.emplace_back("Authorization", "Bearer " + b.Authorization.Bearer.Token);
  }
  // Switches left off undo nothing: without Retry.Enabled the retry settings s started with
  // remain, and Insecure = false keeps the choice of the scheme or the environment.
  return s;
}

}  // namespace

otlp::ExporterSettings grpcExporterSettings(const config::GRPCExporterConfig& block, otlp::Signal signal) {
  // Settings runs this lambda before returning, so the captured reference to block stays valid. A
  // zero or negative duration keeps the value already in s.
  return Settings(block, signal, false, [&](otlp::ExporterSettings& s) {
    if (block.Timeout > platform::Duration::zero()) s.timeout = block.Timeout;
    if (block.ReconnectionPeriod > platform::Duration::zero())
      s.reconnection_period = block.ReconnectionPeriod;
  });
}

otlp::ExporterSettings httpExporterSettings(const config::HTTPExporterConfig& block, otlp::Signal signal) {
  return Settings(block, signal, true, [&](otlp::ExporterSettings& s) {
    if (!block.URLPath.empty()) s.url_path = block.URLPath;
    if (block.Timeout > platform::Duration::zero()) s.timeout = block.Timeout;
  });
}

// The Signal has to match the block and the factory, since it selects whose environment variables
// fill the gaps. The builders below repeat this pattern; those for logs read Skelmar.OTEL.
Result<std::shared_ptr<telemetry::SpanExporter>> grpcSpanExporter(const config::Config& section) {
  return otlp::NewGRPCSpanExporter(
      grpcExporterSettings(section.Observability.Tracing.GRPC, otlp::Signal::kTraces));
}
Result<std::shared_ptr<telemetry::SpanExporter>> httpSpanExporter(const config::Config& section) {
  return otlp::NewHTTPSpanExporter(
      httpExporterSettings(section.Observability.Tracing.HTTP, otlp::Signal::kTraces));
}
Result<std::shared_ptr<telemetry::MetricExporter>> grpcMetricsExporter(const config::Config& section) {
  return otlp::NewGRPCMetricExporter(
      grpcExporterSettings(section.Observability.Metrics.GRPC, otlp::Signal::kMetrics));
}
Result<std::shared_ptr<telemetry::MetricExporter>> httpMetricsExporter(const config::Config& section) {
  return otlp::NewHTTPMetricExporter(
      httpExporterSettings(section.Observability.Metrics.HTTP, otlp::Signal::kMetrics));
}
Result<std::shared_ptr<telemetry::LogExporter>> grpcLogsExporter(const config::Config& section) {
  return otlp::NewGRPCLogExporter(
      grpcExporterSettings(section.Observability.Skelmar.OTEL.GRPC, otlp::Signal::kLogs));
}
Result<std::shared_ptr<telemetry::LogExporter>> httpLogsExporter(const config::Config& section) {
  return otlp::NewHTTPLogExporter(
      httpExporterSettings(section.Observability.Skelmar.OTEL.HTTP, otlp::Signal::kLogs));
}

Result<std::shared_ptr<telemetry::LogExporter>> makeLogsExporter(const config::Config& section) {
  return section.Observability.Skelmar.OTEL.UseHTTP ? httpLogsExporter(section) : grpcLogsExporter(section);
}

std::shared_ptr<telemetry::BatchLogProcessor> batchLogsProcessor(
    const config::Config& section, std::shared_ptr<telemetry::LogExporter> exporter) {
  const auto& batch = section.Observability.Skelmar.OTEL.Processor.Batch;
  // The options start at their own defaults and only positive keys replace them. The tests also
  // guard the casts to size_t, where -1 would turn into the largest possible size.
  telemetry::BatchLogProcessorOptions options;
  if (batch.MaxQueue > 0) options.max_queue_size = static_cast<std::size_t>(batch.MaxQueue);
  if (batch.ExportInterval > platform::Duration::zero()) options.export_interval = batch.ExportInterval;
  if (batch.ExportTimeout > platform::Duration::zero()) options.export_timeout = batch.ExportTimeout;
  if (batch.MaxExportBatchSize > 0)
    options.max_export_batch_size = static_cast<std::size_t>(batch.MaxExportBatchSize);
  return std::make_shared<telemetry::BatchLogProcessor>(std::move(exporter), options);
}

std::shared_ptr<telemetry::LoggerProvider> makeLogsProvider(
    const config::Config& section, std::shared_ptr<telemetry::LogExporter> exporter) {
  const auto& otel = section.Observability.Skelmar.OTEL;
  // Narrows a 64-bit setting to int without wrapping: 128 stays 128, -7 becomes -1, and 5000000000
  // becomes 1073741824, where a plain cast would give 705032704.
  const auto clamp = [](std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, -1, 1 << 30));
  };
  return std::make_shared<telemetry::LoggerProvider>(telemetry::LoggerProviderOptions{
      .resource = newResource(section),
      .processors = {batchLogsProcessor(section, std::move(exporter))},
      .limits = {.attribute_count = clamp(otel.AttributeCountLimit),
                 .attribute_value_length = clamp(otel.AttributeValueLengthLimit)},
  });
}

Result<std::shared_ptr<skelmar::RecordHandler>> newOTELHandler(const config::Config& section) {
  auto exporter = PLATFORM_TRY(makeLogsExporter(section));
  auto provider = makeLogsProvider(section, std::move(exporter));
  // Registering the hook does not prolong the provider's life, as it holds a weak pointer. While
  // the provider exists, lock() keeps it alive during ForceFlush; once it is gone, the flush has
  // nothing to do and succeeds.
  RegisterFlush([weak = std::weak_ptr(provider)](const platform::Context& ctx) -> Result<void> {
    if (auto p = weak.lock()) return p->ForceFlush(ctx);
    return {};
  });
  return std::shared_ptr<skelmar::RecordHandler>(std::make_shared<OTELHandler>(
      provider,
      telemetry::InstrumentationScope{
          .name = kInstrumentationName, .version = kVersion, .schema_url = kSemanticConventionsSchemaURL}));
}

Result<ErrorReportingTracing> newSentryTracer(const config::Config& section) {
  const auto& s = section.Sentry;
  // Has to run before CurrentClient, which fetches the client set up here. On failure no provider
  // is made and no hook is registered.
  PLATFORM_TRY(platform::sentry::Init(platform::sentry::ClientOptions{
      .dsn = s.DSN,
      .debug = s.Debug,
      .sample_rate = s.SampleRate,
      .enable_tracing = s.EnableTracing,
      .traces_sample_rate = s.TracesSampleRate,
      .profiles_sample_rate = s.ProfilesSampleRate,
      .server_name = s.ServerName,
      .release = s.Release,
      .environment = s.Environment,
  }));
  auto client = platform::sentry::CurrentClient();
  auto provider = std::make_shared<telemetry::TracerProviderImpl>(telemetry::TracerProviderOptions{
      .processors = {std::make_shared<platform::sentry::SpanProcessor>(client)}});
  // A client that no longer exists makes the flush succeed. If Flush returns false, the error
  // wraps the context's own error, or ErrCanceled when the context has none, so %w has a cause to
  // wrap.
  RegisterFlush([weak = std::weak_ptr(client)](const platform::Context& ctx) -> Result<void> {
    auto c = weak.lock();
    if (c && !c->Flush(ctx))
      return platform::Failf("sentry: flush: %w", ctx.Err().value_or(platform::ErrCanceled));
    return {};
  });
  return ErrorReportingTracing{.provider = std::move(provider),
                               .propagator = platform::sentry::NewPropagator()};
}

Exporters DefaultExporters() {
  return Exporters{
      .span =
          [](const config::Config& s) {
            return s.Observability.Tracing.UseHTTP ? httpSpanExporter(s) : grpcSpanExporter(s);
          },
      .metrics =
          [](const config::Config& s) {
            return s.Observability.Metrics.UseHTTP ? httpMetricsExporter(s) : grpcMetricsExporter(s);
          },
      .logs = newOTELHandler,
      .sentry = newSentryTracer,
  };
}

platform::Result<TOLVIK> NewWithDefaultExporters(config::Config& section) {
  // Only the two exception types below become a returned error; others, such as std::bad_alloc,
  // reach the caller. The installed exporters are not taken back when New fails.
  try {
    SetExporters(DefaultExporters());
    return New(section);
  } catch (const StartupError& e) {
    return platform::Failf("initialization observability failed: %w", e.error());
  } catch (const skelmar::ConfigError& e) {
    return platform::Failf("initialization observability failed: %w", e.error());
  }
}

}  // namespace tolvik
