// ServiceSupp::WindowsService: one service on one machine, on the Service Control Manager. It holds no handle
// between calls: each operation opens the manager and the service with the access it needs and closes both
// before it returns or throws.
//
//   auto service = std::make_shared<ServiceSupp::WindowsService>(L"svc", L"");  // "" = this machine
//   if (!service->IsStopped()) service->Stop();  // running dependents first
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inst_supp/service_supp/service.h"

namespace ServiceSupp {

inline constexpr std::uint32_t kOpenManagerErrorCode = 0x2BE0001;
inline constexpr std::uint32_t kOpenServiceErrorCode = 0x2BE0002;
inline constexpr std::uint32_t kQueryStatusErrorCode = 0x2BE0003;
inline constexpr std::uint32_t kCreateErrorCode = 0x2BE0004;
inline constexpr std::uint32_t kDeleteErrorCode = 0x2BE0005;
inline constexpr std::uint32_t kStartErrorCode = 0x2BE0006;
inline constexpr std::uint32_t kWaitStatusErrorCode = 0x2BE0007;
inline constexpr std::uint32_t kDependentsErrorCode = 0x2BE0008;
inline constexpr std::uint32_t kStopErrorCode = 0x2BE0009;
inline constexpr std::uint32_t kGetConfigErrorCode = 0x2BE000A;
inline constexpr std::uint32_t kSetConfigErrorCode = 0x2BE000B;
inline constexpr std::uint32_t kListErrorCode = 0x2BE000C;

// The manager calls, the clock, the pause and the version check the object makes; the real functions by
// default. Tests put a fake manager in their place.
struct ScmCalls {
  SC_HANDLE(WINAPI* OpenSCManagerW)(LPCWSTR machine, LPCWSTR database, DWORD access);
  SC_HANDLE(WINAPI* OpenServiceW)(SC_HANDLE manager, LPCWSTR name, DWORD access);
  BOOL(WINAPI* CloseServiceHandle)(SC_HANDLE handle);
  SC_HANDLE(WINAPI* CreateServiceW)
  (SC_HANDLE manager, LPCWSTR name, LPCWSTR display, DWORD access, DWORD type, DWORD start,
   DWORD error_control, LPCWSTR binary, LPCWSTR group, LPDWORD tag, LPCWSTR dependencies, LPCWSTR account,
   LPCWSTR password);
  BOOL(WINAPI* ChangeServiceConfigW)
  (SC_HANDLE service, DWORD type, DWORD start, DWORD error_control, LPCWSTR binary, LPCWSTR group,
   LPDWORD tag, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password, LPCWSTR display);
  BOOL(WINAPI* QueryServiceConfigW)
  (SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size, LPDWORD needed);
  BOOL(WINAPI* ChangeServiceConfig2W)(SC_HANDLE service, DWORD level, LPVOID info);
  BOOL(WINAPI* QueryServiceConfig2W)
  (SC_HANDLE service, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
  BOOL(WINAPI* DeleteService)(SC_HANDLE service);
  BOOL(WINAPI* StartServiceW)(SC_HANDLE service, DWORD count, LPCWSTR* arguments);
  BOOL(WINAPI* ControlService)(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
  BOOL(WINAPI* QueryServiceStatusEx)
  (SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size, LPDWORD needed);
  BOOL(WINAPI* EnumDependentServicesW)
  (SC_HANDLE service, DWORD state, LPENUM_SERVICE_STATUSW services, DWORD size, LPDWORD needed,
   LPDWORD count);
  BOOL(WINAPI* EnumServicesStatusExW)
  (SC_HANDLE manager, SC_ENUM_TYPE level, DWORD type, DWORD state, LPBYTE services, DWORD size,
   LPDWORD needed, LPDWORD count, LPDWORD resume, LPCWSTR group);
  DWORD(WINAPI* GetTickCount)();
  void(WINAPI* Sleep)(DWORD milliseconds);
  bool (*IsWindowsVersionOrGreater)(WORD major, WORD minor, WORD service_pack);
};

// The table in use.
namespace detail {
extern ScmCalls g_scm_calls;
}  // namespace detail

// The names of the machine's Win32 services in every state, in the manager's order ("" = this machine).
std::vector<std::wstring> ListServices(const std::wstring& machine_name);

class WindowsService : public Service {
 public:
  WindowsService(std::wstring service_name, std::wstring machine_name);

  void Create(const ServiceParameters& parameters) override;
  void SetConfig(const ServiceParameters& parameters) override;
  ServiceParameters GetConfig() override;
  void SetDescription(const std::wstring& description) override;
  std::wstring GetDescription() override;
  void SetRecoveryPolicy(const std::shared_ptr<ServiceRecoveryPolicy>& policy) override;
  std::shared_ptr<ServiceRecoveryPolicy> GetRecoveryPolicy() override;
  void SetDelayedAutoStart(bool on) override;
  bool IsDelayedAutoStart() override;
  void SetLaunchProtected() override;
  bool IsLaunchProtected() override;
  void Delete() override;
  void Start() override;
  void Stop() override;
  bool IsExist() override;
  bool IsStopped() override;
  bool IsStoppable() override;
  std::uint32_t GetProcessId() override;

  // The names of the dependent services in the given state (SERVICE_ACTIVE, ...), in the manager's order.
  std::vector<std::wstring> GetDependencies(DWORD state);
  // Polls the status until target: 0, the service's exit code, or ERROR_SERVICE_REQUEST_TIMEOUT when the
  // checkpoint has not moved for the wait hint (30 s without one).
  DWORD WaitForStatus(SC_HANDLE service, DWORD pending, DWORD target);

 private:
  std::wstring service_name_;
  std::wstring machine_name_;
};

}  // namespace ServiceSupp
