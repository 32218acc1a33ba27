/*
 * Checks that Once runs its function a single time and gives that one outcome, value or error, to
 * concurrent and later callers alike.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/concurrency/once.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Once, LaterCallersWaitForTheFirstAndShareItsResult) {
  Once<int> once;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  std::vector<int> got(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const Result<int>& r = once.Do([&] {
        ++calls;
        // Keeps the first call running while the other threads arrive, so they meet a call in
        // progress and not a finished one.
        std::this_thread::sleep_for(20ms);
        return Result<int>(42);
      });
      // A failure shows as -1, distinct from the initial 0 and the expected 42.
      got[i] = r ? *r : -1;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, std::vector<int>(8, 42));
}

TEST(Once, FailureIsKeptAndNotRetried) {
  Once<> once;
  const Error broken = Error::New("broken");
  int calls = 0;
  auto run = [&] {
    ++calls;
    return Result<void>(Fail(broken));
  };
  const Result<void>& first = once.Do(run);
  const Result<void>& second = once.Do(run);
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(second);
  // SameAs on both results shows that the second call got the stored error, not one made by
  // another run.
  EXPECT_TRUE(second.error().SameAs(first.error()));
  EXPECT_TRUE(Is(second.error(), broken));
}

}  // namespace
}  // namespace platform
