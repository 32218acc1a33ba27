// Bounded queues between the tasks of a pipeline: a producer waits for room, a consumer for an item, and
// both give up when their context ends.
//
//   platform::BoundedQueue<Record> records(1);
//   group.Go([&](const platform::Context& ctx) -> platform::Result<void> {   // producer
//     for (auto& r : input) PLATFORM_TRY(records.Put(ctx, std::move(r)));
//     records.Close();
//     return {};
//   });
//   group.Go([&](const platform::Context& ctx) -> platform::Result<void> {   // consumer
//     for (;;) {
//       std::optional<Record> r = PLATFORM_TRY(records.Take(ctx));
//       if (!r) return {};                                                   // closed and drained
//       use(*r);
//     }
//   });
//
// A capacity of 0 makes a hand-over: Put returns only once a Take has the item, so the producer never runs
// more than one item ahead of the consumer's current one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/concurrency/blocking.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform {

// "queue closed": a Put after Close.
extern const Error ErrQueueClosed;

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : s_(std::make_shared<State>()), capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Waits for room and adds item (with capacity 0, until a Take has it). Fails with the context's error when
  // it ends first (the item is then not in the queue) and with ErrQueueClosed after Close.
  Result<void> Put(const Context& ctx, T item) {
    auto wake = Wake(ctx);
    BlockingSection waiting;
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] {
      return ctx.Done() || s_->closed || s_->items.size() < std::max<std::size_t>(capacity_, 1);
    });
    if (s_->closed) return Fail(ErrQueueClosed);
    if (ctx.Done()) return Fail(*ctx.Err());
    s_->items.push_back(std::move(item));
    const std::uint64_t mine = ++s_->put;
    s_->cv.notify_all();
    if (capacity_ > 0) return {};
    // Closing leaves the item to be drained, as in a queue with room.
    s_->cv.wait(lock, [&] { return ctx.Done() || s_->closed || s_->taken >= mine; });
    if (s_->taken >= mine || s_->closed) return {};
    // Not taken: the only item in a hand-over queue is this one.
    s_->items.pop_back();
    --s_->put;
    s_->cv.notify_all();
    return Fail(*ctx.Err());
  }

  // Adds item when there is room now, never waiting; false when the queue is full or closed. A hand-over
  // queue (capacity 0) holds one item here.
  bool TryPut(T item) {
    std::lock_guard lock(s_->mu);
    if (s_->closed || s_->items.size() >= std::max<std::size_t>(capacity_, 1)) return false;
    s_->items.push_back(std::move(item));
    ++s_->put;
    s_->cv.notify_all();
    return true;
  }

  // The next item, or nothing once the queue is closed and empty. Fails with the context's error when it
  // ends first.
  Result<std::optional<T>> Take(const Context& ctx) {
    auto wake = Wake(ctx);
    BlockingSection waiting;
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return ctx.Done() || !s_->items.empty() || s_->closed; });
    if (s_->items.empty()) {
      if (s_->closed) return std::optional<T>();
      return Fail(*ctx.Err());
    }
    if (ctx.Done()) return Fail(*ctx.Err());
    std::optional<T> item(std::move(s_->items.front()));
    s_->items.pop_front();
    ++s_->taken;
    s_->cv.notify_all();
    return item;
  }

  // No more items: Take drains what is queued, then answers nothing; Put fails.
  void Close() {
    std::lock_guard lock(s_->mu);
    s_->closed = true;
    s_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> items;
    std::uint64_t put = 0;    // items added so far
    std::uint64_t taken = 0;  // items taken so far
    bool closed = false;
  };

  // Wakes the waiters when ctx ends. The callback holds the state, so it may run after the queue is gone.
  DoneRegistration Wake(const Context& ctx) {
    return ctx.OnDone([s = s_] {
      std::lock_guard lock(s->mu);
      s->cv.notify_all();
    });
  }

  std::shared_ptr<State> s_;
  const std::size_t capacity_;
};

}  // namespace platform
