#include "inst_supp/service_supp/windows_service.h"

#include <algorithm>
#include <memory>

#include "common/error.h"
#include "common/unique_handle.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "winex/wmi.h"

namespace ServiceSupp {
namespace {

namespace Msg = CustomActionFramework::Msg;

constexpr char kUnit[] = "inst_supp\\service_supp\\impl\\windows_service";
constexpr DWORD kDefaultTimeoutMs = 30000;
constexpr DWORD kMinPauseMs = 1000;
constexpr DWORD kMaxPauseMs = 10000;

#define SERVICE_SITE(function) COMMON_ERROR_SITE_AT(kUnit, "ServiceSupp::WindowsService::" function, __LINE__)

[[noreturn]] void Throw(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message,
                        const std::wstring& name, DWORD windows_error) {
  Common::Error error = CustomAction::MakeLayerError(site, code, message, {name});
  Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
  throw error;
}

// A manager or service handle, closed through the table that opened it.
struct HandleTraits : Common::ServiceHandleTraits {
  static void Close(Type handle) noexcept { detail::g_scm_calls.CloseServiceHandle(handle); }
};
using Handle = Common::UniqueHandle<HandleTraits>;

// The information of SERVICE_CONFIG_LAUNCH_PROTECTED, which the cross headers lack.
struct LaunchProtectedInfo {
  DWORD dwLaunchProtected;
};

const wchar_t* OrNull(const std::wstring& text) {
  return text.empty() ? nullptr : text.c_str();
}

// Each name followed by a NUL, the list closed by one more; empty for no names. An empty name ("A//B") is
// skipped: its NUL would end the list early.
std::wstring MultiString(const std::vector<std::wstring>& names) {
  std::wstring list;
  for (const std::wstring& name : names) {
    if (!name.empty()) list.append(name).push_back(L'\0');
  }
  if (!list.empty()) list.push_back(L'\0');
  return list;
}

std::wstring Text(const wchar_t* text) {
  return text == nullptr ? std::wstring() : std::wstring(text);
}

}  // namespace

ScmCalls detail::g_scm_calls = {&::OpenSCManagerW,
                                &::OpenServiceW,
                                &::CloseServiceHandle,
                                &::CreateServiceW,
                                &::ChangeServiceConfigW,
                                &::QueryServiceConfigW,
                                &::ChangeServiceConfig2W,
                                &::QueryServiceConfig2W,
                                &::DeleteService,
                                &::StartServiceW,
                                &::ControlService,
                                &::QueryServiceStatusEx,
                                &::EnumDependentServicesW,
                                &::EnumServicesStatusExW,
                                &::GetTickCount,
                                &::Sleep,
                                &Windows::IsWindowsVersionOrGreater};

bool ServiceParameters::operator!=(const ServiceParameters& other) const {
  const auto account = [](const std::wstring& name) { return ConvertDotToComputerName(name); };
  return !(ServiceName == other.ServiceName && ServiceType == other.ServiceType &&
           StartType == other.StartType && ErrorControl == other.ErrorControl &&
           BinaryPathName == other.BinaryPathName && LoadOrderGroup == other.LoadOrderGroup &&
           Dependencies == other.Dependencies &&
           account(ServiceStartName) == account(other.ServiceStartName) && Password == other.Password &&
           DisplayName == other.DisplayName);
}

namespace {

// The manager and the service, opened with one access mask; the sites name the public operation's helpers.
Handle OpenManager(const std::wstring& machine, DWORD access) {
  Handle manager(detail::g_scm_calls.OpenSCManagerW(OrNull(machine), nullptr, access));
  if (manager == nullptr) {
    Throw(SERVICE_SITE("OpenServiceManager"), kOpenManagerErrorCode, Msg::ServiceOpenManagerFailed, machine,
          GetLastError());
  }
  return manager;
}

Handle OpenService(SC_HANDLE manager, const std::wstring& name, DWORD access) {
  Handle service(detail::g_scm_calls.OpenServiceW(manager, name.c_str(), access));
  if (service == nullptr) {
    Throw(SERVICE_SITE("OpenServiceA"), kOpenServiceErrorCode, Msg::ServiceOpenFailed, name, GetLastError());
  }
  return service;
}

SERVICE_STATUS_PROCESS GetStatus(SC_HANDLE service, const std::wstring& name) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!detail::g_scm_calls.QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                                reinterpret_cast<LPBYTE>(&status), sizeof(status), &needed)) {
    Throw(SERVICE_SITE("GetStatus"), kQueryStatusErrorCode, Msg::ServiceQueryStatusFailed, name,
          GetLastError());
  }
  return status;
}

// A query sized by a first call without buffer; the bytes it gave.
template <typename Query>
std::vector<BYTE> SizedQuery(const Common::ErrorLocation& site, const std::wstring& name, Query query) {
  DWORD needed = 0;
  query(nullptr, 0, &needed);
  const DWORD first = GetLastError();
  if (first != ERROR_INSUFFICIENT_BUFFER) {
    Throw(site, kGetConfigErrorCode, Msg::ServiceGetConfigFailed, name, first);
  }
  std::vector<BYTE> buffer(std::max<DWORD>(needed, 1));
  if (!query(buffer.data(), needed, &needed)) {
    Throw(site, kGetConfigErrorCode, Msg::ServiceGetConfigFailed, name, GetLastError());
  }
  return buffer;
}

std::vector<BYTE> GetConfig2(SC_HANDLE service, const std::wstring& name, DWORD level) {
  return SizedQuery(SERVICE_SITE("GetConfig2"), name, [&](BYTE* buffer, DWORD size, DWORD* needed) {
    return detail::g_scm_calls.QueryServiceConfig2W(service, level, buffer, size, needed);
  });
}

void SetConfig2(SC_HANDLE service, const std::wstring& name, DWORD level, void* info,
                const Common::ErrorLocation& site) {
  if (!detail::g_scm_calls.ChangeServiceConfig2W(service, level, info)) {
    Throw(site, kSetConfigErrorCode, Msg::ServiceSetConfigFailed, name, GetLastError());
  }
}

}  // namespace

std::vector<std::wstring> ListServices(const std::wstring& machine_name) {
  Handle manager = OpenManager(machine_name, SC_MANAGER_ENUMERATE_SERVICE);
  std::vector<std::wstring> names;
  // Whole entries, so that the records the manager writes are aligned; the resume handle carries a list that
  // outgrows the buffer on to the next call.
  std::vector<ENUM_SERVICE_STATUS_PROCESSW> buffer(1);
  DWORD resume = 0;
  for (;;) {
    const auto size = static_cast<DWORD>(buffer.size() * sizeof(buffer[0]));
    DWORD needed = 0;
    DWORD count = 0;
    const BOOL all = detail::g_scm_calls.EnumServicesStatusExW(
        manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
        reinterpret_cast<LPBYTE>(buffer.data()), size, &needed, &count, &resume, nullptr);
    const DWORD error = all ? ERROR_SUCCESS : GetLastError();
    if (!all && (error != ERROR_MORE_DATA || (count == 0 && needed <= size))) {
      Throw(COMMON_ERROR_SITE_AT(kUnit, "ServiceSupp::ListServices", __LINE__), kListErrorCode,
            Msg::ServiceListFailed, machine_name, error);
    }
    for (DWORD i = 0; i < count && i < buffer.size(); ++i) names.push_back(Text(buffer[i].lpServiceName));
    if (all) return names;
    if (count == 0) buffer.resize(needed / sizeof(buffer[0]) + 1);
  }
}

WindowsService::WindowsService(std::wstring service_name, std::wstring machine_name)
    : service_name_(std::move(service_name)), machine_name_(std::move(machine_name)) {}

void WindowsService::Create(const ServiceParameters& parameters) {
  Handle manager = OpenManager(machine_name_, GENERIC_WRITE);
  const DWORD type =
      parameters.ServiceType == kServiceTypeNotGiven ? SERVICE_WIN32_OWN_PROCESS : parameters.ServiceType;
  const DWORD start = parameters.StartType == kStartTypeNotGiven ? SERVICE_AUTO_START : parameters.StartType;
  const DWORD error_control =
      parameters.ErrorControl == kErrorControlNotGiven ? SERVICE_ERROR_NORMAL : parameters.ErrorControl;
  const std::wstring dependencies = MultiString(parameters.Dependencies);
  const std::wstring account = parameters.ServiceStartName.empty()
                                   ? std::wstring()
                                   : ConvertComputerNameToDot(parameters.ServiceStartName);
  Handle created(detail::g_scm_calls.CreateServiceW(
      manager.get(), parameters.ServiceName.c_str(), parameters.DisplayName.c_str(), SERVICE_ALL_ACCESS, type,
      start, error_control, parameters.BinaryPathName.c_str(), parameters.LoadOrderGroup.c_str(), nullptr,
      OrNull(dependencies), OrNull(account), parameters.Password.c_str()));
  if (created == nullptr) {
    Throw(SERVICE_SITE("Create"), kCreateErrorCode, Msg::ServiceCreateFailed, service_name_, GetLastError());
  }
}

void WindowsService::SetConfig(const ServiceParameters& parameters) {
  Handle manager = OpenManager(machine_name_, GENERIC_WRITE);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_WRITE);
  const auto given = [](std::uint32_t value, std::uint32_t not_given) {
    return value == not_given ? SERVICE_NO_CHANGE : value;
  };
  const std::wstring dependencies = MultiString(parameters.Dependencies);
  if (!detail::g_scm_calls.ChangeServiceConfigW(
          service.get(), given(parameters.ServiceType, kServiceTypeNotGiven),
          given(parameters.StartType, kStartTypeNotGiven),
          given(parameters.ErrorControl, kErrorControlNotGiven), OrNull(parameters.BinaryPathName),
          OrNull(parameters.LoadOrderGroup), nullptr, OrNull(dependencies),
          OrNull(parameters.ServiceStartName), OrNull(parameters.Password), OrNull(parameters.DisplayName))) {
    Throw(SERVICE_SITE("SetConfig"), kSetConfigErrorCode, Msg::ServiceSetConfigFailed, service_name_,
          GetLastError());
  }
}

ServiceParameters WindowsService::GetConfig() {
  Handle manager = OpenManager(machine_name_, GENERIC_READ);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_READ);
  const std::vector<BYTE> buffer =
      SizedQuery(SERVICE_SITE("GetConfig"), service_name_, [&](BYTE* data, DWORD size, DWORD* needed) {
        return detail::g_scm_calls.QueryServiceConfigW(
            service.get(), reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(data), size, needed);
      });
  const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
  ServiceParameters parameters;
  parameters.ServiceName = service_name_;
  parameters.ServiceType = config->dwServiceType;
  parameters.StartType = config->dwStartType;
  parameters.ErrorControl = config->dwErrorControl;
  parameters.BinaryPathName = Text(config->lpBinaryPathName);
  parameters.LoadOrderGroup = Text(config->lpLoadOrderGroup);
  parameters.ServiceStartName = Text(config->lpServiceStartName);
  parameters.DisplayName = Text(config->lpDisplayName);
  // The list ends at the empty name, or at the end of the buffer the manager filled.
  const auto* end = reinterpret_cast<const wchar_t*>(buffer.data() + buffer.size());
  for (const wchar_t* name = config->lpDependencies; name != nullptr && name < end && *name != L'\0';) {
    const wchar_t* stop = std::find(name, end, L'\0');
    parameters.Dependencies.emplace_back(name, stop);
    name = stop + 1;
  }
  return parameters;
}

void WindowsService::SetDescription(const std::wstring& description) {
  if (description.empty()) return;
  Handle manager = OpenManager(machine_name_, GENERIC_WRITE);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_WRITE);
  std::wstring text = description;
  SERVICE_DESCRIPTIONW info{text.data()};
  SetConfig2(service.get(), service_name_, SERVICE_CONFIG_DESCRIPTION, &info, SERVICE_SITE("SetDescription"));
}

std::wstring WindowsService::GetDescription() {
  Handle manager = OpenManager(machine_name_, GENERIC_READ);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_READ);
  const std::vector<BYTE> buffer = GetConfig2(service.get(), service_name_, SERVICE_CONFIG_DESCRIPTION);
  return Text(reinterpret_cast<const SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription);
}

void WindowsService::SetRecoveryPolicy(const std::shared_ptr<ServiceRecoveryPolicy>& policy) {
  Handle manager = OpenManager(machine_name_, GENERIC_WRITE | GENERIC_EXECUTE);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_WRITE | GENERIC_EXECUTE);
  std::vector<SC_ACTION> actions;
  for (const ServiceRecoveryPolicy::Action& action : policy->GetActions()) {
    actions.push_back({static_cast<SC_ACTION_TYPE>(action.type), action.delay_ms});
  }
  if (actions.empty()) actions.push_back({SC_ACTION_NONE, 0});
  std::wstring command = policy->GetCommand();
  SERVICE_FAILURE_ACTIONSW info{};
  info.dwResetPeriod = policy->GetResetPeriod();
  info.lpRebootMsg = nullptr;
  info.lpCommand = command.data();  // always given: an empty text removes the command
  info.cActions = static_cast<DWORD>(actions.size());
  info.lpsaActions = actions.data();
  SetConfig2(service.get(), service_name_, SERVICE_CONFIG_FAILURE_ACTIONS, &info,
             SERVICE_SITE("SetRecoveryPolicy"));
  if (detail::g_scm_calls.IsWindowsVersionOrGreater(6, 0, 0)) {
    SERVICE_FAILURE_ACTIONS_FLAG flag{policy->GetFailureActionsOnNonCrashFailures() ? TRUE : FALSE};
    SetConfig2(service.get(), service_name_, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag,
               SERVICE_SITE("SetRecoveryPolicy"));
  }
}

std::shared_ptr<ServiceRecoveryPolicy> WindowsService::GetRecoveryPolicy() {
  Handle manager = OpenManager(machine_name_, GENERIC_READ);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_READ);
  const std::vector<BYTE> buffer = GetConfig2(service.get(), service_name_, SERVICE_CONFIG_FAILURE_ACTIONS);
  const auto* info = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
  auto policy = std::make_shared<ServiceRecoveryPolicy>();
  policy->SetResetPeriod(info->dwResetPeriod);
  policy->SetCommand(Text(info->lpCommand));
  for (DWORD i = 0; info->lpsaActions != nullptr && i < info->cActions; ++i) {
    policy->AddAction(info->lpsaActions[i].Type, info->lpsaActions[i].Delay);
  }
  if (detail::g_scm_calls.IsWindowsVersionOrGreater(6, 0, 0)) {
    const std::vector<BYTE> flag =
        GetConfig2(service.get(), service_name_, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG);
    policy->SetFailureActionsOnNonCrashFailures(
        reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(flag.data())
            ->fFailureActionsOnNonCrashFailures != 0);
  }
  return policy;
}

void WindowsService::SetDelayedAutoStart(bool on) {
  if (!detail::g_scm_calls.IsWindowsVersionOrGreater(6, 0, 0)) return;
  Handle manager = OpenManager(machine_name_, GENERIC_WRITE);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_WRITE);
  SERVICE_DELAYED_AUTO_START_INFO info{on ? TRUE : FALSE};
  SetConfig2(service.get(), service_name_, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info,
             SERVICE_SITE("SetDelayedAutoStart"));
}

bool WindowsService::IsDelayedAutoStart() {
  if (!detail::g_scm_calls.IsWindowsVersionOrGreater(6, 0, 0)) return false;
  Handle manager = OpenManager(machine_name_, GENERIC_READ);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_READ);
  const std::vector<BYTE> buffer =
      GetConfig2(service.get(), service_name_, SERVICE_CONFIG_DELAYED_AUTO_START_INFO);
  return reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(buffer.data())->fDelayedAutostart != 0;
}

void WindowsService::SetLaunchProtected() {
  if (!detail::g_scm_calls.IsWindowsVersionOrGreater(6, 3, 0)) return;
  Handle manager = OpenManager(machine_name_, GENERIC_WRITE);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_WRITE);
  LaunchProtectedInfo info{SERVICE_LAUNCH_PROTECTED_ANTIMALWARE_LIGHT};
  SetConfig2(service.get(), service_name_, SERVICE_CONFIG_LAUNCH_PROTECTED, &info,
             SERVICE_SITE("SetLaunchProtected"));
}

bool WindowsService::IsLaunchProtected() {
  if (!detail::g_scm_calls.IsWindowsVersionOrGreater(6, 3, 0)) return false;
  Handle manager = OpenManager(machine_name_, GENERIC_READ);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_READ);
  const std::vector<BYTE> buffer = GetConfig2(service.get(), service_name_, SERVICE_CONFIG_LAUNCH_PROTECTED);
  return reinterpret_cast<const LaunchProtectedInfo*>(buffer.data())->dwLaunchProtected ==
         SERVICE_LAUNCH_PROTECTED_ANTIMALWARE_LIGHT;
}

void WindowsService::Delete() {
  Handle manager = OpenManager(machine_name_, GENERIC_ALL);
  Handle service = OpenService(manager.get(), service_name_, DELETE);
  if (!detail::g_scm_calls.DeleteService(service.get())) {
    Throw(SERVICE_SITE("Delete"), kDeleteErrorCode, Msg::ServiceDeleteFailed, service_name_, GetLastError());
  }
}

void WindowsService::Start() {
  Handle manager = OpenManager(machine_name_, GENERIC_READ | GENERIC_EXECUTE);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_READ | GENERIC_EXECUTE);
  if (!detail::g_scm_calls.StartServiceW(service.get(), 0, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_ALREADY_RUNNING) return;
    Throw(SERVICE_SITE("Start"), kStartErrorCode, Msg::ServiceStartFailed, service_name_, error);
  }
  if (const DWORD result = WaitForStatus(service.get(), SERVICE_START_PENDING, SERVICE_RUNNING)) {
    Throw(SERVICE_SITE("Start"), kWaitStatusErrorCode, Msg::ServiceWaitStatusFailed, service_name_, result);
  }
}

void WindowsService::Stop() {
  Handle manager = OpenManager(machine_name_, GENERIC_READ | GENERIC_EXECUTE);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_READ | GENERIC_EXECUTE);
  const SERVICE_STATUS_PROCESS status = GetStatus(service.get(), service_name_);
  if (status.dwCurrentState == SERVICE_STOPPED) return;
  if (status.dwCurrentState != SERVICE_STOP_PENDING) {
    for (const std::wstring& dependent : GetDependencies(SERVICE_ACTIVE)) {
      WindowsService(dependent, machine_name_).Stop();
    }
  }
  SERVICE_STATUS control{};
  if (!detail::g_scm_calls.ControlService(service.get(), SERVICE_CONTROL_STOP, &control)) {
    Throw(SERVICE_SITE("Stop"), kStopErrorCode, Msg::ServiceStopFailed, service_name_, GetLastError());
  }
  if (const DWORD result = WaitForStatus(service.get(), SERVICE_STOP_PENDING, SERVICE_STOPPED)) {
    Throw(SERVICE_SITE("Stop"), kWaitStatusErrorCode, Msg::ServiceWaitStatusFailed, service_name_, result);
  }
}

bool WindowsService::IsExist() {
  try {
    Handle manager = OpenManager(machine_name_, GENERIC_READ);
    Handle service = OpenService(manager.get(), service_name_, GENERIC_READ);
    return true;
  } catch (const Common::Error&) {
    return false;
  }
}

bool WindowsService::IsStopped() {
  Handle manager = OpenManager(machine_name_, GENERIC_READ);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_READ);
  return GetStatus(service.get(), service_name_).dwCurrentState == SERVICE_STOPPED;
}

bool WindowsService::IsStoppable() {
  Handle manager = OpenManager(machine_name_, GENERIC_READ);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_READ);
  return (GetStatus(service.get(), service_name_).dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0;
}

std::uint32_t WindowsService::GetProcessId() {
  Handle manager = OpenManager(machine_name_, GENERIC_READ);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_READ);
  return GetStatus(service.get(), service_name_).dwProcessId;
}

std::vector<std::wstring> WindowsService::GetDependencies(DWORD state) {
  Handle manager = OpenManager(machine_name_, GENERIC_READ);
  Handle service = OpenService(manager.get(), service_name_, GENERIC_READ);
  DWORD needed = 0;
  DWORD count = 0;
  if (detail::g_scm_calls.EnumDependentServicesW(service.get(), state, nullptr, 0, &needed, &count))
    return {};
  const DWORD first = GetLastError();
  if (first != ERROR_MORE_DATA) {
    Throw(SERVICE_SITE("GetDependencies"), kDependentsErrorCode, Msg::ServiceDependentsFailed, service_name_,
          first);
  }
  // Whole entries, so that the records the manager writes are aligned.
  std::vector<ENUM_SERVICE_STATUSW> buffer(needed / sizeof(ENUM_SERVICE_STATUSW) + 1);
  if (!detail::g_scm_calls.EnumDependentServicesW(service.get(), state, buffer.data(), needed, &needed,
                                                  &count)) {
    Throw(SERVICE_SITE("GetDependencies"), kDependentsErrorCode, Msg::ServiceDependentsFailed, service_name_,
          GetLastError());
  }
  std::vector<std::wstring> names;
  for (DWORD i = 0; i < count && i < buffer.size(); ++i) names.push_back(Text(buffer[i].lpServiceName));
  return names;
}

DWORD WindowsService::WaitForStatus(SC_HANDLE service, DWORD pending, DWORD target) {
  bool recorded = false;
  DWORD start_tick = 0;
  DWORD checkpoint = 0;
  for (;;) {
    const SERVICE_STATUS_PROCESS status = GetStatus(service, service_name_);
    if (status.dwCurrentState == target) return 0;
    if (status.dwCurrentState != pending && status.dwWin32ExitCode != 0) return status.dwWin32ExitCode;
    if (!recorded || status.dwCheckPoint > checkpoint) {
      recorded = true;
      start_tick = detail::g_scm_calls.GetTickCount();
      checkpoint = status.dwCheckPoint;
    } else {
      const DWORD limit = status.dwWaitHint == 0 ? kDefaultTimeoutMs : status.dwWaitHint;
      if (detail::g_scm_calls.GetTickCount() - start_tick > limit) return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    detail::g_scm_calls.Sleep(std::clamp<DWORD>(status.dwWaitHint, kMinPauseMs, kMaxPauseMs));
  }
}

}  // namespace ServiceSupp
