#include "tolvik/export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/telemetry/error_handler.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/otlp/tests/receiver.h"
#include "platform/yaml.h"
#include "tolvik/otel_handler.h"
#include "tolvik/tolvik.h"

namespace tolvik {
namespace {

using namespace std::chrono_literals;
namespace telemetry = platform::telemetry;
namespace otlp = platform::telemetry::otlp;
using ::testing::HasSubstr;

config::Config Section(std::string_view yaml) {
  auto c = platform::FromYaml<config::Config>(yaml);
  EXPECT_TRUE(c.has_value()) << c.error().Message();
  return c.value_or(config::Config{});
}

TEST(ExporterSettings, FollowTheBlockInOrder) {
  struct Case {
    const char* name;
    std::string http;  // the HTTP block, as YAML
    std::string endpoint;
    std::string path;
    bool insecure;
  };
  const std::vector<Case> cases = {
      {"defaults", "{}", "", "", false},
      {"endpoint URL with a path, then url_path", "{endpoint_url: 'https://collector.test:4318/custom', url_path: /v1/traces}",
       "collector.test:4318", "/v1/traces", false},
      {"endpoint URL wins over endpoint", "{endpoint: a.test:1, endpoint_url: 'http://b.test:2/p'}", "b.test:2", "/p", true},
      {"insecure turns TLS off for https", "{endpoint_url: 'https://c.test:3', insecure: true}", "c.test:3", "", true},
      {"insecure false keeps http plain", "{endpoint_url: 'http://d.test:4', insecure: false}", "d.test:4", "", true},
      {"an endpoint URL that does not parse is left out", "{endpoint: e.test:5, endpoint_url: 'http://[bad'}", "e.test:5", "", false},
  };
  std::vector<std::string> reported;
  telemetry::SetErrorHandler([&](const platform::Error& e) { reported.push_back(e.Message()); });
  for (const auto& c : cases) {
    auto section = Section("observability: {tracing: {http: " + c.http + "}}");
    auto s = httpExporterSettings(section.Observability.Tracing.HTTP, otlp::Signal::kTraces);
    EXPECT_EQ(s.endpoint, c.endpoint) << c.name;
    EXPECT_EQ(s.url_path, c.path) << c.name;
    EXPECT_EQ(s.insecure, c.insecure) << c.name;
  }
  telemetry::SetErrorHandler(nullptr);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_THAT(reported[0], HasSubstr("http://[bad"));

  auto grpc = Section("observability: {tracing: {grpc: {endpoint: one.test:4317, endpoint_url: 'http://two.test:4317'}}}");
  auto g = grpcExporterSettings(grpc.Observability.Tracing.GRPC, otlp::Signal::kTraces);
  EXPECT_EQ(g.endpoint, "two.test:4317");
  EXPECT_TRUE(g.insecure);
}

TEST(ExporterSettings, CompressionTimeoutRetryAndBearer) {
  auto section = Section(R"(observability: {tracing: {grpc: {
    compressor: gzip, timeout: 3s, reconnection_period: 2s,
    retry: {enabled: true, max_interval: 7s},
    authorization: {kind: bearer, bearer: {token: t0k}}}}})");
  auto s = grpcExporterSettings(section.Observability.Tracing.GRPC, otlp::Signal::kTraces);
  EXPECT_TRUE(s.gzip);
  EXPECT_EQ(s.timeout, 3s);
  EXPECT_EQ(s.reconnection_period, 2s);
  EXPECT_TRUE(s.retry.enabled);
  EXPECT_EQ(s.retry.initial_interval, 5s);  // zero takes the default
  EXPECT_EQ(s.retry.max_interval, 7s);
  EXPECT_EQ(s.retry.max_elapsed_time, 1min);
  ASSERT_EQ(s.headers.size(), 1u);
  EXPECT_EQ(s.headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer t0k"}));

  for (const char* auth : {"{kind: Bearer, bearer: {token: t}}", "{kind: bearer}"}) {
    auto other = Section(std::string("observability: {tracing: {http: {compressor: zstd, authorization: ") + auth + "}}}");
    auto h = httpExporterSettings(other.Observability.Tracing.HTTP, otlp::Signal::kTraces);
    EXPECT_TRUE(h.headers.empty()) << auth;
    EXPECT_FALSE(h.gzip);
    EXPECT_TRUE(h.retry.enabled);  // retry.enabled absent leaves the default policy on
    EXPECT_EQ(h.timeout, 10s);
  }
}

// Keeps the records it is given.
class KeptLogs final : public telemetry::LogExporter {
 public:
  platform::Result<void> Export(const platform::Context&, const telemetry::LogBatch& batch) override {
    std::lock_guard lock(mu);
    records.insert(records.end(), batch.begin(), batch.end());
    return {};
  }
  platform::Result<void> Shutdown(const platform::Context&) override { return {}; }
  std::mutex mu;
  telemetry::LogBatch records;
};

TEST(ExporterSettings, TheEnvironmentFillsWhatTheBlockLeavesUnset) {
  setenv("OTEL_EXPORTER_OTLP_ENDPOINT", "http://env.test:4318/base/", 1);
  setenv("OTEL_EXPORTER_OTLP_LOGS_ENDPOINT", "https://logs.test:9000/exact", 1);
  setenv("OTEL_EXPORTER_OTLP_HEADERS", "x-tenant=a%20b, x-other=c", 1);
  setenv("OTEL_EXPORTER_OTLP_TIMEOUT", "2500", 1);
  auto section = Section("observability: {tracing: {http: {timeout: 4s}}, skelmar: {otel: {http: {}}}, metrics: {grpc: {endpoint: block.test:1}}}");
  auto traces = httpExporterSettings(section.Observability.Tracing.HTTP, otlp::Signal::kTraces);
  EXPECT_EQ(traces.endpoint, "env.test:4318");
  EXPECT_EQ(traces.url_path, "/base/v1/traces");
  EXPECT_TRUE(traces.insecure);
  EXPECT_EQ(traces.timeout, 4s);  // the block's own value wins
  ASSERT_EQ(traces.headers.size(), 2u);
  EXPECT_EQ(traces.headers[0], (std::pair<std::string, std::string>{"x-tenant", "a b"}));
  auto logs = httpExporterSettings(section.Observability.Skelmar.OTEL.HTTP, otlp::Signal::kLogs);
  EXPECT_EQ(logs.endpoint, "logs.test:9000");
  EXPECT_EQ(logs.url_path, "/exact");
  EXPECT_FALSE(logs.insecure);
  EXPECT_EQ(logs.timeout, 2500ms);
  auto metrics = grpcExporterSettings(section.Observability.Metrics.GRPC, otlp::Signal::kMetrics);
  EXPECT_EQ(metrics.endpoint, "block.test:1");
  for (const char* name : {"OTEL_EXPORTER_OTLP_ENDPOINT", "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT", "OTEL_EXPORTER_OTLP_HEADERS",
                           "OTEL_EXPORTER_OTLP_TIMEOUT"}) {
    unsetenv(name);
  }
}

TEST(LogPipeline, BatchSizeAboveTheQueueIsLowered) {
  auto section = Section("observability: {skelmar: {otel: {processor: {batch: {max_queue: 100, max_export_batch_size: 1000, export_interval: 5s}}}}}");
  auto processor = batchLogsProcessor(section, std::make_shared<KeptLogs>());
  EXPECT_EQ(processor->Options().max_queue_size, 100u);
  EXPECT_EQ(processor->Options().max_export_batch_size, 100u);
  EXPECT_EQ(processor->Options().export_interval, 5s);
  EXPECT_EQ(processor->Options().export_timeout, 30s);
}

TEST(OTELHandler, SeverityFollowsTheLevel) {
  const std::vector<std::tuple<skelmar::Level, int, std::string>> cases = {
      {skelmar::LevelTrace, 1, "DEBUG-4"}, {skelmar::LevelDebug, 5, "DEBUG"}, {skelmar::LevelInfo, 9, "INFO"},
      {skelmar::Level(2), 11, "INFO+2"},  {skelmar::LevelWarn, 13, "WARN"},  {skelmar::LevelError, 17, "ERROR"},
      {skelmar::LevelFatal, 21, "ERROR+4"}};
  for (const auto& [level, number, text] : cases) {
    EXPECT_EQ(SeverityNumber(level), number) << text;
    EXPECT_EQ(SeverityText(level), text);
  }
}

std::shared_ptr<const telemetry::LogRecord> LogThrough(
    const std::string& otel_yaml, const std::function<void(skelmar::Skelmar&)>& log,
    const std::function<std::shared_ptr<skelmar::RecordHandler>(std::shared_ptr<skelmar::RecordHandler>)>& derive = nullptr) {
  auto section = Section("observability: {skelmar: {otel: " + otel_yaml + "}}");
  auto kept = std::make_shared<KeptLogs>();
  auto provider = makeLogsProvider(section, kept);
  std::shared_ptr<skelmar::RecordHandler> handler =
      std::make_shared<OTELHandler>(provider, telemetry::InstrumentationScope{.name = "t"});
  if (derive) handler = derive(handler);
  auto logger = skelmar::NewFromHandler(handler);
  log(*logger);
  EXPECT_TRUE(provider->ForceFlush(platform::Context::Background()));
  std::lock_guard lock(kept->mu);
  return kept->records.empty() ? nullptr : kept->records.back();
}

std::string Text(const telemetry::AnyValue& v) { return std::get<std::string>(v.value); }

TEST(OTELHandler, GroupsBecomeMapsAndLimitsApply) {
  auto record = LogThrough(
      "{}",
      [](skelmar::Skelmar& log) {
        log.Info("served", "path", "/ds", skelmar::Group("peer", "ip", "10.0.0.1"), skelmar::Group("empty"));
      },
      [](std::shared_ptr<skelmar::RecordHandler> h) {
        return h->WithAttrs(skelmar::Attrs("app", "quorvane"))->WithGroup("req");
      });
  ASSERT_TRUE(record);
  EXPECT_EQ(Text(record->body), "served");
  EXPECT_EQ(record->severity_number, 9);
  ASSERT_EQ(record->attributes.size(), 2u);
  EXPECT_EQ(record->attributes[0].key, "app");
  EXPECT_EQ(record->attributes[1].key, "req");
  const auto& req = std::get<telemetry::AnyValue::Map>(record->attributes[1].value.value);
  ASSERT_EQ(req.size(), 2u);  // the empty group is left out
  EXPECT_EQ(Text(req[0].value), "/ds");
  EXPECT_EQ(Text(std::get<telemetry::AnyValue::Map>(req[1].value.value)[0].value), "10.0.0.1");

  const auto value = [](const std::string& yaml) {
    auto r = LogThrough(yaml, [](skelmar::Skelmar& log) { log.Info("m", "a", "abcdefgh", "b", "é-ü-x", "c", 3); });
    return r;
  };
  for (const char* whole : {"{}", "{attribute_value_length_limit: 0}", "{attribute_value_length_limit: -1}"}) {
    auto r = value(whole);
    ASSERT_EQ(r->attributes.size(), 3u) << whole;
    EXPECT_EQ(Text(r->attributes[0].value), "abcdefgh") << whole;
  }
  auto cut = value("{attribute_value_length_limit: 5, attribute_count_limit: 2}");
  ASSERT_EQ(cut->attributes.size(), 2u);
  EXPECT_EQ(cut->dropped_attributes, 1);
  EXPECT_EQ(Text(cut->attributes[0].value), "abcde");
  EXPECT_EQ(Text(cut->attributes[1].value), "é-ü-x");  // characters, not bytes
}

TEST(OTELHandler, EveryLevelIsExportedWithTheSpanOfItsContext) {
  platform::SpanContext sc;
  sc.trace_id[0] = 1;
  sc.span_id[0] = 2;
  sc.trace_flags = 1;
  auto record = LogThrough("{}", [&](skelmar::Skelmar& log) {
    log.Log(platform::WithSpanContext(platform::Context::Background(), sc), skelmar::LevelTrace, "deep");
  });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->severity_number, 1);
  EXPECT_EQ(record->span_context.trace_id, sc.trace_id);
}

class Export : public ::testing::Test {
 protected:
  void SetUp() override { SetExporters(DefaultExporters()); }
  void TearDown() override {
    SetExporters({});
    telemetry::SetTracerProvider(nullptr);
    telemetry::SetMeterProvider(nullptr);
    telemetry::SetTextMapPropagator(nullptr);
  }
  otlptest::Receiver receiver;
};

TEST_F(Export, TheRootExportsSpansMetricsAndLogsToTheCollector) {
  auto section = Section(R"(
observability:
  tracing: {enabled: true, use_http: true, http: {endpoint: )" + receiver.HTTPEndpoint() + R"(, insecure: true}}
  metrics: {enabled: true, grpc: {endpoint: )" + receiver.GRPCEndpoint() + R"(, insecure: true}}
  skelmar:
    level: info
    otel: {enabled: true, use_http: true, http: {endpoint: )" + receiver.HTTPEndpoint() + R"(, insecure: true}}
)");
  auto obs = New(section);
  auto [ctx, span] = Tracer()->Start(platform::Context::Background(), "search");
  obs.Observability->Skelmar->Log(ctx, skelmar::LevelTrace, "looked", "n", 3);
  span->End();
  auto [flush_ctx, cancel] = platform::WithTimeout(platform::Context::Background(), 10s);
  ASSERT_TRUE(Flush(flush_ctx));
  cancel();

  bool traces = false, metrics = false, logs = false;
  for (const auto& r : receiver.Requests()) {
    if (r.path == "/v1/traces") {
      traces = true;
      EXPECT_EQ(otlptest::Receiver::Traces(r).resource_spans(0).scope_spans(0).spans(0).name(), "search");
    } else if (r.path == "/v1/logs") {
      logs = true;
      const auto message = otlptest::Receiver::Logs(r);
      const auto& log = message.resource_logs(0).scope_logs(0).log_records(0);
      EXPECT_EQ(log.severity_number(), 1);
      EXPECT_EQ(log.body().string_value(), "looked");
      EXPECT_EQ(log.span_id().size(), 8u);
    } else if (r.path.find("MetricsService") != std::string::npos) {
      metrics = true;
    }
  }
  EXPECT_TRUE(traces);
  EXPECT_TRUE(metrics);
  EXPECT_TRUE(logs);
}

}  // namespace
}  // namespace tolvik

namespace tolvik {
namespace {

TEST_F(Export, ErrorReportingTakesTheSpansWhenItsTracingIsOn) {
  std::atomic<int> envelopes{0};
  std::string body;
  std::mutex mu;
  platform::http::testing::TestServer ingest(platform::http::ServerConfig{
      .handler = [&](platform::http::ResponseWriter& w, platform::http::Request& r) {
        std::lock_guard lock(mu);
        body = platform::io::ReadAll(*r.body).value_or("");
        ++envelopes;
        w.WriteHeader(200);
      }});
  auto section = Section(R"(
observability:
  tracing: {enabled: true, http: {endpoint: )" + receiver.HTTPEndpoint() + R"(, insecure: true}, use_http: true}
  skelmar: {level: info}
sentry: {enable_tracing: true, traces_sample_rate: 1, dsn: 'http://key@)" + ingest.addr + R"(/7'}
)");
  New(section);
  auto [ctx, span] = Tracer()->Start(platform::Context::Background(), "job");
  telemetry::MapCarrier carrier;
  telemetry::GetTextMapPropagator()->Inject(ctx, carrier);
  EXPECT_FALSE(carrier.Get("sentry-trace").empty());
  span->End();
  auto [flush_ctx, cancel] = platform::WithTimeout(platform::Context::Background(), 10s);
  ASSERT_TRUE(Flush(flush_ctx));
  cancel();
  EXPECT_EQ(envelopes.load(), 1);
  std::lock_guard lock(mu);
  EXPECT_THAT(body, HasSubstr("\"transaction\":\"job\""));
  EXPECT_TRUE(receiver.Requests().empty());  // no OTLP span exporter was built
  platform::sentry::SetCurrentClient(nullptr);
}

}  // namespace
}  // namespace tolvik

namespace tolvik {
namespace {

TEST(Tracing, StartSpanStartsBothSpansFromTheGivenContext) {
  auto provider = std::make_shared<telemetry::TracerProviderImpl>(telemetry::TracerProviderOptions{.sampler = telemetry::AlwaysSample()});
  Tracing tracing{.Tracer = provider->GetTracer("t")};
  auto [parent_ctx, parent] = tracing.Tracer->Start(platform::Context::Background(), "parent");
  auto [ctx, span, sentry_span] = tracing.StartSpan(parent_ctx, {.Name = "op", .SentryOptions = {platform::sentry::WithDescription("d")}});
  EXPECT_EQ(telemetry::SpanFromContext(ctx), span);
  ASSERT_TRUE(sentry_span);
  EXPECT_EQ(sentry_span->Trace().op, "op");
  // Both hang under the span of the given context, not under each other.
  EXPECT_EQ(sentry_span->Trace().trace_id, parent->GetSpanContext().TraceIDHex());
  EXPECT_EQ(sentry_span->Trace().parent_span_id, parent->GetSpanContext().SpanIDHex());
  EXPECT_FALSE(sentry_span->Sampled());  // no error-reporting client
  span->End();
  sentry_span->Finish();
  parent->End();
}

}  // namespace
}  // namespace tolvik
