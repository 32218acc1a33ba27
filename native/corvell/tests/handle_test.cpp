// What a handle reads and waits for, closing before the routine ends, priorities and the null cases.
#include <windows.h>

#include <gtest/gtest.h>

#include "corvell_test_support.h"

namespace {

using corvell_testing::Library;

TEST(Handle, ExitCodeAndWaitsBeforeAndAfterTheEnd) {
  Common::Event gate(true, false);
  std::int32_t error = 5;
  CorvellThreadHandle* thread = Library().CreateThread(corvell_testing::GatedRoutine, &gate, 2);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(Library().GetExitCode(thread, &error), 0xFFFFFFFFu);
  EXPECT_EQ(error, 0);
  error = 5;
  EXPECT_EQ(Library().WaitForThreadExit(thread, 0, &error), FALSE);  // polls
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Library().WaitForThreadExit(thread, 50, nullptr), FALSE);
  gate.Set();
  EXPECT_EQ(Library().WaitForThreadExit(thread, 10000, nullptr), TRUE);
  EXPECT_EQ(Library().GetExitCode(thread, nullptr), corvell_testing::kGatedResult);
  // After the end every wait returns at once.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Library().WaitForThreadExit(thread, 0, nullptr), TRUE);
  error = 5;
  Library().InfiniteWaitForThreadExit(thread, &error);
  EXPECT_EQ(error, 0);
  Library().CloseThread(thread);
}

TEST(Handle, ThreadIdIsThePooledThreads) {
  CorvellThreadHandle* thread = Library().CreateThread(corvell_testing::ThreadIdRoutine, nullptr, 2);
  Library().InfiniteWaitForThreadExit(thread, nullptr);
  std::int32_t error = 5;
  EXPECT_EQ(Library().GetThreadId(thread, &error), Library().GetExitCode(thread, nullptr));
  EXPECT_EQ(error, 0);
  Library().CloseThread(thread);
}

TEST(Handle, ClosingWhileTheRoutineRunsGivesTheThreadBackAtItsEnd) {
  CorvellPool* pool = Library().Create();
  Common::Event gate(true, false);
  Common::Event ending(true, false);
  struct Run {
    Common::Event* gate;
    Common::Event* ending;
  } run{&gate, &ending};
  CorvellThreadHandle* thread = Library().CreateThreadEx(
      pool,
      [](void* argument) -> DWORD {
        auto* run = static_cast<Run*>(argument);
        run->gate->Wait();
        run->ending->Set();
        return 0;
      },
      &run, 2);
  const std::uint64_t id = Library().GetThreadId(thread, nullptr);
  Library().CloseThread(thread);
  // Still running: a start needs another thread.
  CorvellThreadHandle* other = Library().CreateThreadEx(pool, corvell_testing::ThreadIdRoutine, nullptr, 2);
  Library().InfiniteWaitForThreadExit(other, nullptr);
  EXPECT_NE(Library().GetExitCode(other, nullptr), id);
  Library().CloseThread(other);
  gate.Set();
  ASSERT_TRUE(ending.Wait(10000));
  Sleep(200);  // the routine's last step to its thread's return
  // Both idle now; the closed one came back last.
  CorvellThreadHandle* next = Library().CreateThreadEx(pool, corvell_testing::ThreadIdRoutine, nullptr, 2);
  Library().InfiniteWaitForThreadExit(next, nullptr);
  EXPECT_EQ(Library().GetExitCode(next, nullptr), id);
  Library().CloseThread(next);
  Library().Delete(pool);
}

TEST(Handle, PriorityLevelsDuringTheRunAndNormalAfterIt) {
  CorvellPool* pool = Library().Create();
  const struct {
    std::int32_t level;
    int system_priority;
  } cases[] = {{0, THREAD_PRIORITY_IDLE},
               {1, THREAD_PRIORITY_BELOW_NORMAL},
               {2, THREAD_PRIORITY_NORMAL},
               {3, THREAD_PRIORITY_ABOVE_NORMAL},
               {7, THREAD_PRIORITY_NORMAL}};
  for (const auto& c : cases) {
    CorvellThreadHandle* thread =
        Library().CreateThreadEx(pool, corvell_testing::PriorityRoutine, nullptr, c.level);
    Library().InfiniteWaitForThreadExit(thread, nullptr);
    EXPECT_EQ(static_cast<int>(Library().GetExitCode(thread, nullptr)), c.system_priority) << c.level;
    EXPECT_EQ(Library().GetPriority(thread, nullptr), c.level);
    Library().CloseThread(thread);
    // The same thread again, at the normal level: its priority was set back.
    thread = Library().CreateThreadEx(pool, corvell_testing::PriorityRoutine, nullptr, 2);
    Library().InfiniteWaitForThreadExit(thread, nullptr);
    EXPECT_EQ(static_cast<int>(Library().GetExitCode(thread, nullptr)), THREAD_PRIORITY_NORMAL) << c.level;
    Library().CloseThread(thread);
  }
  Library().Delete(pool);
}

TEST(Handle, NullHandleAndNullPoolDoNothing) {
  Library().CloseThread(nullptr);
  Library().Delete(nullptr);
  EXPECT_EQ(Library().ReadError(), 0);
}

TEST(Misuse, ClearWhileARoutineRunsAndAPoolDeletedUnderItsRoutineAssert) {
  const std::size_t mark = corvell_testing::AssertLog().size();
  Common::Event gate(true, false);
  CorvellThreadHandle* thread = Library().CreateThread(corvell_testing::GatedRoutine, &gate, 2);
  Library().Clear();
  EXPECT_NE(
      corvell_testing::AssertLog(mark).find(
          "Assertion failed: ActiveThreadCount == 0 || !\"All active threads must be finished before calling "
          "Clear()\", file core\\common\\corvell\\corvell_impl, line 322"),
      std::string::npos)
      << corvell_testing::AssertLog(mark);
  gate.Set();
  Library().InfiniteWaitForThreadExit(thread, nullptr);
  Library().CloseThread(thread);

  // The pool object goes while its routine runs: the pool state lives on and asserts when the routine gives
  // its thread back.
  Common::Event second_gate(true, false);
  CorvellPool* pool = Library().Create();
  thread = Library().CreateThreadEx(pool, corvell_testing::GatedRoutine, &second_gate, 2);
  Library().CloseThread(thread);
  Library().Delete(pool);
  const std::size_t deleted = corvell_testing::AssertLog().size();
  EXPECT_EQ(corvell_testing::AssertLog(deleted).find("All free threads must be stopped"), std::string::npos);
  second_gate.Set();
  const std::string expected =
      "Assertion failed: FreeThreadCount == 0 || !\"All free threads must be stopped\", file "
      "core\\common\\corvell\\corvell_impl, line 267";
  for (int i = 0; i < 100 && corvell_testing::AssertLog(deleted).find(expected) == std::string::npos; ++i)
    Sleep(50);
  EXPECT_NE(corvell_testing::AssertLog(deleted).find(expected), std::string::npos)
      << corvell_testing::AssertLog(deleted);
}

}  // namespace
