// What the corvell tests share: the exports of the build's corvell.dll (the one the pool-thread accessor
// binds too), routines with what they saw, and the assertion log of the run.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/sync.h"
#include "corvell/corvell_api.h"

namespace corvell_testing {

struct Api {
  decltype(&CorvellCreate) Create;
  decltype(&CorvellDelete) Delete;
  decltype(&CorvellClear) Clear;
  decltype(&CorvellCreateThread) CreateThread;
  decltype(&CorvellCreateThreadEx) CreateThreadEx;
  decltype(&CorvellCreateImpersonatedThread) CreateImpersonatedThread;
  decltype(&CorvellCreateImpersonatedThreadEx) CreateImpersonatedThreadEx;
  decltype(&CorvellCloseThread) CloseThread;
  decltype(&CorvellGetExitCode) GetExitCode;
  decltype(&CorvellGetPriority) GetPriority;
  decltype(&CorvellGetThreadId) GetThreadId;
  decltype(&CorvellWaitForThreadExit) WaitForThreadExit;
  decltype(&CorvellInfiniteWaitForThreadExit) InfiniteWaitForThreadExit;
  decltype(&CorvellReadError) ReadError;
  decltype(&CorvellSetBeginThreadFunction) SetBeginThreadFunction;
};
// The exports of a loaded copy of the library.
Api Resolve(HMODULE library);
// The build's corvell.dll, loaded once.
const Api& Library();

// Routines: the pooled thread's id; the argument; the priority the routine ran at; 1 when the routine runs
// under an impersonation token, 0 without, 2 when that cannot be read; 0x600D after the event (the argument)
// is set.
DWORD WINAPI ThreadIdRoutine(void*);
DWORD WINAPI ArgumentRoutine(void* argument);
DWORD WINAPI PriorityRoutine(void*);
DWORD WINAPI TokenRoutine(void*);
DWORD WINAPI GatedRoutine(void* event);
inline constexpr DWORD kGatedResult = 0x600D;

// The assertion log of the run (QUENLOR_SAFE_ASSERT "log event"), and what it holds from offset on.
const std::string& AssertLogPath();
std::string AssertLog(std::size_t from = 0);

// True in a child run of this program (native_testing::RunSelf with "DIRLINK_CORVELL_CHILD=1").
bool IsChild();

// The thread's identity: 1 impersonating, 0 not.
int ThreadTokenState();
// Makes the calling thread impersonate the process's identity at the anonymous level, whose token the thread
// cannot open; false when the system gives no such token.
bool ImpersonateAnonymously();

}  // namespace corvell_testing
