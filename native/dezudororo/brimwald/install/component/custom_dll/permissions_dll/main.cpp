#include "dezudororo/brimwald/install/component/custom_dll/permissions_dll/main.h"

#include <shlobj.h>

#include <algorithm>
#include <memory>

#include "common/messages.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "common/module_resources.h"
#include "dezudororo/managers/security/certs/install/impl/install_msi.h"
#include "file/unfollowed_removal.h"
#include "file/utils.h"
#include "file/windows/win32_dir.h"
#include "inst_supp/msi_supp/custom_action/security_descriptor.h"
#include "inst_supp/msi_supp/custom_action/service.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/informer.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "winex/registry.h"
#include "winex/security.h"
#include "winex/utils.h"

namespace BrimwaldPermissions {

namespace detail {
VersionCalls g_version_calls = {&::GetVersion};
}  // namespace detail

namespace {

constexpr char kDmlKeyResource[] = "brimwald_registry_settings_dml_key";
constexpr char kDmlValueResource[] = "brimwald_registry_settings_dml_protocol";
constexpr int kView64 = 2;
constexpr UINT kWindowsDirectoryCapacity = 520;

std::wstring Message(std::uint32_t key) {
  return Common::GetMessageText(key);
}

std::unique_ptr<CustomAction::ServiceImpl> ServiceView(MSIHANDLE install) {
  return CustomAction::MakeService({install, {}, L"", Message(CustomActionFramework::Msg::BrimwaldShortName)});
}

// The location of a connection text "protocol://location#options" cut to its folder.
std::wstring DatabaseFolder(const std::wstring& connection) {
  std::wstring location = connection.substr(0, connection.find(L'#'));
  if (const std::size_t scheme = location.find(L"://"); scheme != std::wstring::npos) {
    location.erase(0, scheme + 3);
  }
  const std::size_t slash = location.rfind(L'\\');
  if (slash == std::wstring::npos) return location;
  // A file in a drive's root: the folder is the root itself with its separator, as in C:\x.db3.
  if (slash == 2 && location[1] == L':') return location.substr(0, 3);
  return location.substr(0, slash);
}

// "C:\..." or "\\server\share\...".
bool IsAbsolute(const std::wstring& path) {
  const bool drive = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
  return drive || path.rfind(L"\\\\", 0) == 0;
}

// CommonAppData\<maker>\<product family>\BrimwaldData: the product's own database folder.
bool IsDefaultDatabaseFolder(const std::wstring& folder) {
  wchar_t common[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common))) {
    return false;
  }
  const std::wstring standard = std::wstring(common) + L"\\" + Message(Common::Msg::VendorName) + L"\\" +
                                Message(CustomActionFramework::Msg::ProductFamilyName) + L"\\BrimwaldData";
  return ::CompareStringOrdinal(standard.c_str(), -1, folder.c_str(), -1, TRUE) == CSTR_EQUAL;
}

enum class Placement { kInside, kVolumeRoot, kUnplaced };

// Where the folder lies: inside a volume, at the root of one (a drive, a share, a mounted volume), however it
// is spelt, or nowhere this step can tell (a full path of MAX_PATH characters or more, no volume path); neither
// of the last two is a folder to grant.
Placement PlaceFolder(const std::wstring& folder) {
  wchar_t full[MAX_PATH] = {};
  const DWORD length = ::GetFullPathNameW(folder.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return Placement::kUnplaced;
  std::wstring path(full, length);
  if (path.back() != L'\\') path.push_back(L'\\');
  wchar_t volume[MAX_PATH] = {};
  if (!::GetVolumePathNameW(path.c_str(), volume, MAX_PATH)) {
    // A share this machine cannot reach has no volume path, but its root is a root by its spelling alone.
    const bool share_root = path.starts_with(L"\\\\") && path.size() > 2 &&
                            std::count(path.begin() + 2, path.end(), L'\\') == 2 &&
                            path.find(L"\\\\", 2) == std::wstring::npos;
    return share_root ? Placement::kVolumeRoot : Placement::kUnplaced;
  }
  return ::CompareStringOrdinal(volume, -1, path.c_str(), -1, TRUE) == CSTR_EQUAL ? Placement::kVolumeRoot
                                                                                   : Placement::kInside;
}

std::unique_ptr<rio_dir> OpenTaskResultFolder() {
  std::unique_ptr<win32_dir> root(CreateRootDir());
  if (!root) return nullptr;
  return std::unique_ptr<rio_dir>(root->OpenWin32Dir(GetTaskResultStoragePath().c_str()));
}

}  // namespace

Common::Error SetRegistryPermissions(MSIHANDLE install, const std::wstring& user, const std::wstring& domain) {
  msi_api::logf(install, L"TAVRIX:SetRegistryPermissions: operation started with user name '%s' and domain '%s'.",
                user.c_str(), domain.c_str());
  std::unique_ptr<CustomAction::ServiceImpl> service = ServiceView(install);
  struct Key {
    std::wstring name;
    bool absolute;
    std::uint32_t code;
    const wchar_t* failure;
  };
  std::vector<Key> keys = {
      {L"Brimwald", false, kConfigurationKeyFailed,
       L"TAVRIX:SetRegistryPermissions: failed to set write permissions on configuration registry key."},
      {L"Global", false, kConfigurationKeyFailed,
       L"TAVRIX:SetRegistryPermissions: failed to set write permissions on configuration registry key."},
      {Message(CustomActionFramework::Msg::ProductFamilyName), false, kProductKeyFailed,
       L"TAVRIX:SetRegistryPermissions: failed to set write permissions on product registry key."}};
  const DWORD version = detail::g_version_calls.get_version();
  if (LOBYTE(LOWORD(version)) == 5 && HIBYTE(LOWORD(version)) == 0) {
    keys.push_back({kPerflibKey, true, kPerflibKeyFailed,
                    L"TAVRIX:SetRegistryPermissions: failed to set write permissions on perflib registry key."});
  }
  for (const Key& key : keys) {
    msi_api::logf(install, L"TAVRIX:SetRegistryPermissions: setting write permission for key '%s'.",
                  key.name.c_str());
    if (!service->SetWritePermissionsOnRegistry(user, domain, key.name, key.absolute)) {
      msi_api::log(install, key.failure);
      return Common::MakeError(COMMON_ERROR_SITE, key.code);
    }
  }
  msi_api::log(install, L"TAVRIX:SetRegistryPermissions: operation completed successfully.");
  return {};
}

Common::Error GetBrimwaldDmlDatabasePath(MSIHANDLE install, std::wstring& folder) {
  msi_api::log(install, L"TAVRIX:GetBrimwaldDmlDatabasePath: operation started.");
  const wchar_t* key = Common::FindStringResource(kDmlKeyResource);
  const wchar_t* value = Common::FindStringResource(kDmlValueResource);
  if (key == nullptr || value == nullptr) {
    msi_api::log(install, L"TAVRIX:GetBrimwaldDmlDatabasePath: failed to load string resources.");
    return Common::MakeError(COMMON_ERROR_SITE, kDatabasePathFailed);
  }
  const std::wstring connection = Windows::Registry(HKEY_LOCAL_MACHINE, kView64).GetString(key, value, L"");
  folder = DatabaseFolder(connection);
  // A relative or bare location names no folder this step could lock.
  if (!IsAbsolute(folder)) folder.clear();
  msi_api::log(install, L"TAVRIX:GetBrimwaldDmlDatabasePath: operation completed successfully.");
  return {};
}

Common::Error SetDmlDatabasePermissions(MSIHANDLE install, const std::wstring& user, const std::wstring& domain) {
  msi_api::log(install, L"TAVRIX:SetDmlDatabasePermissions: operation started.");
  std::wstring folder;
  if (Common::Error path_error = GetBrimwaldDmlDatabasePath(install, folder)) {
    msi_api::log(install, L"TAVRIX:SetDmlDatabasePermissions: failed to obtain dml database path.");
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE, kDatabasePathFailed);
    return Common::Error::SetCause(error, path_error);
  }
  const Placement placement = folder.empty() ? Placement::kInside : PlaceFolder(folder);
  if (placement == Placement::kVolumeRoot) {
    // An entry with inheritance there would give the account the whole drive.
    msi_api::log(install, L"TAVRIX:SetDmlDatabasePermissions: the database folder '" + folder +
                              L"' is the root of a drive: no access is granted on it.");
    return Common::MakeError(COMMON_ERROR_SITE, kDatabaseFolderFailed);
  }
  if (placement == Placement::kUnplaced) {
    msi_api::log(install, L"TAVRIX:SetDmlDatabasePermissions: the database folder '" + folder +
                              L"' cannot be placed on a volume (a path of 260 characters or more, or no volume "
                              L"path): no access is granted on it.");
    return Common::MakeError(COMMON_ERROR_SITE, kDatabaseFolderFailed);
  }
  const std::wstring sid = CustomAction::GetUserSid(install, user, domain);
  if (!folder.empty() && !IsDefaultDatabaseFolder(folder)) {
    // A folder of the user's choice may be shared: the account is added, nothing taken away.
    if (GrantFullAccessToUser(install, folder, domain + L"\\" + user) != 0) {
      msi_api::log(install, L"TAVRIX:SetDmlDatabasePermissions: failed to set access permissions for dml database.");
      return Common::MakeError(COMMON_ERROR_SITE, kDatabaseFolderFailed);
    }
    msi_api::log(install, L"TAVRIX:SetDmlDatabasePermissions: operation completed successfully.");
    return {};
  }
  Windows::SecurityAttributes security(Windows::WellKnownSids::kLocalSystem, kFolderFullAccess,
                                       kFolderFullInheritance, Windows::WellKnownSids::kAdministrators,
                                       kFolderFullAccess, kFolderFullInheritance, sid.c_str(), kFolderFullAccess,
                                       kFolderFullInheritance, static_cast<const wchar_t*>(nullptr));
  if (security.status != 0) {
    msi_api::log(install, L"TAVRIX:SetDmlDatabasePermissions: failed to create network security descriptor.");
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE, kDatabaseFolderFailed);
    return Common::Error::AddWindowsError(error, static_cast<std::int32_t>(security.status));
  }
  if (!ServiceView(install)->SetExclusiveAccessOnFolder(security, folder)) {
    msi_api::log(install, L"TAVRIX:SetDmlDatabasePermissions: failed to set access permissions for dml database.");
    return Common::MakeError(COMMON_ERROR_SITE, kDatabaseFolderFailed);
  }
  msi_api::log(install, L"TAVRIX:SetDmlDatabasePermissions: operation completed successfully.");
  return {};
}

std::wstring GetTaskResultStoragePath() {
  wchar_t windows[kWindowsDirectoryCapacity] = {};
  const UINT length = ::GetWindowsDirectoryW(windows, kWindowsDirectoryCapacity);
  const std::wstring base = length == 0 || length >= kWindowsDirectoryCapacity ? std::wstring() : windows;
  return base + L"/" + Message(Common::Msg::VendorName);
}

bool CreateTaskResultStorage(MSIHANDLE install, const std::wstring& user) {
  msi_api::logf(install, L"TAVRIX:CreateTaskResultStorage: setting full access on task result storage for user %s.",
                user.c_str());
  std::unique_ptr<rio_dir> folder = OpenTaskResultFolder();
  if (!folder || CreateDirRecursive(*folder)) {
    msi_api::log(install, L"TAVRIX:CreateTaskResultStorage: failed to create task result directory.");
    return false;
  }
  if (GrantFullAccessToUser(install, GetTaskResultStoragePath(), user) != 0) {
    msi_api::log(install, L"TAVRIX:CreateTaskResultStorage: failed to set full access on task result directory.");
    return false;
  }
  return true;
}

bool DeleteTaskResultStorage(MSIHANDLE install) {
  // The brimwald account may write the folder: its tree goes relative to open handles, a link as the link. Without
  // the Windows folder the path would name a folder of the current drive's root: nothing is removed then.
  const std::wstring folder = GetTaskResultStoragePath();
  if (folder.front() == L'/' || Common::RemoveTreeUnfollowed(folder.c_str(), false)) {
    msi_api::log(install, L"TAVRIX:DeleteTaskResultStorage: failed recursively remove task result directory.");
    return false;
  }
  return true;
}

Common::Error GetBrimwaldUserNameAndDomain(MSIHANDLE install, std::wstring& user, std::wstring& domain) {
  msi_api::log(install, L"TAVRIX:GetBrimwaldUserNameAndDomain: operation started.");
  user.clear();
  domain.clear();
  std::wstring account;
  const std::wstring short_name = Message(CustomActionFramework::Msg::BrimwaldShortName);
  const DWORD result = Windows::GetServiceStartName(short_name.c_str(), account, nullptr);
  if (result == ERROR_SERVICE_DOES_NOT_EXIST) {
    msi_api::log(install, L"TAVRIX:GetBrimwaldUserNameAndDomain: brimwald service is not installed.");
    return {};
  }
  if (result != 0) {
    msi_api::log(install, L"TAVRIX:GetBrimwaldUserNameAndDomain: cannot get service logon.");
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE, kServiceLogonFailed);
    return Common::Error::AddWindowsError(error, static_cast<std::int32_t>(result));
  }
  std::wstring full_name;
  GetUserNameAndDomain(ConvertDotToComputerName(account), full_name, user, domain);
  msi_api::log(install, L"TAVRIX:GetBrimwaldUserNameAndDomain: operation completed successfully.");
  return {};
}

namespace {

UINT Failed(MSIHANDLE install, CustomActionFramework::Informer* informer, const wchar_t* what,
            const Common::Error& error) {
  if (informer != nullptr) informer->ReportError(error);
  msi_api::logf(install, L"TAVRIX:MsiSetBrimwaldUserPermissionsInstall: %s failed with common::error:\n%s", what,
                Common::FormatErrorChain(error).c_str());
  return ERROR_INSTALL_FAILURE;
}

UINT Run(MSIHANDLE install) {
  msi_api::log(install, L"TAVRIX:MsiSetBrimwaldUserPermissionsInstall: operation started.");
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, GUID{}));
  if (!data && ca_data::Refused()) throw CustomActionFramework::MakeStoreRefusedError(COMMON_ERROR_SITE);
  if (!data) throw Common::MakeError(COMMON_ERROR_SITE, Common::kNoMemoryErrorCode);
  CustomActionFramework::InformerImpl informer(install, *data);
  std::wstring user, domain;
  if (Common::Error error = GetBrimwaldUserNameAndDomain(install, user, domain)) {
    return Failed(install, &informer, L"GetBrimwaldUserNameAndDomain", error);
  }
  msi_api::logf(install, L"TAVRIX:MsiSetBrimwaldUserPermissionsInstall: service username is '%s' and domain is '%s'",
                user.c_str(), domain.c_str());
  if (user.empty()) {
    msi_api::log(install, L"TAVRIX:MsiSetBrimwaldUserPermissionsInstall: brimwald service is not installed.");
    return 0;
  }
  if (IsLocalSystemAccount(user)) {
    msi_api::logf(install,
                  L"TAVRIX:MsiSetBrimwaldUserPermissionsInstall: '%s' is a Local System account. User permissions "
                  L"will not be modified.",
                  user.c_str());
    return 0;
  }
  if (Common::Error error = SetRegistryPermissions(install, user, domain)) {
    return Failed(install, &informer, L"setting registry permissions", error);
  }
  if (Common::Error error = SetDmlDatabasePermissions(install, user, domain)) {
    return Failed(install, &informer, L"setting dml database permissions", error);
  }
  msi_api::log(install, L"TAVRIX:MsiSetBrimwaldUserPermissionsInstall: operation completed succesfully.");
  return 0;
}

}  // namespace

UINT MsiSetBrimwaldUserPermissionsInstall(MSIHANDLE install) {
  try {
    return Run(install);
  } catch (const Common::Error& error) {
    msi_api::logf(install, L"TAVRIX:MsiSetBrimwaldUserPermissionsInstall: an error has been thrown:\n%s",
                  Common::FormatErrorChain(error).c_str());
  } catch (...) {
    msi_api::log(install, L"TAVRIX:MsiSetBrimwaldUserPermissionsInstall: unknown error has been thrown.\n");
  }
  return ERROR_INSTALL_FAILURE;
}

}  // namespace BrimwaldPermissions
