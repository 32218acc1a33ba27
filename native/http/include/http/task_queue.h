// How work crosses onto an event loop's thread: a callback and its argument become a libevent timer event on
// that loop, one-shot or periodic. The caller keeps the event (and the argument object, when it made one) in
// a task record it owns, and cancels the record to free them; the queue keeps no list of its own.
//
//   {
//     Common::Mutex::Guard hold(queue.Lock());
//     record.task = queue.Post(&OnContinue, this, 0, false);  // runs on the loop's next pass
//   }
//   queue.Cancel({&record});  // never runs, or its event is freed after it ran
//
// A task whose start must not fail is prepared first, its event made without being added, and activated
// later from any thread, which allocates nothing:
//
//   queue.PrepareTask(record, &OnOutcome, std::make_unique<EvTaskQueue::EventArgs1<Target>>(this, {}));
//   ...
//   queue.Activate(record);  // runs on the loop's next pass
//
// One-shot tasks take the lock and cancel their own record before they act; periodic ones keep firing until
// their record is cancelled. Every write of a record and its cancelling happen under the queue's lock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "common/error.h"
#include "common/noncopyable.h"
#include "common/sync.h"
#include "http/include/http/message.h"

struct event;
struct event_base;
struct timeval;

namespace Http {

class EvTaskQueue : public Common::NonCopyable {
 public:
  // The argument objects that carry more than the target itself; the record that holds one destroys it.
  struct EventArgs {
    virtual ~EventArgs() = default;
  };
  // A target and an error for it.
  template <class Target>
  struct EventArgs1 final : EventArgs {
    EventArgs1(Target* target, Common::Error error) : target(target), error(std::move(error)) {}
    Target* target;
    Common::Error error;
  };
  // A target, the blocks to write and the handler to tell.
  template <class Target>
  struct EventArgs2 final : EventArgs {
    EventArgs2(Target* target, Streams::BlockList blocks, std::shared_ptr<Streams::AsyncWriteHandler> handler)
        : target(target), blocks(std::move(blocks)), handler(std::move(handler)) {}
    Target* target;
    Streams::BlockList blocks;
    std::shared_ptr<Streams::AsyncWriteHandler> handler;
  };

  // libevent's event callback (evutil_socket_t is a pointer-sized integer on Windows).
  using Callback = void (*)(std::intptr_t socket, short what, void* argument);

  // A posted task: its event and its argument object, either may be null; empty when both are.
  struct TaskRecord {
    event* task = nullptr;
    EventArgs* args = nullptr;
    bool Empty() const { return task == nullptr && args == nullptr; }
  };

  EvTaskQueue(event_base* base, Common::Mutex& lock);
  virtual ~EvTaskQueue() = default;

  event_base* Base() const { return base_; }
  Common::Mutex& Lock() const { return lock_; }

  // A timer of delay milliseconds (+1 µs) on the loop that calls back with the argument, once or every
  // period. Throws "Task queue post error" when libevent refuses the event.
  event* Post(Callback callback, void* argument, std::int32_t delay, bool periodic);

  // The posting pattern under the lock: the target itself as the argument, or an argument object that the
  // record then owns (released here when the post throws).
  void PostTask(TaskRecord& record, Callback callback, void* target, std::int32_t delay, bool periodic);
  void PostTask(TaskRecord& record, Callback callback, std::unique_ptr<EventArgs> args, std::int32_t delay);

  // A one-shot task whose event is made now and runs only once activated; the record owns the argument object.
  // Throws "Task queue post error" when libevent gives no event (the argument object is then released).
  void PrepareTask(TaskRecord& record, Callback callback, std::unique_ptr<EventArgs> args);
  // Starts a prepared task, under the lock: it runs on the loop after the caller's own step, never inside this
  // call. Cannot fail; a cancelled record is left alone.
  void Activate(TaskRecord& record);

  // Frees the record's event and argument object and empties it; the caller holds the lock.
  static void CancelRecord(TaskRecord& record);
  // The same for each record, under the lock.
  void Cancel(std::initializer_list<TaskRecord*> records);

 private:
  // A new event of the callback and argument; throws when libevent gives none.
  event* Make(Callback callback, void* argument, short flags);

  event_base* base_;
  Common::Mutex& lock_;
};

// The timer of a delay: seconds = delay / 1000, microseconds = delay % 1000 * 1000 + 1.
timeval TaskTimeout(std::int32_t delay);

}  // namespace Http
