// The process search of the scheduler setup: the system's process list, each process's image path read from
// its process parameters, and the first process whose image is a given program. Windows errors as results,
// 0 = success; nothing throws.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "schedule/lib/service_control.h"

namespace SchedulerVer3 {

using SystemInformationBlock = std::unique_ptr<void, ScheduleBlockFree>;

// The system information of the class in a block that starts at 32 bytes and doubles while the query says it
// is too short; 87 for a null out pointer.
DWORD QuerySystemInformationAlloc(ULONG information_class, SystemInformationBlock* out);
// The image path of the process (query-information and memory-read access) from its PEB; 87 for a null out
// pointer, 8 when memory is short.
DWORD ProcessImagePath(HANDLE process, std::wstring* out);
// The id of the first process whose image path equals path, ignoring case; 0 when none. SeDebugPrivilege is
// enabled for the search and put back as it was.
DWORD FindProcessByImagePath(const wchar_t* path, DWORD& process_id);

// The ntdll queries and the memory read of the search, looked up when the library loads; replaceable where
// another process's memory cannot be read.
struct ProcessCalls {
  LONG(NTAPI* NtQuerySystemInformation)(ULONG, PVOID, ULONG, PULONG);
  LONG(NTAPI* NtQueryInformationProcess)(HANDLE, ULONG, PVOID, ULONG, PULONG);
  BOOL(WINAPI* ReadProcessMemory)(HANDLE, LPCVOID, LPVOID, SIZE_T, SIZE_T*);
};
namespace detail {
extern ProcessCalls g_process_calls;
}  // namespace detail

}  // namespace SchedulerVer3
