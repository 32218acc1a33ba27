#include "http/include/http/task_queue.h"

#include <event2/event.h>

#include <type_traits>

#include "http/include/http/errors.h"

namespace Http {

static_assert(std::is_same_v<EvTaskQueue::Callback, event_callback_fn>);

timeval TaskTimeout(std::int32_t delay) {
  timeval timeout{};
  timeout.tv_sec = delay / 1000;
  timeout.tv_usec = (delay % 1000) * 1000 + 1;
  return timeout;
}

EvTaskQueue::EvTaskQueue(event_base* base, Common::Mutex& lock) : base_(base), lock_(lock) {}

event* EvTaskQueue::Make(Callback callback, void* argument, short flags) {
  event* task = event_new(base_, -1, flags, callback, argument);
  if (task == nullptr) throw MakeHttpError(COMMON_ERROR_SITE, kTaskQueuePostError);
  return task;
}

event* EvTaskQueue::Post(Callback callback, void* argument, std::int32_t delay, bool periodic) {
  event* task = Make(callback, argument, periodic ? EV_PERSIST : 0);
  const timeval timeout = TaskTimeout(delay);
  if (event_add(task, &timeout) != 0) {
    event_free(task);
    throw MakeHttpError(COMMON_ERROR_SITE, kTaskQueuePostError);
  }
  return task;
}

void EvTaskQueue::PostTask(TaskRecord& record, Callback callback, void* target, std::int32_t delay,
                           bool periodic) {
  Common::Mutex::Guard hold(lock_);
  record.task = Post(callback, target, delay, periodic);
}

void EvTaskQueue::PostTask(TaskRecord& record, Callback callback, std::unique_ptr<EventArgs> args,
                           std::int32_t delay) {
  Common::Mutex::Guard hold(lock_);
  record.task = Post(callback, args.get(), delay, false);
  record.args = args.release();
}

void EvTaskQueue::PrepareTask(TaskRecord& record, Callback callback, std::unique_ptr<EventArgs> args) {
  Common::Mutex::Guard hold(lock_);
  record.task = Make(callback, args.get(), 0);
  record.args = args.release();
}

// event_active only links the event into the base's active list and wakes the loop: no allocation.
void EvTaskQueue::Activate(TaskRecord& record) {
  Common::Mutex::Guard hold(lock_);
  if (record.task != nullptr) event_active(record.task, EV_TIMEOUT, 1);
}

void EvTaskQueue::CancelRecord(TaskRecord& record) {
  if (record.task != nullptr) {
    event_free(record.task);
    record.task = nullptr;
  }
  if (record.args != nullptr) {
    delete record.args;
    record.args = nullptr;
  }
}

void EvTaskQueue::Cancel(std::initializer_list<TaskRecord*> records) {
  Common::Mutex::Guard hold(lock_);
  for (TaskRecord* record : records) CancelRecord(*record);
}

}  // namespace Http
