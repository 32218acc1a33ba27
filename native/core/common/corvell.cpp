#include "common/corvell.h"

#include <mutex>

#include "common/assert.h"
#include "common/error.h"

namespace Common {
namespace {

constexpr std::uint32_t kPoolThreadErrorCode = 7;

struct PoolApi {
  HANDLE(WINAPI* create)(Corvell::Routine routine, void* argument, int priority);
  void(WINAPI* close)(HANDLE thread);
  BOOL(WINAPI* wait)(HANDLE thread, DWORD milliseconds, DWORD* error_size);
  void(WINAPI* wait_infinite)(HANDLE thread, DWORD* error_size);
  DWORD(WINAPI* get_id)(HANDLE thread, DWORD* error_size);
  DWORD(WINAPI* get_priority)(HANDLE thread, DWORD* error_size);
  DWORD(WINAPI* get_exit_code)(HANDLE thread, DWORD* error_size);
};

template <typename Function>
bool Bind(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

// The pool's entries, or null when the library or one of them is missing.
const PoolApi* Pool() {
  static PoolApi api;
  static bool bound = false;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE module = LoadLibraryW(L"corvell.dll");
    if (module == nullptr) return;
    bound = Bind(module, "CorvellCreateThread", api.create) &&
            Bind(module, "CorvellCloseThread", api.close) &&
            Bind(module, "CorvellWaitForThreadExit", api.wait) &&
            Bind(module, "CorvellInfiniteWaitForThreadExit", api.wait_infinite) &&
            Bind(module, "CorvellGetThreadId", api.get_id) &&
            Bind(module, "CorvellGetPriority", api.get_priority) &&
            Bind(module, "CorvellGetExitCode", api.get_exit_code);
  });
  return bound ? &api : nullptr;
}

// The pool reports its own failures by a non-zero error size; it has no call that hands the error over, so
// the failure is raised as the pool-thread error with the size attached.
void CheckErrorSize(DWORD error_size) {
  if (error_size == 0) return;
  Error error = MakeError(COMMON_ERROR_SITE, kPoolThreadErrorCode);
  throw Error::AddWindowsError(error, static_cast<std::int32_t>(error_size));
}

}  // namespace

ThreadAccessorImpl::~ThreadAccessorImpl() {
  if (const PoolApi* pool = Pool()) pool->close(handle_);
}

bool ThreadAccessorImpl::Wait(DWORD milliseconds) {
  DWORD error_size = 0;
  const bool ended = Pool()->wait(handle_, milliseconds, &error_size) != FALSE;
  CheckErrorSize(error_size);
  return ended;
}

DWORD ThreadAccessorImpl::Wait() {
  DWORD error_size = 0;
  Pool()->wait_infinite(handle_, &error_size);
  CheckErrorSize(error_size);
  return WAIT_OBJECT_0;
}

bool ThreadAccessorImpl::Terminate() {
  AssertionFailed("!\"not supported for a pool thread\"", __FILE__, __LINE__);
  return false;
}

void ThreadAccessorImpl::SetPriority(int) {
  AssertionFailed("!\"not supported for a pool thread\"", __FILE__, __LINE__);
}

DWORD ThreadAccessorImpl::GetId() {
  DWORD error_size = 0;
  const DWORD id = Pool()->get_id(handle_, &error_size);
  CheckErrorSize(error_size);
  return id;
}

int ThreadAccessorImpl::GetPriority() {
  DWORD error_size = 0;
  const DWORD priority = Pool()->get_priority(handle_, &error_size);
  CheckErrorSize(error_size);
  return static_cast<int>(priority);
}

DWORD ThreadAccessorImpl::GetExitCode() {
  DWORD error_size = 0;
  const DWORD code = Pool()->get_exit_code(handle_, &error_size);
  CheckErrorSize(error_size);
  return code;
}

namespace Corvell {

std::unique_ptr<ThreadAccessorImpl> CreateThread(Routine routine, void* argument, int priority) {
  const PoolApi* pool = Pool();
  HANDLE handle = pool != nullptr ? pool->create(routine, argument, priority) : nullptr;
  if (handle == nullptr) throw MakeError(COMMON_ERROR_SITE, kPoolThreadErrorCode);
  return std::make_unique<ThreadAccessorImpl>(handle);
}

}  // namespace Corvell
}  // namespace Common
