#include "common/corvell/corvell_impl.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "common/assert.h"
#include "common/resource/languages.h"

namespace Common {
namespace {

constexpr const char* kUnit = "core\\common\\corvell\\corvell_impl";
constexpr std::int32_t kNormalLevel = 2;

// ---- System threads that keep their module loaded

// A pooled thread may be the last user of the module that holds the pool, so it holds a reference on that
// module for its whole run and drops it as it ends; the module's unload clean-up then never has a thread of
// its own to wait for.
ThreadStartFunction g_pool_starter = nullptr;  // null: the start function in force before the first pool

struct Launch {
  unsigned(__stdcall* body)(void*);
  void* argument;
  HMODULE module;  // null in a program, which never unloads
};

unsigned __stdcall LaunchBody(void* argument) {
  const Launch launch = *static_cast<Launch*>(argument);
  delete static_cast<Launch*>(argument);
  const unsigned result = launch.body(launch.argument);
  if (launch.module != nullptr) FreeLibraryAndExitThread(launch.module, result);
  return result;
}

std::uintptr_t ModuleHoldingStart(void* security, unsigned stack_size, unsigned(__stdcall* body)(void*),
                                  void* argument, unsigned flags, unsigned* thread_id) {
  auto* launch = new (std::nothrow) Launch{body, argument, nullptr};
  if (launch == nullptr) {
    errno = ENOMEM;
    return 0;
  }
  HMODULE self = nullptr;
  const auto address = reinterpret_cast<LPCWSTR>(&LaunchBody);
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, address,
          &self) &&
      self != GetModuleHandleW(nullptr)) {
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &launch->module);
  }
  const std::uintptr_t started = g_pool_starter(security, stack_size, &LaunchBody, launch, flags, thread_id);
  if (started == 0 || started == static_cast<std::uintptr_t>(-1)) {
    // The caller reads the starter's errno and Windows error.
    const int start_errno = errno;
    const DWORD start_error = GetLastError();
    if (launch->module != nullptr) FreeLibrary(launch->module);
    delete launch;
    errno = start_errno;
    SetLastError(start_error);
  }
  return started;
}

void InstallModuleHoldingStart() {
  static const bool installed = [] {
    const ThreadStartFunction before = SetThreadStartFunction(&ModuleHoldingStart);
    if (g_pool_starter == nullptr) g_pool_starter = before;
    return true;
  }();
  (void)installed;
}

// ---- Pooled threads

DWORD WorkerLoop(void* argument) {
  auto* self = static_cast<PooledThread*>(argument);
  while (!self->StopRequested) {
    self->StartEvent.Wait();
    if (self->StopRequested) break;
    const std::int32_t level = self->Priority;
    if (level != kNormalLevel) self->SelfThread->SetPriority(level);
    self->ExitCode = self->Routine(self->Argument);
    if (level != kNormalLevel) self->SelfThread->SetPriority(kNormalLevel);
    if (self->StopRequested) break;
    if (--self->RefCount == 0) {
      // The handle is closed already: the thread goes back now.
      const std::shared_ptr<PoolImpl> owner = std::move(self->Owner);
      owner->Return(self);
    }
    self->FinishedEvent.Set();
  }
  self->FinishedEvent.Set();
  return 0;
}

// A new system thread, made as the process: it inherits no caller's impersonation, so a later ordinary start
// from another thread never runs under this caller's identity.
PooledThread* NewPooledThread() {
  InstallModuleHoldingStart();
  auto thread = std::make_unique<PooledThread>();
  {
    ImpersonationRemover as_process;
    thread->SelfThread = std::make_unique<Thread>(&WorkerLoop, thread.get());
  }
  return thread.release();
}

void StopPooledThread(PooledThread* thread) {
  thread->StopRequested = true;
  thread->StartEvent.Set();
  thread->SelfThread->Wait();
  thread->SelfThread.reset();
  delete thread;
}

// ---- Impersonated starts

struct ImpersonatedCall {
  ImpersonatedCall(CorvellRoutine routine, void* argument) : Routine(routine), Argument(argument) {}
  CorvellRoutine Routine;
  void* Argument;
  ThreadToken Token;  // the starting thread's, taken at the start
};

DWORD WINAPI RunImpersonatedCall(void* argument) {
  const std::unique_ptr<ImpersonatedCall> call(static_cast<ImpersonatedCall*>(argument));
  DWORD result = 0xFFFFFFFF;
  try {
    ImpersonationRemover as_process;
    if (call->Token.Impersonate()) {
      result = call->Routine(call->Argument);
      call->Token.Revert();
    }
  } catch (const Error&) {
    // The pooled thread's own identity could not be set aside: the routine does not run.
  }
  return result;
}

// ---- The default pool

DefaultCorvell* g_default_pool = nullptr;
bool g_default_pool_deinitialized = false;

void DestroyDefaultPool() {
  delete g_default_pool;
  g_default_pool = nullptr;
}

bool HasImpl(const CorvellThreadHandle* handle, int line) {
  if (handle != nullptr && handle->Impl != nullptr) return true;
  AssertionFailed("Impl != 0", kUnit, line);
  return false;
}

}  // namespace

PooledThread::PooledThread() : FinishedEvent(true, true), StartEvent(false, false) {}

PooledThread::~PooledThread() {
  if (SelfThread.get() != nullptr) AssertionFailed("SelfThread.get() == 0", kUnit, 153);
}

// ---- PoolImpl

std::shared_ptr<PoolImpl> PoolImpl::Create() {
  std::shared_ptr<PoolImpl> pool(new PoolImpl());
  pool->self_ = pool;
  return pool;
}

PoolImpl::~PoolImpl() {
  if (active_thread_count_ != 0)
    AssertionFailed("ActiveThreadCount == 0 || !\"All active threads must be stopped\"", kUnit, 266);
  if (free_thread_count_ != 0)
    AssertionFailed("FreeThreadCount == 0 || !\"All free threads must be stopped\"", kUnit, 267);
}

PooledThread* PoolImpl::TakeIdle() {
  lock_.Lock();
  ++active_thread_count_;
  PooledThread* thread = nullptr;
  if (free_thread_count_ > 0) {
    --free_thread_count_;
    thread = free_threads_[free_thread_count_];
    free_threads_[free_thread_count_] = nullptr;
  }
  lock_.Unlock();
  return thread;
}

CorvellThreadHandle* PoolImpl::Start(CorvellRoutine routine, void* argument, int level, bool impersonated) {
  auto cell = std::make_unique<CorvellThreadHandle>(CorvellThreadHandle{nullptr});
  PooledThread* thread = TakeIdle();
  std::unique_ptr<ImpersonatedCall> call;
  try {
    if (thread == nullptr) thread = NewPooledThread();
    if (impersonated) call = std::make_unique<ImpersonatedCall>(routine, argument);
  } catch (...) {
    // Nothing was handed over: the count falls again and a thread taken out, or made, is parked.
    if (thread != nullptr) {
      Return(thread);
    } else {
      ResourceApi::LockHold hold(lock_);
      --active_thread_count_;
    }
    throw;
  }
  std::shared_ptr<PoolImpl> owner = self_.lock();
  thread->FinishedEvent.Wait();
  if (thread->RefCount != 0) AssertionFailed("RefCount == 0", kUnit, 211);
  thread->Owner = std::move(owner);
  thread->ExitCode = 0xFFFFFFFF;
  thread->RefCount = 2;
  if (call != nullptr) {
    thread->Routine = &RunImpersonatedCall;
    thread->Argument = call.release();
  } else {
    thread->Routine = routine;
    thread->Argument = argument;
  }
  thread->Priority = level;
  thread->FinishedEvent.Reset();
  thread->StartEvent.Set();
  cell->Impl = thread;
  return cell.release();
}

void PoolImpl::Return(PooledThread* thread) {
  PooledThread* aside = nullptr;
  lock_.Lock();
  --active_thread_count_;
  if (free_thread_count_ == kSlots) {
    aside = free_threads_[kSlots - 1];
    free_threads_[kSlots - 1] = thread;
  } else {
    free_threads_[free_thread_count_++] = thread;
  }
  lock_.Unlock();
  if (aside != nullptr) StopPooledThread(aside);
}

void PoolImpl::Clear() {
  PooledThread* idle[kSlots];
  lock_.Lock();
  const std::uint32_t count = free_thread_count_;
  for (std::uint32_t i = 0; i < kSlots; ++i) {
    idle[i] = free_threads_[i];
    free_threads_[i] = nullptr;
  }
  free_thread_count_ = 0;
  if (active_thread_count_ != 0)
    AssertionFailed(
        "ActiveThreadCount == 0 || !\"All active threads must be finished before calling Clear()\"", kUnit,
        322);
  lock_.Unlock();
  for (std::uint32_t i = 0; i < count; ++i) StopPooledThread(idle[i]);
}

// ---- Pool objects

CorvellImpl::CorvellImpl() : Pool(PoolImpl::Create()) {}

CorvellImpl::~CorvellImpl() {
  if (Pool.get() == nullptr) {
    AssertionFailed("Pool.get() != 0", kUnit, 442);
    return;
  }
  Pool->Clear();
  Pool.reset();
}

DefaultCorvell::~DefaultCorvell() {
  g_default_pool_deinitialized = true;
}

CorvellImpl* DefaultCorvellPool() {
  if (g_default_pool_deinitialized) {
    AssertionFailed("!\"Default thread pool is already deinitialized\"", kUnit, 452);
    std::abort();
  }
  static const bool built = [] {
    g_default_pool = new DefaultCorvell();
    std::atexit(&DestroyDefaultPool);
    return true;
  }();
  (void)built;
  return g_default_pool;
}

// ---- Handles

CorvellThreadHandle* StartPooledThread(CorvellImpl* pool, CorvellRoutine routine, void* argument, int level,
                                       bool impersonated) {
  if (pool == nullptr || pool->Pool.get() == nullptr) {
    AssertionFailed("Pool.get() != 0", kUnit, 436);
    return nullptr;
  }
  return pool->Pool->Start(routine, argument, level, impersonated);
}

void ClosePooledThread(CorvellThreadHandle* handle) {
  if (handle == nullptr) return;
  if (HasImpl(handle, 389) && --handle->Impl->RefCount == 0) {
    // The routine has ended already: the thread goes back now.
    PooledThread* thread = handle->Impl;
    const std::shared_ptr<PoolImpl> owner = std::move(thread->Owner);
    owner->Return(thread);
  }
  handle->Impl = nullptr;
  delete handle;
}

std::int32_t PooledThreadPriority(CorvellThreadHandle* handle) {
  return HasImpl(handle, 396) ? handle->Impl->Priority : kNormalLevel;
}

DWORD PooledThreadExitCode(CorvellThreadHandle* handle) {
  return HasImpl(handle, 402) ? handle->Impl->ExitCode : 0xFFFFFFFF;
}

std::uint64_t PooledThreadId(CorvellThreadHandle* handle) {
  if (!HasImpl(handle, 408)) return 0;
  if (handle->Impl->SelfThread.get() == nullptr) {
    AssertionFailed("SelfThread.get() != 0", kUnit, 238);
    return 0;
  }
  return handle->Impl->SelfThread->GetId();
}

void WaitPooledThread(CorvellThreadHandle* handle) {
  if (HasImpl(handle, 414)) handle->Impl->FinishedEvent.Wait();
}

bool WaitPooledThread(CorvellThreadHandle* handle, DWORD milliseconds) {
  return HasImpl(handle, 420) && handle->Impl->FinishedEvent.Wait(milliseconds);
}

ThreadStartFunction SetPoolThreadStarter(ThreadStartFunction starter) {
  InstallModuleHoldingStart();
  if (starter != nullptr) g_pool_starter = starter;
  return g_pool_starter;
}

}  // namespace Common
