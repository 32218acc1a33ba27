// The telemetry of one wrapped call: the instruments, the span-name rule and the per-call attribute record
// that gives one list for metrics, one for spans and one for log lines.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "parvex/detail/config.h"
#include "parvex/detail/sanitizer.h"
#include "platform/telemetry/metric.h"
#include "platform/telemetry/trace.h"
#include "skelmar/skelmar.h"

namespace parvex {

inline constexpr std::string_view kInstrumentationName = "dirlink/parvex";
inline constexpr std::string_view kInstrumentationVersion = "0.1.0";

struct observability {
  std::shared_ptr<platform::telemetry::Tracer> tracer;
  std::shared_ptr<platform::telemetry::Meter> meter;
  std::shared_ptr<platform::telemetry::Int64Counter> operationCall;
  std::shared_ptr<platform::telemetry::Float64Histogram> operationDuration;
  std::shared_ptr<platform::telemetry::Int64ObservableGauge> connectionCount;
  std::shared_ptr<platform::telemetry::Int64ObservableGauge> connectionMax;
  std::shared_ptr<platform::telemetry::Int64ObservableGauge> connectionWaitCount;
  std::shared_ptr<platform::telemetry::Int64ObservableGauge> connectionWaitTime;
  std::shared_ptr<skelmar::Skelmar> skelmar;
  // False when the provider is the no-op one: its spans and instruments record nothing, so the attributes
  // they would carry are not built.
  bool tracing = false;
  bool metering = false;
  bool logQueries = false;
  bool logResults = false;
  bool logArgumentValues = false;
  bool enableTraceSanitization = false;
  bool enableMetricSanitization = false;
  bool enableLogSanitization = false;
  std::vector<std::string> blacklist;
};

platform::Result<std::shared_ptr<const observability>> newObservability(const config& c);

std::string extractOperationName(std::string_view text);
std::string newSpanName(const dsnInfo* dsn, std::string_view text);
std::vector<platform::telemetry::KeyValue> removeEmptyAttributes(std::vector<platform::telemetry::KeyValue> attrs);

// The arguments of a call as the call received them; turned into Arguments only when a log line needs them.
struct ArgsView {
  std::span<const platform::sql::driver::NamedValue> named;
  std::span<const platform::sql::Value> plain;
  std::vector<Argument> owned;
  std::vector<Argument> materialize() const;
  bool empty() const { return named.empty() && plain.empty() && owned.empty(); }
};

struct attributeManager {
  std::shared_ptr<const dsnInfo> dsn;
  bool processQueryForLog = false;
  bool logArgumentValues = false;
  std::shared_ptr<const Sanitizer> blacklistSanitizer;
  std::shared_ptr<const Sanitizer> placeholderSanitizer;

  // The record refers to method, query and the arguments' storage: they must outlive it (one call).
  class parvexAttributes generate(const platform::Context& ctx, std::string_view method, std::string_view query,
                                  ArgsView args) const;
};

class parvexAttributes {
 public:
  parvexAttributes(const attributeManager* manager, std::string_view method, std::string_view query, ArgsView args,
                   std::optional<StoredProcedure> sp);

  const std::string& prepareQuery();
  std::string placeholderSanitizeQuery();
  const std::vector<platform::telemetry::KeyValue>& metricAttributes();
  const std::vector<platform::telemetry::KeyValue>& traceAttributes();
  const std::vector<skelmar::Attr>& logAttributes();
  std::string_view method() const { return method_; }

 private:
  std::vector<platform::telemetry::KeyValue> build(const std::string& queryText);

  const std::string& operation();

  const attributeManager* manager_;
  std::string_view method_;
  std::optional<std::string> operation_;  // computed from the statement text as passed, on first use
  std::optional<StoredProcedure> storedProcedure_;
  std::string_view original_;
  std::string query_;  // the prepared text
  bool prepared_ = false;
  ArgsView args_;
  std::optional<std::vector<platform::telemetry::KeyValue>> metric_, trace_;
  std::optional<std::vector<skelmar::Attr>> log_;
};

// A driver value as a log attribute value; bytes become "{{binary}}".
skelmar::Value LogValue(const platform::sql::Value& v);

}  // namespace parvex
