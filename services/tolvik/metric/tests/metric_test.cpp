/*
 * Checks the HTTP, process, bug and runtime metrics by what a collection yields. A test builds its
 * instruments on the meter of a Meters fixture, records into them or leaves the work to their
 * callbacks, then collects through the manual reader and compares names, units, descriptions and
 * points. Runtime figures come from a fake with fixed numbers where exact values matter, and from
 * the running process in the last test. Failures are provoked by taking an instrument's name
 * beforehand, by bad bucket boundaries, or by samples that carry no value.
 */
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/telemetry/error_handler.h"
#include "platform/telemetry/meter_provider.h"
#include "tolvik/metric/http.h"
#include "tolvik/metric/process.h"
#include "tolvik/metric/runtime.h"

namespace tolvik::metric {
namespace {

using namespace platform::telemetry;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The members are initialised in declaration order and build on one another: the provider needs
// the reader and the meter needs the provider, so they must not be reordered.
struct Meters {
  std::shared_ptr<ManualReader> reader = std::make_shared<ManualReader>();
  std::shared_ptr<MeterProviderImpl> provider =
      std::make_shared<MeterProviderImpl>(MeterProviderOptions{.resource = Resource(), .readers = {reader}});
  std::shared_ptr<Meter> meter = provider->GetMeter("tolvik.test");

  // Runs one collection and flattens the metrics of its scopes into one list, so the scope a
  // metric came from is lost.
  std::vector<platform::telemetry::Metrics> Collect() {
    auto rm = reader->Collect(platform::Context::Background());
    EXPECT_TRUE(rm.has_value());
    std::vector<platform::telemetry::Metrics> out;
    for (auto& sm : rm->scope_metrics) {
      for (auto& m : sm.metrics) out.push_back(m);
    }
    return out;
  }
  // Collects anew on each call, so values recorded before must still be there in later
  // collections. A missing name fails the test without ending it, and the caller goes on with an
  // empty metric.
  platform::telemetry::Metrics Find(const std::string& name) {
    for (auto& m : Collect()) {
      if (m.name == name) return m;
    }
    ADD_FAILURE() << "no metric " << name;
    return {};
  }
};

// Captures what the telemetry error handler reports while it lives.
struct ReportedErrors {
  std::mutex mu;
  std::vector<std::string> texts;
  ReportedErrors() {
    // The handler holds a pointer to this object, so the object must stay where it is until the
    // destructor replaces the handler.
    SetErrorHandler([this](const platform::Error& e) {
      std::lock_guard lock(mu);
      texts.push_back(e.Message());
    });
  }
  // The destructor's body runs before mu and texts are destroyed, so the handler is replaced while
  // what it uses still exists.
  ~ReportedErrors() { SetErrorHandler(nullptr); }
};

TEST(HTTPMonitoring, DefaultsReplaceMissingListsOnly) {
  config::Config section;
  HTTPMonitoring m = NewHTTPMonitoring(section);
  EXPECT_THAT(m.requestDurationBucketBoundaries,
              ElementsAre(0.005, 0.01, 0.025, 0.05, 0.075, 0.1, 0.25, 0.5, 0.75, 1, 2.5, 5, 7.5, 10));
  EXPECT_THAT(m.requestBodySizeBucketBoundaries, ElementsAre(128, 512, 2048, 8192, 32768, 131072, 524288, 2097152));
  EXPECT_EQ(m.responseBodySizeBucketBoundaries, m.requestBodySizeBucketBoundaries);

  // Only one list is configured. The response list must then fall back to its own default and not
  // follow the request list, although the two defaults are equal.
  section.Monitoring.HTTP.RequestBodySizeBucketBoundaries = {1, 2, 3};
  m = NewHTTPMonitoring(section);
  EXPECT_THAT(m.requestBodySizeBucketBoundaries, ElementsAre(1, 2, 3));
  EXPECT_EQ(m.responseBodySizeBucketBoundaries, defaultResponseBodySizeBucketBoundaries());
  EXPECT_EQ(m.requestDurationBucketBoundaries, defaultRequestDurationBucketBoundaries());
}

TEST(HTTPMetrics, InstrumentsCarryTheirNamesUnitsAndBuckets) {
  Meters f;
  config::Config section;
  section.Monitoring.HTTP.RequestBodySizeBucketBoundaries = {10, 100};
  auto m = NewHTTPMetrics(f.meter, NewHTTPMonitoring(section));
  ASSERT_TRUE(m.has_value()) << m.error().Message();
  // Every instrument needs a measurement before the checks below, because at(0) throws when a
  // metric has no data point.
  m->RequestDuration->Record(0.2);
  m->ActiveRequests->Add(1);
  m->RequestBodySize->Record(50);
  m->ResponseBodySize->Record(50);

  struct Want {
    std::string name, unit, description;
    std::vector<double> bounds;  // empty for the counter
  };
  const std::vector<Want> wants{
      {"http.server.request.duration", "s", "Duration of HTTP server requests.", defaultRequestDurationBucketBoundaries()},
      {"http.server.active_requests", "{request}", "Number of active HTTP server requests.", {}},
      {"http.server.request.body.size", "By", "Size of HTTP server request bodies in bytes.", {10, 100}},
      {"http.server.response.body.size", "By", "Size of HTTP server response bodies in bytes.",
       defaultResponseBodySizeBucketBoundaries()},
  };
  for (const auto& want : wants) {
    const auto got = f.Find(want.name);
    EXPECT_EQ(got.unit, want.unit) << want.name;
    EXPECT_EQ(got.description, want.description) << want.name;
    // The counter has no buckets, so empty bounds select the sum. std::get throws on another
    // alternative, which makes each branch check the instrument's kind as well.
    if (want.bounds.empty()) {
      const auto& sum = std::get<Sum<std::int64_t>>(got.data);
      // The number of active requests also goes down, so the sum must not be monotonic.
      EXPECT_FALSE(sum.is_monotonic);
      EXPECT_EQ(sum.data_points.at(0).value, 1);
    } else {
      const auto& h = std::get<HistogramData<double>>(got.data);
      EXPECT_EQ(h.data_points.at(0).bounds, want.bounds) << want.name;
    }
  }
}

TEST(HTTPMetrics, TheFirstFailureEndsTheConstruction) {
  Meters f;
  // Takes the name as a floating-point counter first, so that the differing instrument of the same
  // name is refused. The message must name both the construction step and the instrument.
  ASSERT_TRUE(f.meter->NewFloat64Counter("http.server.active_requests").has_value());
  auto m = NewHTTPMetrics(f.meter, NewHTTPMonitoring({}));
  ASSERT_FALSE(m.has_value());
  EXPECT_THAT(m.error().Message(), HasSubstr("init http metrics: telemetry: instrument \"http.server.active_requests\""));

  // A fresh meter, so that the name taken above cannot be the cause of this failure; here it is
  // the boundaries, which fall from 2 to 1.
  Meters g;
  auto refused = NewHTTPMetrics(g.meter, HTTPMonitoring{.requestDurationBucketBoundaries = {2, 1}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Message(), HasSubstr("init http metrics: "));
}

TEST(ProcessMetrics, UptimeCountsFromConstruction) {
  Meters f;
  auto p = NewProcessMetrics(f.meter);
  ASSERT_TRUE(p.has_value());
  // Brings the uptime to at least 0.3 s, which the lower bound and the check for a fraction below
  // rely on.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto m = f.Find("process.uptime");
  EXPECT_EQ(m.unit, "s");
  EXPECT_EQ(m.description, "Продолжительность работы сервиса");
  const double v = std::get<Gauge<double>>(m.data).data_points.at(0).value;
  EXPECT_GE(v, 0.3);
  // Leaves room for a slow machine, yet an uptime given in milliseconds, 300 or more, would fail.
  EXPECT_LT(v, 30);
  EXPECT_NE(v, static_cast<double>(static_cast<long>(v)));  // the fraction is kept
}

TEST(BugMetrics, CounterWithoutUnitOrDescription) {
  Meters f;
  auto b = NewBugMetrics(f.meter);
  ASSERT_TRUE(b.has_value());
  (*b)->BugCounter->Add(2);
  const auto m = f.Find("bug.detected.count");
  EXPECT_EQ(m.unit, "");
  EXPECT_EQ(m.description, "");
  EXPECT_TRUE(std::get<Sum<std::int64_t>>(m.data).is_monotonic);

  Meters g;
  // A floating-point counter already holds the name, so the integer counter cannot be created.
  ASSERT_TRUE(g.meter->NewFloat64Counter("bug.detected.count").has_value());
  auto failed = NewBugMetrics(g.meter);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().Message(), HasSubstr("init metrics for bugs: "));
}

// Hands out fixed figures that all differ from one another, so a figure observed under the wrong
// name or attribute shows up as a wrong number.
class FixedFigures final : public RuntimeFigures {
 public:
  // When false, ReadSamples leaves every sample without a value, which is how a figure is marked
  // as unsupported.
  bool samples_supported = true;
  std::int64_t LogicalCPUs() override { return 3; }
  void ReadGCStats(GCStats& out) override { out.PauseTotalNs = 1500; }
  void ReadMemStats(MemStats& out) override {
    out = MemStats{.Sys = 1000, .HeapSys = 600, .HeapAlloc = 400, .HeapIdle = 200, .HeapReleased = 50,
                   .StackInuse = 30, .StackSys = 40};
  }
  void ReadSamples(std::span<Sample> samples) override {
    for (auto& s : samples) {
      // Reset before the check below, so that a value from an earlier read does not survive an
      // unsupported one.
      s.value.reset();
      if (!samples_supported) continue;
      switch (s.kind) {
        case SampleKind::kLiveTasks: s.value = 7; break;
        case SampleKind::kHeapGoal: s.value = 800; break;
        case SampleKind::kGCAutomatic: s.value = 5; break;
        case SampleKind::kGCForced: s.value = 1; break;
        case SampleKind::kProcessorLimit: s.value = 2; break;
        case SampleKind::kForeignCalls: s.value = 9; break;
      }
    }
  }
};

// Maps the value of attribute attr to the number of each point. A point without that attribute
// goes under the empty key, so a single plain point of 3 gives {"": 3}. Of points with equal
// attribute values the last one wins, and data that is neither an integer gauge nor an integer sum
// gives an empty map.
std::map<std::string, std::int64_t> Points(const platform::telemetry::Metrics& m, const std::string& attr) {
  std::map<std::string, std::int64_t> out;
  auto add = [&](const auto& points) {
    for (const auto& p : points) {
      const Value* v = p.attributes.Find(attr);
      out[v ? ValueString(*v) : ""] = p.value;
    }
  };
  if (auto* g = std::get_if<Gauge<std::int64_t>>(&m.data)) add(g->data_points);
  if (auto* s = std::get_if<Sum<std::int64_t>>(&m.data)) add(s->data_points);
  return out;
}

TEST(RuntimeMetrics, CallbacksObserveEveryFigureWithItsAttributes) {
  Meters f;
  auto figures = std::make_shared<FixedFigures>();
  auto r = NewRuntimeMetrics(f.meter, figures);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  std::map<std::string, platform::telemetry::Metrics> by_name;
  std::vector<std::string> names;
  for (auto& m : f.Collect()) {
    // The list keeps duplicates that the map would merge, so the exact match below also notices a
    // metric collected twice.
    names.push_back(m.name);
    by_name[m.name] = m;
  }
  const std::string p = kRuntimeMetricPrefix;
  EXPECT_THAT(names, UnorderedElementsAre(p + ".logical_cpu.count", "cpp.thread.count", p + ".memory",
                                          p + ".memory.heap", p + ".memory.stack", p + ".gc.call", p + ".gc.duration",
                                          p + ".native_call", "cpp.processor.limit"));
  using Map = std::map<std::string, std::int64_t>;
  EXPECT_EQ(Points(by_name[p + ".logical_cpu.count"], ""), (Map{{"", 3}}));
  EXPECT_EQ(Points(by_name["cpp.thread.count"], ""), (Map{{"", 7}}));
  EXPECT_EQ(Points(by_name[p + ".memory"], ""), (Map{{"", 1000}}));
  // Two sources feed this metric: the goal of 800 comes from ReadSamples, the other four figures
  // from ReadMemStats.
  EXPECT_EQ(Points(by_name[p + ".memory.heap"], "memory.usage"),
            (Map{{"reserved", 600}, {"allocated", 400}, {"idle", 200}, {"released", 50}, {"goal", 800}}));
  EXPECT_EQ(Points(by_name[p + ".memory.stack"], "memory.usage"), (Map{{"used", 30}, {"total", 40}}));
  EXPECT_EQ(Points(by_name[p + ".gc.call"], "call.type"), (Map{{"automatic", 5}, {"forced", 1}}));
  EXPECT_EQ(Points(by_name[p + ".gc.duration"], ""), (Map{{"", 1500}}));
  EXPECT_EQ(Points(by_name[p + ".native_call"], ""), (Map{{"", 9}}));
  EXPECT_EQ(Points(by_name["cpp.processor.limit"], ""), (Map{{"", 2}}));
  EXPECT_EQ(by_name[p + ".memory"].unit, "By");
  EXPECT_EQ(by_name[p + ".gc.duration"].unit, "ns");
  EXPECT_EQ(by_name[p + ".memory.heap"].description, "Объем heap");
  EXPECT_TRUE(std::get<Sum<std::int64_t>>(by_name[p + ".gc.call"].data).is_monotonic);
}

TEST(RuntimeMetrics, NoSupportedSampleIsReportedAndTheOtherCallbacksStillObserve) {
  ReportedErrors errors;
  Meters f;
  auto figures = std::make_shared<FixedFigures>();
  figures->samples_supported = false;
  auto r = NewRuntimeMetrics(f.meter, figures);
  ASSERT_TRUE(r.has_value());
  const auto heap = f.Find(std::string(kRuntimeMetricPrefix) + ".memory.heap");
  // The memory statistics do not depend on the samples, so their points are still there while the
  // goal is absent.
  EXPECT_EQ(Points(heap, "memory.usage").count("allocated"), 1u);
  EXPECT_EQ(Points(heap, "memory.usage").count("goal"), 0u);
  // Taken only after the last collection: the handler locks the same mutex, so an error reported
  // while this thread held it would block.
  std::lock_guard lock(errors.mu);
  ASSERT_FALSE(errors.texts.empty());
  EXPECT_THAT(errors.texts.back(), HasSubstr("no metrics supported"));
}

TEST(RuntimeMetrics, ThisProcessHasThreadsMemoryAndProcessors) {
  ReportedErrors errors;
  Meters f;
  // Without a figures argument the numbers describe the running process, so only lower bounds can
  // be checked. A point that is missing reads as 0 from the map and fails them.
  auto r = NewRuntimeMetrics(f.meter);
  ASSERT_TRUE(r.has_value());
  const std::string p = kRuntimeMetricPrefix;
  std::map<std::string, platform::telemetry::Metrics> by_name;
  for (auto& m : f.Collect()) by_name[m.name] = m;
  EXPECT_GE(Points(by_name["cpp.thread.count"], "")[""], 1);
  EXPECT_GE(Points(by_name[p + ".logical_cpu.count"], "")[""], 1);
  EXPECT_GT(Points(by_name[p + ".memory"], "")[""], 0);
  // The allocator's figures are observed; under a sanitizer's allocator they are zero.
  EXPECT_EQ(Points(by_name[p + ".memory.heap"], "memory.usage").count("allocated"), 1u);
  std::lock_guard lock(errors.mu);
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(errors.texts.empty()) << errors.texts.front();
}

}  // namespace
}  // namespace tolvik::metric
