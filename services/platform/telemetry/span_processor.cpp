#include "platform/telemetry/span_processor.h"

#include <algorithm>

#include "platform/telemetry/detail/text.h"
#include "platform/telemetry/error_handler.h"

namespace platform::telemetry {

const Error ErrProcessorShutdown = Error::New("telemetry: processor is shut down");

void SimpleSpanProcessor::OnEnd(std::shared_ptr<const SpanData> span) {
  if (!span->span_context.IsSampled()) return;
  std::lock_guard lock(mu_);
  if (shut_down_) return;
  if (auto r = exporter_->ExportSpans(Context::Background(), SpanBatch{std::move(span)}); !r) HandleError(r.error());
}

Result<void> SimpleSpanProcessor::Shutdown(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (std::exchange(shut_down_, true)) return {};
  return exporter_->Shutdown(ctx);
}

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
  worker_ = std::thread([this] { Run(); });
}

BatchSpanProcessor::~BatchSpanProcessor() {
  (void)Shutdown(Context::Background());
  worker_.join();
}

void BatchSpanProcessor::OnEnd(std::shared_ptr<const SpanData> span) {
  if (!span->span_context.IsSampled()) return;
  std::unique_lock lock(mu_);
  if (stopping_) return;
  if (queue_.size() >= options_.max_queue_size) {
    if (!options_.blocking) {
      ++dropped_;
      return;
    }
    state_.wait(lock, [&] { return queue_.size() < options_.max_queue_size || stopping_; });
    if (stopping_) return;
  }
  queue_.push_back(std::move(span));
  if (queue_.size() >= options_.max_export_batch_size) work_.notify_one();
}

std::uint64_t BatchSpanProcessor::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

std::size_t BatchSpanProcessor::ExportBatch(std::unique_lock<std::mutex>& lock) {
  const std::size_t n = std::min(queue_.size(), options_.max_export_batch_size);
  SpanBatch batch(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.begin() + n));
  queue_.erase(queue_.begin(), queue_.begin() + n);
  state_.notify_all();  // room for blocked producers
  lock.unlock();
  auto [ctx, cancel] = WithTimeout(Context::Background(), options_.export_timeout);
  auto result = exporter_->ExportSpans(ctx, batch);
  cancel();
  if (!result) HandleError(result.error());
  lock.lock();
  return n;
}

void BatchSpanProcessor::Run() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mu_);
  auto deadline = Clock::now() + options_.schedule_delay;
  for (;;) {
    work_.wait_until(lock, deadline, [&] {
      return stopping_ || flush_requested_ > flush_done_ || queue_.size() >= options_.max_export_batch_size;
    });
    if (stopping_ || flush_requested_ > flush_done_) {
      // Only what is queued now: spans that keep arriving must not hold a flush up.
      const std::uint64_t target = flush_requested_;
      std::size_t left = queue_.size();
      while (left > 0 && !queue_.empty()) left -= std::min(left, ExportBatch(lock));
      flush_done_ = std::max(flush_done_, target);
      state_.notify_all();
      if (stopping_ && queue_.empty()) break;
      deadline = Clock::now() + options_.schedule_delay;
      continue;
    }
    if (queue_.size() >= options_.max_export_batch_size || Clock::now() >= deadline) {
      if (!queue_.empty()) ExportBatch(lock);
      deadline = Clock::now() + options_.schedule_delay;
    }
  }
  stopped_ = true;
  state_.notify_all();
}

Result<void> BatchSpanProcessor::WaitFor(const Context& ctx, const std::function<bool()>& done) {
  DoneRegistration wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    state_.notify_all();
  });
  std::unique_lock lock(mu_);
  state_.wait(lock, [&] { return done() || ctx.Done(); });
  if (done()) return {};
  return Fail(ctx.Err().value_or(ErrCanceled));
}

Result<void> BatchSpanProcessor::ForceFlush(const Context& ctx) {
  std::uint64_t target = 0;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return {};
    target = ++flush_requested_;
  }
  work_.notify_one();
  return WaitFor(ctx, [&] { return flush_done_ >= target || stopped_; });
}

Result<void> BatchSpanProcessor::Shutdown(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (std::exchange(shut_down_, true)) return {};
    stopping_ = true;
  }
  work_.notify_all();
  state_.notify_all();
  auto drained = WaitFor(ctx, [&] { return stopped_; });
  auto closed = exporter_->Shutdown(ctx);
  if (!drained) return drained;
  return closed;
}

}  // namespace platform::telemetry
