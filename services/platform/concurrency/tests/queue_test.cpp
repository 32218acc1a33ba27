/*
 * Exercises BoundedQueue between a producer and a consumer: order, capacity, closing and
 * cancellation. Put and Take wait and can fail through their context, while TryPut answers at
 * once. Closing refuses new items but leaves queued ones to be taken, after which Take yields an
 * empty optional.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/concurrency/queue.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, KeepsOrderAndDrainsAfterClose) {
  // Room for one item makes the two threads wait for each other again and again over the 100
  // items.
  BoundedQueue<int> q(1);
  const Context ctx = Context::Background();
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(q.Put(ctx, i));
    q.Close();
  });
  std::vector<int> got;
  for (;;) {
    auto item = q.Take(ctx);
    ASSERT_TRUE(item);
    // Success with an empty optional means closed and drained; a failed Take would have stopped at
    // the assertion above.
    if (!*item) break;
    got.push_back(**item);
  }
  producer.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
  auto after = q.Put(ctx, 1);
  ASSERT_FALSE(after);
  EXPECT_TRUE(Is(after.error(), ErrQueueClosed));
}

TEST(BoundedQueue, TryPutNeverWaits) {
  BoundedQueue<int> q(2);
  EXPECT_TRUE(q.TryPut(1));
  EXPECT_TRUE(q.TryPut(2));
  EXPECT_FALSE(q.TryPut(3));  // full
  ASSERT_EQ(q.Take(Context::Background()).value(), 1);
  EXPECT_TRUE(q.TryPut(4));
  q.Close();
  EXPECT_FALSE(q.TryPut(5));
  // Taking 1 made room for 4, so 2 and 4 are still queued at Close and come out in that order.
  EXPECT_EQ(q.Take(Context::Background()).value(), 2);
  EXPECT_EQ(q.Take(Context::Background()).value(), 4);
  EXPECT_EQ(q.Take(Context::Background()).value(), std::nullopt);
}

// How far a producer gets ahead of a consumer that has not taken anything yet.
TEST(BoundedQueue, ProducerWaitsForRoom) {
  for (const std::size_t capacity : {0u, 1u, 3u}) {
    SCOPED_TRACE(capacity);
    BoundedQueue<int> q(capacity);
    std::atomic<int> done{0};
    std::thread producer([&] {
      for (int i = 0; i < 5; ++i) {
        if (!q.Put(Context::Background(), i)) return;
        ++done;
      }
    });
    std::this_thread::sleep_for(50ms);
    // With capacity 3, items 0 to 2 go in and the fourth Put waits, so done is 3; one Take lets it
    // finish and done becomes 4.
    EXPECT_EQ(done.load(), static_cast<int>(capacity));  // a hand-over returns only once taken
    auto first = q.Take(Context::Background());
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(done.load(), static_cast<int>(capacity) + 1);
    q.Close();
    // The producer is still waiting in a Put here, so the join returns only because Close releases
    // it.
    producer.join();
  }
}

TEST(BoundedQueue, EndOfContextReleasesWaiters) {
  BoundedQueue<int> q(0);
  auto [ctx, cancel] = WithCancel(Context::Background());
  Result<void> put;
  std::thread producer([&, ctx = ctx] { put = q.Put(ctx, 7); });
  // Starts as a success, so the failure checked below can only come from Take.
  Result<std::optional<int>> taken = std::optional<int>();
  BoundedQueue<int> empty(1);
  std::thread consumer([&, ctx = ctx] { taken = empty.Take(ctx); });
  std::this_thread::sleep_for(20ms);
  cancel();
  producer.join();
  consumer.join();
  ASSERT_FALSE(put);
  EXPECT_TRUE(Is(put.error(), ErrCanceled));
  ASSERT_FALSE(taken);
  EXPECT_TRUE(Is(taken.error(), ErrCanceled));
  // The item that was not handed over is not left behind.
  q.Close();
  // On a closed queue Take does not wait, and the empty optional shows that 7 was withdrawn with
  // its cancelled Put.
  auto left = q.Take(Context::Background());
  ASSERT_TRUE(left);
  EXPECT_FALSE(*left);
}

}  // namespace
}  // namespace platform
