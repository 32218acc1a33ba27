// What the HTTP and gRPC exporters of all three signals share: one send with retries, and the exporter
// classes that encode a batch and hand it to a sender.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/telemetry/otlp/encode.h"
#include "platform/telemetry/otlp/exporter.h"

namespace platform::telemetry::otlp::detail {

// "otlp: exporter is shut down".
extern const Error ErrExporterShutdown;

// One attempt's result: a failure says whether trying again may help.
struct Attempt {
  Result<void> result;
  bool retryable = false;
  // The wait the collector asked for (HTTP Retry-After, in seconds), when longer than the back-off's.
  Duration retry_after{0};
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

// Encodes a signal's batches and sends them; what the three exporters of a transport share.
template <class Batch>
class BatchSender {
 public:
  using EncodeFunc = std::function<std::string(const Batch&)>;
  BatchSender(std::unique_ptr<Sender> sender, EncodeFunc encode) : sender_(std::move(sender)), encode_(std::move(encode)) {}

  Result<void> Export(const Context& ctx, const Batch& batch, bool empty) {
    if (*shut_down_) return Fail(ErrExporterShutdown);
    if (empty) return {};
    return sender_->Send(ctx, encode_(batch));
  }
  Result<void> Shutdown() {
    *shut_down_ = true;
    return {};
  }

 private:
  std::unique_ptr<Sender> sender_;
  EncodeFunc encode_;
  std::unique_ptr<std::atomic<bool>> shut_down_ = std::make_unique<std::atomic<bool>>(false);
};

class SpanExporterImpl final : public SpanExporter {
 public:
  explicit SpanExporterImpl(BatchSender<SpanBatch> sender) : sender_(std::move(sender)) {}
  Result<void> ExportSpans(const Context& ctx, const SpanBatch& batch) override {
    return sender_.Export(ctx, batch, batch.empty());
  }
  Result<void> Shutdown(const Context&) override { return sender_.Shutdown(); }

 private:
  BatchSender<SpanBatch> sender_;
};

class MetricExporterImpl final : public MetricExporter {
 public:
  explicit MetricExporterImpl(BatchSender<ResourceMetrics> sender) : sender_(std::move(sender)) {}
  Result<void> Export(const Context& ctx, const ResourceMetrics& metrics) override {
    return sender_.Export(ctx, metrics, metrics.scope_metrics.empty());
  }
  Result<void> ForceFlush(const Context&) override { return {}; }
  Result<void> Shutdown(const Context&) override { return sender_.Shutdown(); }

 private:
  BatchSender<ResourceMetrics> sender_;
};

class LogExporterImpl final : public LogExporter {
 public:
  explicit LogExporterImpl(BatchSender<LogBatch> sender) : sender_(std::move(sender)) {}
  Result<void> Export(const Context& ctx, const LogBatch& batch) override {
    return sender_.Export(ctx, batch, batch.empty());
  }
  Result<void> Shutdown(const Context&) override { return sender_.Shutdown(); }

 private:
  BatchSender<LogBatch> sender_;
};

// The span, metric and log exporters over senders made by make_sender(default path or method) and bodies
// made by the encoders.
template <class MakeSender>
struct ExporterFactory {
  MakeSender make_sender;
  Encoding encoding;

  Result<std::shared_ptr<SpanExporter>> Spans(const std::string& where) {
    auto sender = PLATFORM_TRY(make_sender(where));
    return std::shared_ptr<SpanExporter>(std::make_shared<SpanExporterImpl>(BatchSender<SpanBatch>(
        std::move(sender), [e = encoding](const SpanBatch& b) { return EncodeTraces(b, e); })));
  }
  Result<std::shared_ptr<MetricExporter>> Metrics(const std::string& where) {
    auto sender = PLATFORM_TRY(make_sender(where));
    return std::shared_ptr<MetricExporter>(std::make_shared<MetricExporterImpl>(BatchSender<ResourceMetrics>(
        std::move(sender), [e = encoding](const ResourceMetrics& m) { return EncodeMetrics(m, e); })));
  }
  Result<std::shared_ptr<LogExporter>> Logs(const std::string& where) {
    auto sender = PLATFORM_TRY(make_sender(where));
    return std::shared_ptr<LogExporter>(std::make_shared<LogExporterImpl>(BatchSender<LogBatch>(
        std::move(sender), [e = encoding](const LogBatch& b) { return EncodeLogs(b, e); })));
  }
};

}  // namespace platform::telemetry::otlp::detail
