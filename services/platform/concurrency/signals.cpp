#include "platform/concurrency/signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

#include "platform/fd.h"
#include "platform/format.h"

namespace platform {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGQUIT);
  return set;
}

std::string ErrnoText(int err) {
  return std::system_category().message(err);
}

}  // namespace

std::string SignalReceived::Message() const {
  return "received signal " + SignalName(signal);
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    case SIGQUIT:
      return "quit";
    default:
      return Sprintf("signal %d", signal);
  }
}

Result<void> BlockStopSignals() {
  const sigset_t set = StopSignals();
  if (int err = pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0) {
    return Failf("block stop signals: %s", ErrnoText(err));
  }
  return {};
}

Result<int> WaitStopSignal(const Context& ctx) {
  const sigset_t set = StopSignals();
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT}) {
    if (sigismember(&blocked, sig) != 1)
      return Failf("wait for stop signal: %s is not blocked", SignalName(sig));
  }
  if (auto err = ctx.Err()) return Fail(*err);

  UniqueFd signals(::signalfd(-1, &set, SFD_CLOEXEC));
  if (signals.get() < 0) return Failf("wait for stop signal: signalfd: %s", ErrnoText(errno));
  // The done-callback may run after this function has returned: it owns the eventfd.
  auto wake = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake->get() < 0) return Failf("wait for stop signal: eventfd: %s", ErrnoText(errno));
  DoneRegistration registration = ctx.OnDone([wake] {
    const std::uint64_t one = 1;
    (void)!::write(wake->get(), &one, sizeof one);
  });

  for (;;) {
    pollfd fds[2] = {{signals.get(), POLLIN, 0}, {wake->get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Failf("wait for stop signal: poll: %s", ErrnoText(errno));
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      const ssize_t n = ::read(signals.get(), &info, sizeof info);
      if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        return Failf("wait for stop signal: read: %s", ErrnoText(errno));
      }
      continue;
    }
    if (fds[1].revents & POLLIN) return Fail(*ctx.Err());
    if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLNVAL))
      return Failf("wait for stop signal: poll failed");
  }
}

Result<void> StopOnSignal(const Context& ctx) {
  const int signal = PLATFORM_TRY(WaitStopSignal(ctx));
  return Fail(Error::Make<SignalReceived>(signal));
}

}  // namespace platform
