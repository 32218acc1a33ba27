/*
 * Passes ended spans to an exporter, either at once on the thread that ended the span or through a
 * queue that exports in batches. Both processors ignore unsampled spans, so a span that was only
 * recorded does not reach the exporter. Shutdown closes the exporter after the last export, and
 * repeated calls are allowed.
 */
#include "platform/telemetry/span_processor.h"

#include "platform/telemetry/detail/text.h"
#include "platform/telemetry/error_handler.h"

namespace platform::telemetry {

const Error ErrProcessorShutdown = Error::New("telemetry: processor is shut down");

void SimpleSpanProcessor::OnEnd(std::shared_ptr<const SpanData> span) {
  if (!span->span_context.IsSampled()) return;
  // Held during the export, so exports run one at a time and Shutdown waits for the one in
  // progress. Threads ending other sampled spans wait as well.
  std::lock_guard lock(mu_);
  if (shut_down_) return;
  if (auto r = exporter_->ExportSpans(Context::Background(), SpanBatch{std::move(span)}); !r) HandleError(r.error());
}

Result<void> SimpleSpanProcessor::Shutdown(const Context& ctx) {
  std::lock_guard lock(mu_);
  // Sets the flag and reads its old value in one step. Later calls report success without reaching
  // the exporter, even if the first one failed.
  if (std::exchange(shut_down_, true)) return {};
  return exporter_->Shutdown(ctx);
}

// A positive option set in code wins, then the environment variable, then the built-in default.
// Zero, or a negative duration, means unset.
BatchSpanProcessorOptions BatchSpanProcessorOptions::Resolved() const {
  BatchSpanProcessorOptions o = *this;
  if (o.max_queue_size == 0) o.max_queue_size = detail::EnvPositive("OTEL_BSP_MAX_QUEUE_SIZE").value_or(2048);
  if (o.schedule_delay <= Duration::zero()) {
    o.schedule_delay = detail::EnvMillis("OTEL_BSP_SCHEDULE_DELAY").value_or(std::chrono::seconds(5));
  }
  if (o.export_timeout <= Duration::zero()) {
    o.export_timeout = detail::EnvMillis("OTEL_BSP_EXPORT_TIMEOUT").value_or(std::chrono::seconds(30));
  }
  if (o.max_export_batch_size == 0) {
    o.max_export_batch_size = detail::EnvPositive("OTEL_BSP_MAX_EXPORT_BATCH_SIZE").value_or(512);
  }
  return o;
}

BatchSpanProcessor::BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, BatchSpanProcessorOptions options)
    : exporter_(std::move(exporter)), options_(options.Resolved()) {
  // The callback holds its own shared pointer to the exporter, so it does not depend on this
  // object's members while the queue runs.
  queue_ = std::make_unique<detail::BatchQueue<std::shared_ptr<const SpanData>>>(
      detail::BatchQueueOptions{
          .max_queue_size = options_.max_queue_size,
          .schedule_delay = options_.schedule_delay,
          .export_timeout = options_.export_timeout,
          .max_export_batch_size = options_.max_export_batch_size,
          .when_full = options_.blocking ? detail::WhenFull::kWait : detail::WhenFull::kDropNewest,
      },
      [exporter = exporter_](const Context& ctx, SpanBatch& batch) { return exporter->ExportSpans(ctx, batch); });
}

BatchSpanProcessor::~BatchSpanProcessor() { (void)Shutdown(Context::Background()); }

void BatchSpanProcessor::OnEnd(std::shared_ptr<const SpanData> span) {
  if (!span->span_context.IsSampled()) return;
  queue_->Push(std::move(span));
}

std::uint64_t BatchSpanProcessor::Dropped() const { return queue_->Dropped(); }

Result<void> BatchSpanProcessor::ForceFlush(const Context& ctx) { return queue_->Flush(ctx); }

Result<void> BatchSpanProcessor::Shutdown(const Context& ctx) {
  auto stopped = queue_->Stop(ctx);
  // A false result from Stop ends the call here with success, and the exporter is not shut down by
  // it.
  if (stopped && !*stopped) return {};
  // The exporter is closed even when stopping the queue failed; the queue's error is then the one
  // returned.
  auto closed = exporter_->Shutdown(ctx);
  if (!stopped) return Fail(stopped.error());
  return closed;
}

}  // namespace platform::telemetry
