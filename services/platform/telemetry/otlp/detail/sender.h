// What the HTTP and gRPC exporters of all three signals share: one send with retries, and the exporter
// classes that encode a batch and hand it to a sender.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/telemetry/otlp/exporter.h"

namespace platform::telemetry::otlp::detail {

// "otlp: exporter is shut down".
extern const Error ErrExporterShutdown;

// One attempt's result: a failure says whether trying again may help.
struct Attempt {
  Result<void> result;
  bool retryable = false;
};

// Runs attempt until it succeeds, fails for good, the retry policy gives up, or the export's time limit
// (timeout, within ctx) ends; the last failure is returned.
Result<void> SendWithRetry(const Context& ctx, Duration timeout, const RetrySettings& retry,
                           const std::function<Attempt(const Context&)>& attempt);

// Sends one encoded request of a signal; Close makes later sends fail.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual Result<void> Send(const Context& ctx, const std::string& body) = 0;
};

// Exporters over a sender; Encode turns a batch into the sender's request body.
template <class Batch>
using EncodeFunc = std::function<std::string(const Batch&)>;

class SpanExporterImpl final : public SpanExporter {
 public:
  SpanExporterImpl(std::unique_ptr<Sender> sender, EncodeFunc<SpanBatch> encode)
      : sender_(std::move(sender)), encode_(std::move(encode)) {}
  Result<void> ExportSpans(const Context& ctx, const SpanBatch& batch) override {
    if (shut_down_) return Fail(ErrExporterShutdown);
    if (batch.empty()) return {};
    return sender_->Send(ctx, encode_(batch));
  }
  Result<void> Shutdown(const Context&) override {
    shut_down_ = true;
    return {};
  }

 private:
  std::unique_ptr<Sender> sender_;
  EncodeFunc<SpanBatch> encode_;
  std::atomic<bool> shut_down_{false};
};

class MetricExporterImpl final : public MetricExporter {
 public:
  MetricExporterImpl(std::unique_ptr<Sender> sender, EncodeFunc<ResourceMetrics> encode)
      : sender_(std::move(sender)), encode_(std::move(encode)) {}
  Result<void> Export(const Context& ctx, const ResourceMetrics& metrics) override {
    if (shut_down_) return Fail(ErrExporterShutdown);
    if (metrics.scope_metrics.empty()) return {};
    return sender_->Send(ctx, encode_(metrics));
  }
  Result<void> ForceFlush(const Context&) override { return {}; }
  Result<void> Shutdown(const Context&) override {
    shut_down_ = true;
    return {};
  }

 private:
  std::unique_ptr<Sender> sender_;
  EncodeFunc<ResourceMetrics> encode_;
  std::atomic<bool> shut_down_{false};
};

class LogExporterImpl final : public LogExporter {
 public:
  LogExporterImpl(std::unique_ptr<Sender> sender, EncodeFunc<LogBatch> encode)
      : sender_(std::move(sender)), encode_(std::move(encode)) {}
  Result<void> Export(const Context& ctx, const LogBatch& batch) override {
    if (shut_down_) return Fail(ErrExporterShutdown);
    if (batch.empty()) return {};
    return sender_->Send(ctx, encode_(batch));
  }
  Result<void> Shutdown(const Context&) override {
    shut_down_ = true;
    return {};
  }

 private:
  std::unique_ptr<Sender> sender_;
  EncodeFunc<LogBatch> encode_;
  std::atomic<bool> shut_down_{false};
};

}  // namespace platform::telemetry::otlp::detail
