/*
 * Runs ErrGroup tasks on real threads and checks how the group ends: by a task's failure, by
 * success, through its parent context, or by destruction without Wait. Go hands each task the
 * group's context, and Wait joins the tasks and gives the result. Serve ends early only when that
 * context does, so an ErrCanceled from it proves that the cancellation arrived.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/concurrency/err_group.h"
#include "platform/format.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A long-running task: serves until its context ends (or fails after a bound, so a fault cannot hang).
Result<void> Serve(const Context& ctx) {
  // False means the 10s ran out with the context still live; this error is not ErrCanceled, so the
  // callers' checks tell the two endings apart.
  if (!ctx.WaitFor(10s)) return Fail(Error::New("never cancelled"));
  // WaitFor returned true, so the context has its error and the optional holds a value.
  return Fail(*ctx.Err());
}

TEST(ErrGroup, FirstFailureCancelsTheOthersAndIsReturned) {
  const Error boom = Error::New("boom");
  ErrGroup group(Context::Background());
  std::atomic<int> stopped{0};
  for (int i = 0; i < 3; ++i) {
    group.Go([&](const Context& ctx) {
      auto r = Serve(ctx);
      if (!r && Is(r.error(), ErrCanceled)) ++stopped;
      return r;
    });
  }
  group.Go([&](const Context&) -> Result<void> {
    std::this_thread::sleep_for(10ms);
    // Wrapping with %w adds the prefix to the message and still lets Is find boom.
    return Fail(Errorf("serve: %w", boom));
  });
  Result<void> r = group.Wait();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), boom));
  EXPECT_EQ(r.error().Message(), "serve: boom");
  // Wait has joined the three Serve tasks, and their later ErrCanceled results did not replace
  // boom.
  EXPECT_EQ(stopped, 3);
}

TEST(ErrGroup, SuccessEndsTheContextOnlyAtWait) {
  ErrGroup group(Context::Background());
  std::atomic<int> ran{0};
  std::atomic<bool> done_early{false};
  group.Go([&](const Context& ctx) -> Result<void> {
    // A task may start others; Wait waits for them too.
    group.Go([&](const Context&) -> Result<void> {
      std::this_thread::sleep_for(10ms);
      ++ran;
      return {};
    });
    if (ctx.Done()) done_early = true;
    ++ran;
    return {};
  });
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(done_early);
  EXPECT_TRUE(group.Ctx().Done());
}

TEST(ErrGroup, ParentCancellationReachesTheTasks) {
  auto [parent, cancel] = WithCancel(Context::Background());
  ErrGroup group(parent);
  group.Go(Serve);
  group.Go(Serve);
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(10ms);
    cancel();
  });
  Result<void> r = group.Wait();
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
}

TEST(ErrGroup, LimitCapsTheTasksRunningAtOnce) {
  ErrGroup group(Context::Background(), 2);
  std::atomic<int> running{0}, most{0}, ran{0};
  for (int i = 0; i < 8; ++i) {
    group.Go([&](const Context&) -> Result<void> {
      const int now = ++running;
      int seen = most.load();
      // Raises most to now. A failed exchange reloads seen: with now 2 and seen 1, another task
      // storing 2 first makes seen 2, and the loop ends.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(5ms);
      --running;
      ++ran;
      return {};
    });
  }
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(ran, 8);
  // An upper bound only, since scheduling need not make two tasks overlap.
  EXPECT_LE(most, 2);
}

TEST(ErrGroup, DestructorWithoutWaitCancelsAndJoins) {
  std::atomic<bool> stopped{false};
  {
    ErrGroup group(Context::Background());
    group.Go([&](const Context& ctx) {
      auto r = Serve(ctx);
      // Delays the flag past the cancellation, so a destructor that cancelled without joining
      // would leave stopped false at the check.
      std::this_thread::sleep_for(5ms);
      stopped = true;
      return r;
    });
  }
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace platform
