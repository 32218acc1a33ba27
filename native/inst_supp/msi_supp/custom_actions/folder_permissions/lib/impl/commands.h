// The folder-permission actions: the maker's application-data folder and an installation folder chosen
// outside the Program Files folder get access lists of their own, and the installation-log folder admits the
// installing user. The immediate commands decide and write their findings into the folder family's
// CustomActionData; the deferred ones read them back and set the lists.
//
//   ChangeTargetDirToSetPermissions      a custom TARGETDIR that holds files becomes TARGETDIR\<maker>
//   SetCustomTargetDirPermissionsPrepn   "IsAlreadyProtected" ("1" below Program Files), "ServiceUserSids",
//                                        "TARGETDIR"
//   SetCustomTargetDirPermissions        owner Administrators; protected list: full control for each service
//                                        SID, read and execute for Users
//   SetAppDataPermissionsPrepn           "ServiceUserSids", "MANUFACTURER_APPDATA", "CurrentUserSid",
//                                        "InstallationLogsPath"
//   SetAppDataPermissions                owner Administrators; protected list of full control for each service
//                                        SID; the log folder
//                                        keeps its entries and inheritance and gains the current user
//
// Every failure is a thrown Common::Error (0x450001, 0x450005 for a property that cannot be read).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/msi_supp/custom_actions/folder_permissions/lib/impl/service_user_sids_collector.h"
#include "winex/security.h"

namespace FolderPermissions {

inline constexpr DWORD kFullControl = 0x1F01FF;
inline constexpr DWORD kReadAndExecute = 0x1200A9;
inline constexpr DWORD kInheritToAll = SUB_CONTAINERS_AND_OBJECTS_INHERIT;

inline constexpr wchar_t kServiceUserSids[] = L"ServiceUserSids";
inline constexpr wchar_t kManufacturerAppData[] = L"MANUFACTURER_APPDATA";
inline constexpr wchar_t kCurrentUserSid[] = L"CurrentUserSid";
inline constexpr wchar_t kInstallationLogsPath[] = L"InstallationLogsPath";
inline constexpr wchar_t kIsAlreadyProtected[] = L"IsAlreadyProtected";
inline constexpr wchar_t kTargetDir[] = L"TARGETDIR";

// A record whose list holds one entry: the SID given the mask, inherited by files and folders. Throws
// 0x450001 with the Windows error.
std::unique_ptr<Windows::SecurityAttributes> CreateNewSecurityDescriptor(const std::wstring& sid, DWORD mask);
// The list on the folder with the flags. Throws 0x450001 with the Windows error.
void SetSecurityDescriptor(const std::wstring& path, SECURITY_INFORMATION flags, PACL dacl);
// The protected list on the folder and Administrators as its owner. Throws 0x450001 with the Windows error.
void ProtectFolder(const std::wstring& path, PACL dacl);
// "%ProgramFiles%" expanded; throws 0x450001 with the Windows error.
std::wstring GetNativeTargetDir();
// Whether folder is program_files or lies below it, by whole path components, in any case, trailing
// separators ignored.
bool IsInProgramFiles(const std::wstring& folder, const std::wstring& program_files);

class ChangeTargetDirToSetPermissions final : public CustomActionFramework::Command {
 public:
  ChangeTargetDirToSetPermissions(CustomActionFramework::TracerPtr tracer,
                                  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties)
      : tracer_(std::move(tracer)), properties_(std::move(properties)) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
};

// What the two prepare commands hold: the installer properties, the family's writer and the enumerator of the
// services whose accounts get the folders.
class PrepareCommand : public CustomActionFramework::Command {
 public:
  PrepareCommand(CustomActionFramework::TracerPtr tracer,
                 std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties,
                 std::shared_ptr<CustomActionFramework::CADataInput> input, std::shared_ptr<NamesEnumerator> enumerator)
      : tracer_(std::move(tracer)),
        properties_(std::move(properties)),
        input_(std::move(input)),
        enumerator_(std::move(enumerator)) {}

 protected:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
  std::shared_ptr<CustomActionFramework::CADataInput> input_;
  std::shared_ptr<NamesEnumerator> enumerator_;
};

// What the two deferred commands hold: the family's reader.
class DeferredCommand : public CustomActionFramework::Command {
 public:
  DeferredCommand(CustomActionFramework::TracerPtr tracer, std::shared_ptr<CustomActionFramework::CADataOutput> output)
      : tracer_(std::move(tracer)), output_(std::move(output)) {}

 protected:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
};

class SetAppDataPermissionsPrepn final : public PrepareCommand {
 public:
  using PrepareCommand::PrepareCommand;
  void Execute() override;
};

class SetAppDataPermissions final : public DeferredCommand {
 public:
  using DeferredCommand::DeferredCommand;
  void Execute() override;
  void SetAppDataFolderPermissions();
  void SetInstallationLogsPermissions();
};

class SetCustomTargetDirPermissionsPrepn final : public PrepareCommand {
 public:
  using PrepareCommand::PrepareCommand;
  void Execute() override;
};

class SetCustomTargetDirPermissions final : public DeferredCommand {
 public:
  using DeferredCommand::DeferredCommand;
  void Execute() override;
};

}  // namespace FolderPermissions
