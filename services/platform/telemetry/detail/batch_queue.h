// The bounded queue and export thread behind the batch span and log processors: items wait in a queue of
// limited size and leave it in batches, from a thread of the queue's own, when a batch is full, when the
// schedule delay has passed since the last export, on Flush and at Stop. Producers never export.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/telemetry/error_handler.h"

namespace platform::telemetry::detail {

// What Push does with an item that finds the queue full.
enum class WhenFull { kDropNewest, kDropOldest, kWait };

struct BatchQueueOptions {
  std::size_t max_queue_size = 2048;
  Duration schedule_delay = std::chrono::seconds(5);
  Duration export_timeout = std::chrono::seconds(30);
  std::size_t max_export_batch_size = 512;
  WhenFull when_full = WhenFull::kDropNewest;
};

template <class T>
class BatchQueue {
 public:
  // Exports one batch under a context bounded by the export timeout; called on the queue's thread only.
  using ExportFunc = std::function<Result<void>(const Context&, std::vector<T>&)>;

  BatchQueue(BatchQueueOptions options, ExportFunc export_batch)
      : options_(options), export_(std::move(export_batch)), worker_([this] { Run(); }) {}

  ~BatchQueue() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    work_.notify_all();
    state_.notify_all();
    worker_.join();
  }

  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;

  // Queues item; false when it was not queued (dropped, or the queue is stopping).
  bool Push(T item) {
    std::unique_lock lock(mu_);
    if (stopping_) return false;
    if (queue_.size() >= options_.max_queue_size) {
      switch (options_.when_full) {
        case WhenFull::kDropNewest:
          ++dropped_;
          return false;
        case WhenFull::kDropOldest:
          queue_.pop_front();
          ++dropped_;
          break;
        case WhenFull::kWait:
          state_.wait(lock, [&] { return queue_.size() < options_.max_queue_size || stopping_; });
          if (stopping_) return false;
          break;
      }
    }
    queue_.push_back(std::move(item));
    if (queue_.size() >= options_.max_export_batch_size) work_.notify_one();
    return true;
  }

  // Exports everything queued before the call; fails with ctx's error when ctx ends first.
  Result<void> Flush(const Context& ctx) {
    std::uint64_t target = 0;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return {};
      target = ++flush_requested_;
    }
    work_.notify_one();
    return WaitFor(ctx, [&] { return flush_done_ >= target || stopped_; });
  }

  // Exports what is queued and stops the thread; false on a second call. When ctx ends first the thread
  // goes on draining alone and ctx's error is returned.
  Result<bool> Stop(const Context& ctx) {
    {
      std::lock_guard lock(mu_);
      if (std::exchange(stop_requested_, true)) return false;
      stopping_ = true;
    }
    work_.notify_all();
    state_.notify_all();
    PLATFORM_TRY(WaitFor(ctx, [&] { return stopped_; }));
    return true;
  }

  std::uint64_t Dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
  }

  const BatchQueueOptions& Options() const { return options_; }

 private:
  std::size_t ExportBatch(std::unique_lock<std::mutex>& lock) {
    const std::size_t n = std::min(queue_.size(), options_.max_export_batch_size);
    std::vector<T> batch(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.begin() + n));
    queue_.erase(queue_.begin(), queue_.begin() + n);
    state_.notify_all();  // room for waiting producers
    lock.unlock();
    auto [ctx, cancel] = WithTimeout(Context::Background(), options_.export_timeout);
    auto result = export_(ctx, batch);
    cancel();
    if (!result) HandleError(result.error());
    lock.lock();
    return n;
  }

  void Run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mu_);
    auto deadline = Clock::now() + options_.schedule_delay;
    for (;;) {
      work_.wait_until(lock, deadline, [&] {
        return stopping_ || flush_requested_ > flush_done_ || queue_.size() >= options_.max_export_batch_size;
      });
      if (stopping_ || flush_requested_ > flush_done_) {
        // Only what is queued now: items that keep arriving must not hold a flush up.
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

  Result<void> WaitFor(const Context& ctx, const std::function<bool()>& done) {
    DoneRegistration wake = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      state_.notify_all();
    });
    std::unique_lock lock(mu_);
    state_.wait(lock, [&] { return done() || ctx.Done(); });
    if (done()) return {};
    return Fail(ctx.Err().value_or(ErrCanceled));
  }

  const BatchQueueOptions options_;
  ExportFunc export_;
  mutable std::mutex mu_;
  std::condition_variable work_;   // the worker waits here
  std::condition_variable state_;  // producers (room), flushers and Stop wait here
  std::deque<T> queue_;
  std::uint64_t dropped_ = 0;
  std::uint64_t flush_requested_ = 0;
  std::uint64_t flush_done_ = 0;
  bool stop_requested_ = false;
  bool stopping_ = false;
  bool stopped_ = false;
  std::thread worker_;  // last: started once everything above is in place
};

}  // namespace platform::telemetry::detail
