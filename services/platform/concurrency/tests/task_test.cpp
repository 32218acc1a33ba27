#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/task.h"
#include "platform/format.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(RunTask, HandsBackTheResult) {
  Result<std::string> text = RunTask(Context::Background(), [] { return Result<std::string>("found"); });
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "found");

  const Error not_found = Error::New("not found");
  Result<int> failed =
      RunTask(Context::Background(), [&] { return Result<int>(Fail(Errorf("read: %w", not_found))); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), not_found));

  Result<std::unique_ptr<int>> moved =
      RunTask(Context::Background(), [] { return Result<std::unique_ptr<int>>(std::make_unique<int>(5)); });
  ASSERT_TRUE(moved);
  EXPECT_EQ(**moved, 5);

  Result<void> nothing = RunTask(Context::Background(), [] { return Result<void>(); });
  EXPECT_TRUE(nothing);
}

TEST(RunTask, EndedContextSkipsTheWork) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  bool ran = false;
  Result<void> r = RunTask(ctx, [&] {
    ran = true;
    return Result<void>();
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
  EXPECT_FALSE(ran);
}

// Every thread of the pool runs a task that starts another on the same pool: the inner ones must not wait
// for a thread that only they could free.
TEST(RunTask, NestedTasksOnAFullPoolFinish) {
  constexpr int kThreads = 2;
  WorkerPool pool(kThreads);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  std::vector<std::future<Result<int>>> outer;
  for (int i = 0; i < 2 * kThreads; ++i) {
    outer.push_back(std::async(std::launch::async, [&pool, ctx, i] {
      return RunTask(ctx, pool, [&pool, ctx, i] {
        std::this_thread::sleep_for(20ms);  // every thread is taken before the inner tasks start
        return RunTask(ctx, pool, [i] { return Result<int>(i); });
      });
    }));
  }
  for (int i = 0; i < 2 * kThreads; ++i) {
    auto r = outer[i].get();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, i);
  }
}

// Counts its destructions, so a test sees that a dropped result is released.
struct Payload {
  std::shared_ptr<std::atomic<int>> destroyed;
  explicit Payload(std::shared_ptr<std::atomic<int>> d) : destroyed(std::move(d)) {}
  Payload(Payload&& other) noexcept : destroyed(std::move(other.destroyed)) {}
  ~Payload() {
    if (destroyed) ++*destroyed;
  }
};

struct AbandonCase {
  const char* name;
  const Error& want;
  // Makes the context; end() ends it (a no-op where a deadline does it).
  std::function<std::pair<Context, std::function<void()>>()> make;
};

TEST(RunTask, AbandonedTaskFinishesAloneAndDropsItsResult) {
  const AbandonCase cases[] = {
      {"cancel", ErrCanceled,
       [] {
         auto [ctx, cancel] = WithCancel(Context::Background());
         return std::pair<Context, std::function<void()>>(ctx, [cancel] { cancel(); });
       }},
      {"deadline", ErrDeadlineExceeded,
       [] {
         auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
         return std::pair<Context, std::function<void()>>(ctx, [] {});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<WorkerPool> pool(std::in_place, 1);
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    auto [ctx, end] = c.make();
    {
      // The caller's state lives on the heap and is freed before the task ends.
      auto caller = std::make_unique<std::optional<Result<Payload>>>();
      std::thread ender([&, started_f = started->get_future()]() mutable {
        started_f.wait_for(10s);
        end();
      });
      caller->emplace(RunTask(ctx, *pool, [=, released = release->get_future().share()] {
        started->set_value();
        released.wait_for(10s);
        finished->store(true);
        return Result<Payload>(Payload(destroyed));
      }));
      ender.join();
      ASSERT_FALSE(**caller);
      EXPECT_TRUE(Is((*caller)->error(), c.want));
      EXPECT_FALSE(finished->load());  // the caller did not wait for the work
    }
    release->set_value();
    pool.reset();  // runs the task to its end
    EXPECT_TRUE(finished->load());
    EXPECT_EQ(destroyed->load(), 1);  // dropped, never handed over
  }
}

}  // namespace
}  // namespace platform
