#include "platform/concurrency/task.h"

#include "platform/concurrency/blocking.h"

namespace platform::task_detail {

std::optional<Error> Await(const Context& ctx, const std::shared_ptr<StateBase>& state) {
  // The callback may run on the cancelling thread after this function has returned: it holds the state.
  DoneRegistration registration = ctx.OnDone([state] {
    {
      std::lock_guard lock(state->mu);
      state->ctx_done = true;
    }
    state->cv.notify_all();
  });
  BlockingSection waiting;
  std::unique_lock lock(state->mu);
  state->cv.wait(lock, [&] { return state->finished || state->ctx_done; });
  if (state->finished) return std::nullopt;
  state->abandoned = true;
  return ctx.Err();
}

}  // namespace platform::task_detail
