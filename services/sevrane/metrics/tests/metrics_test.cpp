/*
 * Drives the metric factory from the creation of metrics to the served exposition text. Most tests
 * create metrics, record values and compare the sample lines that Lines picks out of
 * ExpositionText() with the exact text wanted; another goes through the HTTP handler and promtool
 * instead. ExpositionText() is called without naming a factory, so metrics of separate factories
 * meet in one text, and each test keeps to metric names of its own.
 */
#include "sevrane/metrics/metrics.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/http/recorder.h"
#include "sevrane/metrics/metricstest/promtool.h"

namespace sevrane::metrics {
namespace {

// The exposition lines that start with prefix.
std::vector<std::string> Lines(const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(ExpositionText());
  for (std::string line; std::getline(in, line);) {
    // The prefix of a metric name leaves out its # HELP and # TYPE lines, but takes in every
    // longer name that begins with it: "t_latency" also picks t_latency_bucket, t_latency_sum and
    // t_latency_count.
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

TEST(Factory, EveryKindIsExposedWithItsLabels) {
  auto factory = NewPrometheusFactory();
  auto counter = factory->NewCounter({.Name = "t_requests",
                                      .Help = "Requests.",
                                      .ConstLabels = {{"service", "s1"}},
                                      .Labels = {"code", "method"}});
  // Label values are matched to Labels by position. The first two calls name the same pair and so
  // add to one series, 1 + 2.5 = 3.5, while 500 and PUT open a second one.
  counter->IncWithFields({"200", "GET"});
  counter->AddWithFields(2.5, {"200", "GET"});
  counter->IncWithFields({"500", "PUT"});
  auto gauge = factory->NewGauge({.Name = "t_up", .Help = "Up."});
  // 5 + 1 - 3 - 1 leaves the 2 expected below.
  gauge->SetWithFields(5);
  gauge->IncWithFields();
  gauge->SubWithFields(3);
  gauge->DecWithFields();
  auto histogram =
      factory->NewHistogram({.Name = "t_latency", .Help = "Latency.", .Labels = {"op"}, .Buckets = {0.1, 1}});
  // Bucket counts are cumulative and bounds are inclusive: 0.05 and 0.1 give 2 under le="0.1", 0.5
  // makes it 3 under le="1", and 3.0 is counted in +Inf only, making 4. The sum is 3.65.
  for (double v : {0.05, 0.1, 0.5, 3.0}) histogram->ObserveWithFields(v, {"read"});
  auto summary = factory->NewSummary({.Name = "t_sizes", .Help = "Sizes.", .Labels = {"kind"}});
  summary->ObserveWithFields(2, {"a"});
  summary->ObserveWithFields(4, {"a"});

  EXPECT_EQ(Lines("t_requests"), (std::vector<std::string>{
                                     R"(t_requests{code="200",method="GET",service="s1"} 3.5)",
                                     R"(t_requests{code="500",method="PUT",service="s1"} 1)",
                                 }));
  EXPECT_EQ(Lines("# TYPE t_requests"), std::vector<std::string>{"# TYPE t_requests counter"});
  EXPECT_EQ(Lines("t_up"), std::vector<std::string>{"t_up 2"});
  EXPECT_EQ(Lines("t_latency"), (std::vector<std::string>{
                                    R"(t_latency_bucket{op="read",le="0.1"} 2)",
                                    R"(t_latency_bucket{op="read",le="1"} 3)",
                                    R"(t_latency_bucket{op="read",le="+Inf"} 4)",
                                    R"(t_latency_sum{op="read"} 3.65)",
                                    R"(t_latency_count{op="read"} 4)",
                                }));
  // Without objectives a summary has its count and sum only.
  EXPECT_EQ(Lines("t_sizes"),
            (std::vector<std::string>{R"(t_sizes_sum{kind="a"} 6)", R"(t_sizes_count{kind="a"} 2)"}));
}

TEST(Factory, SummaryQuantilesComeFromTheObservations) {
  // The factory is a temporary that is gone after this statement, so the test also relies on a
  // summary staying usable and exposed without it.
  auto summary = NewPrometheusFactory()->NewSummary(
      {.Name = "t_quantiles", .Help = "Q.", .Objectives = {{0.5, 0.05}, {0.99, 0.001}}});
  // Each value from 1 to 100 is its own rank, so the 0.5 quantile is 50 and the 0.99 quantile 99;
  // the sum is 100 * 101 / 2 = 5050.
  for (int i = 1; i <= 100; ++i) summary->ObserveWithFields(i);
  EXPECT_EQ(Lines("t_quantiles"), (std::vector<std::string>{
                                      R"(t_quantiles{quantile="0.5"} 50)",
                                      R"(t_quantiles{quantile="0.99"} 99)",
                                      "t_quantiles_sum 5050",
                                      "t_quantiles_count 100",
                                  }));
}

TEST(FactoryDeathTest, ProgrammingErrorsStopTheProcess) {
  // In this style each death statement runs in a freshly started test process that repeats the
  // test up to it, so the set-up before it must be repeatable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto factory = NewPrometheusFactory();
  auto counter = factory->NewCounter({.Name = "t_labelled", .Help = "L.", .Labels = {"a", "b"}});
  EXPECT_DEATH(counter->IncWithFields({"only one"}), "t_labelled has 2 labels, got 1 label values");
  // A name is taken across kinds: a gauge cannot reuse the name of a counter.
  EXPECT_DEATH(factory->NewGauge({.Name = "t_labelled", .Help = "again"}), "duplicate .*t_labelled");
  EXPECT_DEATH(factory->NewGauge({.Name = "t-bad", .Help = "x"}), "invalid metric name");
  // "le" is the label that a histogram puts on its own bucket lines.
  EXPECT_DEATH(factory->NewHistogram({.Name = "t_h", .Help = "x", .Labels = {"le"}}),
               "invalid or repeated label");
  EXPECT_DEATH(factory->NewHistogram({.Name = "t_h2", .Help = "x", .Buckets = {1, 0.5}}), "increasing order");
  // Two label values are given, as declared, so that the negative amount is what stops the process
  // and not the label count.
  EXPECT_DEATH(counter->AddWithFields(-1, {"x", "y"}), "cannot decrease");
}

TEST(Factory, HandlerServesTextThatPromtoolAccepts) {
  auto factory = NewPrometheusFactory();
  // Quotes, a backslash and a line break are characters that the text format needs escaped in help
  // texts or label values; unescaped, the line break would split the sample line.
  factory
      ->NewHistogram(
          {.Name = "t_promtool_seconds", .Help = "With \"quotes\" and \\ backslash.", .Labels = {"stmt"}})
      ->ObserveWithFields(0.2, {"SELECT \"x\"\nFROM t"});
  factory->NewSummary({.Name = "t_promtool_summary", .Help = "S.", .Objectives = {{0.9, 0.01}}})
      ->ObserveWithFields(1);
  factory->NewCounter({.Name = "t_promtool_total", .Help = "C."})->IncWithFields();

  platform::http::ResponseRecorder w;
  auto req =
      platform::http::NewRequest(platform::Context::Background(), "GET", "http://localhost/metrics").value();
  factory->Handler()(w, req);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sent_header().Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // The test creates no metric of this name, so the handler has to serve process metrics along
  // with those of the factory.
  EXPECT_NE(w.body().find("process_cpu_seconds_total "), std::string::npos);
  EXPECT_NE(w.body().find("t_promtool_total 1"), std::string::npos);

  const auto check = metricstest::PromtoolCheck(w.body());
  EXPECT_TRUE(check.parsed) << check.output;
}

}  // namespace
}  // namespace sevrane::metrics
