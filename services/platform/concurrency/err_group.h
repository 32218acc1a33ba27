// Error groups: long-running tasks (servers, signal waiters, loops) that stand or fall together.
//
//   platform::ErrGroup group(ctx);
//   group.Go([&](const platform::Context& ctx) { return server.Serve(ctx); });
//   group.Go(platform::StopOnSignal);
//   platform::Result<void> result = group.Wait();
//
// Each task runs on a thread of its own and gets the group's context, which is cancelled when the parent is,
// when a task first fails, and when Wait returns. Wait joins every task and returns the first failure.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/context.h"

namespace platform {

class ErrGroup {
 public:
  using Task = std::move_only_function<Result<void>(const Context&)>;

  // limit > 0 caps the tasks running at once: Go then waits for a free place.
  explicit ErrGroup(const Context& parent = Context::Background(), std::size_t limit = 0);
  // Cancels the group's context and joins the tasks when Wait has not done so.
  ~ErrGroup();
  ErrGroup(const ErrGroup&) = delete;
  ErrGroup& operator=(const ErrGroup&) = delete;

  // The group's context.
  const Context& Ctx() const { return ctx_; }

  // Starts task on a thread of its own. A thread that cannot be started counts as the task's failure. A task
  // must not throw: an escaping exception ends the process.
  void Go(Task task);

  // Waits for every task started so far, cancels the group's context and returns the first failure.
  Result<void> Wait();

 private:
  using Threads = std::list<std::thread>;

  void Finish(Threads::iterator self, Result<void> result);
  void Record(Error err);
  void JoinFinished(std::unique_lock<std::mutex>& lock);

  Context ctx_;
  CancelFunc cancel_;
  const std::size_t limit_;

  std::mutex mu_;
  std::condition_variable cv_;
  Threads running_;                       // threads of tasks that have not yet been joined
  std::vector<Threads::iterator> ended_;  // of those, the ones whose task has returned
  std::size_t active_ = 0;                // tasks that have not yet returned
  std::optional<Error> first_error_;
};

}  // namespace platform
