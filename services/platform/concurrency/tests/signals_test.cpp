#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/concurrency/err_group.h"
#include "platform/concurrency/signals.h"
#include "platform/format.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Signals, Names) {
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGINT, "interrupt"}, {SIGTERM, "terminated"}, {SIGQUIT, "quit"}, {SIGUSR1, "signal 10"}};
  for (const auto& c : cases) EXPECT_EQ(SignalName(c.signal), c.name);
  EXPECT_EQ(Error::Make<SignalReceived>(SIGTERM).Message(), "received signal terminated");
}

TEST(Signals, WaitingWithoutBlockingFails) {
  std::optional<Result<int>> r;
  // A fresh thread: the test runner's threads do not block the stop signals.
  std::thread([&] { r = WaitStopSignal(Context::Background()); }).join();
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().Message(), "wait for stop signal: interrupt is not blocked");
}

TEST(Signals, EndOfContextEndsTheWait) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::optional<Result<int>> r;
  // Only this thread blocks the signals, and none is sent: the rest of the process is unaffected.
  std::thread waiter([&, ctx = ctx] {
    if (BlockStopSignals()) r = WaitStopSignal(ctx);
  });
  std::this_thread::sleep_for(10ms);
  cancel();
  waiter.join();
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(*r);
  EXPECT_TRUE(Is(r->error(), ErrCanceled));
}

// Writes all of text to fd; in the child only.
void WriteAll(int fd, const std::string& text) {
  for (std::size_t off = 0; off < text.size();) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// The child process: a program frame that blocks the stop signals, runs a server-like task beside the
// signal waiter in one group, and reports how the group ended. After that it takes the parent's second
// signal and reports that it is only pending.
[[noreturn]] void RunChild(int report, int proceed) {
  if (!BlockStopSignals()) _exit(2);
  WriteAll(report, "R");
  std::atomic<bool> served_until_cancelled{false};
  ErrGroup group(Context::Background());
  group.Go(StopOnSignal);
  group.Go([&](const Context& ctx) -> Result<void> {
    ctx.Wait();
    served_until_cancelled = true;
    return {};
  });
  Result<void> r = group.Wait();
  std::string out = r ? "ok" : r.error().Message();
  const auto* received = r ? nullptr : As<SignalReceived>(r.error());
  out += Sprintf("|%d|%t|", received ? received->signal : 0, served_until_cancelled.load());
  WriteAll(report, out);
  char go;
  if (::read(proceed, &go, 1) != 1) _exit(3);
  sigset_t pending;
  sigpending(&pending);
  WriteAll(report, sigismember(&pending, SIGINT) == 1 ? "pending" : "lost");
  _exit(0);
}

// Reads from fd until want bytes or the end; bounded in time.
std::string ReadSome(int fd, std::size_t want) {
  std::string got;
  char buf[256];
  for (auto until = std::chrono::steady_clock::now() + 10s; got.size() < want;) {
    if (std::chrono::steady_clock::now() > until) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(Signals, RealSignalStopsTheGroupAndASecondOneHasNoEffect) {
  const struct {
    int signal;
    std::string want;
  } cases[] = {
      {SIGTERM, "received signal terminated|15|true|"},
      {SIGINT, "received signal interrupt|2|true|"},
      {SIGQUIT, "received signal quit|3|true|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    int report[2], proceed[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(proceed), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(report[0]);
      ::close(proceed[1]);
      RunChild(report[1], proceed[0]);
    }
    ::close(report[1]);
    ::close(proceed[0]);

    EXPECT_EQ(ReadSome(report[0], 1), "R");
    ASSERT_EQ(::kill(pid, c.signal), 0);
    EXPECT_EQ(ReadSome(report[0], c.want.size()), c.want);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_EQ(::write(proceed[1], "G", 1), 1);
    EXPECT_EQ(ReadSome(report[0], 7), "pending");

    int status = 0;
    pid_t waited = 0;
    for (auto until = std::chrono::steady_clock::now() + 10s; waited == 0;) {
      waited = ::waitpid(pid, &status, WNOHANG);
      if (waited == 0 && std::chrono::steady_clock::now() > until) {
        ::kill(pid, SIGKILL);
        waited = ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "child did not end";
      }
      if (waited == 0) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ::close(report[0]);
    ::close(proceed[1]);
  }
}

}  // namespace
}  // namespace platform
