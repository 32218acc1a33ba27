#include "fennik/process_files.h"

#include <tlhelp32.h>

#include <cwctype>

#include "common/pause.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace process_files::detail {
ProcessFileCalls g_process_file_calls = {&::CreateToolhelp32Snapshot, &::SetupDiDestroyDeviceInfoList};
}  // namespace process_files::detail

Common::Error FindProcesses(MSIHANDLE install, const std::set<std::wstring>& files,
                            std::vector<ProcessRecord>& processes) {
  msi_api::log(install, L"TAVRIX:FindProcesses: started");
  std::set<std::wstring> folded;
  for (const std::wstring& file : files) folded.insert(MakeLowerCasePath(file));
  std::vector<ProcessRecord> all;
  Common::Error error = GetProcessesBySnapshot(install, all);
  if (all.empty()) {
    msi_api::log(install, L"TAVRIX:FindProcesses: failed to enumerate processes");
    return error;
  }
  std::vector<std::wstring> modules;
  for (const ProcessRecord& process : all) {
    if (!GetProcessModulesBySnapshot(install, process.pid, modules)) {
      msi_api::logf(install, L"TAVRIX:FindProcesses: failed to enumerate modules for process %s (PID %u)",
                    process.name.c_str(), process.pid);
      continue;
    }
    for (const std::wstring& module : modules) {
      if (folded.count(MakeLowerCasePath(module)) != 0) {
        processes.push_back(process);
        break;
      }
    }
  }
  msi_api::logf(install, L"TAVRIX:FindProcesses: completed successfully, %u processes that lock files were found",
                static_cast<unsigned>(processes.size()));
  return {};
}

Common::Error GetProcessesBySnapshot(MSIHANDLE install, std::vector<ProcessRecord>& processes) {
  msi_api::log(install, L"TAVRIX:GetProcessesBySnapshot: started");
  processes.clear();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    msi_api::logf(install, L"TAVRIX:GetProcessesBySnapshot: CreateToolhelp32Snapshot failed with error code %u", code);
    Common::Error error;
    Common::Error::AddWindowsError(error, COMMON_ERROR_SITE, static_cast<std::int32_t>(code));
    return error;
  }
  msi_api::logf(install, L"TAVRIX:GetProcessesBySnapshot: CreateToolhelp32Snapshot succeeded, handle is %p", snapshot);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    msi_api::logf(install, L"TAVRIX:GetProcessesBySnapshot: found process '%s' with pid '%d'", entry.szExeFile,
                  entry.th32ProcessID);
    processes.push_back({entry.th32ProcessID, entry.szExeFile});
  }
  msi_api::logf(install,
                L"TAVRIX:GetProcessesBySnapshot: Closing snapshot, process iteration finished with error code %u",
                GetLastError());
  if (CloseHandle(snapshot)) {
    msi_api::log(install, L"TAVRIX:GetProcessesBySnapshot: snapshot closed");
  } else {
    msi_api::logf(install, L"TAVRIX:GetProcessesBySnapshot: CloseHandle failed with error code %u", GetLastError());
  }
  msi_api::logf(install, L"TAVRIX:GetProcessesBySnapshot: completed, %u processes are collected",
                static_cast<unsigned>(processes.size()));
  return {};
}

bool GetProcessModulesBySnapshot(MSIHANDLE install, DWORD pid, std::vector<std::wstring>& modules) {
  modules.clear();
  DWORD error = 0;
  for (int attempt = 0; attempt < process_files::kModuleSnapshotAttempts; ++attempt) {
    HANDLE snapshot =
        process_files::detail::g_process_file_calls.create_module_snapshot(TH32CS_SNAPMODULE, pid);
    if (snapshot != INVALID_HANDLE_VALUE) {
      MODULEENTRY32W entry{};
      entry.dwSize = sizeof(entry);
      for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
        modules.emplace_back(entry.szExePath);
      }
      const DWORD walk_error = GetLastError();
      if (walk_error != ERROR_NO_MORE_FILES) {
        msi_api::logf(install,
                      L"TAVRIX:GetProcessModulesBySnapshot: Closing snapshot, process iteration finished with error "
                      L"code %d",
                      walk_error);
      }
      if (!CloseHandle(snapshot)) {
        msi_api::logf(install, L"TAVRIX:GetProcessModulesBySnapshot: CloseHandle failed with error code %u",
                      GetLastError());
      }
      msi_api::logf(install, L"TAVRIX:GetProcessModulesBySnapshot: %u modules were successfully collected for %d process",
                    static_cast<unsigned>(modules.size()), pid);
      return true;
    }
    error = GetLastError();
    if (error != ERROR_BAD_LENGTH) break;
    if (attempt + 1 == process_files::kModuleSnapshotAttempts) break;
    msi_api::log(install, L"TAVRIX:GetProcessesBySnapshot: getting snapshot modules...");
    Common::Pause(process_files::kModuleSnapshotPauseMs);
  }
  msi_api::logf(install,
                L"TAVRIX:GetProcessModulesBySnapshot: CreateToolhelp32Snapshot (to get modules for process id %u) "
                L"modules failed with error code %u",
                pid, error);
  return false;
}

std::wstring MakeLowerCasePath(const std::wstring& path) {
  std::wstring folded = path;
  for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towlower(c));
  return folded;
}

void AppendMultiString(std::vector<std::string>& list, const char* multi_string) {
  for (const char* next = multi_string; *next != '\0'; next += list.back().size() + 1) list.emplace_back(next);
}

DeviceInfoListGuard::~DeviceInfoListGuard() {
  process_files::detail::g_process_file_calls.destroy_device_info_list(set_);
}
