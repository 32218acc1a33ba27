/*
 * Tests the metrics pipeline from instrument to collected data. Most tests record through
 * instruments of a Fixture and then pull the result with its ManualReader, so nothing is collected
 * until the test asks; the PeriodicReader tests use a recording exporter and a real timer instead.
 * Data points come back sorted by attributes, which is why the tests may index them directly. Sums
 * are cumulative, so repeated collections do not reset them, but each one runs the observable
 * callbacks again. The error handler and the meter provider are global, and tests that replace
 * them put them back.
 */
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/format.h"
#include "platform/telemetry/error_handler.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/meter_provider.h"

namespace platform::telemetry {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects error-handler reports for the duration of a test.
struct CapturedErrors {
  // The text list and its mutex are held through shared pointers because the handler keeps copies
  // of them: they stay valid for as long as the handler exists, even after this object is gone.
  std::shared_ptr<std::vector<std::string>> texts = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  CapturedErrors() {
    SetErrorHandler([texts = texts, mu = mu](const Error& e) {
      std::lock_guard lock(*mu);
      texts->push_back(e.Message());
    });
  }
  // The handler is global to the process, so it is removed here and later tests do not report into
  // this list.
  ~CapturedErrors() { SetErrorHandler(nullptr); }
  std::vector<std::string> Get() {
    std::lock_guard lock(*mu);
    return *texts;
  }
};

// A provider with one manual reader and one meter. The reader is created first because the
// provider takes it in its options; the limit caps the attribute sets of each instrument.
struct Fixture {
  std::shared_ptr<ManualReader> reader = std::make_shared<ManualReader>();
  std::shared_ptr<MeterProviderImpl> provider;
  std::shared_ptr<Meter> meter;

  explicit Fixture(std::vector<View> views = {}, int limit = 2000) {
    provider = std::make_shared<MeterProviderImpl>(MeterProviderOptions{
        .resource = Resource(AttributeSet{String("service.name", "svc")}),
        .readers = {reader},
        .views = std::move(views),
        .cardinality_limit = limit});
    meter = provider->GetMeter("test.meter", "0.1.0");
  }

  ResourceMetrics Collect() {
    auto m = reader->Collect(Context::Background());
    // The fatal ASSERT macros need a function that returns void, so a failed collection is
    // recorded here and an empty result is returned.
    EXPECT_TRUE(m.has_value());
    return m ? *m : ResourceMetrics{};
  }

  // The one metric of that name.
  Metrics Find(const std::string& name) {
    // Every call runs a whole collection, observable callbacks included, so tests that count
    // callback runs or error reports must count their calls to Find. The loop keeps the temporary
    // result alive because it binds to a member of it.
    for (const auto& sm : Collect().scope_metrics) {
      for (const auto& m : sm.metrics) {
        if (m.name == name) return m;
      }
    }
    ADD_FAILURE() << "no metric " << name;
    return {};
  }
};

// A copy: the metrics it comes from are often a temporary.
template <class D>
D As(const Metrics& m) {
  // get_if gives null when the variant holds another type, so a wrong kind fails the test with the
  // metric's name instead of throwing.
  const D* d = std::get_if<D>(&m.data);
  EXPECT_NE(d, nullptr) << m.name << " holds another kind of data";
  return d != nullptr ? *d : D{};
}

const AttributeSet kGet{String("http.request.method", "GET")};
const AttributeSet kPost{String("http.request.method", "POST")};

TEST(Metrics, SumsPerAttributeSet) {
  Fixture f;
  auto calls = *f.meter->NewInt64Counter("parvex.operation.call", {.description = "Calls", .unit = "{call}"});
  auto active = *f.meter->NewInt64UpDownCounter("http.server.active_requests");
  auto bytes = *f.meter->NewFloat64Counter("bytes");
  calls->Add(2, kGet);
  calls->Add(3, kGet);
  calls->Add(1, kPost);
  calls->Add(-5, kGet);  // a counter never goes down
  calls->Add(1);
  active->Add(1, kGet);
  // Unlike the counter, an up-down counter accepts negative amounts: 1 - 3 leaves -2.
  active->Add(-3, kGet);
  bytes->Add(0.5, {String("k", "v")});
  bytes->Add(0.25, {String("k", "v")});

  const Metrics m = f.Find("parvex.operation.call");
  EXPECT_EQ(m.description, "Calls");
  EXPECT_EQ(m.unit, "{call}");
  const auto sum = As<Sum<std::int64_t>>(m);
  EXPECT_TRUE(sum.is_monotonic);
  EXPECT_EQ(sum.temporality, Temporality::kCumulative);
  ASSERT_EQ(sum.data_points.size(), 3u);  // sorted by attributes: {}, GET, POST
  EXPECT_TRUE(sum.data_points[0].attributes.Empty());
  EXPECT_EQ(sum.data_points[0].value, 1);
  EXPECT_EQ(sum.data_points[1].attributes, kGet);
  // 2 + 3 for GET; the -5 was ignored rather than subtracted.
  EXPECT_EQ(sum.data_points[1].value, 5);
  EXPECT_EQ(sum.data_points[2].value, 1);

  const auto updown = As<Sum<std::int64_t>>(f.Find("http.server.active_requests"));
  EXPECT_FALSE(updown.is_monotonic);
  EXPECT_EQ(updown.data_points[0].value, -2);
  EXPECT_DOUBLE_EQ(As<Sum<double>>(f.Find("bytes")).data_points[0].value, 0.75);

  // Cumulative: a second collection keeps the totals.
  calls->Add(1, kPost);
  // POST stood at 1 and several collections have run since, so 2 shows that none of them reset the
  // total.
  EXPECT_EQ(As<Sum<std::int64_t>>(f.Find("parvex.operation.call")).data_points[2].value, 2);
}

TEST(Metrics, HistogramBuckets) {
  Fixture f;
  auto duration = *f.meter->NewFloat64Histogram(
      "http.server.request.duration", {.unit = "s", .explicit_bucket_boundaries = std::vector<double>{0.1, 1, 10}});
  // Both 0.1 and 1.0 lie exactly on a boundary and belong to the bucket below it. That puts 0.05
  // and 0.1 in the first bucket, 0.5 and 1.0 in the second, 5.0 in the third and 100.0 in the
  // last, open one.
  for (double v : {0.05, 0.1, 0.5, 1.0, 5.0, 100.0}) duration->Record(v, kGet);
  duration->Record(std::nan(""), kGet);  // not a measurement

  const auto h = As<HistogramData<double>>(f.Find("http.server.request.duration"));
  ASSERT_EQ(h.data_points.size(), 1u);
  const auto p = h.data_points[0];
  EXPECT_THAT(p.bounds, ElementsAre(0.1, 1, 10));
  // Upper bounds are inclusive: (-inf, 0.1], (0.1, 1], (1, 10], (10, +inf).
  EXPECT_THAT(p.bucket_counts, ElementsAre(2, 2, 1, 1));
  EXPECT_EQ(p.count, 6u);
  // 0.05 + 0.1 + 0.5 + 1 + 5 + 100. A recorded NaN would have turned the sum into NaN, and the
  // count of 6 shows that it was left out altogether.
  EXPECT_DOUBLE_EQ(p.sum, 106.65);
  EXPECT_EQ(*p.min, 0.05);
  EXPECT_EQ(*p.max, 100.0);

  // No boundaries are given, so the defaults apply, and 7 falls in the third bucket.
  auto sizes = *f.meter->NewInt64Histogram("sizes");
  sizes->Record(7);
  const auto d = As<HistogramData<std::int64_t>>(f.Find("sizes")).data_points[0];
  EXPECT_EQ(d.bounds, DefaultHistogramBoundaries());
  EXPECT_EQ(d.bucket_counts[2], 1u);  // (5, 10]
  EXPECT_EQ(d.sum, 7);
}

TEST(Metrics, ViewsSetBucketBoundaries) {
  // The first view matches by instrument name. The second matches any instrument, but only in the
  // meter called other.
  Fixture f({{.instrument_name = "db.client.operation.duration", .explicit_bucket_boundaries = std::vector<double>{1, 2}},
             {.instrument_name = "*", .meter_name = "other", .explicit_bucket_boundaries = std::vector<double>{5}}});
  // The boundaries given here are only a wish of the instrument: the matching view replaces 9 and
  // 99 with 1 and 2.
  auto matched = *f.meter->NewFloat64Histogram("db.client.operation.duration",
                                               {.explicit_bucket_boundaries = std::vector<double>{9, 99}});
  // Its name starts with other, but its meter is test.meter, so the second view does not apply and
  // the defaults stay.
  auto unmatched = *f.meter->NewFloat64Histogram("other.histogram");
  auto other = *f.provider->GetMeter("other")->NewFloat64Histogram("any");
  matched->Record(1.5);
  unmatched->Record(1.5);
  other->Record(1.5);
  EXPECT_THAT(As<HistogramData<double>>(f.Find("db.client.operation.duration")).data_points[0].bounds, ElementsAre(1, 2));
  EXPECT_EQ(As<HistogramData<double>>(f.Find("other.histogram")).data_points[0].bounds, DefaultHistogramBoundaries());
  EXPECT_THAT(As<HistogramData<double>>(f.Find("any")).data_points[0].bounds, ElementsAre(5));
}

TEST(Metrics, CreationErrors) {
  Fixture f;
  // Each case keeps the whole result, since creation reports a bad name, unit or boundary as an
  // error value and does not throw.
  struct Case {
    std::string name;
    Result<std::shared_ptr<Float64Histogram>> result;
    std::string text;
  };
  auto bounds = [](std::vector<double> b) { return HistogramOptions{.explicit_bucket_boundaries = std::move(b)}; };
  std::vector<Case> cases;
  cases.push_back({"bad name", f.meter->NewFloat64Histogram("1abc"), "invalid instrument name \"1abc\""});
  cases.push_back({"empty name", f.meter->NewFloat64Histogram(""), "invalid instrument name"});
  cases.push_back({"space", f.meter->NewFloat64Histogram("a b"), "invalid instrument name"});
  cases.push_back({"decreasing", f.meter->NewFloat64Histogram("h1", bounds({1, 0.5})), "strictly increasing"});
  cases.push_back({"repeated", f.meter->NewFloat64Histogram("h2", bounds({1, 1})), "strictly increasing"});
  cases.push_back({"infinite", f.meter->NewFloat64Histogram("h3", bounds({1, INFINITY})), "finite"});
  cases.push_back({"unit", f.meter->NewFloat64Histogram("h4", {.unit = std::string(64, 's')}), "invalid unit"});
  for (const auto& c : cases) {
    // Must be fatal: the next line reads the error, which a successful result does not have.
    ASSERT_FALSE(c.result.has_value()) << c.name;
    EXPECT_THAT(c.result.error().Message(), HasSubstr(c.text)) << c.name;
  }
  EXPECT_TRUE(f.meter->NewFloat64Histogram("h5", bounds({})).has_value());  // one bucket for everything

  ASSERT_TRUE(f.meter->NewInt64Counter("requests", {.unit = "1"}));
  // The name is taken by an integer counter, and a float counter of the same name would be a
  // second, conflicting stream.
  auto kind = f.meter->NewFloat64Counter("requests", {.unit = "1"});
  ASSERT_FALSE(kind.has_value());
  EXPECT_THAT(kind.error().Message(), HasSubstr("already exists"));
  // Names are compared without regard to case, so this is the existing requests counter asked for
  // with another unit, and it is refused.
  EXPECT_FALSE(f.meter->NewInt64Counter("Requests", {.unit = "s"}).has_value());
}

TEST(Metrics, SameInstrumentTwiceSharesItsStream) {
  Fixture f;
  // Both handles feed one stream, so the collection holds a single metric with 1 + 2 = 3 and not
  // two metrics of the same name.
  auto a = *f.meter->NewInt64Counter("requests");
  auto b = *f.meter->NewInt64Counter("requests");
  a->Add(1);
  b->Add(2);
  const auto m = f.Collect();
  ASSERT_EQ(m.scope_metrics.size(), 1u);
  ASSERT_EQ(m.scope_metrics[0].metrics.size(), 1u);
  EXPECT_EQ(As<Sum<std::int64_t>>(m.scope_metrics[0].metrics[0]).data_points[0].value, 3);
  EXPECT_EQ(m.scope_metrics[0].scope.name, "test.meter");
  EXPECT_EQ(m.scope_metrics[0].scope.version, "0.1.0");
  EXPECT_EQ(m.resource.Attributes(), (AttributeSet{String("service.name", "svc")}));
}

TEST(Metrics, ObservableInstrumentsReportWhatTheirCallbacksObserve) {
  Fixture f;
  std::int64_t uptime_calls = 0;
  auto uptime = *f.meter->NewFloat64ObservableGauge(
      "process.uptime", {.unit = "s", .callbacks = {[&](const Context&, InstrumentObserver<double>& o) -> Result<void> {
                           ++uptime_calls;
                           o.Observe(1.5);
                           return {};
                         }}});
  // These three have no callback of their own. The callback registered below feeds count and max
  // together, so one reading can serve several instruments.
  auto count = *f.meter->NewInt64ObservableGauge("db.client.connection.count");
  auto max = *f.meter->NewInt64ObservableGauge("db.client.connection.max");
  auto gc = *f.meter->NewInt64ObservableCounter("gc.call");
  int idle = 3;
  // The callback captures idle by reference and runs at each collection, so a change to idle shows
  // in the next one.
  auto reg = f.meter->RegisterCallback(
      [&](const Context&, Observer& o) -> Result<void> {
        o.ObserveInt64(*count, idle, AttributeSet{String("state", "idle")});
        o.ObserveInt64(*count, 2, AttributeSet{String("state", "used")});
        o.ObserveInt64(*max, 10);
        o.ObserveInt64(*gc, 42);  // not registered with this callback: ignored
        return {};
      },
      {count, max});
  ASSERT_TRUE(reg.has_value());

  EXPECT_DOUBLE_EQ(As<Gauge<double>>(f.Find("process.uptime")).data_points[0].value, 1.5);
  const auto c = As<Gauge<std::int64_t>>(f.Find("db.client.connection.count"));
  ASSERT_EQ(c.data_points.size(), 2u);
  // Sorted by attributes, so the idle state comes before used.
  EXPECT_EQ(c.data_points[0].value, 3);
  EXPECT_EQ(c.data_points[1].value, 2);
  idle = 5;
  EXPECT_EQ(As<Gauge<std::int64_t>>(f.Find("db.client.connection.count")).data_points[0].value, 5);

  // An observable without observations has no data.
  for (const auto& sm : f.Collect().scope_metrics) {
    for (const auto& m : sm.metrics) EXPECT_NE(m.name, "gc.call");
  }

  // With the callback gone, count and max get no observations. Their earlier values are not
  // repeated, and only the gauge with its own callback is left.
  ASSERT_TRUE((*reg)->Unregister());
  const auto after = f.Collect();
  ASSERT_EQ(after.scope_metrics.size(), 1u);
  ASSERT_EQ(after.scope_metrics[0].metrics.size(), 1u);
  EXPECT_EQ(after.scope_metrics[0].metrics[0].name, "process.uptime");
  // One run for each collection so far: three calls to Find and two to Collect. The callback runs
  // even when Find looks for another metric.
  EXPECT_EQ(uptime_calls, 5);
}

TEST(Metrics, ObservableCountersAreCumulativeSums) {
  Fixture f;
  auto up = *f.meter->NewInt64ObservableUpDownCounter("u", {.callbacks = {[](const Context&, InstrumentObserver<std::int64_t>& o) -> Result<void> {
                                                      o.Observe(-4);
                                                      return {};
                                                    }}});
  auto c = *f.meter->NewFloat64ObservableCounter("c", {.callbacks = {[](const Context&, InstrumentObserver<double>& o) -> Result<void> {
                                                 o.Observe(7.5);
                                                 return {};
                                               }}});
  const auto u = As<Sum<std::int64_t>>(f.Find("u"));
  EXPECT_FALSE(u.is_monotonic);
  EXPECT_EQ(u.data_points[0].value, -4);
  const auto s = As<Sum<double>>(f.Find("c"));
  EXPECT_TRUE(s.is_monotonic);
  // A callback reports the total so far, not an increment. It has run in two collections by now,
  // and the value is still 7.5 and not 15.
  EXPECT_EQ(s.data_points[0].value, 7.5);
}

TEST(Metrics, FailingCallbacksAreReportedAndTheCollectionGoesOn) {
  // Declared before the fixture so that the handler is in place first and, as locals are destroyed
  // in reverse order, removed last.
  CapturedErrors errors;
  Fixture f;
  auto broken = *f.meter->NewInt64ObservableGauge("broken", {.callbacks = {[](const Context&, InstrumentObserver<std::int64_t>& o) -> Result<void> {
                                                      // Observed before the callback fails, and kept: the
                                                      // gauge still reports 1.
                                                      o.Observe(1);
                                                      return Failf("no metrics supported");
                                                    }}});
  auto fine = *f.meter->NewInt64ObservableGauge("fine");
  auto reg = *f.meter->RegisterCallback([](const Context&, Observer&) -> Result<void> { return Failf("boom"); }, {fine});
  auto other = *f.provider->GetMeter("other")->NewInt64ObservableGauge("foreign");
  // A callback may only be registered for instruments of the same meter; this one belongs to
  // another.
  EXPECT_FALSE(f.meter->RegisterCallback([](const Context&, Observer&) -> Result<void> { return {}; }, {other}).has_value());

  EXPECT_EQ(As<Gauge<std::int64_t>>(f.Find("broken")).data_points[0].value, 1);
  // Exactly two reports, because Find has collected only once. The instrument's own callback is
  // reported before the registered one.
  EXPECT_THAT(errors.Get(), ElementsAre(HasSubstr("no metrics supported"), HasSubstr("boom")));
}

TEST(Metrics, CardinalityLimitOverflowsIntoOneSet) {
  Fixture f({}, 4);
  auto c = *f.meter->NewInt64Counter("c");
  // Ten different sets meet a limit of four, and the overflow set takes one of the four places.
  // The values 0, 1 and 2 get their own points, and the other seven are added up in the overflow.
  for (int i = 0; i < 10; ++i) c->Add(1, {Int64("i", i)});
  const auto sum = As<Sum<std::int64_t>>(f.Find("c"));
  ASSERT_EQ(sum.data_points.size(), 4u);
  std::int64_t total = 0;
  for (const auto& p : sum.data_points) total += p.value;
  // Overflow loses the attributes of a measurement but not its amount, so the total still matches.
  EXPECT_EQ(total, 10);
  EXPECT_EQ(sum.data_points.back().attributes, (AttributeSet{Bool("otel.metric.overflow", true)}));
  EXPECT_EQ(sum.data_points.back().value, 7);
}

TEST(Metrics, SetsRecordedAgainFindTheirOwnInstrumentsCells) {
  // A thread finds the cells it used last again: each instrument's own, more instruments than it keeps, and
  // never a cell of an instrument that is gone, though a new one may take its place in memory.
  for (int round = 0; round < 3; ++round) {
    // Built anew in every round, so instruments of the last round are destroyed before new ones
    // are made. The limit of 3 leaves room for two sets of their own beside the overflow.
    Fixture f({}, 3);
    std::vector<std::shared_ptr<Int64Counter>> counters;
    for (int i = 0; i < 6; ++i) counters.push_back(*f.meter->NewInt64Counter(platform::Sprintf("c%d", i)));
    auto h = *f.meter->NewFloat64Histogram("h");
    for (int n = 0; n < 3; ++n) {
      // The inner loop goes through all counters before any is used again, so a cell must be found
      // again after others were used. Different amounts expose a mix-up: c5 must reach 3 * 6 = 18.
      for (int i = 0; i < 6; ++i) counters[i]->Add(i + 1, kGet);
      h->Record(1, kGet);
    }
    for (int i = 0; i < 6; ++i) {
      const auto sum = As<Sum<std::int64_t>>(f.Find(platform::Sprintf("c%d", i)));
      ASSERT_EQ(sum.data_points.size(), 1u);
      EXPECT_EQ(sum.data_points[0].value, 3 * (i + 1)) << "round " << round << ", c" << i;
    }
    EXPECT_EQ(As<HistogramData<double>>(f.Find("h")).data_points.at(0).count, 3u) << "round " << round;
    // A set that went to the overflow cell goes there again; a set with a cell of its own keeps it.
    const AttributeSet kPut{String("http.request.method", "PUT")};
    // POST comes first and takes the last free place; PUT then has to overflow. The mixed order
    // gives POST 2 and PUT 3, and the counts would differ if a repeated set were sent to the wrong
    // cell.
    for (const AttributeSet* set : {&kPost, &kPut, &kPut, &kPost, &kPut}) counters[0]->Add(1, *set);
    const auto sum = As<Sum<std::int64_t>>(f.Find("c0"));
    ASSERT_EQ(sum.data_points.size(), 3u);  // GET, POST, the overflow
    EXPECT_EQ(sum.data_points[1].attributes, kPost);
    EXPECT_EQ(sum.data_points[1].value, 2);
    EXPECT_EQ(sum.data_points[2].attributes, (AttributeSet{Bool("otel.metric.overflow", true)}));
    EXPECT_EQ(sum.data_points[2].value, 3);
  }
}

TEST(Metrics, ConcurrentRecordingLosesNothing) {
  Fixture f;
  auto c = *f.meter->NewInt64Counter("c");
  auto h = *f.meter->NewFloat64Histogram("h");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Eight threads share two sets, four threads to each, so there is contention within a set as
      // well as between sets.
      const AttributeSet mine{Int64("t", t % 2)};
      for (int i = 0; i < 10000; ++i) {
        c->Add(1, mine);
        h->Record(t + 1, mine);
      }
    });
  }
  // Collects while the others record. A collection that lost or reset a running update would show
  // in the totals below.
  std::thread collector([&] {
    for (int i = 0; i < 20; ++i) (void)f.reader->Collect(Context::Background());
  });
  // Both joins come before the final collection, so it sees every measurement.
  for (auto& t : threads) t.join();
  collector.join();
  const auto sum = As<Sum<std::int64_t>>(f.Find("c"));
  ASSERT_EQ(sum.data_points.size(), 2u);
  // 8 threads times 10000 additions of 1.
  EXPECT_EQ(sum.data_points[0].value + sum.data_points[1].value, 80000);
  // Each set's threads recorded their own value: the figures of every thread add up in its set's point.
  const auto hist = As<HistogramData<double>>(f.Find("h"));
  ASSERT_EQ(hist.data_points.size(), 2u);
  const auto& even = hist.data_points[0];  // values 1, 3, 5 and 7
  const auto& odd = hist.data_points[1];   // 2, 4, 6 and 8
  EXPECT_EQ(even.count, 40000u);
  // (1 + 3 + 5 + 7) * 10000. Whole numbers of this size are exact in a double, so the order of
  // additions cannot change the sum and a plain comparison will do.
  EXPECT_EQ(even.sum, 160000);
  EXPECT_EQ(*even.min, 1);
  EXPECT_EQ(*even.max, 7);
  // The values 1, 3 and 5 land here, since the upper bound is inclusive; only 7 goes to the next
  // bucket.
  EXPECT_EQ(even.bucket_counts[1], 30000u);  // (0, 5]
  EXPECT_EQ(even.bucket_counts[2], 10000u);  // (5, 10]
  EXPECT_EQ(odd.count, 40000u);
  EXPECT_EQ(odd.sum, 200000);
  EXPECT_EQ(*odd.min, 2);
  EXPECT_EQ(*odd.max, 8);
  EXPECT_EQ(odd.bucket_counts[1], 20000u);
  EXPECT_EQ(odd.bucket_counts[2], 20000u);
}

TEST(Metrics, ReadersAndShutdown) {
  // A reader that belongs to no provider has nothing to collect from and says so with its own
  // error, distinct from that of a reader that was shut down.
  ManualReader unregistered;
  auto r = unregistered.Collect(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrReaderNotRegistered));

  Fixture f;
  auto c = *f.meter->NewInt64Counter("c");
  ASSERT_TRUE(f.provider->Shutdown(Context::Background()));
  auto after = f.reader->Collect(Context::Background());
  ASSERT_FALSE(after);
  EXPECT_TRUE(Is(after.error(), ErrReaderShutdown));
  c->Add(1);  // still safe
  // Creating instruments after shutdown succeeds too, so code that starts late needs no special
  // case.
  auto late = f.provider->GetMeter("late")->NewInt64Counter("x");
  ASSERT_TRUE(late.has_value());
  (*late)->Add(1);

  // A reader serves one provider only.
  CapturedErrors errors;
  auto shared = std::make_shared<ManualReader>();
  MeterProviderImpl first(MeterProviderOptions{.readers = {shared}});
  // A constructor cannot return a Result, so the refusal of the shared reader reaches the error
  // handler instead.
  MeterProviderImpl second(MeterProviderOptions{.readers = {shared}});
  EXPECT_THAT(errors.Get(), ElementsAre(HasSubstr("already registered")));
}

// Keeps what it is given; counts flushes and shutdowns.
class RecordingExporter final : public MetricExporter {
 public:
  Result<void> Export(const Context&, const ResourceMetrics& m) override {
    // Export may run on the reader's thread while the test looks at the list, so every access goes
    // through mu.
    std::lock_guard lock(mu);
    exports.push_back(m);
    // Wakes a test that waits for a number of exports.
    cv.notify_all();
    return {};
  }
  Result<void> ForceFlush(const Context&) override {
    std::lock_guard lock(mu);
    ++flushes;
    return {};
  }
  Result<void> Shutdown(const Context&) override {
    std::lock_guard lock(mu);
    shut_down = true;
    return {};
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ResourceMetrics> exports;
  int flushes = 0;
  bool shut_down = false;
};

TEST(PeriodicReader, ExportsOnItsIntervalOnFlushAndAtShutdown) {
  auto exporter = std::make_shared<RecordingExporter>();
  auto reader = std::make_shared<PeriodicReader>(exporter, PeriodicReaderOptions{.interval = std::chrono::milliseconds(20)});
  MeterProviderImpl provider(MeterProviderOptions{.resource = Resource(), .readers = {reader}});
  auto c = *provider.GetMeter("m")->NewInt64Counter("c");
  c->Add(1);
  {
    // The lock is confined to this block. Export and ForceFlush take the same mutex, so holding it
    // during the flush below would block them.
    std::unique_lock lock(exporter->mu);
    // Two exports show that the timer repeats; the ten seconds are only a bound for a slow
    // machine.
    ASSERT_TRUE(exporter->cv.wait_for(lock, std::chrono::seconds(10), [&] { return exporter->exports.size() >= 2; }));
  }
  ASSERT_TRUE(provider.ForceFlush(Context::Background()));
  EXPECT_EQ(exporter->flushes, 1);
  // Recorded after the flush, so the last export must show 1 + 1 = 2, whether the timer or the
  // shutdown sent it.
  c->Add(1);
  ASSERT_TRUE(provider.Shutdown(Context::Background()));
  std::lock_guard lock(exporter->mu);
  EXPECT_TRUE(exporter->shut_down);
  const auto last = exporter->exports.back();
  EXPECT_EQ(std::get<Sum<std::int64_t>>(last.scope_metrics[0].metrics[0].data).data_points[0].value, 2);
}

// A field that is set wins over the environment, and the environment over the default: 10 s stays
// although the variable says 1500 ms. The first two checks need the variable to be unset.
TEST(PeriodicReader, OptionsFromTheEnvironmentAndDefaults) {
  EXPECT_EQ(PeriodicReaderOptions{}.Resolved().interval, std::chrono::seconds(60));
  EXPECT_EQ(PeriodicReaderOptions{}.Resolved().timeout, std::chrono::seconds(30));
  setenv("OTEL_METRIC_EXPORT_INTERVAL", "1500", 1);
  EXPECT_EQ(PeriodicReaderOptions{}.Resolved().interval, std::chrono::milliseconds(1500));
  EXPECT_EQ(PeriodicReaderOptions{.interval = std::chrono::seconds(10)}.Resolved().interval, std::chrono::seconds(10));
  unsetenv("OTEL_METRIC_EXPORT_INTERVAL");
}

TEST(Metrics, NoopMeterAndGlobalProvider) {
  // No provider has been installed at this point, so the global one hands out a no-op meter.
  auto meter = GetMeterProvider()->GetMeter("x");
  auto c = meter->NewInt64Counter("not a valid name");  // the no-op meter accepts anything
  ASSERT_TRUE(c.has_value());
  (*c)->Add(1);
  auto g = *meter->NewInt64ObservableGauge("g");
  EXPECT_TRUE(meter->RegisterCallback([](const Context&, Observer&) -> Result<void> { return {}; }, {g}).has_value());

  Fixture f;
  SetMeterProvider(f.provider);
  (*GetMeterProvider()->GetMeter("global")->NewInt64Counter("via.global"))->Add(4);
  // Puts the default back for later tests. The counter's stream belongs to the fixture's provider,
  // so the 4 is still collected there.
  SetMeterProvider(nullptr);
  EXPECT_EQ(As<Sum<std::int64_t>>(f.Find("via.global")).data_points[0].value, 4);
}

}  // namespace
}  // namespace platform::telemetry
