// Helpers of the component actions around a service or a helper process: the service's process id, kept in
// the CustomActionData for a later action; waiting for a process to end (by its handle, or by polling process
// snapshots when it cannot be opened) and ending it; taking over its security; the service's delayed start.
// Every step writes a "TAVRIX:" line to the installer log. Results are Windows error codes (0 = success),
// wait results or booleans; nothing throws.
//
//   RememberServicePid(install, L"svc", *data);              // svcProcessFound, svcProcessId, ...
//   service_supp::WaitExitOrTerminateProcess(install, pid, 30000, creation_time);
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <string>

#include "inst_supp/msi_supp/ca_data.h"

// The process id of a running service, 0 for a stopped one.
DWORD GetPidOfService(MSIHANDLE install, const std::wstring& service, DWORD& pid);
// Whether a process snapshot lists pid; 0, or the error of the snapshot call.
DWORD IsProcessExistInSnapshot(MSIHANDLE install, DWORD pid, bool& found);
// Stores S+"ProcessFound" ("1" or empty), S+"ProcessId" (decimal, "0" when not found) and
// S+"ProcessCreationTime" (the process's creation time as a decimal FILETIME, "0" when unknown).
bool RememberServicePid(MSIHANDLE install, const std::wstring& service, CustomActionData& data);
// Ends the process and waits for it; the wait result. A non-zero creation_time that differs from the
// process's own (a reused id) leaves the process alone and gives 0.
DWORD TerminateServiceProcess(MSIHANDLE install, DWORD pid, DWORD timeout_ms, std::uint64_t creation_time = 0);
void LogWaitResult(MSIHANDLE install, DWORD result);
// The wait result, 0 when the process has ended (or pid is 0).
DWORD WaitExitProcess(MSIHANDLE install, DWORD pid, DWORD timeout_ms);
// Polls snapshots while the process is listed, at most kSnapshotAttempts times with kSnapshotPauseMs pauses;
// 0 when it was gone, WAIT_TIMEOUT when it outlived the attempts.
DWORD WaitForTheProcessBySnapshots(MSIHANDLE install, DWORD pid);
// Owner the caller, and an access list that gives the caller every process right.
DWORD EnableTerminateProcessAccess(MSIHANDLE install, DWORD pid);

// The creation time of a process as a 64-bit FILETIME; 0 when it cannot be read.
std::uint64_t ProcessCreationTime(DWORD pid);

namespace service_supp {

DWORD SetDelayedAutoStart(MSIHANDLE install, const std::wstring& service, bool delayed);
// True when the process ended within the time-out, or was ended.
bool WaitExitOrTerminateProcess(MSIHANDLE install, DWORD pid, DWORD timeout_ms, std::uint64_t creation_time = 0);

inline constexpr int kSnapshotAttempts = 20;
inline constexpr DWORD kSnapshotPauseMs = 5000;
inline constexpr DWORD kAllProcessAccess = 0x001F0FFF;

namespace detail {
// The service configuration call (Wine keeps no delayed start) and the version check; replaceable by tests.
struct ServiceConfigCalls {
  BOOL(WINAPI* change_service_config2)(SC_HANDLE service, DWORD level, LPVOID info);
  bool (*is_windows_version_or_greater)(WORD major, WORD minor, WORD service_pack);
};
extern ServiceConfigCalls g_service_config_calls;
}  // namespace detail

}  // namespace service_supp
