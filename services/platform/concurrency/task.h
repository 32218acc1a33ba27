// Abandonable tasks: blocking work that runs on a worker pool while its caller waits with a context.
//
//   Result<Entry> entry = platform::RunTask(ctx, [conn, dn] { return conn->Read(dn); });
//
// When the context ends before the work is done, RunTask returns the context's error (ErrCanceled or
// ErrDeadlineExceeded) at once; the work goes on alone and its result is dropped when it ends. The function
// must therefore own everything it uses (capture by value or by shared_ptr, never references to the caller's
// locals): it may still run after its caller has returned.
//
// A task started from one of the pool's own threads runs there at once: that thread is already blocking
// work, and waiting for a thread of a pool it occupies would deadlock once every thread waits so.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/concurrency/worker_pool.h"
#include "platform/context.h"

namespace platform {

namespace task_detail {

// What the caller and the worker share; the worker holds it until the work ends, however early the caller
// leaves.
struct StateBase {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;   // the work has ended
  bool abandoned = false;  // the caller has left; the result is no longer wanted
  bool ctx_done = false;
};

template <class T>
struct State : StateBase {
  std::optional<Result<T>> result;
};

// Worker side: hands the result over while the caller still waits, else drops it (outside the lock).
template <class T>
void Deliver(State<T>& state, Result<T> result) {
  {
    std::lock_guard lock(state.mu);
    if (!state.abandoned) state.result.emplace(std::move(result));
    state.finished = true;
  }
  state.cv.notify_all();
}

// Caller side: waits until the work has ended (nothing) or ctx has (its error; the task is abandoned).
std::optional<Error> Await(const Context& ctx, const std::shared_ptr<StateBase>& state);

template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

}  // namespace task_detail

// Runs fn() -> Result<T> on pool and waits for it or for the end of ctx, whichever comes first. A context
// that has already ended returns its error without running fn.
template <class F, class R = std::invoke_result_t<F&>>
requires task_detail::IsResult<R>::value R RunTask(const Context& ctx, WorkerPool& pool, F fn) {
  using T = typename R::value_type;
  if (auto err = ctx.Err()) return Fail(*err);
  if (pool.OnPoolThread()) return fn();
  auto state = std::make_shared<task_detail::State<T>>();
  auto submitted =
      pool.Submit([state, fn = std::move(fn)]() mutable { task_detail::Deliver<T>(*state, fn()); });
  if (!submitted) return Fail(std::move(submitted).error());
  if (auto err = task_detail::Await(ctx, state)) return Fail(std::move(*err));
  return std::move(*state->result);
}

// RunTask on the process-wide BlockingPool().
template <class F, class R = std::invoke_result_t<F&>>
requires task_detail::IsResult<R>::value R RunTask(const Context& ctx, F fn) {
  return RunTask(ctx, BlockingPool(), std::move(fn));
}

}  // namespace platform
