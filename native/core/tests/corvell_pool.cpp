// A stand-in pool library for the tests: each routine runs on a plain thread of its own. A null routine gives
// no handle.
#include <windows.h>

namespace {
constexpr int kPriorities[] = {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                               THREAD_PRIORITY_ABOVE_NORMAL};
}

extern "C" {

__declspec(dllexport) HANDLE WINAPI CorvellCreateThread(LPTHREAD_START_ROUTINE routine, void* argument,
                                                        int priority) {
  if (routine == nullptr) return nullptr;
  HANDLE thread = CreateThread(nullptr, 0, routine, argument, CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) return nullptr;
  if (priority >= 0 && priority <= 3) SetThreadPriority(thread, kPriorities[priority]);
  ResumeThread(thread);
  return thread;
}

__declspec(dllexport) void WINAPI CorvellCloseThread(HANDLE thread) { CloseHandle(thread); }

__declspec(dllexport) BOOL WINAPI CorvellWaitForThreadExit(HANDLE thread, DWORD milliseconds, DWORD* error_size) {
  *error_size = 0;
  return WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
}

__declspec(dllexport) DWORD WINAPI CorvellInfiniteWaitForThreadExit(HANDLE thread, DWORD* error_size) {
  *error_size = 0;
  return WaitForSingleObject(thread, INFINITE);
}

__declspec(dllexport) DWORD WINAPI CorvellGetThreadId(HANDLE thread, DWORD* error_size) {
  *error_size = 0;
  return GetThreadId(thread);
}

__declspec(dllexport) DWORD WINAPI CorvellGetPriority(HANDLE thread, DWORD* error_size) {
  *error_size = 0;
  const int priority = GetThreadPriority(thread);
  for (DWORD level = 0; level < 4; ++level) {
    if (kPriorities[level] == priority) return level;
  }
  return 2;
}

__declspec(dllexport) DWORD WINAPI CorvellGetExitCode(HANDLE thread, DWORD* error_size) {
  *error_size = 0;
  DWORD code = 0xFFFFFFFF;
  if (!GetExitCodeThread(thread, &code) || code == STILL_ACTIVE) return 0xFFFFFFFF;
  return code;
}

}  // extern "C"
