// The tray monitor component of the product's package: the per-user tray program BrimwaldMonitor.exe
// (formerly TrayMonitor.exe), started in every logged-on user's session and registered for auto start under
// the machine's Run key. Its path travels between the actions as "TrayMonitorPath" of the family's
// CustomActionData. Every step writes "TAVRIX:" lines; only a missing CustomActionData, TRAYMONITORDIR or
// resource name, a path that cannot be stored and a Run key that cannot be opened give 1603.
//
//   UINT result = TrayMonitor::Start(install);   // MsiTrayMonitorStart: every session, then auto start
//   UINT result = TrayMonitor::Stop(install);    // the stop sequence: WM_CLOSE, then 40 s to exit
#pragma once

#include <windows.h>

#include <msi.h>
#include <wtsapi32.h>

#include <string>

namespace TrayMonitor {

// {3DCBF423-9E35-4175-BE89-25E044B97CE6}
inline constexpr GUID kFamily = {
    0x3DCBF423, 0x9E35, 0x4175, {0xBE, 0x89, 0x25, 0xE0, 0x44, 0xB9, 0x7C, 0xE6}};
inline constexpr wchar_t kPathKey[] = L"TrayMonitorPath";
inline constexpr wchar_t kFolderProperty[] = L"TRAYMONITORDIR";
inline constexpr char kWindowClass[] = "BRIMWALD_MONITOR_WINDOW_CLASS_NAME";
inline constexpr DWORD kStopTimeoutMs = 40000;

// The exports' bodies.
UINT Prepn(MSIHANDLE install);
UINT Install(MSIHANDLE install);
UINT Uninstall(MSIHANDLE install);
UINT Start(MSIHANDLE install);
UINT Restart(MSIHANDLE install);
UINT Stop(MSIHANDLE install);
UINT StartRollback(MSIHANDLE install);
UINT StopRollback(MSIHANDLE install);

namespace detail {
// The session, token, environment and process calls of the starts, the LocalSystem question and the wait for
// a monitor to end; replaceable by tests (the test machine runs custom actions as its user, with no session).
struct Api {
  BOOL(WINAPI* enumerate_sessions)
  (HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOA* sessions, DWORD* count);
  void(WINAPI* free_memory)(PVOID memory);
  BOOL(WINAPI* query_user_token)(ULONG session, PHANDLE token);
  BOOL(WINAPI* impersonate)(HANDLE token);
  BOOL(WINAPI* revert)();
  BOOL(WINAPI* create_environment)(LPVOID* environment, HANDLE token, BOOL inherit);
  BOOL(WINAPI* destroy_environment)(LPVOID environment);
  BOOL(WINAPI* create_process_as_user)
  (HANDLE token, LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process,
   LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment, LPCWSTR folder,
   LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information);
  bool (*is_local_system)(MSIHANDLE install);
  bool (*wait_exit_or_terminate)(MSIHANDLE install, DWORD pid, DWORD timeout_ms);
};
extern Api g_tray_calls;
}  // namespace detail

}  // namespace TrayMonitor

// The registered monitor path: the first non-empty Run value of the monitor's names under HKEY_LOCAL_MACHINE
// whose file name is one of those names; empty when none.
std::wstring GetMonitorPathFromRegistry(MSIHANDLE install);
// "TrayMonitorPath" := the registered path; 0 also when none is registered.
UINT SaveMonitorPathToCAData(MSIHANDLE install, const wchar_t* name);
// Writes (enable) or deletes (disable: both names) the machine's Run value of the monitor.
UINT EnableAutoStartMonitor(MSIHANDLE install, bool enable);
bool IsLocalSystem(MSIHANDLE install);
void StartMonitorInAllSessions(MSIHANDLE install, bool first_start);
void StartMonitorInCurrentSession(MSIHANDLE install, bool first_start);
void StartMonitorInSession(MSIHANDLE install, DWORD session, bool first_start);
// Starts "TrayMonitorPath" (quoted, with "/ShowOnStart" on the first start) under the token, or as this
// process's user without one; not waited for.
void StartMonitor(MSIHANDLE install, bool first_start, HANDLE token);
