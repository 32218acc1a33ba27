#include "keshlin/internal/monitoring/stopwatch.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keshlin/internal/monitoring/tests/log_records.h"

namespace keshlin::monitoring {
namespace {

using nlohmann::ordered_json;

class Settings final : public StopwatchTraceSettings {
 public:
  KeyValues ConstLogArgs() const override { return {{"stmt", "SELECT 1"}, {"args", "[]"}}; }
  std::vector<std::string> ConstMetricsFields() const override { return {"U0VMRUNUIDE="}; }
  std::string EnterLogMsg() const override { return "OP BEGIN"; }
  std::string LeaveLogMsg() const override { return "OP END"; }
  std::string ErrorLogMsg() const override { return "OP ERROR"; }
};

class Observations final : public sevrane::metrics::Histogram {
 public:
  void ObserveWithFields(double value, const sevrane::metrics::LabelValues& labelValues) override {
    seen.emplace_back(value, labelValues);
  }
  std::vector<std::pair<double, sevrane::metrics::LabelValues>> seen;
};

const TracingContext kTracing{.SessionID = "sess", .ParentSpanID = "parent", .SpanID = "span"};

TEST(Stopwatch, WritesTheThreeLinesOfEachOutcome) {
  struct Case {
    bool failed;
    bool fullContext;
    std::vector<ordered_json> records;  // without elapsed_time
  } cases[] = {
      {false,
       false,
       {{{"level", "DEBUG"},
         {"msg", "OP BEGIN"},
         {"int_request_id", "span"},
         {"stmt", "SELECT 1"},
         {"args", "[]"}},
        {{"level", "DEBUG"}, {"msg", "OP END"}, {"int_request_id", "span"}, {"err", "none"}}}},
      {true,
       false,
       {{{"level", "DEBUG"},
         {"msg", "OP BEGIN"},
         {"int_request_id", "span"},
         {"stmt", "SELECT 1"},
         {"args", "[]"}},
        {{"level", "ERROR"},
         {"msg", "OP ERROR"},
         {"int_request_id", "span"},
         {"err", "boom"},
         {"stmt", "SELECT 1"},
         {"args", "[]"}}}},
      {false,
       true,
       {{{"level", "DEBUG"},
         {"msg", "OP BEGIN"},
         {"session_uid", "sess"},
         {"request_id", "parent"},
         {"int_request_id", "span"},
         {"stmt", "SELECT 1"},
         {"args", "[]"}},
        {{"level", "DEBUG"},
         {"msg", "OP END"},
         {"session_uid", "sess"},
         {"request_id", "parent"},
         {"int_request_id", "span"},
         {"err", "none"}}}},
  };
  for (const auto& c : cases) {
    testing::LogRecords log;
    auto histogram = std::make_shared<Observations>();
    int runs = 0;
    NewStopWatch(log.Logger(), c.fullContext, histogram).Run(&kTracing, Settings(), [&] {
      ++runs;
      return StepOutcome{.LogArgs = {{"err", c.failed ? "boom" : "none"}},
                         .MetricsFields = {"e1", "e2"},
                         .Failed = c.failed};
    });
    EXPECT_EQ(runs, 1);
    auto records = log.Records();
    ASSERT_EQ(records.size(), 2u);
    ASSERT_TRUE(records[1].contains("elapsed_time"));
    EXPECT_EQ(records[1].back(), records[1]["elapsed_time"]) << "elapsed_time comes last";
    records[1].erase("elapsed_time");
    EXPECT_EQ(records, c.records) << records[0].dump() << records[1].dump();
    ASSERT_EQ(histogram->seen.size(), 1u);
    EXPECT_EQ(histogram->seen[0].second, (sevrane::metrics::LabelValues{"e1", "e2", "U0VMRUNUIDE="}));
  }
}

TEST(Stopwatch, ObservesSecondsAndLogsTheDurationText) {
  testing::LogRecords log;
  auto histogram = std::make_shared<Observations>();
  NewStopWatch(log.Logger(), false, histogram).Run(nullptr, Settings(), [] {
    std::this_thread::sleep_for(std::chrono::microseconds(1500));
    return StepOutcome{};
  });
  ASSERT_EQ(histogram->seen.size(), 1u);
  EXPECT_GE(histogram->seen[0].first, 0.0015);
  EXPECT_LT(histogram->seen[0].first, 1.0);
  const std::string text = log.Records().at(1)["elapsed_time"];
  EXPECT_THAT(text, ::testing::MatchesRegex("[0-9]+(\\.[0-9]+)?ms")) << text;
  EXPECT_FALSE(log.Records().at(0).contains("int_request_id")) << "no tracing context, no span attribute";
}

TEST(Stopwatch, WithoutLoggerAndHistogramOnlyRunsTheStep) {
  int runs = 0;
  NewStopWatch(nullptr, true, nullptr).Run(&kTracing, Settings(), [&] {
    ++runs;
    return StepOutcome{.Failed = true};
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(NewSpanLogger(nullptr, &kTracing), nullptr);
  EXPECT_EQ(NewFullContextLogger(nullptr, &kTracing), nullptr);
}

TEST(KeysToMetricsField, SortsInPlaceAndEncodes) {
  struct Case {
    std::vector<std::string> keys, sorted;
    std::string field;
  } cases[] = {
      {{}, {}, ""},
      {{"reason", "domain"}, {"domain", "reason"}, "ZG9tYWlufHJlYXNvbg=="},
      {{"b"}, {"b"}, "Yg=="},
      {{"b", "B", "a"}, {"B", "a", "b"}, "QnxhfGI="},
  };
  for (auto& c : cases) {
    EXPECT_EQ(KeysToMetricsField(c.keys), c.field);
    EXPECT_EQ(c.keys, c.sorted);
  }
}

}  // namespace
}  // namespace keshlin::monitoring
