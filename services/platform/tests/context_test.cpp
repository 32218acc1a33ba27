/*
 * Checks how cancellation, deadlines, values and callbacks travel along chains of derived
 * contexts. The tests start from Context::Background(), derive with WithCancel, WithTimeout or
 * WithValue, and look at both ends of the chain afterwards. Cancellation and deadlines go from
 * parent to child, while WithoutCancel cuts that link and keeps the values readable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/context.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

const ContextKey<std::string> kName{"name"};
const ContextKey<int> kNumber{"number"};

TEST(Context, ParentCancelsChildrenNotTheOtherWay) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  // Cancelling the middle context must reach the grandchild and stop short of the parent, which
  // still gets a new child below.
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(parent.Done());
  auto [late, cancel_late] = WithCancel(parent);
  cancel_parent();
  EXPECT_TRUE(late.Done());
  EXPECT_TRUE(Is(*late.Err(), ErrCanceled));
  auto [after, cancel_after] = WithCancel(parent);  // derived from a done parent
  EXPECT_TRUE(after.Done());
}

// Children come and go from several threads while their parent lives; those left when it is cancelled end
// with it, and so does a grandchild whose middle context nobody holds.
TEST(Context, ChildrenDerivedAndDroppedConcurrentlyEndWithTheirParent) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  std::vector<std::thread> threads;
  // One list per thread, sized up front: each thread appends to its own element, so no lock is
  // needed.
  std::vector<std::vector<Context>> kept(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t, parent = parent] {
      for (int i = 0; i < 2000; ++i) {
        auto [child, cancel_child] = WithCancel(parent);
        // The strides mix the cases: i = 0 cancels and keeps the child, 3 only cancels it, 5 only
        // keeps it, and 1 just drops it.
        if (i % 3 == 0) cancel_child();
        if (i % 5 == 0) kept[t].push_back(child);
      }
    });
  }
  // A second parent is cancelled while its children come and go.
  auto [other, cancel_other] = WithCancel(Context::Background());
  std::vector<Context> kept_other;
  std::thread busy([&, other = other] {
    for (int i = 0; i < 4000; ++i) {
      auto [child, cancel_child] = WithCancel(other);
      if (i % 2 == 0) cancel_child();
      if (i % 7 == 0) kept_other.push_back(child);
    }
  });
  std::this_thread::sleep_for(1ms);
  cancel_other();
  busy.join();
  // The list is read only after busy has joined. Children derived before and after cancel_other
  // must both be done.
  for (const auto& c : kept_other) EXPECT_TRUE(c.Done());
  for (auto& t : threads) t.join();
  // Only the grandchild is kept: the context between them must still pass the cancellation on.
  Context grandchild = WithCancel(WithCancel(parent).first).first;
  std::atomic<bool> notified{false};
  // reg has to outlive the cancel, since dropping a registration takes its callback out.
  auto reg = grandchild.OnDone([&] { notified = true; });
  cancel_parent();
  for (const auto& list : kept) {
    for (const auto& c : list) EXPECT_TRUE(c.Done());
  }
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(notified);
}

TEST(Context, DeadlineCancelsAndIsInherited) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  // The child asks for an hour, but its parent ends after 30 ms. The 5 s wait below is only an
  // upper bound.
  auto [child, cancel_child] = WithTimeout(ctx, 1h);
  EXPECT_EQ(child.Deadline(), ctx.Deadline());  // the earlier deadline wins
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(child.WaitFor(5s));
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(Is(*child.Err(), ErrDeadlineExceeded));
  auto [past, cancel_past] = WithTimeout(Context::Background(), -1s);
  EXPECT_TRUE(past.Done());
}

TEST(Context, OnDoneRunsOnceAndCanBeUnregistered) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> runs{0}, dropped{0};
  auto keep = ctx.OnDone([&] { ++runs; });
  {
    // This registration ends with the block, before any cancel, so dropped stays 0.
    auto drop = ctx.OnDone([&] { ++dropped; });
  }
  std::thread t([cancel] { cancel(); });
  t.join();
  cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dropped, 0);
  // On a context that is already done the callback runs before OnDone returns, which takes runs
  // from 1 to 2.
  auto immediate = ctx.OnDone([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(Context, ValuesShadowAndSurviveDetach) {
  Context ctx = WithValue(Context::Background(), kName, std::string("outer"));
  ctx = WithValue(ctx, kNumber, 7);
  Context inner = WithValue(ctx, kName, std::string("inner"));
  EXPECT_EQ(*inner.Value(kName), "inner");
  EXPECT_EQ(*ctx.Value(kName), "outer");
  EXPECT_EQ(*inner.Value(kNumber), 7);
  EXPECT_EQ(Context::Background().Value(kName), nullptr);
  auto [cancelable, cancel] = WithCancel(inner);
  Context detached = WithoutCancel(cancelable);
  cancel();
  EXPECT_FALSE(detached.Done());
  EXPECT_EQ(*detached.Value(kName), "inner");
}

}  // namespace
}  // namespace platform
