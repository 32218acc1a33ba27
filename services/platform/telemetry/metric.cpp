/*
 * Implements the no-op side of the metrics API, so instrumented code can run the same calls
 * without anything being measured. A provider hands out one shared meter, and that meter builds a
 * fresh instrument for each request through the two factory helpers below. Synchronous instruments
 * get local subclasses with empty bodies, while observable ones are plain instances of their
 * interface type. Names, options and callbacks are dropped, and no path here returns an error.
 */
#include "platform/telemetry/metric.h"

namespace platform::telemetry {
namespace {

template <class T>
class NoopCounter final : public Counter<T> {
 public:
  void Add(T, const AttributeSet&) override {}
};

template <class T>
class NoopUpDownCounter final : public UpDownCounter<T> {
 public:
  void Add(T, const AttributeSet&) override {}
};

template <class T>
class NoopHistogram final : public Histogram<T> {
 public:
  void Record(T, const AttributeSet&) override {}
};

// Holds no link to a callback, so Unregister succeeds however often it is called.
class NoopRegistration final : public Registration {
 public:
  Result<void> Unregister() override { return {}; }
};

// Impl must derive from I. The conversion to the interface pointer is spelled out so that the
// Result is built from exactly the pointer type it carries.
template <class I, class Impl>
Result<std::shared_ptr<I>> Make() {
  return std::shared_ptr<I>(std::make_shared<Impl>());
}

template <class I>
Result<std::shared_ptr<I>> MakeObservable() {
  return std::make_shared<I>();
}

}  // namespace

using std::int64_t;

// The name is not examined, so an empty or repeated one still yields a new, separate counter.
Result<std::shared_ptr<Int64Counter>> NoopMeter::NewInt64Counter(std::string_view, const InstrumentOptions&) {
  return Make<Int64Counter, NoopCounter<int64_t>>();
}
Result<std::shared_ptr<Float64Counter>> NoopMeter::NewFloat64Counter(std::string_view, const InstrumentOptions&) {
  return Make<Float64Counter, NoopCounter<double>>();
}
Result<std::shared_ptr<Int64UpDownCounter>> NoopMeter::NewInt64UpDownCounter(std::string_view,
                                                                             const InstrumentOptions&) {
  return Make<Int64UpDownCounter, NoopUpDownCounter<int64_t>>();
}
Result<std::shared_ptr<Float64UpDownCounter>> NoopMeter::NewFloat64UpDownCounter(std::string_view,
                                                                                 const InstrumentOptions&) {
  return Make<Float64UpDownCounter, NoopUpDownCounter<double>>();
}
Result<std::shared_ptr<Int64Histogram>> NoopMeter::NewInt64Histogram(std::string_view, const HistogramOptions&) {
  return Make<Int64Histogram, NoopHistogram<int64_t>>();
}
Result<std::shared_ptr<Float64Histogram>> NoopMeter::NewFloat64Histogram(std::string_view, const HistogramOptions&) {
  return Make<Float64Histogram, NoopHistogram<double>>();
}
// The options are discarded on return, so nothing supplied in them is ever run by this meter.
Result<std::shared_ptr<Int64ObservableCounter>> NoopMeter::NewInt64ObservableCounter(std::string_view,
                                                                                     ObservableOptions<int64_t>) {
  return MakeObservable<Int64ObservableCounter>();
}
Result<std::shared_ptr<Float64ObservableCounter>> NoopMeter::NewFloat64ObservableCounter(std::string_view,
                                                                                         ObservableOptions<double>) {
  return MakeObservable<Float64ObservableCounter>();
}
Result<std::shared_ptr<Int64ObservableUpDownCounter>> NoopMeter::NewInt64ObservableUpDownCounter(
    std::string_view, ObservableOptions<int64_t>) {
  return MakeObservable<Int64ObservableUpDownCounter>();
}
Result<std::shared_ptr<Float64ObservableUpDownCounter>> NoopMeter::NewFloat64ObservableUpDownCounter(
    std::string_view, ObservableOptions<double>) {
  return MakeObservable<Float64ObservableUpDownCounter>();
}
Result<std::shared_ptr<Int64ObservableGauge>> NoopMeter::NewInt64ObservableGauge(std::string_view,
                                                                                 ObservableOptions<int64_t>) {
  return MakeObservable<Int64ObservableGauge>();
}
Result<std::shared_ptr<Float64ObservableGauge>> NoopMeter::NewFloat64ObservableGauge(std::string_view,
                                                                                     ObservableOptions<double>) {
  return MakeObservable<Float64ObservableGauge>();
}

// The callback is destroyed without being invoked. The caller still gets a non-null handle, so its
// cleanup code needs no special case.
Result<std::unique_ptr<Registration>> NoopMeter::RegisterCallback(Callback,
                                                                  std::vector<std::shared_ptr<const Observable>>) {
  return std::unique_ptr<Registration>(std::make_unique<NoopRegistration>());
}

std::shared_ptr<Meter> NoopMeterProvider::GetMeter(std::string_view, std::string_view, std::string_view) {
  // Built once, on the first call, and thread-safe as a local static. Sharing it across all scopes
  // works because the meter methods here touch no member state.
  static const auto kMeter = std::make_shared<NoopMeter>();
  return kMeter;
}

}  // namespace platform::telemetry
