/*
 * Records, creates and removes a folder whose path is kept in the registry, as custom-action steps
 * of an installer. Prepn turns the component's planned action into a state word and saves it, with
 * the path, in CustomActionData. Install reads the path from the registry itself, makes the folder
 * or takes an existing one, and in both cases ends by setting the protected access list. Uninstall
 * works from the saved state and path, and reaches RemoveTrusedFolder only for the uninstall state
 * and a path below the common application data. A path that is not set ends Install and Uninstall
 * with success, but CustomActionData that cannot be opened is a failure.
 */
#include "dezudororo/managers/security/install/custom_dll/security_management.h"

#include <msiquery.h>
#include <shlobj.h>

#include <cwctype>

#include "common/error.h"
#include "common/registry/helpers.h"
#include "file/file_object.h"
#include "file/unfollowed_removal.h"
#include "file/utils.h"
#include "file/windows/win32_dir.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/informer.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "winex/security.h"

namespace SecurityManagement {
namespace detail {
// Prepn queries the component through this table, so a pointer replaced here changes what it sees.
ComponentCalls g_component_calls = {&MsiGetComponentStateW};
}  // namespace detail
}  // namespace SecurityManagement

namespace {

using namespace SecurityManagement;

constexpr DWORD kFullAccess = FILE_ALL_ACCESS;
constexpr DWORD kReadAccess = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
constexpr DWORD kInheritToAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// The caller owns the result and must test it for null before use.
std::unique_ptr<CustomActionData> OpenData(MSIHANDLE install) {
  return std::unique_ptr<CustomActionData>(CustomActionData::Open(install, kFamily));
}

// Folds character by character and keeps the length, so folded paths can be compared position by
// position.
std::wstring Folded(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Whether the resolved path lies strictly below the common application-data folder: the only place a
// certificate store of the product is kept, so a damaged or planted value never removes anything else.
bool IsBelowCommonAppData(const std::wstring& path) {
  wchar_t folder[MAX_PATH] = {0};
  // A failed lookup counts as "not below", so the callers remove nothing when the base is unknown.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
    return false;
  std::wstring base = Folded(folder);
  if (base.empty()) return false;
  if (base.back() != L'\\') base.push_back(L'\\');
  // The comparison is purely textual, so callers pass the path reported by an opened directory,
  // not the saved string.
  const std::wstring candidate = Folded(path);
  // The size test excludes the base folder itself, with or without its closing separator.
  return candidate.size() > base.size() && candidate.compare(0, base.size(), base) == 0;
}

}  // namespace

// An action other than these three, such as INSTALLSTATE_UNKNOWN, becomes kStateUnknown, and
// Uninstall then leaves the folder alone.
const wchar_t* SecurityManagement::TrustedFolderState(INSTALLSTATE action) {
  switch (action) {
    case INSTALLSTATE_LOCAL:
    case INSTALLSTATE_DEFAULT:
      return kStateInstall;
    case INSTALLSTATE_ABSENT:
      return kStateUninstall;
    default:
      return kStateUnknown;
  }
}

std::wstring GetTrustedFolderPath() {
  std::wstring path;
  // A failed read and an empty value look the same to callers: both give an empty path.
  if (Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kRegistryKey, kRegistryValue, path, false)) return {};
  return path;
}

// The caller owns the returned object. Having one does not prove that the folder exists: Install
// goes on to create the directory from it when it yields no iterator.
std::unique_ptr<rio_dir> OpenStorageDir(MSIHANDLE install, const std::wstring& path) {
  std::unique_ptr<win32_dir> root(CreateRootDir());
  if (!root) {
    msi_api::log(install, L"TAVRIX:MsiSecurityManagementUninstall: failed to get OSFiles.");
    return nullptr;
  }
  std::unique_ptr<rio_dir> dir(root->OpenWin32Dir(path.c_str()));
  if (!dir || dir->HasError()) {
    msi_api::logf(install, L"TAVRIX:MsiSecurityManagementUninstall: failed to OpenDir %s; LastError = %d",
                  path.c_str(), static_cast<int>(GetLastError()));
    return nullptr;
  }
  return dir;
}

// Climbs at most one level. For a folder A\B, the first round removes B with whatever it holds,
// and the second removes A only if nothing else is left in it.
UINT RemoveTrusedFolder(MSIHANDLE install, rio_dir& folder) {
  msi_api::log(install, L"TAVRIX:MsiSecurityManagementUninstall: cleanup directories.");
  // Owns the directory that dir points to in the second round; the parent variable inside the loop
  // ends with each round.
  std::unique_ptr<rio_dir> parent_holder;
  rio_dir* dir = &folder;
  for (int level = 0; level < 2; ++level) {
    if (dir->HasError()) {
      msi_api::log(install, L"TAVRIX:MsiSecurityManagementUninstall: RemoveTrusedFolder: bad dir.");
      return ERROR_INSTALL_FAILURE;
    }
    std::unique_ptr<i_dir::iterator> entries(dir->GetIterator());
    // An iterator that starts with an error is either at the end at once, meaning an empty
    // directory, or broken. The end-of-file code tells the two apart, and any other code stops the
    // removal.
    const bool at_end = entries && entries->HasError();
    if (!entries || (at_end && Common::Error::GetCode(entries->TakeError()) != Common::kEndOfFileErrorCode)) {
      msi_api::log(install, L"TAVRIX:MsiSecurityManagementUninstall: Bad iterator");
      return ERROR_INSTALL_FAILURE;
    }
    // Released before the removal, because an open search handle can hold up the deletion of a
    // directory on Windows.
    entries.reset();
    if (level == 1 && !at_end) return ERROR_SUCCESS;  // the parent holds something else: it stays
    const wchar_t* path = dir->GetPath();
    msi_api::logf(install, L"TAVRIX:MsiSecurityManagementUninstall: Remove %s", path != nullptr ? path : L"");
    // Opened while the folder still exists, since the parent is reached through it.
    std::unique_ptr<rio_dir> parent(dir->OpenDir(Common::kParentDirName));
    // Users may make subfolders here: the tree goes relative to open handles, a link in it as the link.
    Common::RemoveTreeUnfollowed(path, false);
    // The parent goes only while it too lies below the common application-data folder (never that folder).
    if (!parent || parent->GetPath() == nullptr || !IsBelowCommonAppData(parent->GetPath()))
      return ERROR_SUCCESS;
    parent_holder = std::move(parent);
    dir = parent_holder.get();
  }
  return ERROR_SUCCESS;
}

namespace {

// The folder's own protected list (full control for the system and Administrators, read for Users) with
// Administrators as owner: users may make folders in the common application data, so one made there beforehand
// is taken back; a link there is refused.
UINT ProtectTrustedFolder(MSIHANDLE install, const std::wstring& path) {
  // Three groups of SID, access mask and inheritance, ended by the typed null pointer.
  Windows::SecurityAttributes list(Windows::WellKnownSids::kLocalSystem, kFullAccess, kInheritToAll,
                                   Windows::WellKnownSids::kAdministrators, kFullAccess, kInheritToAll,
                                   Windows::WellKnownSids::kUsers, kReadAccess, kInheritToAll,
                                   static_cast<const wchar_t*>(nullptr));
  // If the list could not be built, its own status becomes the result and the folder is not
  // touched.
  const DWORD result = list.status != 0 ? list.status : Windows::ProtectFolderUnfollowed(path, list.acl);
  if (result == 0) return ERROR_SUCCESS;
  msi_api::logf(install, L"TAVRIX:MsiSecurityManagementInstall: failed to protect %s; LastError = %d",
                path.c_str(), static_cast<int>(result));
  Common::Error error = Common::MakeError(COMMON_ERROR_SITE, kCreateFolderErrorCode);
  CustomActionFramework::ReportError(install, Common::Error::AddWindowsError(error, static_cast<std::int32_t>(result)));
  return ERROR_INSTALL_FAILURE;
}

}  // namespace

// Adds a line only when a text was obtained and its result is ERROR_SUCCESS; otherwise it stays
// silent, and the caller goes on to report its own error.
void LogLastInstallerError(MSIHANDLE install, const wchar_t* action) {
  std::wstring text;
  UINT result = 0;
  if (msi_api::format_last_error(install, text, result) && result == ERROR_SUCCESS)
    msi_api::logf(install, L"TAVRIX:%s: %s", action, text.c_str());
}

namespace SecurityManagement {

UINT Prepn(MSIHANDLE install) {
  msi_api::log(install, L"TAVRIX:MsiSecurityManagementPrepn started.");
  const std::unique_ptr<CustomActionData> data = OpenData(install);
  if (!data) {
    msi_api::log(install, L"TAVRIX:MsiSecurityManagementPrepn: ca_data is null.");
    return ERROR_INSTALL_FAILURE;
  }
  // MsiGetComponentStateW takes the component's key in the package, not its GUID, so the GUID is
  // translated first.
  const std::wstring key = msi_api::get_component_by_guid(install, kComponentGuid);
  if (key.empty()) {
    msi_api::logf(install, L"TAVRIX:MsiSecurityManagementPrepn: Compoent %s is not found", kComponentGuid);
    return ERROR_INSTALL_FAILURE;
  }
  // Only the planned action decides the state below; the installed state is just logged.
  INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
  if (const UINT result =
          detail::g_component_calls.get_component_state(install, key.c_str(), &installed, &action)) {
    msi_api::logf(install, L"TAVRIX:MsiSecurityManagementPrepn: MsiGetComponentState failed, err = %d",
                  static_cast<int>(result));
    LogLastInstallerError(install, L"MsiSecurityManagementPrepn");
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE, kComponentStateErrorCode);
    CustomActionFramework::ReportError(
        install, Common::Error::AddWindowsError(error, static_cast<std::int32_t>(result)));
    return ERROR_INSTALL_FAILURE;
  }
  msi_api::logf(install, L"TAVRIX:MsiSecurityManagementPrepn: %s component state = %d, action = %d",
                kComponentGuid, static_cast<int>(installed), static_cast<int>(action));
  const wchar_t* state = TrustedFolderState(action);
  // Saved for kStateUnknown too, so Uninstall can tell an undecided component from a missing
  // property.
  data->SetProperty(kStateKey, state);
  msi_api::logf(
      install, L"TAVRIX:MsiSecurityManagementPrepn: trusted folder state reg-value component is %s", state);
  // Saved now so that Uninstall does not depend on the registry value still being there. Without a
  // path nothing is stored, and Uninstall later ends with success and removes nothing.
  const std::wstring path = GetTrustedFolderPath();
  if (!path.empty())
    data->SetProperty(kPathKey, path);
  else
    msi_api::log(install,
                 L"TAVRIX:MsiSecurityManagementPrepn: trusted storage folder path not found in registry.");
  return ERROR_SUCCESS;
}

UINT Install(MSIHANDLE install) {
  const std::wstring path = GetTrustedFolderPath();
  // No configured path means there is no folder to make, so the installation goes on.
  if (path.empty()) {
    msi_api::log(install, L"TAVRIX:MsiSecurityManagementUninstall: trusted storage folder is not set.");
    msi_api::log(install, L"TAVRIX:MsiSecurityManagementUninstall: failed to get storage folder.");
    return ERROR_SUCCESS;
  }
  const std::unique_ptr<rio_dir> folder = OpenStorageDir(install, path);
  if (!folder) {
    msi_api::log(install, L"TAVRIX:MsiSecurityManagementUninstall: failed to get storage folder.");
    return ERROR_SUCCESS;
  }
  // Opened only as a check; nothing is read from it or stored in it.
  if (!OpenData(install)) {
    msi_api::log(install, L"TAVRIX:MsiSecurityManagementInstall: failed to open ca_data.");
    return ERROR_INSTALL_FAILURE;
  }
  // Any iterator, even one over an empty directory, means the folder is there. The temporary is
  // destroyed before the body runs, so it is not held open while the access list is changed.
  if (std::unique_ptr<i_dir::iterator>(folder->GetIterator())) {
    msi_api::logf(install, L"TAVRIX:MsiSecurityManagementInstall: %s already exists", path.c_str());
    return ProtectTrustedFolder(install, path);
  }
  if (CreateDirRecursive(*folder)) {
    // Taken before logging, as the calls in between could overwrite the thread's last error.
    const DWORD last_error = GetLastError();
    msi_api::logf(install,
                  L"TAVRIX:MsiSecurityManagementInstall: failed to CreateDirRecursive %s; LastError = %d",
                  path.c_str(), static_cast<int>(last_error));
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE, kCreateFolderErrorCode);
    CustomActionFramework::ReportError(
        install, Common::Error::AddWindowsError(error, static_cast<std::int32_t>(last_error)));
    return ERROR_INSTALL_FAILURE;
  }
  // Creation alone is not enough: until this call the folder has whatever access list it was
  // created with.
  return ProtectTrustedFolder(install, path);
}

UINT Uninstall(MSIHANDLE install) {
  const std::unique_ptr<CustomActionData> data = OpenData(install);
  if (!data) {
    msi_api::log(install, L"TAVRIX:MsiSecurityManagementUninstall: ca_data is null.");
    return ERROR_INSTALL_FAILURE;
  }
  // Starts as unknown so that a missing property is not mistaken for an uninstall.
  std::wstring state = kStateUnknown;
  if (data->GetProperty(kStateKey, state))
    msi_api::logf(install, L"TAVRIX:MsiSecurityManagementUninstall: trusted folder state is %s.",
                  state.c_str());
  else
    msi_api::logf(install, L"TAVRIX:MsiSecurityManagementUninstall: %s property is not found.", kStateKey);
  // Both kStateInstall and kStateUnknown stop here; only INSTALLSTATE_ABSENT seen by Prepn leads
  // further.
  if (state != kStateUninstall) {
    msi_api::logf(install, L"TAVRIX:MsiSecurityManagementUninstall: Component %s is not being uninstalled.",
                  kComponentGuid);
    return ERROR_SUCCESS;
  }
  std::wstring path;
  if (!data->GetProperty(kPathKey, path)) {
    msi_api::log(install,
                 L"TAVRIX:MsiSecurityManagementUninstall: path to the trusted storage not found in custom "
                 L"action data.");
    return ERROR_SUCCESS;
  }
  const std::unique_ptr<rio_dir> folder = OpenStorageDir(install, path);
  if (!folder) {
    msi_api::logf(install, L"TAVRIX:MsiSecurityManagementUninstall: OpenStorageDir('%s') failed.",
                  path.c_str());
    return ERROR_SUCCESS;
  }
  // The check uses the path the opened directory reports, because the saved string may be spelled
  // in a way that hides where it leads.
  const wchar_t* resolved = folder->GetPath();
  if (resolved == nullptr || !IsBelowCommonAppData(resolved)) {
    msi_api::logf(
        install,
        L"TAVRIX:MsiSecurityManagementUninstall: %s is not below the common application data folder; "
        L"it is left in place.",
        path.c_str());
    return ERROR_SUCCESS;
  }
  // A failed removal is logged and success still returned, so a leftover folder does not make the
  // uninstall fail.
  if (const UINT result = RemoveTrusedFolder(install, *folder))
    msi_api::logf(install, L"TAVRIX:MsiSecurityManagementUninstall: Failed to remove %s with error %d",
                  path.c_str(), static_cast<int>(result));
  return ERROR_SUCCESS;
}

}  // namespace SecurityManagement
