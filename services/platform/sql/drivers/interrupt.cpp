/*
 * Ties an interrupt callback to the end of a context for the length of one driver call. The
 * callback and the watch share a State whose mutex guards its flags; the destructor unregisters,
 * marks it closed and waits until no interrupt is running.
 */
#include "platform/sql/drivers/interrupt.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::sql::drivers {

struct InterruptWatch::State {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  bool fired = false;
  bool running = false;
  std::function<void()> interrupt;
  std::thread thread;
};

InterruptWatch::InterruptWatch(const Context& ctx, Mode mode, std::function<void()> interrupt) {
  // A context that can never end needs no watch.
  if (!ctx.CanEnd()) return;
  state_ = std::make_shared<State>();
  state_->interrupt = std::move(interrupt);
  registration_ = ctx.OnDone([s = state_, mode] {
    std::unique_lock lock(s->mu);
    if (s->closed || s->fired) return;
    s->fired = true;
    s->running = true;
    auto finish = [s] {
      std::lock_guard l(s->mu);
      s->running = false;
      s->cv.notify_all();
    };
    if (mode == Mode::kBlocking) {
      s->thread = std::thread([s, finish] {
        s->interrupt();
        finish();
      });
      return;
    }
    // finish locks the same mutex, so it must be free before the interrupt runs.
    lock.unlock();
    s->interrupt();
    finish();
  });
}

InterruptWatch::~InterruptWatch() {
  if (!state_) return;
  registration_.Reset();
  std::thread thread;
  {
    std::unique_lock lock(state_->mu);
    state_->closed = true;
    state_->cv.wait(lock, [&] { return !state_->running; });
    thread = std::move(state_->thread);
  }
  // A std::thread destroyed while joinable ends the process, so a finished interrupt thread is
  // still joined.
  if (thread.joinable()) thread.join();
}

bool InterruptWatch::Fired() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->fired;
}

}  // namespace platform::sql::drivers
