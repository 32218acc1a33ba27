// Timed operations: a stopwatch runs one step, logs its entry and outcome with the request's tracing
// identifiers and observes its duration in seconds.
//
//   Stopwatch sw = NewStopWatch(logger, false, histogram);  // either may be none
//   sw.Run(&tracing, settings, [&]() -> StepOutcome {
//     auto r = work();
//     return {.LogArgs = {{"error", ErrorText(r)}}, .MetricsFields = {ErrorText(r)}, .Failed = !r};
//   });
//
// A stopwatch holds no mutable state and may be shared; Run executes the step on the calling thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sevrane/metrics/metrics.h"
#include "skelmar/skelmar.h"

namespace keshlin::monitoring {

// The identifiers of one request.
struct TracingContext {
  std::string SessionID;     // the caller's session
  std::string ParentSpanID;  // the caller's request identifier
  std::string SpanID;        // this service's identifier of the request
};

using KeyValues = std::vector<skelmar::Attr>;

class StopwatchTraceSettings {
 public:
  virtual ~StopwatchTraceSettings() = default;
  virtual KeyValues ConstLogArgs() const = 0;
  virtual std::vector<std::string> ConstMetricsFields() const = 0;
  virtual std::string EnterLogMsg() const = 0;
  virtual std::string LeaveLogMsg() const = 0;
  virtual std::string ErrorLogMsg() const = 0;
};

// The settings of one outgoing request: "Request created", "Request processed", "Request error", with the
// log arguments "request_method" and "request_url" and the metric fields method and route.
class RequestTraceSettings final : public StopwatchTraceSettings {
 public:
  RequestTraceSettings(std::string_view method, std::string_view route) : method(method), route(route) {}
  KeyValues ConstLogArgs() const override { return {{"request_method", method}, {"request_url", route}}; }
  std::vector<std::string> ConstMetricsFields() const override { return {method, route}; }
  std::string EnterLogMsg() const override { return "Request created"; }
  std::string LeaveLogMsg() const override { return "Request processed"; }
  std::string ErrorLogMsg() const override { return "Request error"; }

 private:
  std::string method;
  std::string route;
};

// What a timed step gives back besides its own outcome.
struct StepOutcome {
  KeyValues LogArgs;
  std::vector<std::string> MetricsFields;
  bool Failed = false;
};

class Stopwatch {
 public:
  Stopwatch(std::shared_ptr<skelmar::Skelmar> logger, bool fullContextLogEnter,
            std::shared_ptr<sevrane::metrics::Histogram> histogram)
      : logger_(std::move(logger)),
        fullContextLogEnter_(fullContextLogEnter),
        histogram_(std::move(histogram)) {}

  // Runs the step once. With a histogram its duration is observed with the step's metrics fields followed by
  // the constant ones; with a logger the entry is a DEBUG record with the constant log arguments, a success a
  // DEBUG record with the step's arguments, a failure an ERROR record with the step's arguments and then the
  // constant ones; both end with "elapsed_time".
  void Run(const TracingContext* tracingContext, const StopwatchTraceSettings& settings,
           const std::function<StepOutcome()>& operation) const;

 private:
  std::shared_ptr<skelmar::Skelmar> logger_;
  bool fullContextLogEnter_;
  std::shared_ptr<sevrane::metrics::Histogram> histogram_;
};

Stopwatch NewStopWatch(std::shared_ptr<skelmar::Skelmar> logger, bool fullContextLogEnter,
                       std::shared_ptr<sevrane::metrics::Histogram> histogram);

// The logger with "int_request_id" = SpanID; none gives none, no tracing context the logger unchanged.
std::shared_ptr<skelmar::Skelmar> NewSpanLogger(std::shared_ptr<skelmar::Skelmar> logger,
                                                const TracingContext* tracingContext);
// The logger with "session_uid", "request_id" and "int_request_id"; the same rules.
std::shared_ptr<skelmar::Skelmar> NewFullContextLogger(std::shared_ptr<skelmar::Skelmar> logger,
                                                       const TracingContext* tracingContext);

// "" for no keys; else the standard base64 of the keys sorted and joined by "|". The list is sorted in place.
std::string KeysToMetricsField(std::vector<std::string>& keys);

}  // namespace keshlin::monitoring
