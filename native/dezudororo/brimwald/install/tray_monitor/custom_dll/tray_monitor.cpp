#include "dezudororo/brimwald/install/tray_monitor/custom_dll/tray_monitor.h"

#include <userenv.h>

#include <memory>
#include <set>
#include <vector>

#include "common/error.h"
#include "common/module_resources.h"
#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "common/unique_handle.h"
#include "dezudororo/installer/include/installer/common.h"
#include "fennik/process_files.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/export_guard.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/service_supp/service_supp.h"
#include "winex/registry.h"
#include "winex/utils.h"

namespace {

using TrayMonitor::detail::g_tray_calls;

constexpr wchar_t kStopName[] = L"MsiTrayMonitorStop";

std::wstring LoadStringResource(const char* name) {
  const Common::WideChar* text = Common::FindStringResource(name);
  return text != nullptr ? std::wstring(text) : std::wstring();
}

std::vector<std::wstring> GetMonitorExeNames() {
  return {LoadStringResource("tray_monitor_exe_name"), LoadStringResource("old_tray_monitor_exe_name")};
}
std::wstring GetMonitorRunKey() {
  return LoadStringResource("tray_monitor_exe_key");
}
std::wstring GetFirstStartParameter() {
  return LoadStringResource("tray_monitor_first_start_parameter");
}

std::unique_ptr<CustomActionData> OpenData(MSIHANDLE install) {
  return std::unique_ptr<CustomActionData>(CustomActionData::Open(install, TrayMonitor::kFamily));
}

std::wstring GetCADataProperty(CustomActionData& data, const wchar_t* name) {
  std::wstring value;
  return data.GetProperty(name, value) ? value : std::wstring();
}

std::wstring ChainText(const Common::Error& error) {
  return std::wstring(Common::FormatErrorChain(error).c_str());
}

// A Run value names its program in double quotes; one written unquoted by an older version reads the same.
std::wstring Unquoted(const std::wstring& value) {
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') return value.substr(1, value.size() - 2);
  return value;
}

std::wstring FileName(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The value becomes the machine's Run value, so only a path to one of the monitor's own names is taken.
bool IsMonitorPath(const std::wstring& path, const std::vector<std::wstring>& names) {
  const std::wstring name = FileName(path);
  for (const std::wstring& known : names)
    if (!known.empty() && CompareStringOrdinal(name.c_str(), -1, known.c_str(), -1, TRUE) == CSTR_EQUAL)
      return true;
  return false;
}

bool WaitExitOrTerminate(MSIHANDLE install, DWORD pid, DWORD timeout_ms) {
  return service_supp::WaitExitOrTerminateProcess(install, pid, timeout_ms);
}

UINT StopSequence(MSIHANDLE install) {
  msi_api::logf(install, L"TAVRIX:%s: operation started.", kStopName);
  const std::wstring registered = GetMonitorPathFromRegistry(install);
  SaveMonitorPathToCAData(install, kStopName);
  EnableAutoStartMonitor(install, false);
  if (HWND window = Windows::FindTopLevelWindow(TrayMonitor::kWindowClass)) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0) {
      msi_api::logf(install, L"TAVRIX:%s: GetWindowThreadProcessId: ProcessId=0", kStopName);
    } else {
      PostMessageA(window, WM_CLOSE, 0, 0);
      g_tray_calls.wait_exit_or_terminate(install, pid, TrayMonitor::kStopTimeoutMs);
    }
    return ERROR_SUCCESS;
  }
  msi_api::logf(install, L"TAVRIX:%s: failed to find monitor window by class name.", kStopName);
  std::vector<ProcessRecord> processes;
  if (registered.empty() || FindProcesses(install, {registered}, processes)) {
    msi_api::logf(install, L"TAVRIX:%s: failed to find process that uses monitor executable.", kStopName);
  } else if (processes.empty()) {
    msi_api::logf(install, L"TAVRIX:%s: nothing to stop, monitor is not running.", kStopName);
  } else {
    msi_api::logf(install, L"TAVRIX:%s: FindProcesses has found %d processes that lock files.", kStopName,
                  static_cast<int>(processes.size()));
    for (const ProcessRecord& process : processes) {
      msi_api::logf(install, L"TAVRIX:%s: Starting attempt to stop process '%d'.", kStopName,
                    static_cast<int>(process.pid));
      g_tray_calls.wait_exit_or_terminate(install, process.pid, TrayMonitor::kStopTimeoutMs);
    }
  }
  return ERROR_SUCCESS;
}

// The start without its first-start parameter, then auto start.
UINT StartAgain(MSIHANDLE install) {
  StartMonitorInAllSessions(install, false);
  return EnableAutoStartMonitor(install, true);
}

}  // namespace

namespace TrayMonitor::detail {
Api g_tray_calls = {&WTSEnumerateSessionsA,   &WTSFreeMemory,        &WTSQueryUserToken,
                    &ImpersonateLoggedOnUser, &RevertToSelf,         &CreateEnvironmentBlock,
                    &DestroyEnvironmentBlock, &CreateProcessAsUserW, &IsLocalSystem,
                    &WaitExitOrTerminate};
}  // namespace TrayMonitor::detail

std::wstring GetMonitorPathFromRegistry(MSIHANDLE install) {
  const std::wstring key = GetMonitorRunKey();
  if (key.empty()) {
    msi_api::log(install, L"TAVRIX:GetMonitorPathFromRegistry: cannot get registry key name from resource.");
    return {};
  }
  const std::vector<std::wstring> names = GetMonitorExeNames();
  const Windows::Registry machine(HKEY_LOCAL_MACHINE, 2);
  for (const std::wstring& name : names) {
    if (name.empty()) {
      msi_api::log(install,
                   L"TAVRIX:GetMonitorPathFromRegistry: cannot get registry value name from resource.");
      return {};
    }
    const std::wstring path = Unquoted(machine.GetString(key, name, std::wstring()));
    if (path.empty()) continue;
    if (!IsMonitorPath(path, names)) {
      msi_api::logf(install, L"TAVRIX:GetMonitorPathFromRegistry: value '%s' names no monitor program: '%s'.",
                    name.c_str(), path.c_str());
      continue;
    }
    msi_api::logf(install, L"TAVRIX:GetMonitorPathFromRegistry: result path of TrayMonitor is '%s'.",
                  path.c_str());
    return path;
  }
  msi_api::log(install, L"TAVRIX:GetMonitorPathFromRegistry: cannot get monitor path from registry.");
  return {};
}

UINT SaveMonitorPathToCAData(MSIHANDLE install, const wchar_t* name) {
  const std::unique_ptr<CustomActionData> data = OpenData(install);
  if (!data) {
    msi_api::logf(install, L"TAVRIX:%s: ca_data is null.", name);
    return ERROR_INSTALL_FAILURE;
  }
  const std::wstring path = GetMonitorPathFromRegistry(install);
  if (path.empty()) {
    msi_api::logf(install, L"TAVRIX:%s: cannot get monitor path.", name);
    return ERROR_SUCCESS;
  }
  if (!data->SetProperty(TrayMonitor::kPathKey, path)) {
    msi_api::logf(install, L"TAVRIX:%s: cannot set tray monitor path.", name);
    return ERROR_INSTALL_FAILURE;
  }
  return ERROR_SUCCESS;
}

UINT EnableAutoStartMonitor(MSIHANDLE install, bool enable) {
  msi_api::logf(install, L"TAVRIX:EnableAutoStartMonitor: operation started with enable=%s",
                enable ? L"true" : L"false");
  const std::unique_ptr<CustomActionData> data = OpenData(install);
  if (!data) {
    msi_api::log(install, L"TAVRIX:EnableAutoStartMonitor: ca_data is null.");
    return ERROR_INSTALL_FAILURE;
  }
  const std::wstring key_path = GetMonitorRunKey();
  std::unique_ptr<Common::RegKey> key;
  if (Common::Error error = Common::OpenRootSubKey(HKEY_LOCAL_MACHINE, key_path, key, false)) {
    msi_api::logf(install,
                  L"TAVRIX:EnableAutoStartMonitor: Unable to open registry key '%s' with error: '%s'",
                  key_path.c_str(), ChainText(error).c_str());
    return ERROR_INSTALL_FAILURE;
  }
  const std::vector<std::wstring> names = GetMonitorExeNames();
  if (enable) {
    // Quoted, so that a path with spaces is not read as a shorter program and its arguments.
    const std::wstring program = Unquoted(GetCADataProperty(*data, TrayMonitor::kPathKey));
    const std::wstring path = program.empty() ? program : L"\"" + program + L"\"";
    if (Common::Error error = Common::WriteKeyValue(*key, names[0], Common::RegValueData(path), false))
      msi_api::logf(
          install,
          L"TAVRIX:EnableAutoStartMonitor: Unable to write registry value '%s' with data '%s' to registry "
          L"'%s' with error: '%s'",
          names[0].c_str(), path.c_str(), key_path.c_str(), ChainText(error).c_str());
    else
      msi_api::logf(
          install,
          L"TAVRIX:EnableAutoStartMonitor: Successfully write registry value '%s' with data '%s' to "
          L"registry '%s'",
          names[0].c_str(), path.c_str(), key_path.c_str());
  } else {
    for (const std::wstring& name : names) {
      if (Common::Error error = Common::DeleteKeyValueIfExists(*key, name))
        msi_api::logf(
            install,
            L"TAVRIX:EnableAutoStartMonitor: Unable to delete registry value '%s' from key '%s' with "
            L"error '%s'",
            name.c_str(), key_path.c_str(), ChainText(error).c_str());
      else
        msi_api::logf(install,
                      L"TAVRIX:EnableAutoStartMonitor: Successfully delete registry value '%s' from key '%s'",
                      name.c_str(), key_path.c_str());
    }
  }
  msi_api::log(install, L"TAVRIX:EnableAutoStartMonitor: complete.");
  return ERROR_SUCCESS;
}

bool IsLocalSystem(MSIHANDLE install) {
  Common::KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
    msi_api::logf(install, L"TAVRIX:IsLocalSystem: OpenProcessToken failed with error = %d.",
                  static_cast<int>(GetLastError()));
    return false;
  }
  DWORD size = 0;
  if (GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size)) {
    msi_api::log(install, L"TAVRIX:IsLocalSystem: GetTokenInformation success with empty buffer");
    return false;
  }
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    msi_api::logf(install, L"TAVRIX:IsLocalSystem: GetTokenInformation failed with error = %d.",
                  static_cast<int>(GetLastError()));
    return false;
  }
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    msi_api::logf(install, L"TAVRIX:IsLocalSystem: GetTokenInformation failed with error = %d.",
                  static_cast<int>(GetLastError()));
    return false;
  }
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  if (!AllocateAndInitializeSid(&authority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
    msi_api::logf(install, L"TAVRIX:IsLocalSystem: AllocateAndInitializeSid failed with error = %d.",
                  static_cast<int>(GetLastError()));
    return false;
  }
  const bool local_system = EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, system) != FALSE;
  FreeSid(system);
  msi_api::log(install, local_system ? L"TAVRIX:IsLocalSystem: Current process started by LocalSystem"
                                     : L"TAVRIX:IsLocalSystem: Current process started not by LocalSystem");
  return local_system;
}

void StartMonitorInAllSessions(MSIHANDLE install, bool first_start) {
  msi_api::log(install, L"TAVRIX:StartMonitorInAllSessions: Operation started");
  if (!g_tray_calls.is_local_system(install)) {
    StartMonitorInCurrentSession(install, first_start);
    return;
  }
  PWTS_SESSION_INFOA sessions = nullptr;
  DWORD count = 0;
  if (!g_tray_calls.enumerate_sessions(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) {
    msi_api::logf(install, L"TAVRIX:StartMonitorsInAllSessions: WTSEnumerateSessions failed with error = %d.",
                  static_cast<int>(GetLastError()));
    return;
  }
  const std::unique_ptr<WTS_SESSION_INFOA, void(WINAPI*)(PVOID)> guard(sessions, g_tray_calls.free_memory);
  for (DWORD i = 0; i < count; ++i)
    if (sessions[i].State == WTSActive) StartMonitorInSession(install, sessions[i].SessionId, first_start);
  msi_api::log(install, L"TAVRIX:StartMonitorInAllSessions: Complete");
}

void StartMonitorInCurrentSession(MSIHANDLE install, bool first_start) {
  msi_api::log(install, L"TAVRIX:StartMonitorInCurrentSession: operation started.");
  if (Windows::FindTopLevelWindow(TrayMonitor::kWindowClass) != nullptr) {
    msi_api::log(install, L"TAVRIX:StartMonitorInCurrentSession: TrayMonitor already started.");
    return;
  }
  StartMonitor(install, first_start, nullptr);
}

void StartMonitorInSession(MSIHANDLE install, DWORD session, bool first_start) {
  msi_api::logf(install, L"TAVRIX:StartMonitorInSession: Operation started for session with id = %d",
                static_cast<int>(session));
  HANDLE token = nullptr;
  if (!g_tray_calls.query_user_token(session, &token)) {
    msi_api::logf(install, L"TAVRIX:StartMonitorInSession: WTSQueryUserToken failed with error = %d.",
                  static_cast<int>(GetLastError()));
    return;
  }
  if (!g_tray_calls.impersonate(token))
    msi_api::logf(install, L"TAVRIX:StartMonitorInSession: ImpersonateLoggedOnUser failed with error = %d.",
                  static_cast<int>(GetLastError()));
  StartMonitor(install, first_start, token);
  if (!g_tray_calls.revert())
    msi_api::logf(install, L"TAVRIX:StartMonitorInSession: RevertToSelf failed with error = %d.",
                  static_cast<int>(GetLastError()));
  CloseHandle(token);
  msi_api::log(install, L"TAVRIX:StartMonitorInSession: complete");
}

void StartMonitor(MSIHANDLE install, bool first_start, HANDLE token) {
  const std::unique_ptr<CustomActionData> data = OpenData(install);
  if (!data) {
    msi_api::log(install, L"TAVRIX:StartMonitor: failed: caData is null.");
    return;
  }
  const std::wstring path = GetCADataProperty(*data, TrayMonitor::kPathKey);
  if (path.empty()) {
    msi_api::log(install, L"TAVRIX:StartMonitor: tray monitor path is empty.");
    return;
  }
  std::wstring command = L"\"" + path + L"\"";
  if (first_start) command += L" " + GetFirstStartParameter();
  msi_api::logf(install, L"TAVRIX:StartMonitor: Start tray monitor '%s'.", command.c_str());
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
  SetDllDirectoryW(folder.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  PROCESS_INFORMATION process{};
  const wchar_t* working = folder.empty() ? nullptr : folder.c_str();
  if (token != nullptr) {
    LPVOID environment = nullptr;
    if (!g_tray_calls.create_environment(&environment, token, FALSE))
      msi_api::logf(install, L"TAVRIX:StartMonitor: CreateEnvironmentBlock failed with error = %d.",
                    static_cast<int>(GetLastError()));
    if (!g_tray_calls.create_process_as_user(
            token, nullptr, line.data(), nullptr, nullptr, FALSE,
            CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS | DETACHED_PROCESS, environment, working,
            &startup, &process))
      msi_api::logf(install, L"TAVRIX:StartMonitor: CreateProcessAsUser failed with error = %d.",
                    static_cast<int>(GetLastError()));
    if (environment != nullptr && !g_tray_calls.destroy_environment(environment))
      msi_api::logf(install, L"TAVRIX:StartMonitor: DestroyEnvironmentBlock failed with error = %d.",
                    static_cast<int>(GetLastError()));
  } else if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                             NORMAL_PRIORITY_CLASS | DETACHED_PROCESS, nullptr, working, &startup,
                             &process)) {
    msi_api::logf(install, L"TAVRIX:StartMonitor: CreateProcess failed with error = %d.",
                  static_cast<int>(GetLastError()));
  }
  // The search folder serves this start only.
  SetDllDirectoryW(nullptr);
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
}

namespace TrayMonitor {

UINT Prepn(MSIHANDLE install) {
  msi_api::log(install, L"TAVRIX:MsiTrayMonitorPrepn: operation started.");
  const std::unique_ptr<CustomActionData> data = OpenData(install);
  if (!data) {
    msi_api::log(install, L"TAVRIX:MsiTrayMonitorPrepn: Failed to open CAData.");
    return ERROR_INSTALL_FAILURE;
  }
  const std::wstring folder = msi_api::getprop(install, kFolderProperty);
  if (folder.empty()) {
    msi_api::logf(install, L"TAVRIX:MsiTrayMonitorPrepn: Failed to get %s property.", kFolderProperty);
    return ERROR_INSTALL_FAILURE;
  }
  const std::wstring name = LoadStringResource("tray_monitor_exe_name");
  if (name.empty()) {
    msi_api::log(install, L"TAVRIX:MsiTrayMonitorPrepn: Failed to load monitor name from resources.");
    return ERROR_INSTALL_FAILURE;
  }
  if (!data->SetProperty(kPathKey, DezudororoInstaller::JoinPath(folder, name))) {
    msi_api::log(install, L"TAVRIX:MsiTrayMonitorPrepn: cannot set tray monitor path.");
    return ERROR_INSTALL_FAILURE;
  }
  return ERROR_SUCCESS;
}

UINT Install(MSIHANDLE install) {
  msi_api::log(install, L"TAVRIX:MsiTrayMonitorInstall: operation started.");
  return SaveMonitorPathToCAData(install, L"MsiTrayMonitorInstall");
}

UINT Uninstall(MSIHANDLE install) {
  msi_api::log(install, L"TAVRIX:MsiTrayMonitorUninstall: operation started.");
  return SaveMonitorPathToCAData(install, L"MsiTrayMonitorUninstall");
}

UINT Start(MSIHANDLE install) {
  msi_api::log(install, L"TAVRIX:MsiTrayMonitorStart: operation started.");
  StartMonitorInAllSessions(install, true);
  return EnableAutoStartMonitor(install, true);
}

UINT Restart(MSIHANDLE install) {
  msi_api::log(install, L"TAVRIX:MsiTrayMonitorRestart: operation started.");
  const UINT stopped = StopSequence(install);
  msi_api::logf(install, L"TAVRIX:MsiTrayMonitorRestart: MsiTrayMonitorStop done with code %u", stopped);
  return StartAgain(install);
}

// The stops never fail the installation: what they throw is the guard's line, and the answer stays 0.
UINT Stop(MSIHANDLE install) {
  CustomActionFramework::RunGuardedExport(install, L"MsiTrayMonitorStop", ERROR_SUCCESS, StopSequence);
  return ERROR_SUCCESS;
}

UINT StartRollback(MSIHANDLE install) {
  CustomActionFramework::RunGuardedExport(install, L"MsiTrayMonitorStartRollback", ERROR_SUCCESS,
                                          [](MSIHANDLE handle) {
                                            msi_api::log(handle,
                                                         L"TAVRIX:MsiTrayMonitorStartRollback: operation started.");
                                            return StopSequence(handle);
                                          });
  return ERROR_SUCCESS;
}

UINT StopRollback(MSIHANDLE install) {
  msi_api::log(install, L"TAVRIX:MsiTrayMonitorStopRollback: operation started.");
  return StartAgain(install);
}

}  // namespace TrayMonitor
