#include "inst_supp/service_supp/service_supp.h"

#include <tlhelp32.h>

#include <memory>
#include <vector>

#include "common/pause.h"
#include "common/unique_handle.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "winex/security.h"
#include "winex/wmi.h"

namespace service_supp::detail {
ServiceConfigCalls g_service_config_calls = {&::ChangeServiceConfig2W, &Windows::IsWindowsVersionOrGreater};
}  // namespace service_supp::detail

namespace {

// The process's creation time differs from the one remembered: its id now names another process.
bool IsOtherProcess(MSIHANDLE install, const wchar_t* caller, DWORD pid, std::uint64_t creation_time) {
  if (creation_time == 0) return false;
  const std::uint64_t now = ProcessCreationTime(pid);
  if (now == 0 || now == creation_time) return false;
  msi_api::logf(install, L"TAVRIX:%s: process id %d now belongs to another process. Left alone.", caller, pid);
  return true;
}

}  // namespace

std::uint64_t ProcessCreationTime(DWORD pid) {
  Common::KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

DWORD GetPidOfService(MSIHANDLE install, const std::wstring& service, DWORD& pid) {
  msi_api::log(install, L"TAVRIX:GetPidOfService: started.");
  Common::ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, GENERIC_READ));
  if (!manager) {
    const DWORD error = GetLastError();
    msi_api::logf(install, L"TAVRIX:GetPidOfService: OpenSCManager failed with error '%d'.", error);
    return error;
  }
  msi_api::log(install, L"TAVRIX:GetPidOfService: OpenSCManager succeeded.");
  Common::ServiceHandle handle(OpenServiceW(manager.get(), service.c_str(), GENERIC_READ));
  if (!handle) {
    const DWORD error = GetLastError();
    msi_api::logf(install, L"TAVRIX:GetPidOfService: OpenService failed with error '%d'.", error);
    return error;
  }
  msi_api::log(install, L"TAVRIX:GetPidOfService: OpenService succeeded.");
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(handle.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof(status), &needed)) {
    const DWORD error = GetLastError();
    msi_api::logf(install, L"TAVRIX:GetPidOfService: QueryServiceStatusEx failed with error '%d'.", error);
    return error;
  }
  msi_api::log(install, L"TAVRIX:GetPidOfService: QueryServiceStatusEx succeeded.");
  pid = status.dwProcessId;
  msi_api::logf(install, L"TAVRIX:GetPidOfService: completed successfully. Process id is '%d'", pid);
  return 0;
}

DWORD IsProcessExistInSnapshot(MSIHANDLE install, DWORD pid, bool& found) {
  msi_api::log(install, L"TAVRIX:IsProcessExistInSnapshot: Started.");
  found = false;
  Common::KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    msi_api::logf(install, L"TAVRIX:IsProcessExistInSnapshot: CreateToolhelp32Snapshot failed with error %d.", error);
    return error;
  }
  msi_api::logf(install, L"TAVRIX:IsProcessExistInSnapshot: Snapshot was created successfully. Handle is %p",
                snapshot.get());
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == pid) {
      msi_api::log(install, L"TAVRIX:IsProcessExistInSnapshot: Process is found in snapshot.");
      found = true;
      break;
    }
  }
  msi_api::logf(install,
                L"TAVRIX:IsProcessExistInSnapshot: Closing snapshot. Process iteration finished with error %d.",
                GetLastError());
  if (CloseHandle(snapshot.release())) {
    msi_api::log(install, L"TAVRIX:IsProcessExistInSnapshot: Snapshot closed.");
  } else {
    msi_api::logf(install, L"TAVRIX:IsProcessExistInSnapshot: CloseHandle failed with error %d", GetLastError());
  }
  return 0;
}

bool RememberServicePid(MSIHANDLE install, const std::wstring& service, CustomActionData& data) {
  msi_api::logf(install, L"TAVRIX:RememberServicePid started for %s.", service.c_str());
  DWORD pid = 0;
  const bool found = GetPidOfService(install, service, pid) == 0;
  if (!found) pid = 0;
  msi_api::logf(install, L"TAVRIX:Process for %s is %s. Process ID is '%d'", service.c_str(),
                found ? L"found" : L"not found", pid);
  const std::wstring found_key = service + L"ProcessFound";
  if (!data.SetProperty(found_key, found ? L"1" : L"")) {
    msi_api::logf(install, L"TAVRIX:Failed to set property '%s'.", found_key.c_str());
    return false;
  }
  msi_api::logf(install, L"TAVRIX:Property '%s' is set.", found_key.c_str());
  const std::wstring id_key = service + L"ProcessId";
  if (!data.SetProperty(id_key, std::to_wstring(pid))) {
    msi_api::logf(install, L"TAVRIX:Failed to set property '%s'.", id_key.c_str());
    return false;
  }
  // Lets a later action tell the remembered process from another one that reuses its id.
  const std::wstring time_key = service + L"ProcessCreationTime";
  if (!data.SetProperty(time_key, std::to_wstring(pid == 0 ? 0 : ProcessCreationTime(pid)))) {
    msi_api::logf(install, L"TAVRIX:Failed to set property '%s'.", time_key.c_str());
    return false;
  }
  msi_api::log(install, L"TAVRIX:RememberServicePid completed successfully.");
  return true;
}

DWORD service_supp::SetDelayedAutoStart(MSIHANDLE install, const std::wstring& service, bool delayed) {
  msi_api::logf(install, L"TAVRIX:service_supp::SetDelayedAutoStart: started with serviceName='%s', value = %d.",
                service.c_str(), delayed ? 1 : 0);
  if (!detail::g_service_config_calls.is_windows_version_or_greater(6, 0, 0)) {
    msi_api::log(install, L"TAVRIX:service_supp::SetDelayedAutoStart: current Windows doesn't support 'delayed "
                          L"auto start'. Skipped.");
    return 0;
  }
  Common::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    const DWORD error = GetLastError();
    msi_api::logf(install, L"TAVRIX:service_supp::SetDelayedAutoStart: OpenSCManagerW failed with error '%d'.",
                  error);
    return error;
  }
  Common::ServiceHandle handle(OpenServiceW(manager.get(), service.c_str(), SERVICE_CHANGE_CONFIG));
  if (!handle) {
    const DWORD error = GetLastError();
    msi_api::logf(install, L"TAVRIX:service_supp::SetDelayedAutoStart: OpenServiceW failed with error '%d'.", error);
    return error;
  }
  SERVICE_DELAYED_AUTO_START_INFO info{};
  info.fDelayedAutostart = delayed ? TRUE : FALSE;
  if (!detail::g_service_config_calls.change_service_config2(handle.get(),
                                                             SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info)) {
    const DWORD error = GetLastError();
    msi_api::logf(install,
                  L"TAVRIX:service_supp::SetDelayedAutoStart: ChangeServiceConfig2W failed with error '%d'.", error);
    return error;
  }
  return 0;
}

DWORD TerminateServiceProcess(MSIHANDLE install, DWORD pid, DWORD timeout_ms, std::uint64_t creation_time) {
  msi_api::logf(install, L"TAVRIX:TerminateServiceProcess: TerminateProcess started for pid=%d and timeout=%d.", pid,
                timeout_ms);
  if (IsOtherProcess(install, L"TerminateServiceProcess", pid, creation_time)) return 0;
  Common::KernelHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!process) {
    const DWORD error = GetLastError();
    msi_api::logf(install, L"TAVRIX:TerminateServiceProcess: OpenProcess failed with error %d.", error);
    return error;
  }
  if (!TerminateProcess(process.get(), 0)) {
    const DWORD error = GetLastError();
    msi_api::logf(install, L"TAVRIX:TerminateServiceProcess: TerminateProcess failed with error %d.", error);
    return error;
  }
  msi_api::log(install, L"TAVRIX:TerminateServiceProcess: TerminateProcess completed successfully.");
  const DWORD result = WaitForSingleObject(process.get(), timeout_ms);
  LogWaitResult(install, result);
  msi_api::log(install, L"TAVRIX:TerminateServiceProcess: complete");
  return result;
}

void LogWaitResult(MSIHANDLE install, DWORD result) {
  switch (result) {
    case WAIT_OBJECT_0:
      msi_api::log(install, L"TAVRIX:WaitForSingleObject completed successfully.");
      break;
    case WAIT_ABANDONED:
      msi_api::log(install, L"TAVRIX:WaitForSingleObject returned WAIT_ABANDONED error.");
      break;
    case WAIT_TIMEOUT:
      msi_api::log(install, L"TAVRIX:WaitForSingleObject reached the timeout interval.");
      break;
    case WAIT_FAILED:
      msi_api::logf(install, L"TAVRIX:WaitForSingleObject failed with last error %d", GetLastError());
      break;
    default:
      msi_api::logf(install, L"TAVRIX:WaitForSingleObject returned unexpected result %d", result);
      break;
  }
}

DWORD WaitExitProcess(MSIHANDLE install, DWORD pid, DWORD timeout_ms) {
  msi_api::logf(install, L"TAVRIX:WaitExitProcess: started for %d.", pid);
  if (pid == 0) {
    msi_api::log(install, L"TAVRIX:WaitExitProcess: Process ID is 0. Exit.");
    return 0;
  }
  EnableTerminateProcessAccess(install, pid);
  Common::KernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (process) {
    msi_api::logf(install, L"TAVRIX:WaitExitProcess: OpenProcess returns process handle '%p'.", process.get());
    const DWORD result = WaitForSingleObject(process.get(), timeout_ms);
    LogWaitResult(install, result);
    msi_api::log(install, L"TAVRIX:WaitExitProcess: complete");
    return result;
  }
  msi_api::logf(install, L"TAVRIX:WaitExitProcess: OpenProcess is failed with error %d. Start waiting by snapshots.",
                GetLastError());
  const DWORD result = WaitForTheProcessBySnapshots(install, pid);
  msi_api::logf(install, L"TAVRIX:WaitExitProcess: WaitForTheProcessBySnapshots is finished with result %d.", result);
  return result;
}

DWORD WaitForTheProcessBySnapshots(MSIHANDLE install, DWORD pid) {
  msi_api::log(install, L"TAVRIX:WaitForTheProcessBySnapshots: Started.");
  bool found = false;
  int attempt = 0;
  do {
    msi_api::logf(install, L"TAVRIX:WaitForTheProcessBySnapshots: Start attempt %d.", attempt);
    const DWORD error = IsProcessExistInSnapshot(install, pid, found);
    if (error != 0) {
      msi_api::logf(install, L"TAVRIX:WaitForTheProcessBySnapshots: IsProcessExistInSnapshot failed with error %d.",
                    error);
    }
    msi_api::log(install, L"TAVRIX:WaitForTheProcessBySnapshots: IsProcessExistInSnapshot completed successfully.");
    if (found) {
      msi_api::log(install, L"TAVRIX:WaitForTheProcessBySnapshots: Process found. Sleep for 5 sec.");
      Common::Pause(service_supp::kSnapshotPauseMs);
    }
    ++attempt;
  } while (found && attempt < service_supp::kSnapshotAttempts);
  msi_api::log(install, L"TAVRIX:WaitForTheProcessBySnapshots: Finished successfully.");
  // A process still listed after the last pause has not ended: the caller must not take it for gone.
  return found ? WAIT_TIMEOUT : 0;
}

bool service_supp::WaitExitOrTerminateProcess(MSIHANDLE install, DWORD pid, DWORD timeout_ms,
                                              std::uint64_t creation_time) {
  msi_api::logf(install,
                L"TAVRIX:service_supp::WaitExitOrTerminateProcess started for process id = %d with timeout = %d.",
                pid, timeout_ms);
  if (!IsOtherProcess(install, L"service_supp::WaitExitOrTerminateProcess", pid, creation_time) &&
      WaitExitProcess(install, pid, timeout_ms) != 0) {
    msi_api::log(install, L"TAVRIX:Wait exit process failed. Terminating process.");
    if (TerminateServiceProcess(install, pid, timeout_ms, creation_time) != 0) {
      msi_api::log(install, L"TAVRIX:Terminate process failed.");
      return false;
    }
  }
  msi_api::log(install, L"TAVRIX:Process terminated successfully.");
  return true;
}

DWORD EnableTerminateProcessAccess(MSIHANDLE install, DWORD pid) {
  msi_api::logf(install, L"TAVRIX:EnableTerminateProcessAccess: Windows::EnablePrivilege for SE_TAKE_OWNERSHIP_NAME "
                         L"returns %d.",
                Windows::SetPrivilege("SeTakeOwnershipPrivilege", nullptr, true) ? 1 : 0);
  msi_api::logf(install, L"TAVRIX:EnableTerminateProcessAccess: Windows::EnablePrivilege for SE_DEBUG_NAME returns %d.",
                Windows::SetPrivilege("SeDebugPrivilege", nullptr, true) ? 1 : 0);
  std::unique_ptr<unsigned char[]> user(Windows::QueryTokenInformation(TokenUser, nullptr));
  if (!user) {
    const DWORD error = GetLastError();
    msi_api::logf(install, L"TAVRIX:EnableTerminateProcessAccess: Windows::GetTokenInformation failed with error %d.",
                  error);
    return error;
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
  const auto fail = [install](const wchar_t* format) {
    const DWORD error = GetLastError();
    msi_api::logf(install, format, error);
    return error;
  };
  SECURITY_DESCRIPTOR descriptor{};
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
    return fail(L"TAVRIX:EnableTerminateProcessAccess: failed to initialize security descriptor. error %d");
  }
  if (!SetSecurityDescriptorOwner(&descriptor, sid, FALSE)) {
    return fail(L"TAVRIX:EnableTerminateProcessAccess: failed to set security owner. error %d");
  }
  // One access-allowed entry: its header and mask take 8 of the 16 bytes beyond the SID, the list header 8.
  std::vector<unsigned char> acl_buffer(GetLengthSid(sid) + 16);
  PACL acl = reinterpret_cast<PACL>(acl_buffer.data());
  if (!InitializeAcl(acl, static_cast<DWORD>(acl_buffer.size()), ACL_REVISION)) {
    return fail(L"TAVRIX:EnableTerminateProcessAccess: failed to initialize acl. error %d");
  }
  if (!AddAccessAllowedAce(acl, ACL_REVISION, service_supp::kAllProcessAccess, sid)) {
    return fail(L"TAVRIX:EnableTerminateProcessAccess: failed to add access to acl. error %d");
  }
  if (!SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
    return fail(L"TAVRIX:EnableTerminateProcessAccess: failed to set acl to security descriptor. error %d");
  }
  {
    Common::KernelHandle process(OpenProcess(WRITE_OWNER, FALSE, pid));
    if (!process) {
      return fail(L"TAVRIX:EnableTerminateProcessAccess: failed to open process with WRITE_OWNER rights. error %d");
    }
    if (!SetKernelObjectSecurity(process.get(), OWNER_SECURITY_INFORMATION, &descriptor)) {
      return fail(L"TAVRIX:EnableTerminateProcessAccess: failed to set object security. error %d");
    }
  }
  Common::KernelHandle process(OpenProcess(WRITE_DAC, FALSE, pid));
  if (!process) {
    return fail(L"TAVRIX:EnableTerminateProcessAccess: failed to open process with WRITE_DAC rights. error %d");
  }
  if (!SetKernelObjectSecurity(process.get(), DACL_SECURITY_INFORMATION, &descriptor)) {
    return fail(L"TAVRIX:EnableTerminateProcessAccess: failed to set object security. error %d");
  }
  msi_api::log(install, L"TAVRIX:EnableTerminateProcessAccess: completed successfully.");
  return 0;
}
