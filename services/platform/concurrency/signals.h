// The service programs' stop request: an interrupt, termination or quit signal (SIGINT, SIGTERM, SIGQUIT).
//
//   int main() {
//     if (auto blocked = platform::BlockStopSignals(); !blocked) ...  // before any other thread starts
//     platform::ErrGroup group(platform::Context::Background());
//     group.Go(platform::StopOnSignal);
//     ...
//     auto result = group.Wait();
//     if (!result && platform::As<platform::SignalReceived>(result.error())) ...  // an orderly stop
//   }
//
// The signals are blocked process-wide and read from a signalfd, so they arrive as values on the waiting
// thread rather than as handlers. A signal that comes while nobody waits stays pending for the next waiter.
#pragma once

#include <string>

#include "platform/context.h"

namespace platform {

// The error of StopOnSignal when a stop signal arrives: "received signal terminated".
class SignalReceived final : public ErrorImpl {
 public:
  explicit SignalReceived(int signal) : signal(signal) {}
  std::string Message() const override;

  int signal;
};

// "interrupt", "terminated", "quit"; other signals as "signal N".
std::string SignalName(int signal);

// Blocks the stop signals in the calling thread and in every thread it starts afterwards. Call it first in
// main: a thread started before keeps the default action and would end the process on a stop signal.
Result<void> BlockStopSignals();

// Waits for a stop signal and returns its number, or the context's error when the context ends first. Fails
// at once when the calling thread has not blocked the stop signals.
Result<int> WaitStopSignal(const Context& ctx);

// WaitStopSignal as a member of an error group: fails with SignalReceived when a signal arrives, so that the
// group cancels its other tasks; with the context's error when the group ends first.
Result<void> StopOnSignal(const Context& ctx);

}  // namespace platform
