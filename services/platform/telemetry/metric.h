// Metrics: the API that instrumented code records measurements through, whatever provider is installed.
//
//   auto meter = GetMeterProvider()->GetMeter("example.library", "1.0.0");
//   auto requests = PLATFORM_TRY(meter->NewInt64Counter("app.requests", {.description = "Requests served."}));
//   const AttributeSet kGet{String("http.request.method", "GET")};
//   requests->Add(1, kGet);                    // no allocation once the set has been seen
//
// Observable instruments are read by callbacks that the provider runs at each collection. Instruments are
// safe for use from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/telemetry/attribute.h"

namespace platform::telemetry {

template <class T>
class Counter {
 public:
  virtual ~Counter() = default;
  // A negative increment is ignored.
  virtual void Add(T value, const AttributeSet& attributes) = 0;
  void Add(T value) { Add(value, AttributeSet()); }
  void Add(T value, std::initializer_list<KeyValue> attributes) { Add(value, AttributeSet(attributes)); }
};

template <class T>
class UpDownCounter {
 public:
  virtual ~UpDownCounter() = default;
  virtual void Add(T value, const AttributeSet& attributes) = 0;
  void Add(T value) { Add(value, AttributeSet()); }
  void Add(T value, std::initializer_list<KeyValue> attributes) { Add(value, AttributeSet(attributes)); }
};

template <class T>
class Histogram {
 public:
  virtual ~Histogram() = default;
  virtual void Record(T value, const AttributeSet& attributes) = 0;
  void Record(T value) { Record(value, AttributeSet()); }
  void Record(T value, std::initializer_list<KeyValue> attributes) { Record(value, AttributeSet(attributes)); }
};

// The base of every observable instrument, so that one callback can be registered for several.
class Observable {
 public:
  virtual ~Observable() = default;
};

template <class T>
class ObservableInstrument : public Observable {};

template <class T>
class ObservableCounter : public ObservableInstrument<T> {};
template <class T>
class ObservableUpDownCounter : public ObservableInstrument<T> {};
template <class T>
class ObservableGauge : public ObservableInstrument<T> {};

using Int64Counter = Counter<std::int64_t>;
using Float64Counter = Counter<double>;
using Int64UpDownCounter = UpDownCounter<std::int64_t>;
using Float64UpDownCounter = UpDownCounter<double>;
using Int64Histogram = Histogram<std::int64_t>;
using Float64Histogram = Histogram<double>;
using Int64ObservableCounter = ObservableCounter<std::int64_t>;
using Float64ObservableCounter = ObservableCounter<double>;
using Int64ObservableUpDownCounter = ObservableUpDownCounter<std::int64_t>;
using Float64ObservableUpDownCounter = ObservableUpDownCounter<double>;
using Int64ObservableGauge = ObservableGauge<std::int64_t>;
using Float64ObservableGauge = ObservableGauge<double>;

// What the callback of one observable instrument observes through. Observing the same attributes twice in
// one collection keeps the last value.
template <class T>
class InstrumentObserver {
 public:
  virtual ~InstrumentObserver() = default;
  virtual void Observe(T value, const AttributeSet& attributes) = 0;
  void Observe(T value) { Observe(value, AttributeSet()); }
  void Observe(T value, std::initializer_list<KeyValue> attributes) { Observe(value, AttributeSet(attributes)); }
};

// What a callback registered for several instruments observes through; observations of instruments it was
// not registered for are ignored.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void ObserveInt64(const ObservableInstrument<std::int64_t>& instrument, std::int64_t value,
                            const AttributeSet& attributes = {}) = 0;
  virtual void ObserveFloat64(const ObservableInstrument<double>& instrument, double value,
                              const AttributeSet& attributes = {}) = 0;
};

// A callback's error is reported through the error handler; the collection goes on.
template <class T>
using InstrumentCallback = std::function<Result<void>(const Context&, InstrumentObserver<T>&)>;
using Callback = std::function<Result<void>(const Context&, Observer&)>;

struct InstrumentOptions {
  std::string description;
  std::string unit;
};

struct HistogramOptions {
  std::string description;
  std::string unit;
  // Strictly increasing finite upper bounds; the provider's default buckets when absent.
  std::optional<std::vector<double>> explicit_bucket_boundaries;
};

template <class T>
struct ObservableOptions {
  std::string description;
  std::string unit;
  std::vector<InstrumentCallback<T>> callbacks;
};

class Registration {
 public:
  virtual ~Registration() = default;
  // Stops the callback from running; it never runs after Unregister returns. Not to be called from inside a
  // callback.
  virtual Result<void> Unregister() = 0;
};

// Instrument names: a letter, then up to 254 letters, digits, '_', '.', '-' and '/'. Creating an instrument
// again with the same name, kind and unit returns one that records into the same stream.
class Meter {
 public:
  virtual ~Meter() = default;

  virtual Result<std::shared_ptr<Int64Counter>> NewInt64Counter(std::string_view name, const InstrumentOptions& o = {}) = 0;
  virtual Result<std::shared_ptr<Float64Counter>> NewFloat64Counter(std::string_view name, const InstrumentOptions& o = {}) = 0;
  virtual Result<std::shared_ptr<Int64UpDownCounter>> NewInt64UpDownCounter(std::string_view name,
                                                                            const InstrumentOptions& o = {}) = 0;
  virtual Result<std::shared_ptr<Float64UpDownCounter>> NewFloat64UpDownCounter(std::string_view name,
                                                                                const InstrumentOptions& o = {}) = 0;
  virtual Result<std::shared_ptr<Int64Histogram>> NewInt64Histogram(std::string_view name, const HistogramOptions& o = {}) = 0;
  virtual Result<std::shared_ptr<Float64Histogram>> NewFloat64Histogram(std::string_view name,
                                                                        const HistogramOptions& o = {}) = 0;
  virtual Result<std::shared_ptr<Int64ObservableCounter>> NewInt64ObservableCounter(
      std::string_view name, ObservableOptions<std::int64_t> o = {}) = 0;
  virtual Result<std::shared_ptr<Float64ObservableCounter>> NewFloat64ObservableCounter(
      std::string_view name, ObservableOptions<double> o = {}) = 0;
  virtual Result<std::shared_ptr<Int64ObservableUpDownCounter>> NewInt64ObservableUpDownCounter(
      std::string_view name, ObservableOptions<std::int64_t> o = {}) = 0;
  virtual Result<std::shared_ptr<Float64ObservableUpDownCounter>> NewFloat64ObservableUpDownCounter(
      std::string_view name, ObservableOptions<double> o = {}) = 0;
  virtual Result<std::shared_ptr<Int64ObservableGauge>> NewInt64ObservableGauge(std::string_view name,
                                                                                ObservableOptions<std::int64_t> o = {}) = 0;
  virtual Result<std::shared_ptr<Float64ObservableGauge>> NewFloat64ObservableGauge(std::string_view name,
                                                                                    ObservableOptions<double> o = {}) = 0;

  // Runs callback at each collection, for the given instruments of this meter.
  virtual Result<std::unique_ptr<Registration>> RegisterCallback(
      Callback callback, std::vector<std::shared_ptr<const Observable>> instruments) = 0;
};

class MeterProvider {
 public:
  virtual ~MeterProvider() = default;
  virtual std::shared_ptr<Meter> GetMeter(std::string_view name, std::string_view version = {},
                                          std::string_view schema_url = {}) = 0;
};

// Records nothing; every creation succeeds.
class NoopMeter final : public Meter {
 public:
  Result<std::shared_ptr<Int64Counter>> NewInt64Counter(std::string_view, const InstrumentOptions&) override;
  Result<std::shared_ptr<Float64Counter>> NewFloat64Counter(std::string_view, const InstrumentOptions&) override;
  Result<std::shared_ptr<Int64UpDownCounter>> NewInt64UpDownCounter(std::string_view, const InstrumentOptions&) override;
  Result<std::shared_ptr<Float64UpDownCounter>> NewFloat64UpDownCounter(std::string_view,
                                                                        const InstrumentOptions&) override;
  Result<std::shared_ptr<Int64Histogram>> NewInt64Histogram(std::string_view, const HistogramOptions&) override;
  Result<std::shared_ptr<Float64Histogram>> NewFloat64Histogram(std::string_view, const HistogramOptions&) override;
  Result<std::shared_ptr<Int64ObservableCounter>> NewInt64ObservableCounter(std::string_view,
                                                                            ObservableOptions<std::int64_t>) override;
  Result<std::shared_ptr<Float64ObservableCounter>> NewFloat64ObservableCounter(std::string_view,
                                                                                ObservableOptions<double>) override;
  Result<std::shared_ptr<Int64ObservableUpDownCounter>> NewInt64ObservableUpDownCounter(
      std::string_view, ObservableOptions<std::int64_t>) override;
  Result<std::shared_ptr<Float64ObservableUpDownCounter>> NewFloat64ObservableUpDownCounter(
      std::string_view, ObservableOptions<double>) override;
  Result<std::shared_ptr<Int64ObservableGauge>> NewInt64ObservableGauge(std::string_view,
                                                                        ObservableOptions<std::int64_t>) override;
  Result<std::shared_ptr<Float64ObservableGauge>> NewFloat64ObservableGauge(std::string_view,
                                                                            ObservableOptions<double>) override;
  Result<std::unique_ptr<Registration>> RegisterCallback(Callback,
                                                         std::vector<std::shared_ptr<const Observable>>) override;
};

class NoopMeterProvider final : public MeterProvider {
 public:
  std::shared_ptr<Meter> GetMeter(std::string_view, std::string_view = {}, std::string_view = {}) override;
};

}  // namespace platform::telemetry
