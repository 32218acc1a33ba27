// Synchronisation and threads of the native code.
//
// Every thread started through Common::Thread runs under the impersonation of the thread that created it, so
// work handed to a thread keeps the identity of an installer step that impersonates its user; code that must
// act as the process drops the impersonation for a scope:
//
//   { Common::ImpersonationRemover as_process; OpenMachineResource(); }  // impersonating again here
//
// Common::RecursiveMutex needs no constructor: a zero-initialised instance in static storage is ready.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/noncopyable.h"
#include "common/unique_handle.h"

namespace Common {

// An unnamed Win32 event with default security. A failed creation is reported as an assertion; the calls on
// the null handle then fail quietly.
class Event : NonCopyable {
 public:
  Event(bool manual_reset, bool initially_signalled);
  ~Event();
  void Set();
  void Reset();
  void Wait();
  bool Wait(DWORD milliseconds);  // false on time-out or failure
  HANDLE Handle() const { return handle_.get(); }

 private:
  KernelHandle handle_;
};

// A critical section that checks its use: an Unlock by a thread that does not own it is reported and leaves
// the lock as it is; destroying an owned lock is reported.
class Mutex : NonCopyable {
 public:
  Mutex();
  ~Mutex();
  void Lock();
  void Unlock();

  // Holds the lock for a scope.
  class Guard : NonCopyable {
   public:
    explicit Guard(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~Guard() { mutex_.Unlock(); }

   private:
    Mutex& mutex_;
  };

 private:
  CRITICAL_SECTION section_;
};

// A recursive lock whose all-zero state is a free lock that was never used. Waiters block on an auto-reset
// event made at the first contention; each last Unlock lets exactly one waiter in.
class RecursiveMutex {
 public:
  void Lock();
  void Unlock();
  // Closes the wake event once nobody waits; static instances do this when the module unloads.
  ~RecursiveMutex();

  class Guard : NonCopyable {
   public:
    explicit Guard(RecursiveMutex* mutex) : mutex_(mutex) {
      if (mutex_ != nullptr) mutex_->Lock();
    }
    ~Guard() {
      if (mutex_ != nullptr) mutex_->Unlock();
    }

   private:
    RecursiveMutex* mutex_;
  };

  // All zero: free, never used.
  volatile LONG lock_count_;      // Lock calls not yet matched, every recursion and waiter counted
  LONG recursion_;                // owner only
  volatile std::uint64_t owner_;  // thread id, 0 when free
  HANDLE volatile wake_event_;    // 0 none; kReplacing while being replaced
  volatile LONG release_when_idle_;

 private:
  HANDLE GetWakeEvent();
  void ReleaseEventIfIdle();
};

// The module's start-up lock: held while a process-wide object is created on its first use, so that two first
// users cannot create it twice.
RecursiveMutex& StartupLock();

// The interface of a thread handle.
class ThreadAccessor {
 public:
  virtual ~ThreadAccessor() = default;
  virtual bool Wait(DWORD milliseconds) = 0;  // true unless the time ran out
  virtual DWORD Wait() = 0;                   // the wait's result
  virtual bool Terminate() = 0;
  virtual DWORD GetId() = 0;
  // 0 idle, 1 below normal, 3 above normal, anything else normal.
  virtual void SetPriority(int level) = 0;
  virtual int GetPriority() = 0;    // 0 to 3, normal is 2
  virtual DWORD GetExitCode() = 0;  // 0xFFFFFFFF while running or when the function never ran
};

// How a thread is started: the C runtime's _beginthreadex contract (0 with errno set, or -1 with the Windows
// error, on failure).
using ThreadStartFunction = std::uintptr_t (*)(void* security, unsigned stack_size,
                                               unsigned(__stdcall* body)(void*), void* argument,
                                               unsigned flags, unsigned* thread_id);
// Replaces the start function of later threads (null restores _beginthreadex); returns the previous one.
ThreadStartFunction SetThreadStartFunction(ThreadStartFunction start);

// A thread started at construction, under the creator's impersonation. Destroying the object neither waits
// for nor stops the thread. Failure to start raises error 7, the creator keeping its impersonation.
class Thread : public ThreadAccessor, NonCopyable {
 public:
  using Function = DWORD (*)(void* argument);
  Thread(Function function, void* argument);
  ~Thread() override;

  bool Wait(DWORD milliseconds) override;
  DWORD Wait() override;
  bool Terminate() override;
  DWORD GetId() override;
  void SetPriority(int level) override;
  int GetPriority() override;
  DWORD GetExitCode() override;

  struct Record;

 private:
  Record* record_;
};

// The calling thread's impersonation token, or none (-1) when it is not impersonating. Any failure other than
// having no token raises error 26.
class ThreadToken : NonCopyable {
 public:
  ThreadToken();
  ~ThreadToken();
  bool Impersonate();  // true without a token
  bool Revert();       // true without a token
  HANDLE Handle() const { return token_; }
  bool Present() const { return token_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE token_;
};

// Acts as the process for its scope: reverts an impersonating thread and impersonates again at the end (the
// process ends when that fails: it must not go on under the wrong identity). Raises error 26.
class ImpersonationRemover : NonCopyable {
 public:
  ImpersonationRemover();
  ~ImpersonationRemover();

 private:
  ThreadToken token_;
};

namespace detail {
// The thread-token calls, replaceable by tests.
struct TokenApi {
  BOOL(WINAPI* open_thread_token)(HANDLE thread, DWORD access, BOOL as_self, HANDLE* token);
  BOOL(WINAPI* set_thread_token)(HANDLE* thread, HANDLE token);
  BOOL(WINAPI* revert_to_self)();
};
extern TokenApi g_token_calls;
}  // namespace detail

}  // namespace Common
