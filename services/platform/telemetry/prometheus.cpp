/*
 * Turns collected metrics into Prometheus families and writes them as exposition text.
 * WritePrometheus calls PrometheusFamilies, which maps each metric through Family (name, type,
 * samples), merges families of equal name and type, and hands the sorted result to
 * AppendPrometheusText. Naming happens entirely in the mapping step; the text step copies names as
 * they are and escapes only help texts and label values. Apart from constant unit tables there is
 * no shared state, and type conflicts go to the error handler instead of failing the export.
 */
#include "platform/telemetry/prometheus.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/format.h"
#include "platform/telemetry/error_handler.h"

namespace platform::telemetry {
namespace {

// Explicit ASCII ranges keep the result independent of the locale. The colon is allowed in metric
// names but not in label names.
bool NameChar(char c, bool colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || (colon && c == ':');
}

// Works byte by byte, so a two-byte UTF-8 character becomes two underscores. The prefix goes in
// front of a leading digit, which is itself kept: "2xx" becomes "_2xx" as a metric name and
// "key_2xx" as a label. Empty input stays empty.
std::string Sanitize(std::string_view s, bool colon, std::string_view digit_prefix) {
  std::string out;
  out.reserve(s.size() + digit_prefix.size());
  if (!s.empty() && s[0] >= '0' && s[0] <= '9') out.append(digit_prefix);
  for (char c : s) out.push_back(NameChar(c, colon) ? c : '_');
  return out;
}

// NaN and the infinities are spelled out because fmt would write "nan" and "inf". Other values use
// fmt's default form, the shortest text that reads back as the same double.
void AppendValue(std::string& out, double v) {
  if (std::isnan(v)) {
    out.append("NaN");
  } else if (std::isinf(v)) {
    out.append(v > 0 ? "+Inf" : "-Inf");
  } else {
    fmt::format_to(std::back_inserter(out), "{}", v);
  }
}

// Help texts pass quote = false because they stand unquoted on their line; label values sit
// between double quotes and need theirs escaped. An unescaped newline would end the line early in
// either place.
void AppendEscaped(std::string& out, std::string_view s, bool quote) {
  for (char c : s) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (quote && c == '"') {
      out.append("\\\"");
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

std::string_view PrometheusTypeName(PrometheusType t) {
  switch (t) {
    case PrometheusType::kCounter: return "counter";
    case PrometheusType::kGauge: return "gauge";
    case PrometheusType::kHistogram: return "histogram";
    case PrometheusType::kSummary: return "summary";
    case PrometheusType::kUntyped: return "untyped";
  }
  // Reached only for a value outside the enumerators.
  return "untyped";
}

std::string PrometheusValueText(double value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

namespace {

// The words of a unit, as OpenTelemetry's Prometheus mapping spells them.
std::string_view UnitWord(std::string_view unit) {
  static const std::unordered_map<std::string_view, std::string_view> kUnits = {
      {"d", "days"},        {"h", "hours"},       {"min", "minutes"},   {"s", "seconds"},      {"ms", "milliseconds"},
      {"us", "microseconds"}, {"ns", "nanoseconds"}, {"By", "bytes"},    {"KiBy", "kibibytes"}, {"MiBy", "mebibytes"},
      {"GiBy", "gibibytes"}, {"TiBy", "tibibytes"}, {"KBy", "kilobytes"}, {"MBy", "megabytes"}, {"GBy", "gigabytes"},
      {"TBy", "terabytes"}, {"m", "meters"},      {"V", "volts"},       {"A", "amperes"},      {"J", "joules"},
      {"W", "watts"},       {"g", "grams"},       {"Cel", "celsius"},   {"Hz", "hertz"},       {"%", "percent"},
  };
  auto it = kUnits.find(unit);
  // An unknown unit comes back as the caller's own view, so the result must not outlive the
  // argument.
  return it == kUnits.end() ? unit : it->second;
}

// Units after the slash take the singular, and "m" means minute here while UnitWord reads it as
// meters: "m/s" gives "meters_per_second" and "By/m" gives "bytes_per_minute".
std::string_view PerUnitWord(std::string_view unit) {
  static const std::unordered_map<std::string_view, std::string_view> kUnits = {
      {"s", "second"}, {"m", "minute"}, {"h", "hour"}, {"d", "day"}, {"w", "week"}, {"mo", "month"}, {"y", "year"},
  };
  auto it = kUnits.find(unit);
  return it == kUnits.end() ? unit : it->second;
}

// "s" -> "seconds", "By/s" -> "bytes_per_second", "{request}" -> "", "1" -> "ratio" for gauges only.
std::string UnitSuffix(std::string_view unit, bool gauge) {
  // Drops annotations in braces, so "{request}/s" leaves "/s", which ends up as "per_second". An
  // unclosed brace discards the rest of the unit.
  std::string plain;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    if (unit[i] == '{') {
      const auto close = unit.find('}', i);
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    plain.push_back(unit[i]);
  }
  // Tested after the annotations are gone. For counters and histograms a dimensionless unit adds
  // no suffix.
  if (plain == "1") return gauge ? "ratio" : "";
  if (plain.empty()) return "";
  std::string words;
  const auto slash = plain.find('/');
  // Without a slash, substr(0, npos) takes the whole text. Only the first slash splits; later ones
  // stay in the second part and become underscores.
  std::string_view main = std::string_view(plain).substr(0, slash);
  if (!main.empty()) words = UnitWord(main);
  if (slash != std::string::npos) {
    std::string_view per = std::string_view(plain).substr(slash + 1);
    if (!per.empty()) words += (words.empty() ? "per_" : "_per_") + std::string(PerUnitWord(per));
  }
  // Sanitising comes after the table lookup, since "%" must still be recognisable there. Outer
  // underscores are then trimmed because FamilyName adds its own separator: an unknown unit "10x"
  // becomes "_10x" and then "10x".
  words = SanitizePrometheusName(words);
  while (!words.empty() && words.front() == '_') words.erase(words.begin());
  while (!words.empty() && words.back() == '_') words.pop_back();
  return words;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The unit goes before "_total": a counter "http.sent" in "By" becomes "http_sent_bytes_total". A
// suffix the name already ends with is not repeated, so "wait_seconds" in "s" stays as it is.
std::string FamilyName(const Metrics& m, bool counter, bool gauge, const PrometheusOptions& o) {
  std::string name = SanitizePrometheusName(m.name);
  if (o.unit_suffixes) {
    const std::string suffix = UnitSuffix(m.unit, gauge);
    if (!suffix.empty() && !EndsWith(name, "_" + suffix)) name += "_" + suffix;
  }
  if (counter && !EndsWith(name, "_total")) name += "_total";
  return name;
}

// Labels from attributes; attributes whose sanitised names collide are joined with ';' in key order.
std::vector<PrometheusLabel> Labels(const AttributeSet& attrs, const std::vector<PrometheusLabel>& extra) {
  // The map both detects collisions and sorts the labels by name. Attributes "a.b" = x and "a_b" =
  // y yield the single label a_b="x;y".
  std::map<std::string, std::string> merged;
  for (const auto& kv : attrs.Items()) {
    auto [it, added] = merged.try_emplace(SanitizePrometheusLabel(kv.key), ValueString(kv.value));
    if (!added) it->second += ";" + ValueString(kv.value);
  }
  std::vector<PrometheusLabel> out;
  for (auto& [k, v] : merged) out.push_back({k, std::move(v)});
  // Scope labels follow the sorted attributes and take no part in the merging.
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Copies f.name into each sample, so the family's name must be set before the call. Integer values
// beyond 2^53 may be rounded by the conversion to double.
template <class T>
void AddPoints(PrometheusFamily& f, const std::vector<DataPoint<T>>& points, const std::vector<PrometheusLabel>& extra) {
  for (const auto& p : points) f.samples.push_back({f.name, Labels(p.attributes, extra), static_cast<double>(p.value), {}});
}

// OpenTelemetry counts each bucket on its own, while Prometheus expects running totals. Bounds {1,
// 5} with counts {2, 3, 1} give le="1" 2, le="5" 5 and le="+Inf" 6. Like AddPoints, this needs
// f.name to be set already.
template <class T>
void AddHistogram(PrometheusFamily& f, const HistogramData<T>& h, const std::vector<PrometheusLabel>& extra) {
  for (const auto& p : h.data_points) {
    const auto labels = Labels(p.attributes, extra);
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < p.bucket_counts.size(); ++i) {
      cumulative += p.bucket_counts[i];
      std::string le;
      // There is one more count than there are bounds; the extra, last bucket is the unbounded
      // one.
      if (i < p.bounds.size()) {
        AppendValue(le, p.bounds[i]);
      } else {
        le = "+Inf";
      }
      auto with_le = labels;
      with_le.push_back({"le", std::move(le)});
      f.samples.push_back({f.name + "_bucket", std::move(with_le), static_cast<double>(cumulative), {}});
    }
    f.samples.push_back({f.name + "_sum", labels, static_cast<double>(p.sum), {}});
    f.samples.push_back({f.name + "_count", labels, static_cast<double>(p.count), {}});
  }
}

// The family a metric maps to, filled with its samples.
PrometheusFamily Family(const Metrics& m, const std::vector<PrometheusLabel>& extra, const PrometheusOptions& o) {
  PrometheusFamily f;
  f.help = m.description;
  std::visit(
      [&](const auto& data) {
        using D = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<D, Sum<std::int64_t>> || std::is_same_v<D, Sum<double>>) {
          // A sum that can fall must not be a counter, because Prometheus takes a drop in a
          // counter for a reset. As a gauge it also gets "ratio" for unit "1" and no "_total".
          f.type = data.is_monotonic ? PrometheusType::kCounter : PrometheusType::kGauge;
          f.name = FamilyName(m, data.is_monotonic, !data.is_monotonic, o);
          AddPoints(f, data.data_points, extra);
        } else if constexpr (std::is_same_v<D, Gauge<std::int64_t>> || std::is_same_v<D, Gauge<double>>) {
          f.type = PrometheusType::kGauge;
          f.name = FamilyName(m, false, true, o);
          AddPoints(f, data.data_points, extra);
        } else {
          // The remaining alternatives are treated as histograms, so a new data kind in the
          // variant needs its own branch above.
          f.type = PrometheusType::kHistogram;
          f.name = FamilyName(m, false, false, o);
          AddHistogram(f, data, extra);
        }
      },
      m.data);
  return f;
}

}  // namespace

std::string SanitizePrometheusName(std::string_view name) { return Sanitize(name, true, "_"); }
std::string SanitizePrometheusLabel(std::string_view name) { return Sanitize(name, false, "key_"); }

// Appends to out without clearing it. Names are written unchecked, so hand-built families must
// already carry valid ones; a sample without labels gets no braces.
void AppendPrometheusText(std::string& out, const std::vector<PrometheusFamily>& families) {
  for (const auto& f : families) {
    if (!f.help.empty()) {
      out.append("# HELP ").append(f.name).push_back(' ');
      AppendEscaped(out, f.help, false);
      out.push_back('\n');
    }
    out.append("# TYPE ").append(f.name).append(" ").append(PrometheusTypeName(f.type)).push_back('\n');
    for (const auto& s : f.samples) {
      out.append(s.name);
      if (!s.labels.empty()) {
        out.push_back('{');
        for (std::size_t i = 0; i < s.labels.size(); ++i) {
          if (i > 0) out.push_back(',');
          out.append(s.labels[i].name).append("=\"");
          AppendEscaped(out, s.labels[i].value, true);
          out.push_back('"');
        }
        out.push_back('}');
      }
      out.push_back(' ');
      AppendValue(out, s.value);
      // Families built from collected metrics leave the timestamp unset, which lets the scraper
      // assign its own time.
      if (s.timestamp_ms) fmt::format_to(std::back_inserter(out), " {}", *s.timestamp_ms);
      out.push_back('\n');
    }
  }
}

std::vector<PrometheusFamily> PrometheusFamilies(const ResourceMetrics& metrics, const PrometheusOptions& options) {
  // Keyed by the final name, so metrics from different scopes can meet in one family and the
  // output comes out sorted.
  std::map<std::string, PrometheusFamily> families;
  for (const auto& sm : metrics.scope_metrics) {
    std::vector<PrometheusLabel> extra;
    if (options.scope_labels) {
      extra.push_back({"otel_scope_name", sm.scope.name});
      extra.push_back({"otel_scope_version", sm.scope.version});
    }
    for (const auto& m : sm.metrics) {
      PrometheusFamily f = Family(m, extra, options);
      // f is passed as a copy because its type and samples are still needed below when the name is
      // already taken.
      auto [it, added] = families.try_emplace(f.name, f);
      if (added) continue;
      // A family can have only one TYPE line, so the first metric to claim the name decides. The
      // later one is reported and dropped, while the rest of the export goes on.
      if (it->second.type != f.type) {
        HandleError(Errorf("telemetry: metric %q of scope %q maps to %q, already a %s", m.name, sm.scope.name, f.name,
                           PrometheusTypeName(it->second.type)));
        continue;
      }
      auto& samples = it->second.samples;
      // Same name and type: the samples join the existing family, whose help text stays that of
      // the first metric.
      samples.insert(samples.end(), std::make_move_iterator(f.samples.begin()), std::make_move_iterator(f.samples.end()));
    }
  }
  if (options.target_info && !metrics.resource.Attributes().Empty()) {
    PrometheusFamily info{"target_info", "Target metadata", PrometheusType::kGauge, {}};
    info.samples.push_back({"target_info", Labels(metrics.resource.Attributes(), {}), 1, {}});
    // Added last with try_emplace, so a metric that already maps to "target_info" keeps the name.
    families.try_emplace(info.name, std::move(info));
  }
  std::vector<PrometheusFamily> out;
  out.reserve(families.size());
  for (auto& [name, f] : families) out.push_back(std::move(f));
  return out;
}

Result<void> WritePrometheus(io::Writer& w, const ResourceMetrics& metrics, const PrometheusOptions& options) {
  std::string text;
  // The whole text is built before the writer is touched, so the output goes out in a single Write
  // call.
  AppendPrometheusText(text, PrometheusFamilies(metrics, options));
  PLATFORM_TRY(w.Write(text));
  return {};
}

}  // namespace platform::telemetry
