// Span processors receive every span a tracer provider starts and ends; the simple and batch processors hand
// the sampled ones to a span exporter.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/telemetry/detail/batch_queue.h"
#include "platform/telemetry/span_data.h"

namespace platform::telemetry {

// "telemetry: processor is shut down".
extern const Error ErrProcessorShutdown;

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Exports one batch; ctx bounds the export. Calls come from one thread at a time.
  virtual Result<void> ExportSpans(const Context& ctx, const SpanBatch& batch) = 0;
  virtual Result<void> Shutdown(const Context& ctx) = 0;
};

class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  // Called on the starting thread with the new, recording span.
  virtual void OnStart(const Context& parent, Span& span) = 0;
  // Called once per recording span when it ends.
  virtual void OnEnd(std::shared_ptr<const SpanData> span) = 0;
  virtual Result<void> ForceFlush(const Context& ctx) = 0;
  // Flushes and shuts the exporter down; later calls do nothing.
  virtual Result<void> Shutdown(const Context& ctx) = 0;
};

// Exports each sampled span as it ends, on the ending thread.
class SimpleSpanProcessor final : public SpanProcessor {
 public:
  explicit SimpleSpanProcessor(std::shared_ptr<SpanExporter> exporter) : exporter_(std::move(exporter)) {}
  void OnStart(const Context&, Span&) override {}
  void OnEnd(std::shared_ptr<const SpanData> span) override;
  Result<void> ForceFlush(const Context&) override { return {}; }
  Result<void> Shutdown(const Context& ctx) override;

 private:
  std::shared_ptr<SpanExporter> exporter_;
  std::mutex mu_;
  bool shut_down_ = false;
};

// Settings of the batch processor; a zero field takes the value of its OTEL_BSP_* environment variable, else
// the default in its comment.
struct BatchSpanProcessorOptions {
  std::size_t max_queue_size = 0;         // OTEL_BSP_MAX_QUEUE_SIZE, 2048
  Duration schedule_delay{};              // OTEL_BSP_SCHEDULE_DELAY (ms), 5 s: longest wait before an export
  Duration export_timeout{};              // OTEL_BSP_EXPORT_TIMEOUT (ms), 30 s: time limit of one export
  std::size_t max_export_batch_size = 0;  // OTEL_BSP_MAX_EXPORT_BATCH_SIZE, 512
  bool blocking = false;                  // a span that ends on a full queue waits for room instead of being dropped

  // The options with every zero field filled.
  BatchSpanProcessorOptions Resolved() const;
};

// Queues sampled spans and exports them in batches from a thread of its own: when a batch is full, when the
// schedule delay has passed since the last export, on ForceFlush and at Shutdown.
class BatchSpanProcessor final : public SpanProcessor {
 public:
  explicit BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, BatchSpanProcessorOptions options = {});
  ~BatchSpanProcessor() override;

  void OnStart(const Context&, Span&) override {}
  void OnEnd(std::shared_ptr<const SpanData> span) override;
  // Exports every span queued before the call; fails with ctx's error when ctx ends first.
  Result<void> ForceFlush(const Context& ctx) override;
  Result<void> Shutdown(const Context& ctx) override;

  const BatchSpanProcessorOptions& Options() const { return options_; }
  // Spans dropped because the queue was full.
  std::uint64_t Dropped() const;

 private:
  std::shared_ptr<SpanExporter> exporter_;
  const BatchSpanProcessorOptions options_;
  std::unique_ptr<detail::BatchQueue<std::shared_ptr<const SpanData>>> queue_;
};

}  // namespace platform::telemetry
