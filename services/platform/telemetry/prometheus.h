// The Prometheus text exposition format (version 0.0.4) of collected metrics, for /metrics endpoints.
//
// Metric families are the format's own model (name, help, type, samples), written by WritePrometheusText;
// PrometheusFamilies turns a meter provider's collected metrics into them by the usual OpenTelemetry
// mapping: names sanitised with the unit as a suffix ("http.server.request.duration" in "s" becomes
// http_server_request_duration_seconds), monotonic sums as counters with "_total", other sums and gauges as
// gauges, histograms with cumulative "_bucket" samples (label "le"), "_sum" and "_count"; attributes become
// labels, the scope the labels otel_scope_name and otel_scope_version, and the resource a target_info gauge.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/io.h"
#include "platform/telemetry/metric_data.h"

namespace platform::telemetry {

inline constexpr const char* kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

enum class PrometheusType { kCounter, kGauge, kHistogram, kSummary, kUntyped };

struct PrometheusLabel {
  std::string name;
  std::string value;
};

struct PrometheusSample {
  std::string name;  // the family name with the sample's suffix: "_bucket", "_sum", "_count" or none
  std::vector<PrometheusLabel> labels;
  double value = 0;
  std::optional<std::int64_t> timestamp_ms;
};

struct PrometheusFamily {
  std::string name;
  std::string help;
  PrometheusType type = PrometheusType::kUntyped;
  std::vector<PrometheusSample> samples;
};

// Writes "# HELP" (when there is a help text), "# TYPE" and the sample lines of each family, with help texts
// and label values escaped.
void AppendPrometheusText(std::string& out, const std::vector<PrometheusFamily>& families);

// Reads a text exposition (outside input) into families, in the order their names first appear. A sample
// named <family>_sum, _count (summaries, histograms) or _bucket (histograms) joins that family; any other
// sample without a TYPE line starts an untyped family of its own. Families without samples are kept.
// Errors name the line: "text format parsing error in line 3: invalid metric name".
Result<std::vector<PrometheusFamily>> ParsePrometheusText(std::string_view text);

// A value as the format spells floats: decimal or exponent forms with an optional sign, "NaN", "Inf",
// "+Inf", "-Inf"; nothing for any other text.
std::optional<double> ParsePrometheusFloat(std::string_view text);

// "counter", "gauge", "histogram", "summary" or "untyped".
std::string_view PrometheusTypeName(PrometheusType type);
// A sample value as the exposition writes it: the shortest exact decimal form, "NaN", "+Inf" or "-Inf".
std::string PrometheusValueText(double value);

// Replaces each character outside [a-zA-Z0-9_:] by '_' and puts '_' before a leading digit.
std::string SanitizePrometheusName(std::string_view name);
// Replaces each character outside [a-zA-Z0-9_] by '_' and puts "key_" before a leading digit.
std::string SanitizePrometheusLabel(std::string_view name);

struct PrometheusOptions {
  bool target_info = true;    // the resource as the gauge target_info
  bool scope_labels = true;   // otel_scope_name and otel_scope_version on every sample
  bool unit_suffixes = true;  // the unit as a name suffix
};

// Families sorted by name. Metrics that map to a name already taken by a family of another type are left out
// and reported through the error handler.
std::vector<PrometheusFamily> PrometheusFamilies(const ResourceMetrics& metrics, const PrometheusOptions& options = {});

// The text exposition of metrics.
Result<void> WritePrometheus(io::Writer& w, const ResourceMetrics& metrics, const PrometheusOptions& options = {});

}  // namespace platform::telemetry
