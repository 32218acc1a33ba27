#include "dezudororo/brimwald/install/component/custom_dll/main/account_steps.h"

#include <shlobj.h>

#include <cwchar>

#include "common/messages.h"
#include "common/text.h"
#include "common/text_format.h"
#include "dezudororo/brimwald/install/component/custom_dll/permissions_dll/main.h"
#include "dezudororo/managers/security/certs/install/impl/install_msi.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/account_privileges.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/sid_holder.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "inst_supp/msi_supp/registry_security.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "inst_supp/msi_supp/user/dcom_permissions.h"
#include "inst_supp/msi_supp/user/local_users.h"
#include "inst_supp/msi_supp/user/service_users.h"
#include "inst_supp/msi_supp/utils.h"
#include "inst_supp/service_supp/windows_service.h"
#include "winex/registry.h"
#include "winex/security.h"
#include "winex/utils.h"

namespace Brimwald {
namespace {

namespace Msg = CustomActionFramework::Msg;

constexpr std::size_t kSidTextCharacters = 256;
constexpr wchar_t kServiceFile[] = L"brimwald.exe";
constexpr const wchar_t* kBackupPrivileges[] = {L"SeBackupPrivilege", L"SeRestorePrivilege"};
constexpr const wchar_t* kServicePrivileges[] = {L"SeAssignPrimaryTokenPrivilege",
                                                 L"SeIncreaseQuotaPrivilege", L"SeSystemEnvironmentPrivilege",
                                                 L"SeTcbPrivilege"};

std::wstring Message(std::uint32_t key) {
  return Common::GetMessageText(key);
}

// A code-1 error: the UTF-8 pattern filled with the arguments.
Common::Error TextError(const Common::ErrorLocation& site, const std::string& pattern,
                        std::initializer_list<std::wstring> arguments) {
  std::vector<std::string> narrow;
  for (const std::wstring& argument : arguments) narrow.push_back(Common::WideToUtf8(argument));
  const std::wstring text = Common::Utf8ToWide(Common::Format(pattern, std::span<const std::string>(narrow)));
  return Common::MakeErrorWithMessage(site, 1, text.c_str());
}

Common::Error WithWindowsError(Common::Error error, DWORD windows_error) {
  return Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

void Log(CustomAction::Tracer& tracer, const std::wstring& text) {
  CustomAction::TraceLine(tracer, text);
}

}  // namespace

const ComponentValues& BrimwaldValues() {
  static const ComponentValues values{Msg::BrimwaldShortName,    Msg::BrimwaldShortName,
                                      kAddToAdministratorsError, kComLaunchError,
                                      kAppDataFolderError,       true};
  return values;
}

UINT RunComponentBody(MSIHANDLE install, const wchar_t* prefix,
                      const std::function<void(CustomAction::Tracer&)>& steps) {
  const TracerPtr tracer = CreateActionTracer(install, prefix);
  Log(*tracer, L"started.");
  try {
    steps(*tracer);
    Log(*tracer, L"completed successfully.");
    return ERROR_SUCCESS;
  } catch (const Common::Error& error) {
    Log(*tracer, Common::FormatErrorChain(error));
  }
  return ERROR_INSTALL_FAILURE;
}

std::shared_ptr<CustomAction::Tracer> Borrow(CustomAction::Tracer& tracer) {
  return std::shared_ptr<CustomAction::Tracer>(&tracer, [](CustomAction::Tracer*) {});
}

std::wstring ReadIdentifier(const std::wstring& key, const std::wstring& name) {
  std::wstring value = Windows::Registry(HKEY_LOCAL_MACHINE, 1).GetString(key, name, L"");
  if (value.empty()) value = Windows::Registry(HKEY_LOCAL_MACHINE, 3).GetString(key, name, L"");
  return value;
}

TracerPtr CreateActionTracer(MSIHANDLE install, const std::wstring& prefix) {
  return CustomAction::CreateTracerWithPrefix(CustomAction::CreateMsiTracer(install), prefix);
}

std::shared_ptr<CustomActionData> OpenCustomActionData(MSIHANDLE install, const GUID& family) {
  std::shared_ptr<CustomActionData> data(CustomActionData::Open(install, family));
  if (!data) throw TextError(COMMON_ERROR_SITE, "Cannot open custom action data.", {});
  return data;
}

std::wstring GetHiddenProperties(MSIHANDLE install) {
  std::unique_ptr<CustomActionData> common(CustomActionData::Open(install, GUID{}));
  if (!common) throw TextError(COMMON_ERROR_SITE, "Failed to open global custom action data.", {});
  std::wstring hidden;
  if (!common->GetProperty(L"MsiHiddenProperties", hidden)) {
    throw TextError(COMMON_ERROR_SITE, "Failed to get hidden properties from custom action data.", {});
  }
  return hidden;
}

bool IsPropertyOn(const std::wstring& value) {
  return value == L"1";
}

std::wstring UserNameWithoutDomain(const std::wstring& name) {
  return StripDomainPrefix(name);
}

void PrepareServiceAccount(MSIHANDLE install, CustomAction::Tracer& tracer,
                           CustomAction::CADataOutput& reader, const std::wstring& full_name,
                           const std::wstring& dotted_name) {
  Log(tracer, L"User '" + dotted_name + L"' is not a Service User account.");
  if (!Windows::IsRODC()) {
    PrepareExistingServiceUser(install, dotted_name);
    if (IsPropertyOn(reader.GetProperty(L"ADD_USER_TO_ADMINS"))) AddUserToAdmins(install, tracer, full_name);
  }
  // The component's DCOM servers are optional: their failures do not stop the installation.
  AddDcomLaunchPermissions(install, full_name, GetDcomApplicationIds());
  AdjustStorageFolderSecurity(install, full_name);
  BrimwaldPermissions::CreateTaskResultStorage(install, full_name);
  Log(tracer, L"Setting permissions on COM Application '" + std::wstring(kComApplication) + L"' for user '" +
                  full_name + L"'");
  SetComLaunchPermission(full_name);
  FixPrivileges(full_name);
  EnableDirectoryWriteAccess(install, tracer, dotted_name, GetPathToService(reader));
  SetUserSidIntoRegistry(full_name);
}

void SetComLaunchPermission(const std::wstring& full_name, const ComponentValues& values) {
  if (const DWORD result =
          msi_api::set_appid_launch_permission(kComApplication, full_name, kComLaunchRights)) {
    throw WithWindowsError(Common::MakeError(COMMON_ERROR_SITE_AT("brimwald_component", "InitializeAcl", 0),
                                             values.com_launch_error),
                           result);
  }
}

void PrepareExistingServiceUser(MSIHANDLE install, const std::wstring& dotted_name) {
  const std::wstring group = UserNameWithoutDomain(Windows::LookupAccountNameBySid(kBackupOperatorsSid));
  std::vector<std::wstring> groups, privileges;
  if (!group.empty()) {
    groups.push_back(group);
  } else {
    privileges.assign(std::begin(kBackupPrivileges), std::end(kBackupPrivileges));
  }
  AddExistingUserToServiceUsers(install, UserNameWithoutDomain(dotted_name), groups, privileges);
}

std::wstring GetAdministratorsGroupName() {
  const std::wstring name = Windows::LookupAccountNameBySid(kAdministratorsSid);
  if (name.empty()) return {};
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(name, full_name, user, domain);
  return user;
}

void AddUserToAdmins(MSIHANDLE install, CustomAction::Tracer& tracer, const std::wstring& full_name,
                     const ComponentValues& values) {
  Log(tracer, L"AddUserToAdmins: started");
  const std::wstring group = GetAdministratorsGroupName();
  if (group.empty()) {
    Log(tracer, L"Failed to get name of the administrators group.");
    throw CustomAction::MakeLayerError(COMMON_ERROR_SITE, kAdministratorsNameError,
                                       Msg::BrimwaldAdministratorsGroupFailed);
  }
  Log(tracer, L"Administrators group name is '" + group + L"'");
  ShowAdminAtLogonXp(install, group);
  const Common::Error added = AddUserToLocalGroup(install, group, full_name);
  if (added) {
    const std::wstring text = Common::Format(Message(Msg::UserAddToGroupFailed), full_name, group);
    Log(tracer, text);
    Common::Error error =
        Common::MakeErrorWithMessage(COMMON_ERROR_SITE, values.add_to_admins_error, text.c_str());
    throw Common::Error::SetCause(error, added);
  }
  Log(tracer, L"AddUserToAdmins: Successfully added user '" + full_name + L"' to the '" + group + L"' group");
}

std::vector<std::wstring> GetDcomApplicationIds() {
  return {L"{2C5DFFB3-472F-11CE-A030-00AA00339A98}", L"{9730B9A2-1CDF-11D2-950E-0000E817385C}"};
}

std::wstring GetBrandStorageFolder(const ComponentValues& values) {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                SHGFP_TYPE_CURRENT, folder))) {
    if (!values.folder_error_from_catalogue) {
      throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, values.folder_error, kAppDataFolderText);
    }
    throw CustomAction::MakeLayerError(COMMON_ERROR_SITE, values.folder_error,
                                       Msg::BrimwaldAppDataFolderFailed);
  }
  return std::wstring(folder) + L"\\" + Message(Common::Msg::VendorName);
}

void AdjustStorageFolderSecurity(MSIHANDLE install, const std::wstring& full_name,
                                 const ComponentValues& values) {
  if (GrantFullAccessToUser(install, GetBrandStorageFolder(values), full_name) != 0) {
    throw Common::MakeError(COMMON_ERROR_SITE, kStorageFolderError);
  }
}

void FixPrivileges(const std::wstring& full_name) {
  try {
    std::wstring name, user, domain;
    GetUserNameAndDomain(full_name, name, user, domain);
    const UsersAndGroups::SidHolder sid(Windows::GetAccountSid(domain.c_str(), user.c_str()));
    if (!sid) throw TextError(COMMON_ERROR_SITE, "Account not found '{0}\\{1}'", {domain, user});
    for (const wchar_t* privilege : kServicePrivileges) {
      if (!UsersAndGroups::HasAccountPrivilege(sid, privilege))
        UsersAndGroups::AddAccountPrivilege(sid, privilege);
    }
  } catch (const Common::Error& cause) {
    Common::Error error =
        TextError(COMMON_ERROR_SITE, "Failed to check and fix privileges for user '{0}'", {full_name});
    throw Common::Error::SetCause(error, cause);
  }
}

DWORD CheckFileSecuritySupport(CustomAction::Tracer& tracer, const std::wstring& folder) {
  wchar_t root[MAX_PATH + 1] = {};
  DWORD flags = 0;
  DWORD component_length = 0;
  if (!::GetVolumePathNameW(folder.c_str(), root, MAX_PATH + 1) ||
      !::GetVolumeInformationW(root, nullptr, 0, nullptr, &component_length, &flags, nullptr, 0)) {
    const DWORD error = ::GetLastError();
    wchar_t line[100] = {};
    std::swprintf(line, 99, L"GetVolumeInformationFailed with code %u", static_cast<unsigned>(error));
    Log(tracer, line);
    return error;
  }
  return (flags & FILE_PERSISTENT_ACLS) != 0 ? 0 : ERROR_NOT_SUPPORTED;
}

void EnableDirectoryWriteAccess(MSIHANDLE install, CustomAction::Tracer& tracer,
                                const std::wstring& dotted_name, const std::wstring& folder) {
  if (CheckFileSecuritySupport(tracer, folder) != 0) {
    Log(tracer, L"File security is not supported");
    return;
  }
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(dotted_name, full_name, user, domain);
  if (const UINT result = ::EnableDirectoryWriteAccess(install, domain, user, folder)) {
    throw WithWindowsError(Common::MakeError(COMMON_ERROR_SITE, kDirectoryWriteError), result);
  }
}

std::wstring GetPathToService(CustomAction::CADataOutput& reader) {
  const std::wstring path = reader.GetProperty(L"GSS_FILE_ID");
  std::size_t position = path.rfind(L'\\');
  if (position == std::wstring::npos) {
    position = path.rfind(L'/');
    if (position == std::wstring::npos || position + 1 == path.size()) {
      throw Common::MakeError(COMMON_ERROR_SITE, kPathToServiceError);
    }
  }
  return path.substr(0, position);
}

std::wstring GetServiceBinaryPath(MSIHANDLE install) {
  std::wstring path;
  if (!msi_api::get_filepath(install, kServiceFile, path)) {
    throw TextError(COMMON_ERROR_SITE, "Failed to retrieve service binary path", {});
  }
  return path;
}

std::wstring GetServiceUserName(const ComponentValues& values) {
  const std::wstring name = Message(values.service_name);
  ServiceSupp::WindowsService service(name, L"");
  if (!service.IsExist()) throw TextError(COMMON_ERROR_SITE, "({0}): Service is not installed.", {name});
  return service.GetConfig().ServiceStartName;
}

std::wstring GetAccountUserPart(const std::wstring& name) {
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(name, full_name, user, domain);
  return user;
}

bool IsDefaultServiceAccount(const std::wstring& name) {
  return IsDefaultAccountOf(name, Message(Msg::BrimwaldDefaultServiceAccount), false);
}

bool IsDefaultAccountOf(const std::wstring& name, const std::wstring& default_name, bool case_sensitive) {
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(name, full_name, user, domain);
  if (case_sensitive ? user != default_name : ToLowerCopy(user) != ToLowerCopy(default_name)) return false;
  // The local domain: ".", this computer, or what an account of this computer is named under (a domain
  // controller's own domain).
  const std::wstring own = ToLowerCopy(domain);
  return own.empty() || own == L"." || own == ToLowerCopy(GetAccountComputerName()) ||
         own + L"\\" + ToLowerCopy(user) == ConvertDotToComputerName(user);
}

std::wstring SchedulerAdminsKey() {
  return L"Software\\" + Message(Common::Msg::VendorName) + L"\\Telbrik2\\Admins";
}

void SetUserSidIntoRegistry(const std::wstring& full_name, const ComponentValues& values) {
  std::wstring name, user, domain;
  GetUserNameAndDomain(full_name, name, user, domain);
  const UsersAndGroups::SidHolder sid(
      Windows::GetAccountSid(IsLocalAccount(full_name) ? nullptr : domain.c_str(), user.c_str()));
  if (!sid) {
    throw WithWindowsError(TextError(COMMON_ERROR_SITE, "Failed to get SID of '{0}' user.", {full_name}),
                           ::GetLastError());
  }
  wchar_t text[kSidTextCharacters] = {};
  if (!Windows::SidToString(text, kSidTextCharacters, sid.Get())) {
    throw WithWindowsError(
        TextError(COMMON_ERROR_SITE, "Failed to convert SID of '{0}' user to text.", {full_name}),
        ::GetLastError());
  }
  const std::wstring key = SchedulerAdminsKey();
  const std::wstring value_name = Message(values.short_name);
  if (!Windows::Registry(HKEY_LOCAL_MACHINE, 1).SetString(key, value_name, text, REG_SZ)) {
    throw WithWindowsError(
        TextError(COMMON_ERROR_SITE,
                  "Failed to add registry value with name '{0}' and data '{1}' to key '{2}'",
                  {value_name, text, key}),
        ::GetLastError());
  }
}

}  // namespace Brimwald
