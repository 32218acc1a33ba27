#include "corvell/corvell_api.h"

namespace {

void NoError(std::int32_t* error) {
  if (error != nullptr) *error = 0;
}

}  // namespace

extern "C" {

CorvellPool* WINAPI CorvellCreate() {
  return new Common::CorvellImpl();
}

void WINAPI CorvellDelete(CorvellPool* pool) {
  delete pool;
}

void WINAPI CorvellClear() {
  Common::CorvellImpl* pool = Common::DefaultCorvellPool();
  if (pool->Pool != nullptr) pool->Pool->Clear();
}

CorvellThreadHandle* WINAPI CorvellCreateThread(Common::CorvellRoutine routine, void* argument,
                                                std::int32_t level) {
  return Common::StartPooledThread(Common::DefaultCorvellPool(), routine, argument, level, false);
}

CorvellThreadHandle* WINAPI CorvellCreateThreadEx(CorvellPool* pool, Common::CorvellRoutine routine,
                                                  void* argument, std::int32_t level) {
  return Common::StartPooledThread(pool, routine, argument, level, false);
}

CorvellThreadHandle* WINAPI CorvellCreateImpersonatedThread(Common::CorvellRoutine routine, void* argument,
                                                            std::int32_t level) {
  return Common::StartPooledThread(Common::DefaultCorvellPool(), routine, argument, level, true);
}

CorvellThreadHandle* WINAPI CorvellCreateImpersonatedThreadEx(CorvellPool* pool,
                                                              Common::CorvellRoutine routine, void* argument,
                                                              std::int32_t level) {
  return Common::StartPooledThread(pool, routine, argument, level, true);
}

void WINAPI CorvellCloseThread(CorvellThreadHandle* thread) {
  Common::ClosePooledThread(thread);
}

std::uint32_t WINAPI CorvellGetExitCode(CorvellThreadHandle* thread, std::int32_t* error) {
  NoError(error);
  return Common::PooledThreadExitCode(thread);
}

std::int32_t WINAPI CorvellGetPriority(CorvellThreadHandle* thread, std::int32_t* error) {
  NoError(error);
  return Common::PooledThreadPriority(thread);
}

std::uint64_t WINAPI CorvellGetThreadId(CorvellThreadHandle* thread, std::int32_t* error) {
  NoError(error);
  return Common::PooledThreadId(thread);
}

BOOL WINAPI CorvellWaitForThreadExit(CorvellThreadHandle* thread, std::uint32_t milliseconds,
                                     std::int32_t* error) {
  NoError(error);
  return Common::WaitPooledThread(thread, milliseconds) ? TRUE : FALSE;
}

void WINAPI CorvellInfiniteWaitForThreadExit(CorvellThreadHandle* thread, std::int32_t* error) {
  NoError(error);
  Common::WaitPooledThread(thread);
}

std::int32_t WINAPI CorvellReadError() {
  return 0;
}

Common::ThreadStartFunction WINAPI CorvellSetBeginThreadFunction(Common::ThreadStartFunction starter) {
  return Common::SetPoolThreadStarter(starter);
}

}  // extern "C"
