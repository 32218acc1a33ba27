#include "schedule/lib/service_control.h"

#include <algorithm>
#include <atomic>
#include <cwchar>

#include "common/registry/force_delete.h"
#include "schedule/lib/win_version.h"
#include "schedule/schedule_api.h"
#include "winex/layer_nt.h"

namespace SchedulerVer3 {
namespace {

constexpr wchar_t kControlKey[] = L"SYSTEM\\CurrentControlSet\\Control";
constexpr wchar_t kPreshutdownOrder[] = L"PreshutdownOrder";
constexpr DWORD kDefaultWaitHint = 30000;
constexpr DWORD kFileWaitLimit = 20000;

DWORD TickCountNow() {
  return GetTickCount();
}
void SleepFor(DWORD milliseconds) {
  ::Sleep(milliseconds);
}

bool IsWindows9x() {
  return (GetVersion() & 0x80000000u) != 0;
}

// The list with every copy of the name removed.
std::vector<std::wstring> Without(std::vector<std::wstring> names, const wchar_t* name) {
  names.erase(std::remove(names.begin(), names.end(), std::wstring(name)), names.end());
  return names;
}

bool WritePreshutdownOrder(const std::vector<std::wstring>& names) {
  std::wstring data;
  // Every name with its NUL, then one more: the empty list is a single NUL.
  for (const std::wstring& name : names) data.append(name).push_back(L'\0');
  data.push_back(L'\0');
  Windows::LayerNT& layer = *Windows::LayerNT::Instance;
  Common::RegistryKey key;
  if (layer.RegCreateKeyExW(HKEY_LOCAL_MACHINE, kControlKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE | RegistryView(), nullptr, key.put(), nullptr) != ERROR_SUCCESS)
    return false;
  const LONG status = layer.RegSetValueExW(key.get(), kPreshutdownOrder, 0, REG_MULTI_SZ,
                                           reinterpret_cast<const BYTE*>(data.data()),
                                           static_cast<DWORD>(data.size() * sizeof(wchar_t)));
  return status == ERROR_SUCCESS;
}

}  // namespace

void ScheduleBlockFree::operator()(void* block) const noexcept {
  ScheduleFreeMemory(block);
}

ServiceWaitCalls detail::g_service_wait_calls = {TickCountNow, SleepFor};

ServiceManagerCalls detail::g_service_manager_calls = {
    [] {
      const HMODULE advapi = GetModuleHandleW(L"advapi32");
      return advapi != nullptr ? reinterpret_cast<decltype(ServiceManagerCalls::ChangeServiceConfig2W)>(
                                     reinterpret_cast<void*>(GetProcAddress(advapi, "ChangeServiceConfig2W")))
                               : nullptr;
    }(),
    ::EnumDependentServicesW,
};

DWORD ServiceDisplayName(const wchar_t* service_name, std::wstring& display_name, const wchar_t* machine) {
  ServiceConfigBlock config;
  if (const DWORD error = Windows::GetServiceConfig(service_name, config, machine)) return error;
  if (config->lpDisplayName == nullptr || config->lpDisplayName[0] == 0) return ERROR_INVALID_DATA;
  display_name = config->lpDisplayName;
  return 0;
}

DWORD IsServiceRunning(const wchar_t* service_name, bool& running, const wchar_t* machine) {
  running = false;
  ServiceHandle manager(OpenSCManagerW(machine, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return GetLastError();
  ServiceHandle service(OpenServiceW(manager.get(), service_name, SERVICE_QUERY_STATUS));
  if (!service) return GetLastError();
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) return GetLastError();
  running = status.dwCurrentState == SERVICE_START_PENDING || status.dwCurrentState == SERVICE_RUNNING;
  return 0;
}

DWORD EnumerateDependentServices(SC_HANDLE manager, const wchar_t* service_name,
                                 std::vector<std::wstring>& names, DWORD state_filter) {
  ServiceHandle service(
      OpenServiceW(manager, service_name, SERVICE_ENUMERATE_DEPENDENTS | SERVICE_QUERY_STATUS));
  if (!service) return GetLastError();
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) return GetLastError();
  DWORD needed = 0;
  DWORD count = 0;
  if (detail::g_service_manager_calls.EnumDependentServicesW(service.get(), state_filter, nullptr, 0, &needed,
                                                             &count))
    return 0;
  DWORD error = GetLastError();
  if (error != ERROR_MORE_DATA) return error;
  void* buffer = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed);
  if (buffer == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  auto* services = static_cast<ENUM_SERVICE_STATUSW*>(buffer);
  error = 0;
  if (detail::g_service_manager_calls.EnumDependentServicesW(service.get(), state_filter, services, needed,
                                                             &needed, &count)) {
    for (DWORD i = 0; i < count; ++i) names.emplace_back(services[i].lpServiceName);
  } else {
    error = GetLastError();
  }
  HeapFree(GetProcessHeap(), 0, buffer);
  return error;
}

DWORD WaitServiceState(SC_HANDLE service, DWORD pending_state, DWORD target_state) {
  bool remembered = false;
  DWORD start_tick = 0;
  DWORD check_point = 0;
  DWORD wait_hint = 0;
  for (;;) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return GetLastError();
    if (status.dwCurrentState != pending_state)
      return status.dwCurrentState == target_state ? 0 : status.dwWin32ExitCode;
    if (!remembered || status.dwCheckPoint > check_point) {
      remembered = true;
      start_tick = detail::g_service_wait_calls.TickCount();
      check_point = status.dwCheckPoint;
      wait_hint = status.dwWaitHint;
    } else if (detail::g_service_wait_calls.TickCount() - start_tick >
               (wait_hint != 0 ? wait_hint : kDefaultWaitHint)) {
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    detail::g_service_wait_calls.Sleep(std::clamp<DWORD>(status.dwWaitHint / 10, 1000, 10000));
  }
}

DWORD StartServiceAndWait(const wchar_t* service_name, const wchar_t* machine) {
  ServiceHandle manager(OpenSCManagerW(machine, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return GetLastError();
  ServiceHandle service(OpenServiceW(manager.get(), service_name, SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service) return GetLastError();
  DWORD error = 0;
  if (StartServiceW(service.get(), 0, nullptr) || (error = GetLastError()) == 0)
    error = WaitServiceState(service.get(), SERVICE_START_PENDING, SERVICE_RUNNING);
  return error == ERROR_SERVICE_ALREADY_RUNNING ? 0 : error;
}

DWORD StopServiceTree(const wchar_t* service_name, int depth, const wchar_t* machine) {
  ServiceHandle manager(OpenSCManagerW(machine, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return GetLastError();
  ServiceHandle service(OpenServiceW(
      manager.get(), service_name,
      SERVICE_STOP | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
  if (!service) return GetLastError();
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) return GetLastError();
  if (status.dwCurrentState == SERVICE_STOPPED) return 0;

  DWORD result = 0;
  if (status.dwCurrentState != SERVICE_STOP_PENDING) {
    std::vector<std::wstring> dependents;
    ServiceHandle local(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    result = local ? EnumerateDependentServices(local.get(), service_name, dependents, SERVICE_ACTIVE)
                   : GetLastError();
    for (const std::wstring& dependent : dependents) {
      if (result != 0) break;
      result = StopServiceTree(dependent.c_str(), 1, machine);
    }
  }
  if (result == 0 && !ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) result = GetLastError();
  if (depth < 2) result = WaitServiceState(service.get(), SERVICE_STOP_PENDING, SERVICE_STOPPED);

  if (depth <= 0 && result == 0 && machine == nullptr) {
    ServiceConfigBlock config;
    std::wstring program;
    result = Windows::QueryServiceConfigAlloc(service.get(), &config);
    if (result == 0 && config != nullptr)
      result = ProgramPathOfCommandLine(config->lpBinaryPathName, program);
    const DWORD first_try = detail::g_service_wait_calls.TickCount();
    while (result == 0 && !program.empty()) {
      Windows::LayerNT& layer = *Windows::LayerNT::Instance;
      const Common::KernelHandle file(
          layer.CreateFileW(program.c_str(), GENERIC_ALL, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      if (file) break;
      if (detail::g_service_wait_calls.TickCount() - first_try >= kFileWaitLimit) {
        result = GetLastError();
        break;
      }
      detail::g_service_wait_calls.Sleep(1000);
    }
  }
  return result;
}

DWORD SetPreshutdownTimeout(const wchar_t* service_name, DWORD timeout_ms, const wchar_t* machine) {
  if (service_name == nullptr) return 0;
  ServiceHandle manager(OpenSCManagerW(machine, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return GetLastError();
  ServiceHandle service(OpenServiceW(manager.get(), service_name, SERVICE_ALL_ACCESS));
  if (!service) return GetLastError();
  const auto change = detail::g_service_manager_calls.ChangeServiceConfig2W;
  if (change == nullptr) return ERROR_NOT_SUPPORTED;
  SERVICE_PRESHUTDOWN_INFO info{timeout_ms};
  SetLastError(0);
  change(service.get(), SERVICE_CONFIG_PRESHUTDOWN_INFO, &info);
  return GetLastError();
}

std::vector<std::wstring> ReadPreshutdownOrder() {
  std::vector<std::wstring> names;
  Windows::LayerNT& layer = *Windows::LayerNT::Instance;
  Common::RegistryKey key;
  if (layer.RegOpenKeyExW(HKEY_LOCAL_MACHINE, kControlKey, 0, KEY_READ | RegistryView(), key.put()) !=
      ERROR_SUCCESS)
    return names;
  DWORD size = 0;
  if (layer.RegQueryValueExW(key.get(), kPreshutdownOrder, nullptr, nullptr, nullptr, &size) ==
          ERROR_SUCCESS &&
      size >= 2) {
    std::vector<wchar_t> data(size / 2 + 1, L'\0');
    if (layer.RegQueryValueExW(key.get(), kPreshutdownOrder, nullptr, nullptr,
                               reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS) {
      for (std::size_t at = 0; at < data.size();) {
        const std::size_t length = std::wcslen(data.data() + at);  // the buffer ends in a NUL
        if (length != 0) names.emplace_back(data.data() + at, length);
        at += length + 1;
      }
    }
  }
  return names;
}

bool AddToPreshutdownOrder(const wchar_t* service_name) {
  if (service_name == nullptr) return false;
  std::vector<std::wstring> names = Without(ReadPreshutdownOrder(), service_name);
  names.insert(names.begin(), service_name);
  return WritePreshutdownOrder(names);
}

bool RemoveFromPreshutdownOrder(const wchar_t* service_name) {
  if (service_name == nullptr) return false;
  return WritePreshutdownOrder(Without(ReadPreshutdownOrder(), service_name));
}

REGSAM RegistryView() {
  const std::uint32_t version = WindowsVersion();
  const std::uint32_t major = version & 0xFF;
  const std::uint32_t minor = (version >> 8) & 0xFF;
  return major > 5 || (major == 5 && minor >= 1) ? KEY_WOW64_64KEY : 0;
}

DWORD DeleteRegistryKeyForced(HKEY root, const wchar_t* path, REGSAM view) {
  if (IsWindows9x()) return static_cast<DWORD>(Windows::LayerNT::Instance->RegDeleteKeyW(root, path));
  return static_cast<DWORD>(Windows::ForceDeleteKey(root, path, view));
}

}  // namespace SchedulerVer3
