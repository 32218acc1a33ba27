// The local groups of the package: PrepareGroup decides per group of "UserGroups" what the installation does
// and records it in CustomActionData; InstallGroup creates a group flagged for installation (with its
// description and privileges) and UninstallGroup removes one flagged for removal. Run in rollback mode each
// acts on the groups the other one was to handle. A group this library creates gets its SID recorded under
// the key that the string resource "created_user_groups_reg" names (HKEY_LOCAL_MACHINE, 64-bit view); only a
// recorded group is removed, so a group older than the product stays. On a read-only domain controller the
// group comes from the writable one: only the record is written and removed.
//
//   UsersAndGroups::PrepareGroup(tracer, L"Admins", properties, storage, data, install).Execute();
//   UsersAndGroups::InstallGroup(tracer, L"Admins", storage, MsiApi::CreateWinApi(), install).Execute();
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>

#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/cad_properties_storage.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/msi_group_data_storage.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/sid_holder.h"

namespace UsersAndGroups {

inline constexpr char kCreatedGroupsResource[] = "created_user_groups_reg";

// Every error inside is traced and the command ends normally, so the next group is prepared; a group whose
// row cannot be read stays off the list.
class PrepareGroup final : public CustomActionFramework::Command {
 public:
  PrepareGroup(CustomActionFramework::TracerPtr tracer, std::wstring name,
               std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties,
               std::shared_ptr<GroupPropertiesStorage> storage, std::shared_ptr<GroupDataStorage> data,
               MSIHANDLE install)
      : tracer_(std::move(tracer)),
        name_(std::move(name)),
        properties_(std::move(properties)),
        storage_(std::move(storage)),
        data_(std::move(data)),
        install_(install) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::wstring name_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
  std::shared_ptr<GroupPropertiesStorage> storage_;
  std::shared_ptr<GroupDataStorage> data_;
  MSIHANDLE install_;
};

// What InstallGroup and UninstallGroup hold.
class DeferredGroupCommand : public CustomActionFramework::Command {
 public:
  DeferredGroupCommand(CustomActionFramework::TracerPtr tracer, std::wstring name,
                       std::shared_ptr<GroupPropertiesStorage> storage, std::shared_ptr<MsiApi::WinApi> api,
                       MSIHANDLE install)
      : tracer_(std::move(tracer)),
        name_(std::move(name)),
        storage_(std::move(storage)),
        api_(std::move(api)),
        install_(install) {}

 protected:
  CustomActionFramework::TracerPtr tracer_;
  std::wstring name_;
  std::shared_ptr<GroupPropertiesStorage> storage_;
  std::shared_ptr<MsiApi::WinApi> api_;
  MSIHANDLE install_;
};

// Errors end the command (and the action).
class InstallGroup final : public DeferredGroupCommand {
 public:
  using DeferredGroupCommand::DeferredGroupCommand;
  void Execute() override;
};

// Errors of the removal are traced and the command ends normally.
class UninstallGroup final : public DeferredGroupCommand {
 public:
  using DeferredGroupCommand::DeferredGroupCommand;
  void Execute() override;
};

// True when a local group of the identifier's machine account name exists (letter case ignored); the
// listing's error is thrown.
bool GroupExists(const std::wstring& id);
// The group's SID; throws 0x450001 "Failed to get SID of '<name>' group" with the Windows error.
SidHolder GetGroupSid(const std::wstring& name);
// Its text; throws 0x450001 "Failed to convert SID to string for '<name>' group" as well.
std::wstring GetGroupSidString(const std::wstring& name);
// Writes the value id = sid under key_path; throws 0x450001 "Failed to save SID ..." with the Windows error.
void SaveGroupSidIntoRegistry(const std::wstring& key_path, const std::wstring& id, const std::wstring& sid);
// Removes the value (none is success), then the key once it is empty; the registry's errors are thrown.
void RemoveGroupSidFromRegistry(const std::wstring& key_path, const std::wstring& id);
// The text of "created_user_groups_reg", looked up afresh; throws 0x450001 when the module lacks it.
std::wstring CreatedGroupsKeyPath();
// Whether the group's SID is recorded under key_path.
bool IsGroupRecorded(const std::wstring& key_path, const std::wstring& id);

}  // namespace UsersAndGroups
