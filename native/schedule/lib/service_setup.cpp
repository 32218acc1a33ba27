#include "schedule/lib/service_setup.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>

#include "common/assert.h"
#include "common/unique_handle.h"
#include "file/unfollowed_removal.h"
#include "schedule/lib/error_info.h"
#include "schedule/lib/process_search.h"
#include "schedule/lib/security_routines.h"
#include "schedule/lib/service_control.h"
#include "schedule/lib/system_scenarios.h"
#include "schedule_messages/message_keys.h"
#include "winex/layer_nt.h"
#include "winex/wmi.h"

namespace SchedulerVer3 {
namespace {

constexpr std::uint32_t kGlobalTag = 9;
constexpr std::uint32_t kNtTag = 46;
constexpr DWORD kPreshutdownTimeout = 0x7FFFFFFF;
constexpr DWORD kFailureResetPeriod = 86400;
constexpr DWORD kRunValueBytes = 528;
constexpr wchar_t kServiceLogonRight[] = L"SeServiceLogonRight";

bool g_erase_all_tasks = false;

// A level-1 trace line of the setup: source tag, point, printf-style text.
void Trace(std::uint32_t tag, std::uint32_t point, const wchar_t* format, ...) {
  wchar_t text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vswprintf(text, sizeof text / sizeof text[0], format, arguments);
  va_end(arguments);
  Common::TraceMessage(1, tag, point, text);
}

bool IsVersion6OrLaterNow() {
  return Windows::IsWindowsVersionOrGreater(6, 0, 0);
}

std::wstring Text(const wchar_t* text) {
  return text != nullptr ? text : L"";
}

// "A/B/" as "A\0B\0\0"; null gives the empty list.
std::wstring DependencyList(const wchar_t* names) {
  std::wstring list = names != nullptr ? names : L"/";
  for (wchar_t& c : list) {
    if (c == L'/') c = L'\0';
  }
  return list;
}

using Common::RegistryKey;

LONG OpenMachineKey(const wchar_t* path, REGSAM access, RegistryKey& key) {
  return Windows::LayerNT::Instance->RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access | RegistryView(),
                                                   key.put());
}

LONG CreateMachineKey(const wchar_t* path, DWORD options, RegistryKey& key) {
  return Windows::LayerNT::Instance->RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, options,
                                                     KEY_ALL_ACCESS | RegistryView(), nullptr, key.put(),
                                                     nullptr);
}

// Whether the Run-style value exists and, for a non-empty program, is REG_SZ ending in its NUL and equal to
// the quoted program ignoring case.
bool RegistryValueMatches(const wchar_t* key_path, const std::wstring& value_name,
                          const std::wstring& program) {
  RegistryKey key;
  if (OpenMachineKey(key_path, KEY_QUERY_VALUE, key) != ERROR_SUCCESS) return false;
  Windows::LayerNT& layer = *Windows::LayerNT::Instance;
  DWORD type = 0;
  DWORD size = 0;
  if (layer.RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return false;
  if (program.empty()) return true;
  if (type != REG_SZ || size < sizeof(wchar_t) || size % sizeof(wchar_t) != 0) return false;
  std::wstring data(size / sizeof(wchar_t), L'\0');
  if (layer.RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS ||
      size != data.size() * sizeof(wchar_t) || data.back() != L'\0')
    return false;
  data.pop_back();
  return lstrcmpiW(data.c_str(), QuotedPath(program).c_str()) == 0;
}

// The program of the helper's Run value (REG_SZ or REG_EXPAND_SZ of at most 528 bytes), unquoted.
DWORD HelperOfRunValue(const std::wstring& value_name, std::wstring& helper) {
  helper.clear();
  RegistryKey key;
  if (const LONG status = OpenMachineKey(kRunKey, KEY_QUERY_VALUE, key)) return static_cast<DWORD>(status);
  wchar_t data[kRunValueBytes / sizeof(wchar_t) + 1] = {};
  DWORD type = 0;
  DWORD size = kRunValueBytes;
  if (const LONG status = Windows::LayerNT::Instance->RegQueryValueExW(
          key.get(), value_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size))
    return static_cast<DWORD>(status);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  return ProgramPathOfCommandLine(data, helper);
}

// The helper's shut-down script entry: its unquoted path with "shutdown".
std::wstring ScriptPath(const std::wstring& helper) {
  std::wstring path;
  return ProgramPathOfCommandLine(QuotedPath(helper).c_str(), path) == 0 ? path : helper;
}

void RemoveLogsFolder(const std::wstring& helper) {
  const std::size_t separator = helper.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return;
  const std::wstring logs = helper.substr(0, separator + 1) + L"Logs";
  if (Windows::LayerNT::Instance->GetFileAttributesW(logs.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  // The helper writes its logs there: the tree goes relative to open handles, a link in it as the link.
  if (const Common::Error error = Common::RemoveTreeUnfollowed(logs.c_str(), false))
    Trace(kGlobalTag, 2, L"Remove logs directory failed with error %ld",
          static_cast<long>(Common::Error::GetCode(error)));
}

void SetFailureActions(const std::wstring& service_name, const wchar_t* machine) {
  ServiceHandle manager(OpenSCManagerW(machine, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return;
  ServiceHandle service(
      OpenServiceW(manager.get(), service_name.c_str(), SERVICE_START | SERVICE_CHANGE_CONFIG));
  const auto change = detail::g_service_manager_calls.ChangeServiceConfig2W;
  if (!service || change == nullptr) return;
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 0}, {SC_ACTION_RESTART, 0}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failure{kFailureResetPeriod, nullptr, nullptr, 3, actions};
  change(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
}

}  // namespace

SetupCalls detail::g_setup_calls = {IsVersion6OrLaterNow};

void SetNeedEraseAllTasks(bool erase) {
  g_erase_all_tasks = erase;
}

std::wstring QuotedPath(const std::wstring& path) {
  if (path.empty() || path.front() == L'"' || path.find(L' ') == std::wstring::npos) return path;
  return L"\"" + path + L"\"";
}

DWORD InstallInReg(const wchar_t* key_path, const std::wstring& program_path,
                   const std::wstring& value_name) {
  if (RegistryValueMatches(key_path, value_name, program_path)) return 0;
  Trace(kNtTag, 11, L"w9x_service_setup::InstallInReg in");
  RegistryKey key;
  LONG status = CreateMachineKey(key_path, REG_OPTION_NON_VOLATILE, key);
  if (status != ERROR_SUCCESS) {
    Trace(kNtTag, 12, L"OpenServiceKey(...) returned error %ld", static_cast<long>(status));
  } else {
    Windows::LayerNT& layer = *Windows::LayerNT::Instance;
    layer.RegDeleteValueW(key.get(), value_name.c_str());
    const std::wstring data = QuotedPath(program_path);
    status = layer.RegSetValueExW(key.get(), value_name.c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(data.c_str()),
                                  static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS)
      Trace(kNtTag, 13, L"RegSetValueUni(...) returned error %ld", static_cast<long>(status));
  }
  Trace(kNtTag, 14, L"w9x_service_setup::InstallInReg out");
  return static_cast<DWORD>(status);
}

nt_service_setup::nt_service_setup(const ServiceParameters& parameters)
    : service_name_(Text(parameters.service_name)),
      description_(Text(parameters.description)),
      service_type_(parameters.service_type),
      start_type_(parameters.start_type),
      error_control_(parameters.error_control),
      load_order_group_(Text(parameters.load_order_group)),
      dependencies_(DependencyList(parameters.dependencies)),
      account_(Text(parameters.account)),
      password_(Text(parameters.password)),
      machine_(Text(parameters.machine)) {
  display_name_ = Text(parameters.display_name);
  program_path_ = Text(parameters.program_path);
}

bool nt_service_setup::CheckAccess() {
  ServiceHandle manager(OpenSCManagerW(Machine(), nullptr, SC_MANAGER_ALL_ACCESS));
  return static_cast<bool>(manager);
}

DWORD nt_service_setup::Install() {
  if (IsInstalled(false)) return 0;
  Trace(kNtTag, 1, L"nt_service_setup::Install in");
  DWORD error = 0;
  {
    ServiceHandle manager(OpenSCManagerW(Machine(), nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
      error = GetLastError();
      Trace(kNtTag, 2, L"OpenSCManager returned error %ld", static_cast<long>(error));
    } else {
      const std::wstring binary = QuotedPath(program_path_);
      const wchar_t* account = account_.empty() ? nullptr : account_.c_str();
      const wchar_t* password = password_.empty() ? nullptr : password_.c_str();
      ServiceHandle service(CreateServiceW(manager.get(), service_name_.c_str(), display_name_.c_str(),
                                           SERVICE_ALL_ACCESS, service_type_, start_type_, error_control_,
                                           binary.c_str(), load_order_group_.c_str(), nullptr,
                                           dependencies_.c_str(), account, password));
      if (!service) {
        error = GetLastError();
        Trace(kNtTag, 3, L"CreateServiceW(...) returned error %ld", static_cast<long>(error));
      }
      if (error == ERROR_SERVICE_EXISTS) {
        ServiceHandle existing(OpenServiceW(manager.get(), service_name_.c_str(), SERVICE_ALL_ACCESS));
        if (!existing) {
          error = GetLastError();
          Trace(kNtTag, 4, L"OpenServiceW(...) returned error %ld", static_cast<long>(error));
        } else if (!ChangeServiceConfigW(existing.get(), service_type_, start_type_, error_control_,
                                         binary.c_str(), load_order_group_.c_str(), nullptr,
                                         dependencies_.c_str(), account, password, display_name_.c_str())) {
          error = GetLastError();
          Trace(kNtTag, 5, L"ChangeServiceConfigW(...) returned error %ld", static_cast<long>(error));
        } else {
          error = 0;
        }
      }
      if (error == 0 && !description_.empty()) {
        if (const auto change = detail::g_service_manager_calls.ChangeServiceConfig2W) {
          ServiceHandle configured(OpenServiceW(manager.get(), service_name_.c_str(), SERVICE_CHANGE_CONFIG));
          SERVICE_DESCRIPTIONW description{description_.data()};
          if (configured) change(configured.get(), SERVICE_CONFIG_DESCRIPTION, &description);
        }
      }
    }
  }
  if (error == 0 && !account_.empty()) {
    GrantServiceReadExecute(service_name_.c_str(), account_.c_str(), Machine());
    GrantServiceLogonRight(kServiceLogonRight, account_.c_str(), Machine());
  }
  Trace(kNtTag, 6, L"nt_service_setup::Install out");
  return error;
}

bool nt_service_setup::IsInstalled(bool relaxed) {
  ServiceHandle manager(OpenSCManagerW(Machine(), nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  ServiceHandle service(OpenServiceW(manager.get(), service_name_.c_str(), SERVICE_QUERY_CONFIG));
  if (!service) return false;
  if (relaxed) return true;
  ServiceConfigBlock config;
  if (Windows::QueryServiceConfigAlloc(service.get(), &config) != 0 || config == nullptr ||
      config->lpBinaryPathName == nullptr ||
      lstrcmpiW(config->lpBinaryPathName, QuotedPath(program_path_).c_str()) != 0)
    return false;
  if (account_.empty()) return true;
  bool found = false;
  return config->lpServiceStartName != nullptr &&
         HasAllowedAceForAccount(service_name_.c_str(), config->lpServiceStartName, found, Machine()) == 0 &&
         found;
}

bool nt_service_setup::IsStarted(bool) {
  bool running = false;
  return IsServiceRunning(service_name_.c_str(), running, Machine()) == 0 && running;
}

DWORD nt_service_setup::Start() {
  return StartServiceAndWait(service_name_.c_str(), Machine());
}

DWORD nt_service_setup::Stop(int depth) {
  return StopServiceTree(service_name_.c_str(), depth, Machine());
}

DWORD nt_service_setup::Uninstall() {
  if (!IsInstalled(true)) return 0;
  ServiceHandle manager(OpenSCManagerW(Machine(), nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return GetLastError();
  ServiceHandle service(OpenServiceW(manager.get(), service_name_.c_str(), SERVICE_ALL_ACCESS));
  if (!service) return GetLastError();
  return DeleteService(service.get()) ? 0 : GetLastError();
}

DWORD nt_service_setup::EnumerateDependents(std::vector<std::wstring>& names, DWORD state_filter) {
  names.clear();
  ServiceHandle manager(OpenSCManagerW(Machine(), nullptr, SC_MANAGER_CONNECT));
  if (!manager) return GetLastError();
  return EnumerateDependentServices(manager.get(), service_name_.c_str(), names, state_filter);
}

global_service_setup::global_service_setup(const ServiceParameters& parameters, const wchar_t* helper_path)
    : nt_service_setup(parameters), helper_path_(Text(helper_path)) {}

bool global_service_setup::CheckAccess() {
  if (!nt_service_setup::CheckAccess()) return false;
  RegistryKey key;
  return CreateMachineKey(kRunKey, REG_OPTION_NON_VOLATILE, key) == ERROR_SUCCESS;
}

DWORD global_service_setup::Install() {
  Trace(kGlobalTag, 1, L"global_service_setup::Install in");
  DWORD result = nt_service_setup::Install();
  if (result != 0) {
    Trace(kGlobalTag, 2, L"global_service_setup_BASE_CLASS::Install returned error %ld",
          static_cast<long>(result));
  } else if ((result = InstallInReg(kRunKey, helper_path_, display_name_)) != 0) {
    Trace(kGlobalTag, 3, L"InstallInReg(\"%ls\") returned error %ld", helper_path_.c_str(),
          static_cast<long>(result));
    nt_service_setup::Uninstall();
  } else {
    // A service without its Run value was deleted again: nothing is left to order or to restart.
    if (detail::g_setup_calls.IsVersion6OrLater()) {
      SetPreshutdownTimeout(service_name_.c_str(), kPreshutdownTimeout, Machine());
      AddToPreshutdownOrder(service_name_.c_str());
    } else if (Common::Error error = AddShutdownScript(ScriptPath(helper_path_))) {
      Common::TraceError(4, error);
    }
    SetFailureActions(service_name_, Machine());
  }
  Trace(kGlobalTag, 4, L"global_service_setup::Install out");
  return result;
}

bool global_service_setup::IsInstalled(bool relaxed) {
  if (!nt_service_setup::IsInstalled(relaxed)) return false;
  return relaxed || RegistryValueMatches(kRunKey, display_name_, helper_path_);
}

bool global_service_setup::IsStarted(bool service_only) {
  if (nt_service_setup::IsStarted(service_only)) return true;
  if (service_only) return false;
  std::wstring display_name;
  std::wstring helper;
  DWORD process_id = 0;
  return ServiceDisplayName(service_name_.c_str(), display_name, Machine()) == 0 &&
         HelperOfRunValue(display_name, helper) == 0 &&
         FindProcessByImagePath(helper.c_str(), process_id) == 0 && process_id != 0;
}

DWORD global_service_setup::Start() {
  RegistryKey scheduler;
  CreateMachineKey(CatalogueText(::Schedule::Msg::SchedulerRegistryKey / 4), REG_OPTION_NON_VOLATILE,
                   scheduler);
  RegistryKey rep_start;
  const char* narrow = CatalogueNarrowText(::Schedule::Msg::RepStartKey / 4);
  const std::wstring rep_start_path(narrow, narrow + std::strlen(narrow));
  CreateMachineKey(rep_start_path.c_str(), REG_OPTION_VOLATILE, rep_start);
  const DWORD error = nt_service_setup::Start();
  return error == ERROR_SERVICE_ALREADY_RUNNING ? 0 : error;
}

DWORD global_service_setup::Stop(int depth) {
  return nt_service_setup::Stop(depth);
}

DWORD global_service_setup::Uninstall() {
  // The export passes no helper path: the Run value names it, read before it goes.
  std::wstring helper = helper_path_;
  if (helper.empty())
    HelperOfRunValue(display_name_, helper);
  else
    helper = ScriptPath(helper);

  const DWORD service_error = nt_service_setup::Uninstall();
  DWORD run_error = 0;
  {
    RegistryKey key;
    if (OpenMachineKey(kRunKey, KEY_QUERY_VALUE | KEY_SET_VALUE, key) == ERROR_SUCCESS) {
      Windows::LayerNT& layer = *Windows::LayerNT::Instance;
      if (layer.RegQueryValueExW(key.get(), display_name_.c_str(), nullptr, nullptr, nullptr, nullptr) ==
          ERROR_SUCCESS)
        run_error = static_cast<DWORD>(layer.RegDeleteValueW(key.get(), display_name_.c_str()));
    }
  }
  if (g_erase_all_tasks) {
    DeleteRegistryKeyForced(HKEY_LOCAL_MACHINE, CatalogueText(::Schedule::Msg::SchedulerRegistryKey / 4),
                            RegistryView());
    RemoveLogsFolder(helper);
  }
  DeleteRegistryKeyForced(HKEY_LOCAL_MACHINE, CatalogueText(::Schedule::Msg::EventLogKey / 4),
                          RegistryView());
  if (detail::g_setup_calls.IsVersion6OrLater()) {
    RemoveFromPreshutdownOrder(service_name_.c_str());
  } else if (!helper.empty()) {
    if (Common::Error error = RemoveShutdownScript(helper)) Common::TraceError(4, error);
  }
  return service_error != 0 ? service_error : run_error;
}

scheduler_service_setup::scheduler_service_setup(const wchar_t* program_path, const wchar_t* helper_path,
                                                 const wchar_t* description)
    : global_service_setup(
          ServiceParameters{
              CatalogueText(::Schedule::Msg::ServiceDisplayName / 4), program_path,
              CatalogueText(::Schedule::Msg::ServiceName / 4),
              description != nullptr ? description : CatalogueText(::Schedule::Msg::ServiceDescription / 4),
              SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, L"", L"RpcSs/", nullptr,
              nullptr, nullptr},
          helper_path) {}

}  // namespace SchedulerVer3
