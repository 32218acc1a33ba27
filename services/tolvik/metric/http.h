// The HTTP server instruments that the request middleware records, and their bucket settings.
#pragma once

#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/telemetry/metric.h"
#include "tolvik/config/config.h"

namespace tolvik::metric {

// Bucket boundaries of the three HTTP histograms.
struct HTTPMonitoring {
  std::vector<double> requestDurationBucketBoundaries;   // seconds
  std::vector<double> requestBodySizeBucketBoundaries;   // bytes
  std::vector<double> responseBodySizeBucketBoundaries;  // bytes
};

// 0.005 s to 10 s, 14 boundaries.
std::vector<double> defaultRequestDurationBucketBoundaries();
// Powers of four from 128 to 2097152 bytes.
std::vector<double> defaultRequestBodySizeBucketBoundaries();
std::vector<double> defaultResponseBodySizeBucketBoundaries();

// The lists of monitoring.http, each missing or empty one replaced by its default. The lists are not checked
// here: a list the meter refuses fails the creation of its histogram.
HTTPMonitoring NewHTTPMonitoring(const config::Config& section);

struct HTTPMetrics {
  std::shared_ptr<platform::telemetry::Meter> meter;
  std::shared_ptr<platform::telemetry::Float64Histogram> RequestDuration;
  std::shared_ptr<platform::telemetry::Int64UpDownCounter> ActiveRequests;
  std::shared_ptr<platform::telemetry::Float64Histogram> RequestBodySize;
  std::shared_ptr<platform::telemetry::Float64Histogram> ResponseBodySize;
};

// Creates "http.server.request.duration", "http.server.active_requests", "http.server.request.body.size" and
// "http.server.response.body.size"; the first failure: "init http metrics: %w".
platform::Result<HTTPMetrics> NewHTTPMetrics(std::shared_ptr<platform::telemetry::Meter> meter,
                                             const HTTPMonitoring& monitoring);

}  // namespace tolvik::metric
