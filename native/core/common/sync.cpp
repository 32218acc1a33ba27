#include "common/sync.h"

#include <process.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/assert.h"
#include "common/detail/error_blocks.h"
#include "common/error.h"
#include "common/messages.h"
#include "common/unique_handle.h"

namespace Common {

namespace detail {
TokenApi g_token_calls = {::OpenThreadToken, ::SetThreadToken, ::RevertToSelf};
}  // namespace detail

namespace {

using detail::g_token_calls;

constexpr std::uint32_t kThreadStartErrorCode = 7;
constexpr std::uint32_t kThreadTokenErrorCode = 26;
constexpr DWORD kTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE;
HANDLE const kReplacing = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

bool IsNtFamily() {
  return (GetVersion() & 0x80000000u) == 0;
}

// Opens the calling thread's token; INVALID_HANDLE_VALUE without one. False with the Windows error otherwise.
bool OpenCallerToken(HANDLE& token, DWORD& windows_error) {
  token = INVALID_HANDLE_VALUE;
  if (!IsNtFamily()) return true;
  HANDLE opened = nullptr;
  if (g_token_calls.open_thread_token(GetCurrentThread(), kTokenAccess, TRUE, &opened)) {
    token = opened;
    return true;
  }
  windows_error = GetLastError();
  return windows_error == ERROR_NO_TOKEN;
}

bool ImpersonateToken(HANDLE token) {
  return g_token_calls.set_thread_token(nullptr, token) != FALSE;
}

Error TokenError(const ErrorLocation& site, DWORD windows_error) {
  Error error = MakeErrorWithMessage(site, kThreadTokenErrorCode, GetMessageText(Msg::ThreadTokenDenied));
  Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
  return error;
}

// The start failure that carries the C runtime's error number.
struct ErrnoErrorRecord {
  ErrorRecord base;
  std::uint32_t value;
};

std::uint64_t ErrnoField(const ErrorRecord* record, const char* name) {
  return std::strcmp(name, "Errno") == 0 ? reinterpret_cast<const ErrnoErrorRecord*>(record)->value : 0;
}

constexpr ErrorKind kErrnoKind = {DestroyErrorRecord,
                                  CloneFixedErrorRecord<ErrnoErrorRecord>,
                                  [](const ErrorRecord*) { return WideString(); },
                                  ErrnoField,
                                  ErrorRecord::GetModuleField,
                                  NoWideTextField,
                                  [](const ErrorRecord*) { return "Errno,$module"; }};

Error MakeErrnoError(const ErrorLocation& site, int number) {
  void* block = detail::AllocateErrorBlock(sizeof(ErrnoErrorRecord));
  if (block == nullptr) return Error(&NoMemoryErrorRecord.base);
  auto* record = new (block) ErrnoErrorRecord{};
  record->base.code = kThreadStartErrorCode;
  record->base.kind = &kErrnoKind;
  record->base.location = site;
  record->value = static_cast<std::uint32_t>(number);
  return Error(&record->base);
}

ThreadStartFunction DefaultStart() {
  return [](void* security, unsigned stack_size, unsigned(__stdcall * body)(void*), void* argument,
            unsigned flags, unsigned* thread_id) {
    return _beginthreadex(security, stack_size, body, argument, flags, thread_id);
  };
}

ThreadStartFunction g_thread_start = DefaultStart();

}  // namespace

// ---- Event

Event::Event(bool manual_reset, bool initially_signalled)
    : handle_(CreateEventW(nullptr, manual_reset, initially_signalled, nullptr)) {
  if (handle_ == nullptr) AssertionFailed("EVENT_DATA != 0", __FILE__, __LINE__);
}

Event::~Event() = default;

void Event::Set() {
  SetEvent(handle_.get());
}
void Event::Reset() {
  ResetEvent(handle_.get());
}
void Event::Wait() {
  WaitForSingleObject(handle_.get(), INFINITE);
}
bool Event::Wait(DWORD milliseconds) {
  return WaitForSingleObject(handle_.get(), milliseconds) == WAIT_OBJECT_0;
}

// ---- Mutex

Mutex::Mutex() {
  InitializeCriticalSection(&section_);
}

Mutex::~Mutex() {
  if (section_.OwningThread != nullptr && IsNtFamily()) {
    AssertionFailed("MUTEX_DATA.OwningThread == 0 || (GetVersion() & 0x80000000)", __FILE__, __LINE__);
  }
  DeleteCriticalSection(&section_);
}

void Mutex::Lock() {
  EnterCriticalSection(&section_);
}

void Mutex::Unlock() {
  const auto owner = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(section_.OwningThread));
  if (owner != GetCurrentThreadId() && IsNtFamily()) {
    AssertionFailed(
        "*reinterpret_cast<DWORD*>(&MUTEX_DATA.OwningThread) == GetCurrentThreadId() || (GetVersion() & "
        "0x80000000)",
        __FILE__, __LINE__);
    // Leaving a section that another thread holds would corrupt it: the lock stays as it is.
    return;
  }
  LeaveCriticalSection(&section_);
}

// ---- RecursiveMutex

HANDLE RecursiveMutex::GetWakeEvent() {
  for (;;) {
    HANDLE event =
        InterlockedCompareExchangePointer(const_cast<PVOID volatile*>(&wake_event_), nullptr, nullptr);
    if (event == kReplacing) {
      Sleep(0);
      continue;
    }
    if (event != nullptr) return event;
    KernelHandle created(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (created == nullptr) {
      // Without an event the waiter can only poll.
      Sleep(1);
      continue;
    }
    HANDLE before =
        InterlockedCompareExchangePointer(const_cast<PVOID volatile*>(&wake_event_), created.get(), nullptr);
    if (before == nullptr) return created.release();  // the mutex owns it now
  }
}

void RecursiveMutex::ReleaseEventIfIdle() {
  if (release_when_idle_ == 0) return;
  HANDLE old = InterlockedExchangePointer(const_cast<PVOID volatile*>(&wake_event_), kReplacing);
  if (recursion_ < InterlockedCompareExchange(&lock_count_, 0, 0)) {
    InterlockedExchangePointer(const_cast<PVOID volatile*>(&wake_event_), old);
    return;
  }
  InterlockedExchangePointer(const_cast<PVOID volatile*>(&wake_event_), nullptr);
  if (old != nullptr && old != kReplacing) CloseHandle(old);
}

void RecursiveMutex::Lock() {
  const std::uint64_t caller = GetCurrentThreadId();
  if (InterlockedIncrement(&lock_count_) == 1) {
    recursion_ = 1;
    owner_ = caller;
  } else if (owner_ == caller) {
    ++recursion_;
  } else {
    WaitForSingleObject(GetWakeEvent(), INFINITE);
    recursion_ = 1;
    owner_ = caller;
  }
  ReleaseEventIfIdle();
}

void RecursiveMutex::Unlock() {
  if (--recursion_ > 0) {
    InterlockedDecrement(&lock_count_);
    return;
  }
  owner_ = 0;
  if (InterlockedDecrement(&lock_count_) <= 0) return;
  SetEvent(GetWakeEvent());
}

RecursiveMutex::~RecursiveMutex() {
  Lock();
  InterlockedExchange(&release_when_idle_, 1);
  ReleaseEventIfIdle();
  Unlock();
}

namespace {
// Zero-initialised static storage: ready before any constructor of the module runs.
RecursiveMutex g_startup_lock;
}  // namespace

RecursiveMutex& StartupLock() {
  return g_startup_lock;
}

// ---- Thread

ThreadStartFunction SetThreadStartFunction(ThreadStartFunction start) {
  ThreadStartFunction before = g_thread_start;
  g_thread_start = start != nullptr ? start : DefaultStart();
  return before;
}

struct Thread::Record {
  Function function;
  void* argument;
  HANDLE handle;
  HANDLE token;  // the new thread's own handle on the creator's token, or INVALID_HANDLE_VALUE
  unsigned thread_id;
  volatile LONG count;
  volatile DWORD exit_code;
};

namespace {

void CloseToken(HANDLE& token) {
  if (token != INVALID_HANDLE_VALUE && token != nullptr) CloseHandle(token);
  token = INVALID_HANDLE_VALUE;
}

void DropReference(Thread::Record* record) {
  if (InterlockedDecrement(&record->count) != 0) return;
  CloseToken(record->token);
  if (record->handle != INVALID_HANDLE_VALUE && record->handle != nullptr) CloseHandle(record->handle);
  delete record;
}

unsigned __stdcall ThreadBody(void* argument) {
  auto* record = static_cast<Thread::Record*>(argument);
  const bool impersonating = record->token != INVALID_HANDLE_VALUE;
  // A null function was reported when the thread was made; it is not called.
  if (record->function != nullptr && (!impersonating || ImpersonateToken(record->token))) {
    record->exit_code = record->function(record->argument);
    if (impersonating) g_token_calls.revert_to_self();
  }
  const DWORD exit_code = record->exit_code;
  CloseToken(record->token);
  DropReference(record);
  return exit_code;
}

}  // namespace

Thread::Thread(Function function, void* argument)
    : record_(new Record{function, argument, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 2, 0xFFFFFFFF}) {
  if (function == nullptr) AssertionFailed("Func", __FILE__, __LINE__);
  HANDLE token = INVALID_HANDLE_VALUE;
  DWORD windows_error = 0;
  if (!OpenCallerToken(token, windows_error)) {
    AssertionFailed("!\"Cannot open thread token\"", __FILE__, __LINE__);
    delete record_;
    Error error = MakeError(COMMON_ERROR_SITE, kThreadStartErrorCode);
    throw Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
  }
  const bool impersonating = token != INVALID_HANDLE_VALUE;
  if (impersonating) {
    // The new thread gets a handle of its own, so that neither side closes the other's.
    if (!DuplicateHandle(GetCurrentProcess(), token, GetCurrentProcess(), &record_->token, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      windows_error = GetLastError();
      CloseToken(token);
      delete record_;
      Error error = MakeError(COMMON_ERROR_SITE, kThreadStartErrorCode);
      throw Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
    }
    if (!g_token_calls.revert_to_self()) {
      windows_error = GetLastError();
      CloseToken(token);
      CloseToken(record_->token);
      delete record_;
      Error error = MakeError(COMMON_ERROR_SITE, kThreadStartErrorCode);
      throw Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
    }
  }
  errno = 0;
  const std::uintptr_t started = g_thread_start(nullptr, 0, ThreadBody, record_, 0, &record_->thread_id);
  const int start_errno = errno;
  const DWORD start_error = GetLastError();
  if (started != 0 && started != static_cast<std::uintptr_t>(-1)) {
    record_->handle = reinterpret_cast<HANDLE>(started);
    if (impersonating) {
      ImpersonateToken(token);
      CloseToken(token);
    }
    return;
  }
  if (impersonating) ImpersonateToken(token);
  CloseToken(token);
  CloseToken(record_->token);
  delete record_;
  if (started == 0) throw MakeErrnoError(COMMON_ERROR_SITE, start_errno);
  Error error = MakeError(COMMON_ERROR_SITE, kThreadStartErrorCode);
  throw Error::AddWindowsError(error, static_cast<std::int32_t>(start_error));
}

Thread::~Thread() {
  DropReference(record_);
}

bool Thread::Wait(DWORD milliseconds) {
  return WaitForSingleObject(record_->handle, milliseconds) != WAIT_TIMEOUT;
}

DWORD Thread::Wait() {
  return WaitForSingleObject(record_->handle, INFINITE);
}

bool Thread::Terminate() {
  if (!TerminateThread(record_->handle, 0xFFFFFFFF)) return false;
  // The killed thread never drops its own reference.
  InterlockedExchange(&record_->count, 1);
  return true;
}

DWORD Thread::GetId() {
  return record_->thread_id;
}

void Thread::SetPriority(int level) {
  int priority = THREAD_PRIORITY_NORMAL;
  if (level == 0) priority = THREAD_PRIORITY_IDLE;
  if (level == 1) priority = THREAD_PRIORITY_BELOW_NORMAL;
  if (level == 3) priority = THREAD_PRIORITY_ABOVE_NORMAL;
  const BOOL result = SetThreadPriority(record_->handle, priority);
  if (result == FALSE) AssertionFailed("result != FALSE", __FILE__, __LINE__);
}

int Thread::GetPriority() {
  const int priority = GetThreadPriority(record_->handle);
  if (priority < -14) return 0;
  if (priority < 0) return 1;
  if (priority == 0) return 2;
  return 3;
}

DWORD Thread::GetExitCode() {
  return record_->exit_code;
}

// ---- Tokens

ThreadToken::ThreadToken() {
  DWORD windows_error = 0;
  if (!OpenCallerToken(token_, windows_error)) throw TokenError(COMMON_ERROR_SITE, windows_error);
}

ThreadToken::~ThreadToken() {
  CloseToken(token_);
}

bool ThreadToken::Impersonate() {
  return !Present() || ImpersonateToken(token_);
}

bool ThreadToken::Revert() {
  return !Present() || g_token_calls.revert_to_self() != FALSE;
}

ImpersonationRemover::ImpersonationRemover() {
  if (!token_.Revert()) throw TokenError(COMMON_ERROR_SITE, GetLastError());
}

ImpersonationRemover::~ImpersonationRemover() {
  // Going on under the process's identity where the caller's was expected is not safe.
  if (!token_.Impersonate()) std::abort();
}

}  // namespace Common
