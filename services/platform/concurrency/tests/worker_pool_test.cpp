/*
 * Checks that WorkerPool gives each thread a job at the same time, that its destructor drains the
 * queue before joining, and that BlockingPool returns one shared pool. Jobs report through
 * atomics, promises or a mutex-guarded vector, and waits are bounded so that a fault ends in a
 * failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/concurrency/worker_pool.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, RunsJobsOnAllThreadsAtOnce) {
  constexpr int kThreads = 4;
  std::atomic<int> arrived{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WorkerPool pool(kThreads);  // joined before what its jobs use goes
  EXPECT_EQ(pool.Threads(), kThreads);
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(pool.Submit([&] {
      ++arrived;
      // Holds the thread, so a job can't finish and lend its thread to the next one; arrived
      // reaches 4 only with four threads at work.
      released.wait_for(10s);
    }));
  }
  // Every job is inside at the same time only when each has a thread of its own.
  for (auto until = std::chrono::steady_clock::now() + 10s; arrived < kThreads;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(1ms);
  }
  release.set_value();
}

TEST(WorkerPool, DestructorRunsQueuedJobsAndRefusesNewOnes) {
  std::optional<WorkerPool> pool(std::in_place, 1);
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> accepted{0}, ran{0};
  std::optional<Error> refused;
  // Keeps submitting until the destructor closes the pool; everything accepted before must still run.
  ASSERT_TRUE(pool->Submit([&] {
    // This job occupies the only thread, so the five jobs below queue up behind it and are still
    // waiting when the destructor starts.
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      auto r = pool->Submit([&] { ++ran; });
      if (!r) {
        refused = r.error();
        return;
      }
      ++accepted;
      std::this_thread::sleep_for(1ms);
    }
  }));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool->Submit([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
    }));
  }
  // Sets the closed flag, which makes the job's next Submit fail and lets it return; the thread
  // then empties the queue and is joined.
  pool.reset();
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(Is(*refused, ErrPoolClosed));
  // One thread taking from the front of the queue keeps the order of submission.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ran.load(), accepted.load());
}

TEST(WorkerPool, BlockingPoolIsSharedAndSizedForBlockingWork) {
  WorkerPool& pool = BlockingPool();
  EXPECT_EQ(&pool, &BlockingPool());
  EXPECT_GE(pool.Threads(), 8u);
  // hardware_concurrency may return 0, and then the floor of 8 decides; with 16 it asks for at
  // least 32.
  EXPECT_GE(pool.Threads(), 2u * std::thread::hardware_concurrency());
  std::promise<int> done;
  ASSERT_TRUE(pool.Submit([&] { done.set_value(7); }));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

}  // namespace
}  // namespace platform
