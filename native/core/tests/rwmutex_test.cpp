#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/assert.h"
#include "common/rwmutex.h"
#include "testing/override.h"

namespace {

std::vector<std::string> reported;
void Capture(int, std::uint32_t, std::uint32_t, const char* text) {
  if (std::string(text).rfind("Assertion failed", 0) == 0) reported.push_back(text);
}

struct Start {
  void (*body)(void*);
  void* context;
};
DWORD WINAPI RunStart(void* p) {
  auto* start = static_cast<Start*>(p);
  start->body(start->context);
  delete start;
  return 0;
}

// Runs body on a thread and tells whether it ended within the time.
bool EndsWithin(DWORD milliseconds, void (*body)(void*), void* context, HANDLE* thread_out = nullptr) {
  HANDLE thread = CreateThread(nullptr, 0, RunStart, new Start{body, context}, 0, nullptr);
  const bool ended = WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
  if (thread_out != nullptr) {
    *thread_out = thread;
  } else {
    CloseHandle(thread);
  }
  return ended;
}

TEST(Semaphore, CountZeroWaitsForOneSignal) {
  Common::Semaphore semaphore(0);
  EXPECT_EQ(WaitForSingleObject(semaphore.Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  HANDLE waiter = nullptr;
  EXPECT_FALSE(EndsWithin(50, [](void* s) { static_cast<Common::Semaphore*>(s)->Wait(); }, &semaphore, &waiter));
  semaphore.Signal();
  EXPECT_EQ(WaitForSingleObject(waiter, 5000), WAIT_OBJECT_0);
  CloseHandle(waiter);

  try {
    Common::Semaphore bad(2, 1);
    FAIL();
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), 20u);
  }
  Common::Semaphore full(1, 1);
  try {
    full.Signal();
    FAIL();
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), 21u);
  }

  // A wait that fails (the handle is gone) is error 22 with the system's error attached. The semaphore is
  // never destroyed: its handle was closed here already.
  alignas(Common::Semaphore) unsigned char storage[sizeof(Common::Semaphore)];
  auto* broken = new (storage) Common::Semaphore(1);
  CloseHandle(broken->Handle());
  try {
    broken->Wait();
    FAIL();
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), 22u);
    EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), 0xFFF0u);
  }
}

TEST(RWMutex, RecursionAndUpgradeNeverBlockTheirThread) {
  Common::RWMutex lock;
  lock.LockWrite();
  lock.LockWrite();
  lock.LockWrite();
  lock.LockRead();  // the writer may read
  lock.UnlockRead();
  lock.UnlockWrite();
  lock.UnlockWrite();
  // Still held: another thread's read waits.
  EXPECT_FALSE(EndsWithin(50, [](void* l) {
    auto* lock = static_cast<Common::RWMutex*>(l);
    lock->LockRead();
    lock->UnlockRead();
  }, &lock));
  lock.UnlockWrite();
  Sleep(100);  // the sleeper wakes at the last release and ends

  for (bool write_first : {true, false}) {
    lock.LockRead();
    lock.LockRead();
    lock.LockWrite();  // the only reader upgrades
    if (write_first) {
      lock.UnlockWrite();
      lock.UnlockRead();
      lock.UnlockRead();
    } else {
      lock.UnlockRead();
      lock.UnlockRead();
      lock.UnlockWrite();
    }
    EXPECT_TRUE(EndsWithin(5000, [](void* l) {
      Common::RWMutex::WriteHolder hold(static_cast<Common::RWMutex*>(l));
    }, &lock));
  }
}

TEST(RWMutex, ReaderSleepsUntilTheLastWriteRelease) {
  Common::RWMutex lock;
  std::atomic<int> stage{0};
  struct Context {
    Common::RWMutex* lock;
    std::atomic<int>* stage;
  } context{&lock, &stage};
  lock.LockWrite();
  lock.LockWrite();
  HANDLE reader = nullptr;
  EXPECT_FALSE(EndsWithin(50, [](void* p) {
    auto* c = static_cast<Context*>(p);
    Common::RWMutex::ReadHolder hold(c->lock);
    c->stage->store(1);
  }, &context, &reader));
  lock.UnlockWrite();
  EXPECT_EQ(WaitForSingleObject(reader, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(stage.load(), 0);
  lock.UnlockWrite();
  EXPECT_EQ(WaitForSingleObject(reader, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(stage.load(), 1);
  CloseHandle(reader);

  // A reader on another thread holds off a writer here.
  lock.LockRead();
  HANDLE other = nullptr;
  EXPECT_TRUE(EndsWithin(5000, [](void* l) {
    Common::RWMutex::ReadHolder hold(static_cast<Common::RWMutex*>(l));  // readers share
  }, &lock));
  EXPECT_FALSE(EndsWithin(50, [](void* l) {
    Common::RWMutex::WriteHolder hold(static_cast<Common::RWMutex*>(l));
  }, &lock, &other));
  lock.UnlockRead();
  EXPECT_EQ(WaitForSingleObject(other, 5000), WAIT_OBJECT_0);
  CloseHandle(other);
}

TEST(RWMutex, MisuseIsReportedAndLeavesTheLock) {
  {
    native_testing::SetOverride capture(Common::SetAssertEventHandler, Capture);
    reported.clear();
    {
      Common::RWMutex lock;
      lock.UnlockRead();
      lock.UnlockWrite();
      lock.LockWrite();
      EXPECT_TRUE(EndsWithin(
          5000, [](void* l) { static_cast<Common::RWMutex*>(l)->UnlockWrite(); }, &lock));
      // The foreign release left the hold: another writer still waits.
      EXPECT_FALSE(EndsWithin(
          50, [](void* l) { Common::RWMutex::WriteHolder hold(static_cast<Common::RWMutex*>(l)); }, &lock));
      lock.UnlockWrite();
      Sleep(100);
    }
    {
      auto* held = new Common::RWMutex;
      held->LockWrite();
      delete held;
    }
  }
  ASSERT_EQ(reported.size(), 4u);
  EXPECT_NE(reported[2].find("WrOwnerId == 0 || WrOwnerId == Common::GetCurrentThreadId()"), std::string::npos);
  EXPECT_NE(reported[3].find("WrOwnerId == 0 && RecursionCount == 0 && WaitCount == 0"), std::string::npos);
}

TEST(RWMutex, EightThreadsMixingHolds) {
  Common::RWMutex lock;
  long shared = 0;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 4 == 0) {
          Common::RWMutex::WriteHolder write(&lock);
          Common::RWMutex::ReadHolder read(&lock);
          const long seen = shared;
          shared = -1;
          Common::RWMutex::WriteHolder again(&lock);
          shared = seen + 1;
        } else {
          Common::RWMutex::ReadHolder read(&lock);
          if (shared < 0) torn = true;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(shared, 8 * 500);
}

TEST(WaitForAny, IndexOfTheSignalledHandle) {
  Common::Event first(true, false);
  Common::Event second(true, true);
  HANDLE handles[] = {first.Handle(), second.Handle()};
  EXPECT_EQ(Common::WaitForAny(handles, 2), 1);
  first.Set();
  EXPECT_EQ(Common::WaitForAny(handles, 2), 0);
  HANDLE bad[] = {nullptr};
  EXPECT_EQ(Common::WaitForAny(bad, 1), -1);
}

}  // namespace
