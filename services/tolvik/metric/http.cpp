/*
 * Settles the histogram buckets for HTTP server metrics and creates the instruments on a meter.
 * NewHTTPMonitoring runs first and fills empty bucket lists with defaults; NewHTTPMetrics then
 * hands the resulting lists to the meter as they are.
 */
#include "tolvik/metric/http.h"

#include "platform/format.h"

namespace tolvik::metric {
namespace {

// The fallback is passed as a function and called only for an empty list. A configured list is
// taken whole, never merged with the default, so even a single boundary replaces all of them.
std::vector<double> OrDefault(const std::vector<double>& configured, std::vector<double> (*fallback)()) {
  return configured.empty() ? fallback() : configured;
}

// Eight boundaries, each four times the one before: 128 * 4^7 = 2097152. A body of 3000 bytes is
// counted between 2048 and 8192.
std::vector<double> BodySizeBoundaries() { return {128, 512, 2048, 8192, 32768, 131072, 524288, 2097152}; }

}  // namespace

std::vector<double> defaultRequestDurationBucketBoundaries() {
  // In seconds, matching the unit "s" of the histogram; values recorded in milliseconds would
  // nearly all land above the last boundary.
  return {0.005, 0.01, 0.025, 0.05, 0.075, 0.1, 0.25, 0.5, 0.75, 1, 2.5, 5, 7.5, 10};
}
std::vector<double> defaultRequestBodySizeBucketBoundaries() { return BodySizeBoundaries(); }
std::vector<double> defaultResponseBodySizeBucketBoundaries() { return BodySizeBoundaries(); }

HTTPMonitoring NewHTTPMonitoring(const config::Config& section) {
  const auto& http = section.Monitoring.HTTP;
  return HTTPMonitoring{
      .requestDurationBucketBoundaries =
          OrDefault(http.RequestDurationBucketBoundaries, defaultRequestDurationBucketBoundaries),
      .requestBodySizeBucketBoundaries =
          OrDefault(http.RequestBodySizeBucketBoundaries, defaultRequestBodySizeBucketBoundaries),
      .responseBodySizeBucketBoundaries =
          OrDefault(http.ResponseBodySizeBucketBoundaries, defaultResponseBodySizeBucketBoundaries),
  };
}

platform::Result<HTTPMetrics> NewHTTPMetrics(std::shared_ptr<platform::telemetry::Meter> meter,
                                             const HTTPMonitoring& monitoring) {
  auto fail = [](const platform::Error& err) { return platform::Failf("init http metrics: %w", err); };
  // Filled step by step. The first failure returns the error alone and drops m, so a caller never
  // receives a record with some instruments still null.
  HTTPMetrics m{.meter = meter};
  auto duration = meter->NewFloat64Histogram(
      "http.server.request.duration", {.description = "Duration of HTTP server requests.",
                                       .unit = "s",
                                       .explicit_bucket_boundaries = monitoring.requestDurationBucketBoundaries});
  if (!duration) return fail(duration.error());
  m.RequestDuration = *duration;
  // An up-down counter, because the number of active requests falls as well as rises; a plain
  // counter accepts only increases.
  auto active = meter->NewInt64UpDownCounter(
      "http.server.active_requests", {.description = "Number of active HTTP server requests.", .unit = "{request}"});
  if (!active) return fail(active.error());
  m.ActiveRequests = *active;
  auto request_size = meter->NewFloat64Histogram(
      "http.server.request.body.size", {.description = "Size of HTTP server request bodies in bytes.",
                                        .unit = "By",
                                        .explicit_bucket_boundaries = monitoring.requestBodySizeBucketBoundaries});
  if (!request_size) return fail(request_size.error());
  m.RequestBodySize = *request_size;
  auto response_size = meter->NewFloat64Histogram(
      "http.server.response.body.size", {.description = "Size of HTTP server response bodies in bytes.",
                                         .unit = "By",
                                         .explicit_bucket_boundaries = monitoring.responseBodySizeBucketBoundaries});
  if (!response_size) return fail(response_size.error());
  m.ResponseBodySize = *response_size;
  return m;
}

}  // namespace tolvik::metric
