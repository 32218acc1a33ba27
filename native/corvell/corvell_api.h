// The exports of corvell.dll: routines run on pooled system threads (common/corvell/corvell_impl.h). The
// exports without "Ex" use the process's default pool. An error argument, when not null, is set to 0: the
// library keeps no error state. A start that cannot make its thread raises Common::Error to the caller.
//
//   CorvellThreadHandle* thread = CorvellCreateThread(Work, &job, 2);
//   CorvellInfiniteWaitForThreadExit(thread, nullptr);
//   DWORD result = CorvellGetExitCode(thread, nullptr);
//   CorvellCloseThread(thread);
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/corvell/corvell_impl.h"

using CorvellThreadHandle = Common::CorvellThreadHandle;
using CorvellPool = Common::CorvellImpl;

extern "C" {
CorvellPool* WINAPI CorvellCreate();
void WINAPI CorvellDelete(CorvellPool* pool);
void WINAPI CorvellClear();
CorvellThreadHandle* WINAPI CorvellCreateThread(Common::CorvellRoutine routine, void* argument,
                                                std::int32_t level);
CorvellThreadHandle* WINAPI CorvellCreateThreadEx(CorvellPool* pool, Common::CorvellRoutine routine,
                                                  void* argument, std::int32_t level);
CorvellThreadHandle* WINAPI CorvellCreateImpersonatedThread(Common::CorvellRoutine routine, void* argument,
                                                            std::int32_t level);
CorvellThreadHandle* WINAPI CorvellCreateImpersonatedThreadEx(CorvellPool* pool,
                                                              Common::CorvellRoutine routine, void* argument,
                                                              std::int32_t level);
void WINAPI CorvellCloseThread(CorvellThreadHandle* thread);
std::uint32_t WINAPI CorvellGetExitCode(CorvellThreadHandle* thread, std::int32_t* error);
std::int32_t WINAPI CorvellGetPriority(CorvellThreadHandle* thread, std::int32_t* error);
std::uint64_t WINAPI CorvellGetThreadId(CorvellThreadHandle* thread, std::int32_t* error);
BOOL WINAPI CorvellWaitForThreadExit(CorvellThreadHandle* thread, std::uint32_t milliseconds,
                                     std::int32_t* error);
void WINAPI CorvellInfiniteWaitForThreadExit(CorvellThreadHandle* thread, std::int32_t* error);
std::int32_t WINAPI CorvellReadError();
Common::ThreadStartFunction WINAPI CorvellSetBeginThreadFunction(Common::ThreadStartFunction starter);
}
