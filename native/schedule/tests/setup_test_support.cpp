#include "setup_test_support.h"

#include <winternl.h>

#include <cstring>
#include <memory>

#include "frame/tests/support.h"
#include "schedule/lib/device_bus.h"
#include "schedule/lib/process_search.h"
#include "schedule/lib/security_routines.h"
#include "schedule/lib/service_control.h"
#include "schedule/lib/service_setup.h"
#include "schedule/lib/system_scenarios.h"
#include "testing/override.h"

namespace setup_testing {

std::wstring TestFolder() {
  return frame_test::ProgramFolder() + L"\\";
}

std::wstring CopyTestProgram(const std::wstring& path) {
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  CopyFileW((TestFolder() + L"schedule_test_service.exe").c_str(), path.c_str(), FALSE);
  return path;
}

bool CreateTestService(const std::wstring& name, const std::wstring& command_line,
                       const wchar_t* dependencies) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  SC_HANDLE service = CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     command_line.c_str(), nullptr, nullptr, dependencies, nullptr, nullptr);
  if (service == nullptr && GetLastError() == ERROR_SERVICE_EXISTS) {
    service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
    SERVICE_STATUS status{};
    if (service != nullptr) {
      ControlService(service, SERVICE_CONTROL_STOP, &status);
      ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE,
                           command_line.c_str(), nullptr, nullptr,
                           dependencies != nullptr ? dependencies : L"\0", nullptr, nullptr, nullptr);
    }
  }
  const bool made = service != nullptr;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (made) WaitForState(name, SERVICE_STOPPED);
  return made;
}

void DeleteTestService(const std::wstring& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return;
  if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS)) {
    SERVICE_STATUS status{};
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) WaitForState(name, SERVICE_STOPPED);
    DeleteService(service);
    CloseServiceHandle(service);
  }
  for (int i = 0; i < 100; ++i) {
    SC_HANDLE again = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
    if (again == nullptr) break;
    CloseServiceHandle(again);
    Sleep(100);
  }
  CloseServiceHandle(manager);
}

DWORD ServiceState(const std::wstring& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return 0;
  DWORD state = 0;
  if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service, &status)) state = status.dwCurrentState;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return state;
}

DWORD WaitForState(const std::wstring& name, DWORD state) {
  DWORD now = ServiceState(name);
  for (int i = 0; i < 100 && now != state; ++i) {
    Sleep(100);
    now = ServiceState(name);
  }
  return now;
}

std::string RunOutput(const std::wstring& command_line, DWORD* exit_code) {
  frame_test::Finished finished = frame_test::Run(command_line);
  if (exit_code != nullptr) *exit_code = finished.exit_code;
  return finished.output;
}

namespace {

struct ProcessMemory {
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  wchar_t image[MAX_PATH]{};
};
thread_local ProcessMemory g_memory;

LONG NTAPI QueryThroughImageName(HANDLE process, ULONG, PVOID out, ULONG, PULONG) {
  DWORD size = MAX_PATH;
  if (!QueryFullProcessImageNameW(process, 0, g_memory.image, &size)) return static_cast<LONG>(0xC0000022L);
  g_memory.parameters.ImagePathName.Length = static_cast<USHORT>(size * sizeof(wchar_t));
  g_memory.parameters.ImagePathName.MaximumLength = static_cast<USHORT>(size * sizeof(wchar_t));
  g_memory.parameters.ImagePathName.Buffer = g_memory.image;
  g_memory.peb.ProcessParameters = &g_memory.parameters;
  static_cast<PROCESS_BASIC_INFORMATION*>(out)->PebBaseAddress = &g_memory.peb;
  return 0;
}

BOOL WINAPI ReadOwnCopy(HANDLE, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* read) {
  std::memcpy(buffer, address, size);
  *read = size;
  return TRUE;
}

}  // namespace

void ReadImagesThroughTheSystem() {
  SchedulerVer3::detail::g_process_calls.NtQueryInformationProcess = QueryThroughImageName;
  SchedulerVer3::detail::g_process_calls.ReadProcessMemory = ReadOwnCopy;
}

struct SeamsRestored::Saved {
  native_testing::Override<SchedulerVer3::ServiceWaitCalls> wait{SchedulerVer3::detail::g_service_wait_calls};
  native_testing::Override<SchedulerVer3::ServiceManagerCalls> manager{
      SchedulerVer3::detail::g_service_manager_calls};
  native_testing::Override<SchedulerVer3::AccountSecurityCalls> security{
      SchedulerVer3::detail::g_account_security_calls};
  native_testing::Override<SchedulerVer3::ProcessCalls> processes{SchedulerVer3::detail::g_process_calls};
  native_testing::Override<SchedulerVer3::GroupPolicyCalls> group_policy{
      SchedulerVer3::detail::g_group_policy_calls};
  native_testing::Override<SchedulerVer3::SetupCalls> setup{SchedulerVer3::detail::g_setup_calls};
  native_testing::Override<Windows::DeviceCalls> device{Windows::detail::g_device_calls};
};

SeamsRestored::SeamsRestored() : saved_(std::make_unique<Saved>()) {}

SeamsRestored::~SeamsRestored() = default;

}  // namespace setup_testing
