// The task queue on a real libevent loop, run by an EventLoopControl on its own thread.
#include <gtest/gtest.h>

#include <event2/event.h>

#include <atomic>
#include <memory>

#include "http/include/http/task_queue.h"
#include "http/include/http/threading_model.h"
#include "loop_support.h"

namespace {

using Http::EvTaskQueue;

// Posts libevent callbacks from the test thread while an EventLoopControl dispatches the same base
// on its own thread. A test that posts builds a RunningLoop first, then a queue on its base with a
// mutex the test owns, and the callbacks report back through a Common::Event that the test waits
// on for at most five seconds. Objects declared after the RunningLoop are destroyed before it, so
// the loop outlives the queue and its records.
struct RunningLoop {
  RunningLoop() {
    http_test::InitializeLoops();
    base = event_base_new();
    control = Http::EventLoopControl::Create(base);
    control->Start();
  }
  ~RunningLoop() {
    // The control goes first, because its thread dispatches the base. Leaving it to member
    // destruction would be too late: members are destroyed only after this body has freed the
    // base.
    control.reset();
    event_base_free(base);
  }
  event_base* base;
  std::unique_ptr<Http::EventLoopControl> control;
};

struct OneShot {
  EvTaskQueue* queue;
  EvTaskQueue::TaskRecord record;
  bool posted = false;  // written under the queue's lock once Post has returned
  bool saw_posted = false;
  DWORD thread = 0;
  Common::Event ran{true, false};

  static void Run(std::intptr_t, short, void* argument) {
    auto* task = static_cast<OneShot*>(argument);
    {
      // The poster holds this lock until it has stored the event in the record. Even if the timer
      // fires at once, the callback waits here, so CancelRecord never meets a half-filled record.
      Common::Mutex::Guard hold(task->queue->Lock());
      EvTaskQueue::CancelRecord(task->record);
      task->saw_posted = task->posted;
    }
    task->thread = GetCurrentThreadId();
    task->ran.Set();
  }
};

TEST(EvTaskQueue, ADelayZeroTaskRunsOnTheLoopThreadAfterPostReturned) {
  RunningLoop loop;
  Common::Mutex lock;
  EvTaskQueue queue(loop.base, lock);
  OneShot task{&queue};
  {
    Common::Mutex::Guard hold(lock);
    task.record.task = queue.Post(&OneShot::Run, &task, 0, false);
    ASSERT_NE(task.record.task, nullptr);
    task.posted = true;
  }
  ASSERT_TRUE(task.ran.Wait(5000));
  EXPECT_TRUE(task.saw_posted);
  EXPECT_EQ(task.thread, loop.control->LoopThread()->GetId());
  EXPECT_NE(task.thread, GetCurrentThreadId());
  EXPECT_TRUE(task.record.Empty());
}

// 2500 ms splits into 2 s and 500 * 1000 + 1 = 500001 microseconds. A delay of 0 still gives a
// non-zero timeout, and the largest remainder, 999, gives 999001, so the extra microsecond never
// carries into the seconds.
TEST(EvTaskQueue, TheTimerOfADelayAddsOneMicrosecond) {
  const struct {
    std::int32_t delay;
    long seconds;
    long microseconds;
  } cases[] = {{0, 0, 1}, {2500, 2, 500001}, {999, 0, 999001}, {1000, 1, 1}};
  for (const auto& c : cases) {
    const timeval timeout = Http::TaskTimeout(c.delay);
    EXPECT_EQ(timeout.tv_sec, c.seconds) << c.delay;
    EXPECT_EQ(timeout.tv_usec, c.microseconds) << c.delay;
  }
}

struct Counter {
  std::atomic<int> runs{0};
  Common::Event third{true, false};
  static void Run(std::intptr_t, short, void* argument) {
    auto* counter = static_cast<Counter*>(argument);
    // The atomic increment lets exactly one run see 3, so the event is set once however long the
    // task goes on.
    if (++counter->runs == 3) counter->third.Set();
  }
};

TEST(EvTaskQueue, APeriodicTaskRunsUntilItsRecordIsCancelledAndASecondCancelDoesNothing) {
  RunningLoop loop;
  Common::Mutex lock;
  EvTaskQueue queue(loop.base, lock);
  Counter counter;
  EvTaskQueue::TaskRecord record;
  queue.PostTask(record, &Counter::Run, &counter, 10, true);
  ASSERT_TRUE(counter.third.Wait(5000));
  EXPECT_NE(record.task, nullptr);  // a fired periodic task keeps its event
  // Called without holding the lock, unlike CancelRecord in OneShot::Run, which is called under
  // it.
  queue.Cancel({&record});
  EXPECT_TRUE(record.Empty());
  // Read after Cancel has returned. The 100 ms sleep spans about ten periods of 10 ms, so a timer
  // still alive would change the count.
  const int runs = counter.runs;
  Sleep(100);
  EXPECT_EQ(counter.runs, runs);
  queue.Cancel({&record});
  EXPECT_TRUE(record.Empty());
}

struct Target {
  Common::Event ran{true, false};
  std::uint32_t code = 0;
};

TEST(EvTaskQueue, AnArgumentObjectIsOwnedByTheRecordAndReleasedWhenCancelled) {
  RunningLoop loop;
  Common::Mutex lock;
  EvTaskQueue queue(loop.base, lock);
  Target target;
  EvTaskQueue::TaskRecord record;
  auto args = std::make_unique<EvTaskQueue::EventArgs1<Target>>(
      &target, Common::MakeError(COMMON_ERROR_SITE, 0x02940029));
  // A second reference to the same error record, taken before the arguments are moved away. Its
  // count shows from outside when the argument object is released.
  const Common::Error error = args->error;
  queue.PostTask(
      record,
      [](std::intptr_t, short, void* argument) {
        auto* args = static_cast<EvTaskQueue::EventArgs1<Target>*>(argument);
        args->target->code = Common::Error::GetCode(args->error);
        args->target->ran.Set();
      },
      std::move(args), 0);
  ASSERT_TRUE(target.ran.Wait(5000));
  EXPECT_EQ(target.code, 0x02940029u);
  EXPECT_EQ(error.Record()->count, 2);  // ours and the record's argument object
  // The one-shot has already fired, yet its argument object lives on until this cancel.
  queue.Cancel({&record});
  EXPECT_EQ(error.Record()->count, 1);
}

}  // namespace
