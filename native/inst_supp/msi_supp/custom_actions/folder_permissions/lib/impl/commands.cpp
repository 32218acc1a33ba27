/*
 * Restricts access to the application data folder and to an installation folder outside Program
 * Files. The immediate commands, whose names end in Prepn, read installer properties, collect the
 * service users' SIDs and write both into input_; their deferred counterparts read the same keys
 * from output_, build an access list and apply it. ChangeTargetDirToSetPermissions may alter the
 * target directory, so it has to run before SetCustomTargetDirPermissionsPrepn reads it. Failures
 * are thrown as errors, so a command stops at the first step that does not succeed.
 */
#include "inst_supp/msi_supp/custom_actions/folder_permissions/lib/impl/commands.h"

#include <shlwapi.h>

#include <algorithm>
#include <vector>

#include "common/messages.h"
#include "common/text_format.h"
#include "common/tokens.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "dezudororo/installer/include/installer/common.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "inst_supp/msi_supp/utils.h"

namespace FolderPermissions {
namespace {

using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;
using SecurityRecord = std::unique_ptr<Windows::SecurityAttributes>;
namespace Msg = CustomActionFramework::Msg;

constexpr DWORD kProgramFilesCapacity = 260;
constexpr wchar_t kInstallationLogs[] = L"InstallationLogs";

std::wstring Text(std::uint32_t message, const std::wstring& argument) {
  return Common::Format(Common::WideString(Common::GetMessageText(message)), {argument});
}

[[noreturn]] void Throw(const Common::ErrorLocation& site, std::uint32_t message, const std::wstring& argument,
                        DWORD windows_error) {
  Common::Error error =
      CustomAction::MakeLayerError(site, CustomActionFramework::kInternalErrorCode, message, {argument});
  throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

std::wstring ReadProperty(CustomActionFramework::PropertyStorageApi& properties, const std::wstring& name) {
  std::wstring value;
  if (!properties.GetProperty(name, value)) {
    throw CustomActionFramework::MakeFrameworkError(COMMON_ERROR_SITE, CustomActionFramework::kGetPropertyErrorCode,
                                                    name);
  }
  return value;
}

// other's explicit entries applied to base; sid names other in the error.
void Merge(Windows::SecurityAttributes& base, const Windows::SecurityAttributes& other, const std::wstring& sid) {
  if (const DWORD result = base.MergeAcl(other)) {
    Throw(COMMON_ERROR_SITE, Msg::FolderPermissionsNewDescriptorFailed, sid, result);
  }
}

// Full control for each SID of the ";"-separated list. A list without SIDs is refused before any folder is
// touched: a protected list without Administrators and SYSTEM would lock the folder.
SecurityRecord ServiceUsersAcl(const std::wstring& sids, const std::wstring& folder) {
  // The first SID's record becomes the base and each later one is merged into it, so
  // "S-1-5-18;S-1-5-32-544" creates two records and merges once. It stays null exactly when the
  // split gave no SID.
  SecurityRecord merged;
  for (const std::wstring& sid : Common::Split(sids, L";")) {
    SecurityRecord entry = CreateNewSecurityDescriptor(sid, kFullControl);
    if (merged == nullptr) {
      merged = std::move(entry);
    } else {
      Merge(*merged, *entry, sid);
    }
  }
  if (merged == nullptr) {
    throw CustomAction::MakeLayerError(COMMON_ERROR_SITE, CustomActionFramework::kInternalErrorCode,
                                       Msg::FolderPermissionsNoServiceUserSids, {folder});
  }
  return merged;
}

// Makes two spellings of a folder comparable: "C:/Program Files/" becomes "c:\program files". It
// works on the text alone and does not touch the disk, so the folder need not exist.
std::wstring NormalizedFolder(const std::wstring& path) {
  std::wstring folder = ToLowerCopy(path);
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

}  // namespace

// The constructor reports failure through status, not by throwing, so it is checked here before
// anyone uses the list. Callers keep the returned record alive while they use its acl pointer.
SecurityRecord CreateNewSecurityDescriptor(const std::wstring& sid, DWORD mask) {
  auto record = std::make_unique<Windows::SecurityAttributes>(sid.c_str(), mask, kInheritToAll,
                                                              static_cast<const wchar_t*>(nullptr));
  if (record->status != 0) Throw(COMMON_ERROR_SITE, Msg::FolderPermissionsNewDescriptorFailed, sid, record->status);
  return record;
}

void SetSecurityDescriptor(const std::wstring& path, SECURITY_INFORMATION flags, PACL dacl) {
  // A folder the installing user made may have become a link to another one: refused, never followed.
  const DWORD result = Windows::SetFolderSecurityUnfollowed(path, flags, nullptr, dacl);
  if (result != 0) Throw(COMMON_ERROR_SITE, Msg::FolderPermissionsSetFailed, path, result);
}

void ProtectFolder(const std::wstring& path, PACL dacl) {
  // Administrators own the folder, so that an account that made it beforehand cannot reopen it through the
  // owner's rights; a link there is refused, never followed.
  const DWORD result = Windows::ProtectFolderUnfollowed(path, dacl);
  if (result != 0) Throw(COMMON_ERROR_SITE, Msg::FolderPermissionsSetFailed, path, result);
}

std::wstring GetNativeTargetDir() {
  wchar_t buffer[kProgramFilesCapacity] = {};
  const DWORD length = ::ExpandEnvironmentStringsW(L"%ProgramFiles%", buffer, kProgramFilesCapacity);
  // The returned length includes the terminating null, so 260 still fits and a larger value means
  // the buffer was too small. Only a return of 0 sets the last error, and it is read before the
  // error object is built, because calls made there could overwrite it.
  if (length == 0 || length > kProgramFilesCapacity) {
    const DWORD windows_error = length == 0 ? ::GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    Common::Error error = CustomAction::MakeLayerError(COMMON_ERROR_SITE, CustomActionFramework::kInternalErrorCode,
                                                       Msg::FolderPermissionsTargetDirFailed);
    throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
  }
  return buffer;
}

bool IsInProgramFiles(const std::wstring& folder, const std::wstring& program_files) {
  const std::wstring base = NormalizedFolder(program_files);
  const std::wstring path = NormalizedFolder(folder);
  // With an empty base the prefix test below would accept any path that starts with a backslash,
  // such as a network share.
  if (base.empty()) return false;
  // The character after the prefix must be a separator. With the base "c:\program files" (16
  // characters), "c:\program files\app" has a backslash at index 16 and matches, while "c:\program
  // files (x86)\app" has a space there and does not.
  return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                          path[base.size()] == L'\\');
}

// Moves the installation into a vendor subfolder when the chosen folder lies outside Program Files
// and already holds something. The deferred step later protects the target folder, so without the
// move it would change access to content that was there before.
void ChangeTargetDirToSetPermissions::Execute() {
  ScopeTrace scope(tracer_, L"FolderPermissions::ChangeTargetDirToSetPermissions::Execute");
  const std::wstring target = ReadProperty(*properties_, kTargetDir);
  if (IsInProgramFiles(target, GetNativeTargetDir())) return;
  // A missing or empty folder is used as chosen. Existence is tested first because
  // PathIsDirectoryEmptyW also returns FALSE for a missing folder, which would then pass for one
  // with content.
  if (!FileUtils::DirectoryExist(target) || ::PathIsDirectoryEmptyW(target.c_str())) return;
  const std::wstring changed =
      DezudororoInstaller::JoinPath(target, Common::GetMessageText(Common::Msg::VendorName));
  if (!properties_->SetProperty(kTargetDir, changed)) {
    throw CustomActionFramework::MakeFrameworkError(COMMON_ERROR_SITE, CustomActionFramework::kSetPropertyErrorCode,
                                                    kTargetDir);
  }
}

// Gathers what SetAppDataPermissions needs. The property is read before the first value is
// written, so a failed read leaves no partial set behind.
void SetAppDataPermissionsPrepn::Execute() {
  ScopeTrace scope(tracer_, L"FolderPermissions::SetAppDataPermissionsPrepn::Execute");
  auto collector = std::make_shared<ServiceUserSidsCollector>();
  enumerator_->Enumerate(collector);
  const std::wstring appdata = ReadProperty(*properties_, kManufacturerAppData);
  input_->SetProperty(kServiceUserSids, collector->GetServiceUserSids());
  input_->SetProperty(kManufacturerAppData, appdata);
  // The SID is taken in this immediate step because a deferred action can run under the system
  // account, where the current user would be a different one.
  input_->SetProperty(kCurrentUserSid, GetCurrentUserSid());
  input_->SetProperty(kInstallationLogsPath, FileUtils::CombinePath(appdata, kInstallationLogs));
}

// The logs folder lies inside the application data folder, so the order matters: the second step
// reads the logs folder's list as it stands after its parent was protected and then adds to it.
void SetAppDataPermissions::Execute() {
  ScopeTrace scope(tracer_, L"FolderPermissions::SetAppDataPermissions::Execute");
  SetAppDataFolderPermissions();
  SetInstallationLogsPermissions();
}

void SetAppDataPermissions::SetAppDataFolderPermissions() {
  const std::wstring sids = output_->GetProperty(kServiceUserSids);
  const std::wstring folder = output_->GetProperty(kManufacturerAppData);
  const SecurityRecord acl = ServiceUsersAcl(sids, folder);
  ProtectFolder(folder, acl->acl);
}

void SetAppDataPermissions::SetInstallationLogsPermissions() {
  const std::wstring folder = output_->GetProperty(kInstallationLogsPath);
  // The logs folder is optional: its absence is traced and the action still succeeds.
  if (!FileUtils::DirectoryExist(folder)) {
    Trace(*tracer_, Text(Msg::FolderPermissionsMissing, folder));
    return;
  }
  const SecurityRecord current = Windows::MakeFileSecurityAttributes(folder.c_str());
  if (current->status != 0) Throw(COMMON_ERROR_SITE, Msg::FolderPermissionsReadFailed, folder, current->status);
  const std::wstring user = output_->GetProperty(kCurrentUserSid);
  const SecurityRecord acl = CreateNewSecurityDescriptor(user, kFullControl);
  // The record with the installing user's full control is the base, and the folder's present
  // entries are applied to it, so access granted there before is kept and not replaced. The user's
  // SID serves only to name the record in an error.
  Merge(*acl, *current, user);
  // Changes the access list alone; unlike ProtectFolder, this step does not make Administrators
  // the owner.
  SetSecurityDescriptor(folder, DACL_SECURITY_INFORMATION, acl->acl);
}

void SetCustomTargetDirPermissionsPrepn::Execute() {
  ScopeTrace scope(tracer_, L"FolderPermissions::SetCustomTargetDirPermissionsPrepn::Execute");
  const std::wstring target = ReadProperty(*properties_, kTargetDir);
  if (IsInProgramFiles(target, GetNativeTargetDir())) {
    // With "1" the remaining keys are not written, so the deferred command has to look at this
    // flag before it reads any of them.
    input_->SetProperty(kIsAlreadyProtected, L"1");
    return;
  }
  input_->SetProperty(kIsAlreadyProtected, L"0");
  auto collector = std::make_shared<ServiceUserSidsCollector>();
  enumerator_->Enumerate(collector);
  input_->SetProperty(kServiceUserSids, collector->GetServiceUserSids());
  input_->SetProperty(kTargetDir, target);
}

void SetCustomTargetDirPermissions::Execute() {
  ScopeTrace scope(tracer_, L"FolderPermissions::SetCustomTargetDirPermissions::Execute");
  // Inside Program Files the folder is left as it is. Returning here also avoids asking for the
  // SIDs and the folder, which the immediate step stored only together with "0".
  if (output_->GetProperty(kIsAlreadyProtected) == L"1") {
    Trace(*tracer_, Common::GetMessageText(Msg::FolderPermissionsSkipping));
    return;
  }
  const std::wstring sids = output_->GetProperty(kServiceUserSids);
  const std::wstring folder = output_->GetProperty(kTargetDir);
  const SecurityRecord acl = ServiceUsersAcl(sids, folder);
  // Ordinary users get read and execute on top of the service users' full control, so they can run
  // the installed programs but not change them. The application data folder gets no such entry.
  const SecurityRecord users = CreateNewSecurityDescriptor(Windows::WellKnownSids::kUsers, kReadAndExecute);
  Merge(*acl, *users, Windows::WellKnownSids::kUsers);
  ProtectFolder(folder, acl->acl);
}

}  // namespace FolderPermissions
