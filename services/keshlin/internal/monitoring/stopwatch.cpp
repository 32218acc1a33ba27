#include "keshlin/internal/monitoring/stopwatch.h"

#include <algorithm>
#include <chrono>

#include "platform/duration.h"
#include "sevrane/cryptox/base64.h"

namespace keshlin::monitoring {

namespace {

// A list of attributes as one argument of a logging call: a group without a key is written in its place.
skelmar::Attr Inline(KeyValues args) {
  return skelmar::Attr{"", skelmar::Value::OfGroup(std::move(args))};
}

}  // namespace

void Stopwatch::Run(const TracingContext* tracingContext, const StopwatchTraceSettings& settings,
                    const std::function<StepOutcome()>& operation) const {
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<skelmar::Skelmar> logger;
  if (logger_) {
    logger = fullContextLogEnter_ ? NewFullContextLogger(logger_, tracingContext)
                                  : NewSpanLogger(logger_, tracingContext);
  }
  KeyValues constArgs;
  bool haveConstArgs = false;
  if (logger) {
    constArgs = settings.ConstLogArgs();
    haveConstArgs = true;
    logger->Debug(settings.EnterLogMsg(), Inline(constArgs));
  }
  StepOutcome outcome = operation();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (histogram_) {
    std::vector<std::string> fields = std::move(outcome.MetricsFields);
    for (auto& f : settings.ConstMetricsFields()) fields.push_back(std::move(f));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    histogram_->ObserveWithFields(
        static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9, fields);
  }
  if (!logger) return;
  KeyValues args = std::move(outcome.LogArgs);
  if (outcome.Failed) {
    if (!haveConstArgs) constArgs = settings.ConstLogArgs();
    for (auto& a : constArgs) args.push_back(std::move(a));
  }
  args.push_back({"elapsed_time", platform::FormatDuration(elapsed)});
  if (outcome.Failed) {
    logger->Error(settings.ErrorLogMsg(), Inline(std::move(args)));
  } else {
    logger->Debug(settings.LeaveLogMsg(), Inline(std::move(args)));
  }
}

Stopwatch NewStopWatch(std::shared_ptr<skelmar::Skelmar> logger, bool fullContextLogEnter,
                       std::shared_ptr<sevrane::metrics::Histogram> histogram) {
  return Stopwatch(std::move(logger), fullContextLogEnter, std::move(histogram));
}

std::shared_ptr<skelmar::Skelmar> NewSpanLogger(std::shared_ptr<skelmar::Skelmar> logger,
                                                const TracingContext* tracingContext) {
  if (!logger || !tracingContext) return logger;
  return logger->With("int_request_id", tracingContext->SpanID);
}

std::shared_ptr<skelmar::Skelmar> NewFullContextLogger(std::shared_ptr<skelmar::Skelmar> logger,
                                                       const TracingContext* tracingContext) {
  if (!logger || !tracingContext) return logger;
  return logger->With("session_uid", tracingContext->SessionID, "request_id", tracingContext->ParentSpanID,
                      "int_request_id", tracingContext->SpanID);
}

std::string KeysToMetricsField(std::vector<std::string>& keys) {
  if (keys.empty()) return "";
  std::ranges::sort(keys);
  std::string joined;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) joined += '|';
    joined += keys[i];
  }
  return sevrane::cryptox::Base64Encode(joined);
}

}  // namespace keshlin::monitoring
