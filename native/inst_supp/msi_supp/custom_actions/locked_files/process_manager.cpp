#include "inst_supp/msi_supp/custom_actions/locked_files/process_manager.h"

#include <tlhelp32.h>

#include <cstdio>
#include <utility>

#include "common/format.h"
#include "common/unique_handle.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace LockedFiles {

namespace detail {
SnapshotCalls g_snapshot_calls = {::CreateToolhelp32Snapshot};
}  // namespace detail

namespace {

using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_actions\\locked_files\\process_manager";

void TraceOpenFailed(CustomActionFramework::Tracer& tracer, std::uint32_t pid, DWORD error) {
  Trace(tracer, L"Failed to open process '") << pid << L"' with error '" << error << L"'";
}

// A failure line: the text, then the Windows error in decimal.
void TraceError(CustomActionFramework::Tracer& tracer, const wchar_t* text, DWORD error) {
  Trace(tracer, text) << error;
}

}  // namespace

void ProcessManagerImpl::EnablePrivileges() {
  ScopeTrace scope(tracer_, L"LockedFiles::ProcessManagerImpl::EnablePrivileges");
  Common::KernelHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) {
    TraceError(*tracer_, L"OpenProcessToken failed with code ", ::GetLastError());
    return;
  }
  char pointer[32] = {};
  std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(token.get()));
  Trace(*tracer_, L"token") << L" = " << pointer;
  LUID luid{};
  if (!::LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &luid)) {
    TraceError(*tracer_, L"LookupPrivilegeValueW (SeDebugPrivilege) failed with code ", ::GetLastError());
    return;
  }
  Trace(*tracer_, L"luid.LowPart") << L" = " << luid.LowPart << L", " << L"luid.HighPart" << L" = "
                                   << luid.HighPart;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = luid;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (::AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof privileges, nullptr, nullptr)) {
    Trace(*tracer_, L"Privilege 'SeDebugPrivilege' is adjusted successfully");
  } else {
    TraceError(*tracer_, L"AdjustTokenPrivileges failed with code ", ::GetLastError());
  }
}

std::vector<ProcessEntry> ProcessManagerImpl::GetProcesses(const std::wstring& pattern) {
  ScopeTrace scope(tracer_, L"LockedFiles::ProcessManagerImpl::GetProcesses");
  Trace(*tracer_, L"pattern") << L" = " << pattern;
  std::vector<ProcessEntry> found;
  const Common::KernelHandle snapshot(detail::g_snapshot_calls.create_snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) {
    TraceError(*tracer_, L"CreateToolhelp32Snapshot failed with error code ", ::GetLastError());
    return found;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    // An exact name only: a pattern contained in a longer name ("myexplorer.exe") is another program.
    if (pattern.empty() || Common::ToLower(std::wstring(entry.szExeFile)) == pattern) {
      found.push_back({entry.th32ProcessID, entry.szExeFile});
    }
  }
  if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) {
    Trace(*tracer_, L"Processes iteration finished with code ") << error;
  }
  Trace(*tracer_, L"foundProcesses") << L" = " << found.size();
  return found;
}

std::vector<std::wstring> ProcessManagerImpl::GetProcessModules(std::uint32_t pid) {
  std::vector<std::wstring> modules;
  HANDLE raw = INVALID_HANDLE_VALUE;
  do {
    raw = detail::g_snapshot_calls.create_snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid);
  } while (raw == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_BAD_LENGTH);
  const Common::KernelHandle snapshot(raw);
  if (raw == INVALID_HANDLE_VALUE) {
    TraceError(*tracer_, L"CreateToolhelp32Snapshot failed with code ", ::GetLastError());
    return modules;
  }
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Module32FirstW(raw, &entry); more; more = ::Module32NextW(raw, &entry)) {
    modules.emplace_back(entry.szExePath);
  }
  if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) {
    Trace(*tracer_, L"Modules iteration finished with code ") << error;
  }
  Trace(*tracer_, L"modulesCount") << L" = " << modules.size();
  return modules;
}

std::uint32_t ProcessManagerImpl::GetProcessThreadId(std::uint32_t pid) {
  const Common::KernelHandle snapshot(detail::g_snapshot_calls.create_snapshot(TH32CS_SNAPTHREAD, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) {
    TraceError(*tracer_, L"CreateToolhelp32Snapshot failed with code ", ::GetLastError());
    return 0;
  }
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == pid) return entry.th32ThreadID;
  }
  if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) {
    Trace(*tracer_, L"Threads iteration finished with code ") << error;
  }
  Trace(*tracer_, L"No threads are found for process '") << pid << L"'";
  return 0;
}

bool ProcessManagerImpl::Wait(const std::vector<std::uint32_t>& pids, std::uint32_t timeout_ms) {
  std::vector<Common::KernelHandle> owned;
  std::vector<HANDLE> handles;
  for (const std::uint32_t pid : pids) {
    Common::KernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process) {
      TraceOpenFailed(*tracer_, pid, ::GetLastError());
      continue;
    }
    handles.push_back(process.get());
    owned.push_back(std::move(process));
  }
  if (handles.empty()) return true;
  const DWORD result =
      ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, timeout_ms);
  if (result == WAIT_TIMEOUT) return false;
  if (result == WAIT_FAILED) {
    const DWORD error = ::GetLastError();
    Common::Error failure = CustomAction::MakeLayerError(
        COMMON_ERROR_SITE_AT(kUnit, "LockedFiles::ProcessManagerImpl::Wait", __LINE__), kWaitErrorCode,
        CustomActionFramework::Msg::LockedFilesWaitFailed);
    throw Common::Error::AddWindowsError(failure, static_cast<std::int32_t>(error));
  }
  return true;
}

bool ProcessManagerImpl::Terminate(std::uint32_t pid) {
  const Common::KernelHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (process.get() == nullptr) {
    TraceOpenFailed(*tracer_, pid, ::GetLastError());
    return false;
  }
  const bool terminated = ::TerminateProcess(process.get(), 0) != FALSE;
  if (!terminated) {
    const DWORD error = ::GetLastError();
    Trace(*tracer_, L"Failed to terminate process '") << pid << L"' with error '" << error << L"'";
  }
  return terminated;
}

std::vector<FileLock> LocksDetectorImpl::GetLockedFiles(const std::set<std::wstring>& files) {
  ScopeTrace scope(tracer_, L"LockedFiles::LocksDetectorImpl::GetLockedFiles");
  processes_->EnablePrivileges();
  std::vector<FileLock> locks;
  for (const ProcessEntry& process : processes_->GetProcesses(L"")) {
    Trace(*tracer_, L"image") << L" = " << process.image << L", " << L"pid" << L" = " << process.pid;
    for (const std::wstring& module : processes_->GetProcessModules(process.pid)) {
      if (files.contains(Common::ToLower(module))) locks.push_back({process.pid, process.image, module});
    }
  }
  return locks;
}

}  // namespace LockedFiles
