// A metrics factory whose summaries keep every observation's label values, and the options they were made
// with; its gauges keep their last value, by name.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sevrane/metrics/metrics.h"

namespace keshlin::monitoring::testing {

class RecordingFactory final : public sevrane::metrics::MetricsFactory {
 public:
  struct Recording final : sevrane::metrics::Summary {
    void ObserveWithFields(double, const sevrane::metrics::LabelValues& labels) override {
      seen.push_back(labels);
    }
    std::vector<sevrane::metrics::LabelValues> seen;
  };
  struct RecordingGauge final : sevrane::metrics::Gauge {
    sevrane::metrics::ValueChild WithLabelValues(const sevrane::metrics::LabelValues&) override { return {}; }
    void AddWithFields(double v, const sevrane::metrics::LabelValues&) override { Set(Get() + v); }
    void DecWithFields(const sevrane::metrics::LabelValues&) override { Set(Get() - 1); }
    void IncWithFields(const sevrane::metrics::LabelValues&) override { Set(Get() + 1); }
    void SetWithFields(double v, const sevrane::metrics::LabelValues&) override { Set(v); }
    void SubWithFields(double v, const sevrane::metrics::LabelValues&) override { Set(Get() - v); }
    double Get() const { return value.value_or(0); }
    void Set(double v) { value = v; }
    std::optional<double> value;  // none until first changed
  };
  platform::http::Handler Handler() override { return {}; }
  std::shared_ptr<sevrane::metrics::Counter> NewCounter(const sevrane::metrics::CountOpts&) override {
    return {};
  }
  std::shared_ptr<sevrane::metrics::Gauge> NewGauge(const sevrane::metrics::GaugeOpts& opts) override {
    gaugeOptions.push_back(opts);
    return gauges[opts.Name] = std::make_shared<RecordingGauge>();
  }
  std::shared_ptr<sevrane::metrics::Histogram> NewHistogram(const sevrane::metrics::HistogramOpts&) override {
    return {};
  }
  std::shared_ptr<sevrane::metrics::Summary> NewSummary(const sevrane::metrics::SummaryOpts& opts) override {
    options.push_back(opts);
    return summary;
  }

  std::vector<sevrane::metrics::SummaryOpts> options;
  std::vector<sevrane::metrics::GaugeOpts> gaugeOptions;
  std::map<std::string, std::shared_ptr<RecordingGauge>> gauges;
  std::shared_ptr<Recording> summary = std::make_shared<Recording>();
};

}  // namespace keshlin::monitoring::testing
