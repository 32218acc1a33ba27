#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/error.h"
#include "common/sync.h"
#include "identity_mark.h"
#include "testing/override.h"

namespace {

// The texts of the assertions reported while a test runs.
std::vector<std::string> reported;
void Capture(int, std::uint32_t, std::uint32_t, const char* text) {
  if (std::string(text).rfind("Assertion failed", 0) == 0) reported.push_back(text);
}

struct CaptureAssertions {
  CaptureAssertions() { reported.clear(); }
  native_testing::SetOverride<Common::AssertEventHandler> hook{Common::SetAssertEventHandler, Capture};
};

struct IdentityProbe {
  LUID mark;
  int seen = -2;
};

DWORD SeeIdentity(void* argument) {
  auto* probe = static_cast<IdentityProbe*>(argument);
  probe->seen = Identity(probe->mark);
  return 5;
}

TEST(Thread, CarriesTheCreatorsImpersonation) {
  IdentityProbe probe{MarkPrivilege()};
  {
    Common::Thread thread(SeeIdentity, &probe);
    thread.Wait();
    EXPECT_EQ(probe.seen, 0);
    EXPECT_EQ(thread.GetExitCode(), 5u);
  }
  EXPECT_EQ(Identity(probe.mark), 0);

  ImpersonateMarked(probe.mark);
  probe.seen = -2;
  {
    Common::Thread thread(SeeIdentity, &probe);
    EXPECT_EQ(Identity(probe.mark), 1);  // impersonating again at once
    thread.Wait();
  }
  EXPECT_EQ(probe.seen, 1);
  EXPECT_EQ(Identity(probe.mark), 1);

  {
    // Acting as the process for a scope, impersonating again after it.
    Common::ImpersonationRemover as_process;
    EXPECT_EQ(Identity(probe.mark), 0);
  }
  EXPECT_EQ(Identity(probe.mark), 1);
  RevertToSelf();
  {
    Common::ImpersonationRemover nothing_to_remove;
    EXPECT_EQ(Identity(probe.mark), 0);
  }
  EXPECT_EQ(Identity(probe.mark), 0);
}

std::uintptr_t FailWithErrno(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) {
  errno = EAGAIN;
  return 0;
}

std::uintptr_t FailWithWindowsError(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned,
                                    unsigned*) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return static_cast<std::uintptr_t>(-1);
}

TEST(Thread, StartFailuresRaiseError7AndKeepTheCreator) {
  const LUID mark = MarkPrivilege();
  ImpersonateMarked(mark);
  struct Case {
    Common::ThreadStartFunction start;
    std::uint64_t errno_field;
    std::uint32_t inner;
  } const cases[] = {{FailWithErrno, EAGAIN, 0}, {FailWithWindowsError, 0, 0x80070008}};
  for (const Case& c : cases) {
    IdentityProbe probe{mark};
    {
      native_testing::SetOverride start(Common::SetThreadStartFunction, c.start);
      try {
        Common::Thread thread(SeeIdentity, &probe);
        ADD_FAILURE() << "started";
      } catch (const Common::Error& error) {
        EXPECT_EQ(Common::Error::GetCode(error), 7u);
        const Common::ErrorRecord* record = error.Record();
        EXPECT_EQ(record->kind->GetNumberField(record, "Errno"), c.errno_field);
        EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(error)), c.inner ? 0xFFF0u : 0u);
        if (c.inner) {
          const Common::ErrorRecord* inner = record->next;
          EXPECT_EQ(inner->kind->GetNumberField(inner, "code"), c.inner);
        } else {
          EXPECT_STREQ(record->kind->GetFieldNames(record), "Errno,$module");
        }
      }
    }
    EXPECT_EQ(probe.seen, -2);
    EXPECT_EQ(Identity(mark), 1);
  }
  RevertToSelf();
}

DWORD WaitForEvent(void* argument) {
  static_cast<Common::Event*>(argument)->Wait();
  return 42;
}

TEST(Thread, NullFunctionIsReportedAndNotCalled) {
  CaptureAssertions capture;
  Common::Thread thread(nullptr, nullptr);
  EXPECT_TRUE(thread.Wait(5000));
  EXPECT_EQ(thread.GetExitCode(), 0xFFFFFFFFu);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("Assertion failed: Func"), std::string::npos);
}

TEST(Thread, ExitCodeWaitAndPriorities) {
  Common::Event go(true, false);
  Common::Thread thread(WaitForEvent, &go);
  EXPECT_NE(thread.GetId(), 0u);
  EXPECT_FALSE(thread.Wait(20));
  EXPECT_EQ(thread.GetExitCode(), 0xFFFFFFFFu);
  const int levels[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 2}};
  for (const auto& level : levels) {
    thread.SetPriority(level[0]);
    EXPECT_EQ(thread.GetPriority(), level[1]) << level[0];
  }
  go.Set();
  EXPECT_TRUE(thread.Wait(5000));
  EXPECT_EQ(thread.GetExitCode(), 42u);
}

struct Blocked {
  Common::Event running{true, false};
  Common::Event never{true, false};
};

DWORD BlockForever(void* argument) {
  auto* blocked = static_cast<Blocked*>(argument);
  blocked->running.Set();
  blocked->never.Wait();
  return 0;
}

TEST(Thread, TerminatedThreadIsFreedWithItsObject) {
  Blocked blocked;
  auto* thread = new Common::Thread(BlockForever, &blocked);
  ASSERT_TRUE(blocked.running.Wait(5000));
  ASSERT_TRUE(thread->Terminate());
  thread->Wait();
  EXPECT_EQ(thread->GetExitCode(), 0xFFFFFFFFu);
  delete thread;  // drops the last reference; a leak or double free shows under the debug heap
}

// Zeroed static storage, no constructor run.
Common::RecursiveMutex g_lock;
long g_counter = 0;

DWORD CountUnderLock(void*) {
  for (int i = 0; i < 20000; ++i) {
    Common::RecursiveMutex::Guard outer(&g_lock);
    Common::RecursiveMutex::Guard inner(&g_lock);
    ++g_counter;
  }
  return 0;
}

struct Waiter {
  volatile LONG entered = 0;
};

DWORD EnterOnce(void* argument) {
  g_lock.Lock();
  InterlockedExchange(&static_cast<Waiter*>(argument)->entered, 1);
  g_lock.Unlock();
  return 0;
}

TEST(RecursiveMutex, StaticRecursiveAndExclusive) {
  g_lock.Lock();
  g_lock.Lock();
  Waiter waiter;
  Common::Thread thread(EnterOnce, &waiter);
  Sleep(50);
  g_lock.Unlock();
  Sleep(50);
  EXPECT_EQ(waiter.entered, 0);  // one level still held
  g_lock.Unlock();
  EXPECT_TRUE(thread.Wait(5000));
  EXPECT_EQ(waiter.entered, 1);

  g_counter = 0;
  std::vector<Common::Thread*> threads;
  for (int i = 0; i < 4; ++i) threads.push_back(new Common::Thread(CountUnderLock, nullptr));
  for (Common::Thread* t : threads) {
    t->Wait();
    delete t;
  }
  EXPECT_EQ(g_counter, 80000);
}

DWORD LockAndUnlock(void* argument) {
  auto* lock = static_cast<Common::RecursiveMutex*>(argument);
  lock->Lock();
  lock->Unlock();
  return 0;
}

TEST(RecursiveMutex, DestructionClosesTheWakeEvent) {
  auto* lock = new Common::RecursiveMutex{};
  lock->Lock();
  Common::Thread waiter(LockAndUnlock, lock);
  while (lock->lock_count_ < 2) Sleep(1);
  lock->Unlock();  // contention made the event
  ASSERT_TRUE(waiter.Wait(5000));
  HANDLE event = lock->wake_event_;
  ASSERT_NE(event, nullptr);
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(event, &flags));
  delete lock;
  EXPECT_FALSE(GetHandleInformation(event, &flags));
}

DWORD LockMutex(void* argument) {
  auto* mutex = static_cast<std::pair<Common::Mutex*, Waiter*>*>(argument);
  mutex->first->Lock();
  InterlockedExchange(&mutex->second->entered, 1);
  mutex->first->Unlock();
  return 0;
}

TEST(Mutex, UnlockByAnotherThreadIsReportedAndLeavesTheLock) {
  CaptureAssertions capture;
  Common::Mutex mutex;
  mutex.Lock();
  Waiter waiter;
  std::pair<Common::Mutex*, Waiter*> context{&mutex, &waiter};
  struct Unlocker {
    static DWORD Run(void* m) {
      static_cast<Common::Mutex*>(m)->Unlock();
      return 0;
    }
  };
  Common::Thread foreign(Unlocker::Run, &mutex);
  foreign.Wait();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("GetCurrentThreadId()"), std::string::npos);
  Common::Thread other(LockMutex, &context);
  EXPECT_FALSE(other.Wait(100));
  EXPECT_EQ(waiter.entered, 0);
  mutex.Unlock();
  EXPECT_TRUE(other.Wait(5000));
  EXPECT_EQ(waiter.entered, 1);
  EXPECT_EQ(reported.size(), 1u);
}

BOOL WINAPI DenyToken(HANDLE, DWORD, BOOL, HANDLE*) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST(ThreadToken, RefusedTokenRaises26AndThreadStart7) {
  CaptureAssertions capture;
  {
    native_testing::Override token_api(Common::detail::g_token_calls);
    Common::detail::g_token_calls.open_thread_token = DenyToken;
    struct Case {
      std::uint32_t code;
      void (*make)();
    } const cases[] = {
        {26, [] { Common::ThreadToken token; }},
        {26, [] { Common::ImpersonationRemover as_process; }},
        {7, [] { Common::Thread thread(SeeIdentity, nullptr); }},
    };
    for (const Case& c : cases) {
      try {
        c.make();
        ADD_FAILURE() << c.code;
      } catch (const Common::Error& error) {
        EXPECT_EQ(Common::Error::GetCode(error), c.code);
        const Common::ErrorRecord* inner = error.Record()->next;
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->kind->GetNumberField(inner, "code"), 0x80070005u);
        if (c.code == 26) {
          EXPECT_EQ(Common::Error::ToString(error),
                    L"Cannot get access to the security token of the current thread.");
        }
      }
    }
  }
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("Cannot open thread token"), std::string::npos);
}

TEST(Mutex, DestroyedWhileOwnedIsReported) {
  CaptureAssertions capture;
  auto* mutex = new Common::Mutex;
  mutex->Lock();
  delete mutex;
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].find("MUTEX_DATA.OwningThread == 0"), std::string::npos);
}

TEST(Mutex, EventWaitsTimeOut) {
  Common::Event event(false, false);
  EXPECT_FALSE(event.Wait(10));
  event.Set();
  EXPECT_TRUE(event.Wait(10));
  EXPECT_FALSE(event.Wait(10));  // auto-reset
}

}  // namespace
