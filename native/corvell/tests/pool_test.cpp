// Reuse: idle threads are taken most recently returned first, a pool keeps at most 16 of them, and a 17th
// returning thread takes slot 15 while the one there is stopped.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "corvell_test_support.h"

namespace {

using corvell_testing::Library;

// The threads of this process as the system lists them.
int ProcessThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// n routines held at one gate on the pool; their thread ids in start order.
struct Held {
  Held(CorvellPool* pool, int n) : gate(true, false) {
    for (int i = 0; i < n; ++i) {
      handles.push_back(Library().CreateThreadEx(pool, corvell_testing::GatedRoutine, &gate, 2));
      ids.push_back(Library().GetThreadId(handles.back(), nullptr));
    }
  }
  // Lets them end and closes them in start order: the threads come back in that order.
  void ReleaseAndClose() {
    gate.Set();
    for (CorvellThreadHandle* handle : handles) {
      Library().InfiniteWaitForThreadExit(handle, nullptr);
      EXPECT_EQ(Library().GetExitCode(handle, nullptr), corvell_testing::kGatedResult);
      Library().CloseThread(handle);
    }
  }
  Common::Event gate;
  std::vector<CorvellThreadHandle*> handles;
  std::vector<std::uint64_t> ids;
};

TEST(Pool, StartsTakeTheThreadThatCameBackLast) {
  CorvellPool* pool = Library().Create();
  Held first(pool, 3);
  first.ReleaseAndClose();
  Held second(pool, 4);
  EXPECT_EQ(second.ids[0], first.ids[2]);
  EXPECT_EQ(second.ids[1], first.ids[1]);
  EXPECT_EQ(second.ids[2], first.ids[0]);
  EXPECT_EQ(std::count(first.ids.begin(), first.ids.end(), second.ids[3]), 0);
  second.ReleaseAndClose();
  Library().Delete(pool);
}

TEST(Pool, SixteenIdleThreadsAtMostAndTheSeventeenthTakesSlot15) {
  CorvellPool* pool = Library().Create();
  Held sixteen(pool, 16);
  sixteen.ReleaseAndClose();  // slot i holds the thread of start i

  // A start takes slot 15; given back, it is there again.
  Held one(pool, 1);
  EXPECT_EQ(one.ids[0], sixteen.ids[15]);
  one.ReleaseAndClose();

  // Seventeen given out: the sixteen idle ones, latest first, and a new one.
  Held seventeen(pool, 17);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(seventeen.ids[i], sixteen.ids[15 - i]);
  const std::uint64_t extra = seventeen.ids[16];
  EXPECT_EQ(std::count(sixteen.ids.begin(), sixteen.ids.end(), extra), 0);
  // Back in start order: slot 15 gets the thread of start 15, then the extra one, which puts it aside.
  const std::uint64_t put_aside = seventeen.ids[15];
  HANDLE watched = OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(put_aside));
  ASSERT_NE(watched, nullptr);
  seventeen.ReleaseAndClose();
  // The thread put aside was stopped and joined by the returning side.
  EXPECT_EQ(WaitForSingleObject(watched, 0), WAIT_OBJECT_0);
  CloseHandle(watched);

  // Still sixteen idle threads, the extra one in slot 15.
  Held again(pool, 17);
  EXPECT_EQ(again.ids[0], extra);
  std::set<std::uint64_t> idle(seventeen.ids.begin(), seventeen.ids.end());
  idle.erase(put_aside);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(idle.count(again.ids[i]), 1u) << i;
  EXPECT_EQ(idle.count(again.ids[16]), 0u);
  again.ReleaseAndClose();
  Library().Delete(pool);
}

TEST(Pool, BurstOfStartsFromEightThreadsLeavesSixteenIdleThreads) {
  CorvellPool* pool = Library().Create();
  const int before = ProcessThreadCount();
  std::vector<std::thread> starters;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    starters.emplace_back([&, t] {
      std::vector<CorvellThreadHandle*> handles;
      for (int i = 0; i < 8; ++i) {
        handles.push_back(Library().CreateThreadEx(pool, corvell_testing::ArgumentRoutine,
                                                   reinterpret_cast<void*>(std::uintptr_t(t * 8 + i + 1)),
                                                   2));
      }
      for (int i = 0; i < 8; ++i) {
        Library().InfiniteWaitForThreadExit(handles[i], nullptr);
        if (Library().GetExitCode(handles[i], nullptr) != DWORD(t * 8 + i + 1)) ++wrong[t];
        Library().CloseThread(handles[i]);
      }
    });
  }
  for (std::thread& starter : starters) starter.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
  const int idle = ProcessThreadCount() - before;
  EXPECT_GE(idle, 1);
  EXPECT_LE(idle, 16);
  // Deleting the pool stops and joins them all.
  Library().Delete(pool);
  EXPECT_EQ(ProcessThreadCount(), before);
}

}  // namespace
