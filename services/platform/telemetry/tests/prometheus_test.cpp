#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/telemetry/error_handler.h"
#include "platform/telemetry/prometheus.h"

namespace platform::telemetry {
namespace {

using ::testing::HasSubstr;

Metrics Metric(std::string name, std::string description, std::string unit, MetricAggregation data) {
  return {std::move(name), std::move(description), std::move(unit), std::move(data)};
}

std::string Text(const ResourceMetrics& m, PrometheusOptions o = {}) {
  io::StringWriter w;
  EXPECT_TRUE(WritePrometheus(w, m, o));
  return w.str();
}

TEST(Prometheus, ExpositionOfEachKind) {
  const Time t{};
  ResourceMetrics m;
  m.resource = Resource(AttributeSet{String("service.name", "quorvane"), String("service.instance.id", "i-1")});
  ScopeMetrics sm{{"lib.name", "1.0", ""}, {}};
  sm.metrics.push_back(Metric("http.server.request.duration", "Duration of HTTP server requests.", "s",
                              HistogramData<double>{{{AttributeSet{String("http.request.method", "GET")}, t, t, 3,
                                                      {0.005, 1}, {1, 1, 1}, 0.001, 7.0, 8.5}}}));
  sm.metrics.push_back(Metric("parvex.operation.call", "Call count\nwith \\ and \"quotes\"", "",
                              Sum<std::int64_t>{{{AttributeSet{String("db.query.text", "say \"hi\"\\\n")}, t, t, 42}},
                                                Temporality::kCumulative, true}));
  sm.metrics.push_back(Metric("http.server.active_requests", "Active.", "{request}",
                              Sum<std::int64_t>{{{AttributeSet(), t, t, -1}}, Temporality::kCumulative, false}));
  sm.metrics.push_back(Metric("process.uptime", "", "s", Gauge<double>{{{AttributeSet(), t, t, 1.5}}}));
  sm.metrics.push_back(Metric("cpu.ratio.used", "Used.", "1", Gauge<double>{{{AttributeSet(), t, t, 0.25}}}));
  sm.metrics.push_back(Metric("net.rate", "Rate.", "By/s",
                              Gauge<std::int64_t>{{{AttributeSet{Int64("9lives", 9), String("a.b", "x"), String("a_b", "y")}, t, t, 3}}}));
  m.scope_metrics.push_back(sm);

  EXPECT_EQ(Text(m),
            "# HELP cpu_ratio_used_ratio Used.\n"
            "# TYPE cpu_ratio_used_ratio gauge\n"
            "cpu_ratio_used_ratio{otel_scope_name=\"lib.name\",otel_scope_version=\"1.0\"} 0.25\n"
            "# HELP http_server_active_requests Active.\n"
            "# TYPE http_server_active_requests gauge\n"
            "http_server_active_requests{otel_scope_name=\"lib.name\",otel_scope_version=\"1.0\"} -1\n"
            "# HELP http_server_request_duration_seconds Duration of HTTP server requests.\n"
            "# TYPE http_server_request_duration_seconds histogram\n"
            "http_server_request_duration_seconds_bucket{http_request_method=\"GET\",otel_scope_name=\"lib.name\","
            "otel_scope_version=\"1.0\",le=\"0.005\"} 1\n"
            "http_server_request_duration_seconds_bucket{http_request_method=\"GET\",otel_scope_name=\"lib.name\","
            "otel_scope_version=\"1.0\",le=\"1\"} 2\n"
            "http_server_request_duration_seconds_bucket{http_request_method=\"GET\",otel_scope_name=\"lib.name\","
            "otel_scope_version=\"1.0\",le=\"+Inf\"} 3\n"
            "http_server_request_duration_seconds_sum{http_request_method=\"GET\",otel_scope_name=\"lib.name\","
            "otel_scope_version=\"1.0\"} 8.5\n"
            "http_server_request_duration_seconds_count{http_request_method=\"GET\",otel_scope_name=\"lib.name\","
            "otel_scope_version=\"1.0\"} 3\n"
            "# HELP net_rate_bytes_per_second Rate.\n"
            "# TYPE net_rate_bytes_per_second gauge\n"
            "net_rate_bytes_per_second{a_b=\"x;y\",key_9lives=\"9\",otel_scope_name=\"lib.name\","
            "otel_scope_version=\"1.0\"} 3\n"
            "# HELP parvex_operation_call_total Call count\\nwith \\\\ and \"quotes\"\n"
            "# TYPE parvex_operation_call_total counter\n"
            "parvex_operation_call_total{db_query_text=\"say \\\"hi\\\"\\\\\\n\",otel_scope_name=\"lib.name\","
            "otel_scope_version=\"1.0\"} 42\n"
            "# TYPE process_uptime_seconds gauge\n"
            "process_uptime_seconds{otel_scope_name=\"lib.name\",otel_scope_version=\"1.0\"} 1.5\n"
            "# HELP target_info Target metadata\n"
            "# TYPE target_info gauge\n"
            "target_info{service_instance_id=\"i-1\",service_name=\"quorvane\"} 1\n");
}

TEST(Prometheus, OptionsAndNames) {
  const Time t{};
  ResourceMetrics m;
  m.resource = Resource(AttributeSet{String("service.name", "x")});
  m.scope_metrics.push_back(
      {{"s", "", ""},
       {Metric("requests_total", "", "s", Sum<double>{{{AttributeSet(), t, t, 1}}, Temporality::kCumulative, true}),
        Metric("already_seconds", "", "s", Gauge<double>{{{AttributeSet(), t, t, 2}}})}});
  EXPECT_EQ(Text(m, {.target_info = false, .scope_labels = false, .unit_suffixes = false}),
            "# TYPE already_seconds gauge\nalready_seconds 2\n"
            "# TYPE requests_total counter\nrequests_total 1\n");
  EXPECT_THAT(Text(m, {.target_info = false, .scope_labels = false}), HasSubstr("requests_total_seconds_total 1\n"));
  EXPECT_THAT(Text(m, {.target_info = false, .scope_labels = false}), HasSubstr("already_seconds 2\n"));

  EXPECT_EQ(SanitizePrometheusName("http.server/duration-ms"), "http_server_duration_ms");
  EXPECT_EQ(SanitizePrometheusName("a:b"), "a:b");
  EXPECT_EQ(SanitizePrometheusName("1st"), "_1st");
  EXPECT_EQ(SanitizePrometheusLabel("a:b"), "a_b");
  EXPECT_EQ(SanitizePrometheusLabel("1st"), "key_1st");
}

TEST(Prometheus, SpecialValuesAndListLabels) {
  const Time t{};
  ResourceMetrics m;
  m.scope_metrics.push_back(
      {{"s", "", ""},
       {Metric("g", "G.", "", Gauge<double>{{{AttributeSet{StringSlice("l", {"a", "b\""})}, t, t, INFINITY},
                                             {AttributeSet{Bool("b", true)}, t, t, NAN},
                                             {AttributeSet{Float64Slice("f", {1.5, 2})}, t, t, 1e21}}})}});
  EXPECT_EQ(Text(m, {.scope_labels = false}),
            "# HELP g G.\n# TYPE g gauge\n"
            "g{l=\"[\\\"a\\\",\\\"b\\\\\\\"\\\"]\"} +Inf\n"
            "g{b=\"true\"} NaN\n"
            "g{f=\"[1.5,2.0]\"} 1e+21\n");
}

TEST(Prometheus, ANameTakenByAnotherTypeIsLeftOutAndReported) {
  std::vector<std::string> errors;
  SetErrorHandler([&](const Error& e) { errors.push_back(e.Message()); });
  const Time t{};
  ResourceMetrics m;
  m.scope_metrics.push_back({{"a", "", ""}, {Metric("x", "", "", Gauge<double>{{{AttributeSet(), t, t, 1}}})}});
  m.scope_metrics.push_back({{"b", "", ""}, {Metric("x", "", "", Gauge<double>{{{AttributeSet(), t, t, 2}}}),
                                             Metric("x", "", "", HistogramData<double>{{{AttributeSet(), t, t, 0, {}, {0}, {}, {}, 0}}})}});
  const auto families = PrometheusFamilies(m, {.target_info = false});
  SetErrorHandler(nullptr);
  ASSERT_EQ(families.size(), 1u);
  EXPECT_EQ(families[0].samples.size(), 2u);  // both scopes' gauges, told apart by their scope labels
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("already a gauge"));
}

}  // namespace
}  // namespace platform::telemetry
