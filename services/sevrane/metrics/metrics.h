// Labelled counters, gauges, histograms and summaries in one process-wide registry, and its text exposition.
//
//   std::shared_ptr<MetricsFactory> factory = NewPrometheusFactory();
//   auto requests = factory->NewCounter({.Name = "http_requests_total", .Help = "Requests served.",
//                                        .Labels = {"code"}});
//   requests->IncWithFields({"200"});
//   router.Get("/metrics", factory->Handler());
//
// Label values are given in the order of the metric's label names. Registering a name twice, an invalid
// definition, or a number of label values other than the metric's label count is a programming error: the
// process stops with a message on standard error. Every metric is safe for use from any thread.
// A metric without labels is exposed from the start, at zero.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/server.h"

namespace sevrane::metrics {

using LabelValues = std::vector<std::string>;

// One member of a counter or gauge, found once by its label values: each change is then a single atomic
// operation with no label lookup. A default-made child changes nothing and reads 0.
class ValueChild {
 public:
  ValueChild() = default;
  ValueChild(std::shared_ptr<const void> owner, std::atomic<double>* value)
      : owner_(std::move(owner)), value_(value) {}
  // A counter's child is only given values that are not negative.
  void Add(double value) const;
  double Value() const { return value_ ? value_->load(std::memory_order_relaxed) : 0; }

 private:
  std::shared_ptr<const void> owner_;
  std::atomic<double>* value_ = nullptr;
};

class Counter {
 public:
  virtual ~Counter() = default;
  // The member of the label values, made on first use.
  virtual ValueChild WithLabelValues(const LabelValues& labelValues = {}) = 0;
  // value must not be negative.
  virtual void AddWithFields(double value, const LabelValues& labelValues = {}) = 0;
  virtual void IncWithFields(const LabelValues& labelValues = {}) = 0;
};

class Gauge {
 public:
  virtual ~Gauge() = default;
  virtual ValueChild WithLabelValues(const LabelValues& labelValues = {}) = 0;
  virtual void AddWithFields(double value, const LabelValues& labelValues = {}) = 0;
  virtual void DecWithFields(const LabelValues& labelValues = {}) = 0;
  virtual void IncWithFields(const LabelValues& labelValues = {}) = 0;
  virtual void SetWithFields(double value, const LabelValues& labelValues = {}) = 0;
  virtual void SubWithFields(double value, const LabelValues& labelValues = {}) = 0;
};

// Anything that observes values: a histogram, or a summary in its place.
class Histogram {
 public:
  virtual ~Histogram() = default;
  virtual void ObserveWithFields(double value, const LabelValues& labelValues = {}) = 0;
};

class Summary : public Histogram {};

struct CountOpts {
  std::string Name;
  std::string Help;
  std::map<std::string, std::string> ConstLabels;
  std::vector<std::string> Labels;
};

struct GaugeOpts {
  std::string Name;
  std::string Help;
  std::map<std::string, std::string> ConstLabels;
  std::vector<std::string> Labels;
};

struct HistogramOpts {
  std::string Name;
  std::string Help;
  std::map<std::string, std::string> ConstLabels;
  std::vector<std::string> Labels;
  // Upper bounds in increasing order; none: 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5 and 10.
  std::vector<double> Buckets;
};

struct SummaryOpts {
  std::string Name;
  std::string Help;
  std::map<std::string, std::string> ConstLabels;
  std::vector<std::string> Labels;
  // Quantile to allowed error; none: count and sum only. Quantiles are computed over the observations of
  // the last ten minutes (at most the latest 10000 of each member).
  std::map<double, double> Objectives;
};

class MetricsFactory {
 public:
  virtual ~MetricsFactory() = default;
  // The text exposition of the process registry: the metrics made by any factory and the process's own.
  virtual platform::http::Handler Handler() = 0;
  virtual std::shared_ptr<Counter> NewCounter(const CountOpts& opts) = 0;
  virtual std::shared_ptr<Gauge> NewGauge(const GaugeOpts& opts) = 0;
  virtual std::shared_ptr<Histogram> NewHistogram(const HistogramOpts& opts) = 0;
  virtual std::shared_ptr<Summary> NewSummary(const SummaryOpts& opts) = 0;
};

// A factory over the process registry; factories hold no state of their own.
std::shared_ptr<MetricsFactory> NewPrometheusFactory();

// The exposition that Handler serves.
std::string ExpositionText();

}  // namespace sevrane::metrics
