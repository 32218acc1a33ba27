// The processes that hold one of a program's files (from Toolhelp snapshots of all processes and of each
// process's modules), and two helpers of the device enumeration: the multi-string splitter and the guard of a
// device information set. Every step writes a "TAVRIX:" line to the installer log.
//
//   std::vector<ProcessRecord> holders;
//   if (Common::Error error = FindProcesses(install, {L"C:\\Program Files\\App\\monitor.exe"}, holders)) ...;
//   for (const ProcessRecord& record : holders) service_supp::WaitExitOrTerminateProcess(install, record.pid, t);
#pragma once

#include <windows.h>

#include <msi.h>
#include <setupapi.h>

#include <set>
#include <string>
#include <vector>

#include "common/error.h"

struct ProcessRecord {
  DWORD pid = 0;
  std::wstring name;  // the executable's file name as the snapshot gives it
};

// Appends to processes every process that has one of the files loaded (paths compared case-folded), each
// once, in snapshot order. Fails only when no process could be listed.
Common::Error FindProcesses(MSIHANDLE install, const std::set<std::wstring>& files,
                            std::vector<ProcessRecord>& processes);
// Replaces processes by all processes of the machine.
Common::Error GetProcessesBySnapshot(MSIHANDLE install, std::vector<ProcessRecord>& processes);
// Replaces modules by the full paths of the process's modules; false when no snapshot could be taken.
bool GetProcessModulesBySnapshot(MSIHANDLE install, DWORD pid, std::vector<std::wstring>& modules);
// The text with each character lowered by the C runtime (in the default locale only A to Z change).
std::wstring MakeLowerCasePath(const std::wstring& path);
// Appends each string of a double-NUL-terminated multi-string; an empty first string appends nothing.
void AppendMultiString(std::vector<std::string>& list, const char* multi_string);

// Destroys the device information set when it goes out of scope.
class DeviceInfoListGuard {
 public:
  explicit DeviceInfoListGuard(HDEVINFO set) : set_(set) {}
  ~DeviceInfoListGuard();
  DeviceInfoListGuard(const DeviceInfoListGuard&) = delete;
  DeviceInfoListGuard& operator=(const DeviceInfoListGuard&) = delete;
  HDEVINFO get() const { return set_; }

 private:
  HDEVINFO set_;
};

namespace process_files {
inline constexpr int kModuleSnapshotAttempts = 10;
inline constexpr DWORD kModuleSnapshotPauseMs = 1000;

namespace detail {
// The module snapshot call and the device-set release; replaceable by tests.
struct ProcessFileCalls {
  HANDLE(WINAPI* create_module_snapshot)(DWORD flags, DWORD pid);
  BOOL(WINAPI* destroy_device_info_list)(HDEVINFO set);
};
extern ProcessFileCalls g_process_file_calls;
}  // namespace detail
}  // namespace process_files
