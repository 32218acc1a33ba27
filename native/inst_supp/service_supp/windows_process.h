// ServiceSupp::WindowsProcess: one process by its id (0: no process). It holds no handle between calls.
// Before it waits or terminates it enables the take-ownership and debug privileges of the current process; a
// failure there never stops the wait or the termination and reaches only a later error, as its cause.
//
//   ServiceSupp::WindowsProcess process(pid);
//   process.Terminate(5000);  // throws 0x2BE000C when the process cannot be opened
#pragma once

#include <windows.h>

#include <tlhelp32.h>

#include <cstdint>

#include "common/error.h"
#include "inst_supp/service_supp/process.h"

namespace ServiceSupp {

inline constexpr std::uint32_t kOpenProcessErrorCode = 0x2BE000C;
inline constexpr std::uint32_t kTerminateProcessErrorCode = 0x2BE000D;
inline constexpr std::uint32_t kSnapshotErrorCode = 0x2BE000E;
inline constexpr std::uint32_t kWaitProcessErrorCode = 0x2BE000F;
inline constexpr std::uint32_t kWaitProcessResultErrorCode = 0x2BE0010;
inline constexpr std::uint32_t kElevateErrorCode = 0x2BE0018;
inline constexpr std::uint32_t kPrivilegeErrorCode = 0x2BE0019;
inline constexpr std::uint32_t kEnumerateProcessesErrorCode = 0x2BE001A;

// The process calls the object makes; the real functions by default. Tests put fakes in their place.
struct ProcessCalls {
  HANDLE(WINAPI* OpenProcess)(DWORD access, BOOL inherit, DWORD pid);
  BOOL(WINAPI* TerminateProcess)(HANDLE process, UINT exit_code);
  DWORD(WINAPI* WaitForSingleObject)(HANDLE handle, DWORD timeout_ms);
  BOOL(WINAPI* CloseHandle)(HANDLE handle);
  HANDLE(WINAPI* CreateToolhelp32Snapshot)(DWORD flags, DWORD pid);
  BOOL(WINAPI* Process32First)(HANDLE snapshot, LPPROCESSENTRY32 entry);
  BOOL(WINAPI* Process32Next)(HANDLE snapshot, LPPROCESSENTRY32 entry);
  void(WINAPI* Sleep)(DWORD milliseconds);
  // Enables one privilege on the current process's token; false (last error set) when it cannot.
  bool (*EnablePrivilege)(const char* privilege);
};

// The table in use.
namespace detail {
extern ProcessCalls g_process_calls;
}  // namespace detail

class WindowsProcess : public Process {
 public:
  explicit WindowsProcess(std::uint32_t pid) : pid_(pid) {}

  bool WaitForExit(std::uint32_t timeout_ms) override;
  bool Terminate(std::uint32_t timeout_ms) override;

  // Success, or the outer error 0x2BE0018 with the last privilege that could not be enabled as its cause.
  Common::Error ElevatePrivileges();
  bool IsExistInSnapshot();
  bool WaitForSingleObject(HANDLE process, std::uint32_t timeout_ms);
  // Polls the snapshots every second; false once timeout_ms has passed with the process still listed.
  bool WaitForExitBySnapshot(std::uint32_t timeout_ms);

 private:
  std::uint32_t pid_;
};

}  // namespace ServiceSupp
