// The process uptime gauge and the bug counter.
#pragma once

#include <chrono>
#include <memory>

#include "platform/error.h"
#include "platform/telemetry/metric.h"

namespace tolvik::metric {

struct ProcessMetrics {
  std::shared_ptr<platform::telemetry::Meter> meter;
  std::shared_ptr<platform::telemetry::Float64ObservableGauge> uptime;
  std::chrono::steady_clock::time_point startedAt;
};

// "process.uptime": seconds since this call, read at each collection; failure: "init process metrics: %w".
platform::Result<std::shared_ptr<ProcessMetrics>> NewProcessMetrics(std::shared_ptr<platform::telemetry::Meter> meter);

struct BugMetrics {
  std::shared_ptr<platform::telemetry::Meter> meter;
  std::shared_ptr<platform::telemetry::Int64Counter> BugCounter;
};

// "bug.detected.count"; failure: "init metrics for bugs: %w".
platform::Result<std::shared_ptr<BugMetrics>> NewBugMetrics(std::shared_ptr<platform::telemetry::Meter> meter);

}  // namespace tolvik::metric
