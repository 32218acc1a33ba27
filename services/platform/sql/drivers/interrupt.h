// Stopping a running driver call when its context ends.
//
// While a watch lives, the end of its context runs the interrupt once: at once on the cancelling thread when
// the interrupt is quick (sqlite3_interrupt, setting a flag), or on a thread of its own when it blocks (a
// cancel request over the network). The watch's destructor waits for a running interrupt, so the interrupt
// never outlives the call it stops. A context that can never end makes no watch.
#pragma once

#include <functional>
#include <memory>

#include "platform/context.h"

namespace platform::sql::drivers {

class InterruptWatch {
 public:
  enum class Mode { kQuick, kBlocking };

  InterruptWatch(const Context& ctx, Mode mode, std::function<void()> interrupt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Whether the interrupt ran (or is running): the call's outcome is then the context's error.
  bool Fired() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  DoneRegistration registration_;
};

}  // namespace platform::sql::drivers
