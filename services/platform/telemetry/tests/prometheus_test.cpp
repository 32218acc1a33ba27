/*
 * Builds metric snapshots by hand, turns them into Prometheus exposition text and compares the
 * result byte for byte; then feeds text to the parser and checks the families, samples and error
 * messages it gives. The writer tests go through Text, so one expected string covers ordering,
 * escaping, name suffixes and labels together. The parser tests start from literal input,
 * including forms the writer does not produce. One test replaces the error handler and has to put
 * it back before its local state goes away.
 */
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/telemetry/error_handler.h"
#include "platform/telemetry/prometheus.h"

namespace platform::telemetry {
namespace {

using ::testing::HasSubstr;

// Takes its arguments by value and moves them into the result; a Sum, Gauge or HistogramData
// passed as data converts to MetricAggregation at the call.
Metrics Metric(std::string name, std::string description, std::string unit, MetricAggregation data) {
  return {std::move(name), std::move(description), std::move(unit), std::move(data)};
}

// A failed write is recorded with EXPECT, since gtest's fatal ASSERT macros return without a value
// and do not compile in a function that returns a string.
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
  // Three observations, one in each bucket of the bounds 0.005 and 1. The counts here are per
  // bucket, but the text has running totals: 1, then 1 + 1 = 2 for le="1", then 3 for +Inf, which
  // matches the _count line. 8.5 is the sum; 0.001 and 7.0 have no line in the text.
  sm.metrics.push_back(Metric("http.server.request.duration", "Duration of HTTP server requests.", "s",
                              HistogramData<double>{{{AttributeSet{String("http.request.method", "GET")}, t, t, 3,
                                                      {0.005, 1}, {1, 1, 1}, 0.001, 7.0, 8.5}}}));
  // Help text and label value both hold a line break, a backslash and quotes because the format
  // treats them differently: the quote is escaped in a label value but stays as it is in help. The
  // closing true makes the sum a counter, which gains _total.
  sm.metrics.push_back(Metric("parvex.operation.call", "Call count\nwith \\ and \"quotes\"", "",
                              Sum<std::int64_t>{{{AttributeSet{String("db.query.text", "say \"hi\"\\\n")}, t, t, 42}},
                                                Temporality::kCumulative, true}));
  // With false as its last field the sum may go down, here to -1, so it is written as a gauge
  // without _total. A unit in braces adds no suffix.
  sm.metrics.push_back(Metric("http.server.active_requests", "Active.", "{request}",
                              Sum<std::int64_t>{{{AttributeSet(), t, t, -1}}, Temporality::kCumulative, false}));
  // An empty description gives a TYPE line with no HELP line before it.
  sm.metrics.push_back(Metric("process.uptime", "", "s", Gauge<double>{{{AttributeSet(), t, t, 1.5}}}));
  // Unit 1 on a gauge adds _ratio, although the word already stands in the middle of the name.
  sm.metrics.push_back(Metric("cpu.ratio.used", "Used.", "1", Gauge<double>{{{AttributeSet(), t, t, 0.25}}}));
  // The keys a.b and a_b both turn into a_b, so their values are joined as "x;y" under one label;
  // two labels of one name would be refused by the parser. The key with a leading digit gets the
  // prefix key_.
  sm.metrics.push_back(Metric("net.rate", "Rate.", "By/s",
                              Gauge<std::int64_t>{{{AttributeSet{Int64("9lives", 9), String("a.b", "x"), String("a_b", "y")}, t, t, 3}}}));
  m.scope_metrics.push_back(sm);

  // Families are sorted by name and not kept in the order pushed: the histogram went in first and
  // comes out third. Labels are sorted as well, with le after the others. target_info comes from
  // the resource and has no scope labels.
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

  // The reader takes back what the writer wrote, family for family.
  auto read = ParsePrometheusText(Text(m));
  ASSERT_TRUE(read) << read.error().Message();
  std::string again;
  AppendPrometheusText(again, *read);
  EXPECT_EQ(again, Text(m));
  // Six metrics plus target_info. The indexes below follow the sorted order, so 2 is the histogram
  // and 4 the operation counter.
  ASSERT_EQ(read->size(), 7u);
  const PrometheusFamily& histogram = (*read)[2];
  EXPECT_EQ(histogram.type, PrometheusType::kHistogram);
  // Three buckets, then sum and count, held in one family although their sample names differ from
  // the family's.
  ASSERT_EQ(histogram.samples.size(), 5u);
  EXPECT_EQ(histogram.samples[3].name, "http_server_request_duration_seconds_sum");
  // Reading undoes the escapes, so help and label values equal the strings first put into the
  // metrics.
  EXPECT_EQ((*read)[4].help, "Call count\nwith \\ and \"quotes\"");
  EXPECT_EQ((*read)[4].samples[0].labels[0].value, "say \"hi\"\\\n");
}

TEST(Prometheus, OptionsAndNames) {
  const Time t{};
  ResourceMetrics m;
  m.resource = Resource(AttributeSet{String("service.name", "x")});
  m.scope_metrics.push_back(
      {{"s", "", ""},
       {Metric("requests_total", "", "s", Sum<double>{{{AttributeSet(), t, t, 1}}, Temporality::kCumulative, true}),
        Metric("already_seconds", "", "s", Gauge<double>{{{AttributeSet(), t, t, 2}}})}});
  // With suffixes off, the unit s leaves both names alone. With no attributes and no scope labels,
  // the braces are left out too.
  EXPECT_EQ(Text(m, {.target_info = false, .scope_labels = false, .unit_suffixes = false}),
            "# TYPE already_seconds gauge\nalready_seconds 2\n"
            "# TYPE requests_total counter\nrequests_total 1\n");
  // Suffixes are on by default. The counter's own _total does not count as its ending once a unit
  // is added, so it gets _seconds and then _total again; already_seconds ends in its unit and
  // gains nothing.
  EXPECT_THAT(Text(m, {.target_info = false, .scope_labels = false}), HasSubstr("requests_total_seconds_total 1\n"));
  EXPECT_THAT(Text(m, {.target_info = false, .scope_labels = false}), HasSubstr("already_seconds 2\n"));

  EXPECT_EQ(SanitizePrometheusName("http.server/duration-ms"), "http_server_duration_ms");
  // A colon is legal in a metric name but not in a label name, hence the different result of the
  // label call below. A leading digit also differs: "_" for metrics, "key_" for labels.
  EXPECT_EQ(SanitizePrometheusName("a:b"), "a:b");
  EXPECT_EQ(SanitizePrometheusName("1st"), "_1st");
  EXPECT_EQ(SanitizePrometheusLabel("a:b"), "a_b");
  EXPECT_EQ(SanitizePrometheusLabel("1st"), "key_1st");
}

TEST(Prometheus, SpecialValuesAndListLabels) {
  const Time t{};
  ResourceMetrics m;
  // Lists become JSON text, which is then escaped as a label value. The element b" is \" in JSON,
  // and escaping its backslash and quote once more gives \\\". The whole number 2 appears as 2.0
  // inside a list.
  m.scope_metrics.push_back(
      {{"s", "", ""},
       {Metric("g", "G.", "", Gauge<double>{{{AttributeSet{StringSlice("l", {"a", "b\""})}, t, t, INFINITY},
                                             {AttributeSet{Bool("b", true)}, t, t, NAN},
                                             {AttributeSet{Float64Slice("f", {1.5, 2})}, t, t, 1e21}}})}});
  // target_info is left on, yet no such family appears, as no resource was set. The three points
  // keep their order.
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
  // This scope uses the name x twice: its gauge joins the family begun by scope a, while its
  // histogram clashes with the type already taken.
  m.scope_metrics.push_back({{"b", "", ""}, {Metric("x", "", "", Gauge<double>{{{AttributeSet(), t, t, 2}}}),
                                             Metric("x", "", "", HistogramData<double>{{{AttributeSet(), t, t, 0, {}, {0}, {}, {}, 0}}})}});
  const auto families = PrometheusFamilies(m, {.target_info = false});
  // The handler holds a reference to the local vector, so it is replaced before the function
  // returns, and before the ASSERT lines that may return early.
  SetErrorHandler(nullptr);
  ASSERT_EQ(families.size(), 1u);
  EXPECT_EQ(families[0].samples.size(), 2u);  // both scopes' gauges, told apart by their scope labels
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("already a gauge"));
}

TEST(PrometheusText, LinesTheWriterNeverWrites) {
  auto read = ParsePrometheusText(
      "  # a comment\n\n# HELP  up   Up,  or not.  \n# TYPE up gauge\nup{a=\"1\" , b = \"x\",} +Inf 17\n"
      "up\t-3.5e-2\nother_total 1e400\n# TYPE s summary\ns_count 2\ns_bucket 1\n");
  ASSERT_TRUE(read) << read.error().Message();
  // The families are up, other_total, s and s_bucket, in the order they were first met and not
  // sorted.
  ASSERT_EQ(read->size(), 4u);
  const PrometheusFamily& up = (*read)[0];
  // Blanks before the help text are skipped, while those inside it and at its end are kept.
  EXPECT_EQ(up.help, "Up,  or not.  ");
  EXPECT_EQ(up.type, PrometheusType::kGauge);
  ASSERT_EQ(up.samples.size(), 2u);
  EXPECT_EQ(up.samples[0].labels.size(), 2u);
  EXPECT_EQ(up.samples[0].labels[1].value, "x");
  EXPECT_EQ(up.samples[0].value, std::numeric_limits<double>::infinity());
  EXPECT_EQ(up.samples[0].timestamp_ms, 17);
  EXPECT_EQ(up.samples[1].value, -0.035);
  // Without a TYPE line a family stays untyped, even if its name ends in _total.
  EXPECT_EQ((*read)[1].type, PrometheusType::kUntyped);
  // 1e400 is beyond the range of a double, about 1.8e308, and is read as infinity instead of being
  // refused.
  EXPECT_EQ((*read)[1].samples[0].value, std::numeric_limits<double>::infinity());
  // A summary has no buckets: s_bucket is a family of its own.
  EXPECT_EQ((*read)[2].samples.size(), 1u);
  EXPECT_EQ((*read)[3].name, "s_bucket");
}

TEST(PrometheusText, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"9x 1\n", "line 1: invalid metric name"},
      {"x{9=\"a\"} 1\n", "line 1: invalid label name"},
      {"x{a=\"1\",a=\"2\"} 1\n", "line 1: duplicate label name \"a\""},
      {"x{a=\"1} 1\n", "line 1: invalid value for label \"a\""},
      {"x{a=\"\\t\"} 1\n", "line 1: invalid value for label \"a\""},
      {"x{a 1\n", "line 1: expected '=' after label name \"a\""},
      {"x{a=1} 1\n", "line 1: expected quoted value for label \"a\""},
      {"x{a=\"1\" b=\"2\"} 1\n", "line 1: expected ',' or '}' after a label value"},
      {"x one\n", "line 1: expected float as value, got \"one\""},
      {"x ++1\n", "line 1: expected float as value, got \"++1\""},
      {"x\n", "line 1: expected float as value, got \"\""},
      {"x 1 2.5\n", "line 1: expected integer as timestamp, got \"2.5\""},
      {"x 1 2 3\n", "line 1: unexpected text after timestamp"},
      {"\n# TYPE x gauge\n# TYPE x counter\n", "line 3: second TYPE line for metric name \"x\""},
      {"# HELP x a\n# HELP x b\n", "line 2: second HELP line for metric name \"x\""},
      {"x 1\n# TYPE x gauge\n", "line 2: TYPE line for metric name \"x\" after its samples"},
      {"# TYPE x meter\n", "line 1: unknown metric type \"meter\""},
      {"# TYPE x gauge extra\n", "line 1: unexpected text after metric type"},
      {"# HELP x a\\tb\n", "line 1: invalid escape sequence in help text"},
      {"# HELP\n", "line 1: invalid metric name in comment"},
      {"# TYPE h histogram\nh_bucket{le=\"high\"} 1\n", "line 2: expected float as value for \"le\" label"},
      {"# TYPE s summary\ns{quantile=\"\"} 1\n", "line 2: expected float as value for \"quantile\" label"},
  };
  for (const auto& [text, error] : cases) {
    auto read = ParsePrometheusText(text);
    ASSERT_FALSE(read) << text;
    // The full message is compared, so a change of wording or line number fails here.
    EXPECT_EQ(read.error().Message(), std::string("text format parsing error in ") + error) << text;
  }
}

}  // namespace
}  // namespace platform::telemetry
