// A metrics factory whose summaries keep every observation's label values, and the options they were made
// with.
#pragma once

#include <memory>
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
  platform::http::Handler Handler() override { return {}; }
  std::shared_ptr<sevrane::metrics::Counter> NewCounter(const sevrane::metrics::CountOpts&) override {
    return {};
  }
  std::shared_ptr<sevrane::metrics::Gauge> NewGauge(const sevrane::metrics::GaugeOpts&) override {
    return {};
  }
  std::shared_ptr<sevrane::metrics::Histogram> NewHistogram(const sevrane::metrics::HistogramOpts&) override {
    return {};
  }
  std::shared_ptr<sevrane::metrics::Summary> NewSummary(const sevrane::metrics::SummaryOpts& opts) override {
    options.push_back(opts);
    return summary;
  }

  std::vector<sevrane::metrics::SummaryOpts> options;
  std::shared_ptr<Recording> summary = std::make_shared<Recording>();
};

}  // namespace keshlin::monitoring::testing
