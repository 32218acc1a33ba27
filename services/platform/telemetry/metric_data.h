// The collected form of a meter provider's metrics, as readers hand it to exporters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/time.h"
#include "platform/telemetry/attribute.h"
#include "platform/telemetry/resource.h"

namespace platform::telemetry {

// Cumulative points count from a start that stays put; delta points count from the previous
// collection.
enum class Temporality { kCumulative, kDelta };

template <class T>
struct DataPoint {
  AttributeSet attributes;
  Time start_time;
  Time time;
  // Value-initialised, so an untouched point holds zero rather than garbage.
  T value{};
};

template <class T>
struct HistogramDataPoint {
  AttributeSet attributes;
  Time start_time;
  Time time;
  std::uint64_t count = 0;
  std::vector<double> bounds;                // upper bounds, increasing
  // Bounds 5 and 10 make three counts: up to 5, above 5 up to 10, and above 10.
  std::vector<std::uint64_t> bucket_counts;  // bounds.size() + 1, not cumulative
  // Absent means no extreme was recorded, which a zero could not express.
  std::optional<T> min;
  std::optional<T> max;
  T sum{};
};

template <class T>
struct Sum {
  std::vector<DataPoint<T>> data_points;
  Temporality temporality = Temporality::kCumulative;
  // Set for a sum that can only grow; the default suits one that may also fall.
  bool is_monotonic = false;
};

template <class T>
struct Gauge {
  std::vector<DataPoint<T>> data_points;
};

template <class T>
struct HistogramData {
  std::vector<HistogramDataPoint<T>> data_points;
  Temporality temporality = Temporality::kCumulative;
};

using MetricAggregation = std::variant<Sum<std::int64_t>, Sum<double>, Gauge<std::int64_t>, Gauge<double>,
                                       HistogramData<std::int64_t>, HistogramData<double>>;

struct Metrics {
  std::string name;
  std::string description;
  std::string unit;
  // The alternative held decides both the metric's kind and its number type; the OTLP encoder
  // branches on it.
  MetricAggregation data;
};

struct ScopeMetrics {
  InstrumentationScope scope;
  std::vector<Metrics> metrics;
};

struct ResourceMetrics {
  Resource resource;
  std::vector<ScopeMetrics> scope_metrics;
};

}  // namespace platform::telemetry
