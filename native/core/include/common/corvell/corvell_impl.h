// Pools of reusable system threads. A start hands a routine to an idle thread of the pool (the one that came
// back last) or to a new one; closing the handle and the end of the routine, whichever comes last, park the
// thread in the pool again. A pool keeps at most 16 idle threads.
//
//   Common::CorvellImpl pool;
//   Common::CorvellThreadHandle* thread = Common::StartPooledThread(&pool, Work, &job, 2, false);
//   Common::WaitPooledThread(thread);
//   DWORD result = Common::PooledThreadExitCode(thread);
//   Common::ClosePooledThread(thread);
//
// Starts raise Common::Error: code 7 when no system thread can be made, 26 when an impersonated start cannot
// take the caller's token. Misuse (a null handle cell, clearing a pool whose routines run) is reported
// through Common::AssertionFailed and the call goes on.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/noncopyable.h"
#include "common/sync.h"

namespace Common {

// A routine run on a pooled thread: its result becomes the exit code.
using CorvellRoutine = DWORD(WINAPI*)(void* argument);

class PoolImpl;

// One system thread of a pool with what its next run calls.
struct PooledThread : NonCopyable {
  PooledThread();
  ~PooledThread();

  std::shared_ptr<PoolImpl> Owner;  // set while given out
  CorvellRoutine Routine = nullptr;
  void* Argument = nullptr;
  std::unique_ptr<Thread> SelfThread;
  Event FinishedEvent;  // manual reset, signalled while no routine is assigned or running
  Event StartEvent;     // automatic reset: once per start, once to stop
  std::atomic<std::int32_t> RefCount{0};
  std::int32_t Priority = 2;
  volatile DWORD ExitCode = 0xFFFFFFFF;
  volatile bool StopRequested = false;
};

// What the start gives the caller: freed by ClosePooledThread.
struct CorvellThreadHandle {
  PooledThread* Impl;
};

// The state shared by a pool object and the threads that run its routines.
class PoolImpl : NonCopyable {
 public:
  static constexpr std::uint32_t kSlots = 16;

  static std::shared_ptr<PoolImpl> Create();
  ~PoolImpl();

  CorvellThreadHandle* Start(CorvellRoutine routine, void* argument, int level, bool impersonated);
  // Parks a thread whose routine has ended and whose handle is closed.
  void Return(PooledThread* thread);
  // Stops every idle thread.
  void Clear();

 private:
  PoolImpl() = default;
  PooledThread* TakeIdle();

  std::weak_ptr<PoolImpl> self_;
  Mutex lock_;
  PooledThread* free_threads_[kSlots] = {};
  std::uint32_t free_thread_count_ = 0;
  std::uint32_t active_thread_count_ = 0;
};

// A pool object as callers hold it.
class CorvellImpl : NonCopyable {
 public:
  CorvellImpl();
  // Stops the idle threads; a PoolImpl still used by a running routine outlives the object.
  virtual ~CorvellImpl();

  std::shared_ptr<PoolImpl> Pool;
};

// The process's default pool: its end sets the flag that makes every later use end the process.
class DefaultCorvell : public CorvellImpl {
 public:
  ~DefaultCorvell() override;
};

// The default pool, built at the first use and destroyed by the module's unload clean-up; a use after that
// ends the process.
CorvellImpl* DefaultCorvellPool();

CorvellThreadHandle* StartPooledThread(CorvellImpl* pool, CorvellRoutine routine, void* argument, int level,
                                       bool impersonated);
void ClosePooledThread(CorvellThreadHandle* handle);             // null: nothing
DWORD PooledThreadExitCode(CorvellThreadHandle* handle);         // 0xFFFFFFFF until the routine has ended
std::int32_t PooledThreadPriority(CorvellThreadHandle* handle);  // the level given at the start
std::uint64_t PooledThreadId(CorvellThreadHandle* handle);
bool WaitPooledThread(CorvellThreadHandle* handle, DWORD milliseconds);  // true when the routine has ended
void WaitPooledThread(CorvellThreadHandle* handle);

// The starter of the pools' system threads, _beginthreadex until replaced; null keeps the one in force.
// Returns the starter in force afterwards.
ThreadStartFunction SetPoolThreadStarter(ThreadStartFunction starter);

}  // namespace Common
