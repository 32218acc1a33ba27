// The service accounts of the package: PrepareUser settles per entry of "ServiceUsers" which account the
// service runs under (one named through the entry's properties, a built-in one, the account an earlier
// installation recorded, or a new one with a generated name), publishes its name and password in the entry's
// properties and records in CustomActionData what the deferred actions do. It only reads the machine: the
// recorded account's name, never its password, which the installing user may not read. The recorded account
// gets a new generated password: InstallUser records it, keeping the replaced one, and sets it on the account
// and on every service of the machine that logs on as the account (the entry's other components may stay
// installed with their services); it creates and records an account flagged for installation; UninstallUser
// deletes a recorded one flagged for removal. Run in rollback mode each acts on the entries the other one was
// to handle; UninstallUser's rollback also gives a renewed account and its services the replaced password
// back. The published password's property is listed in "MsiHiddenProperties" before it is set, so the
// installer never logs it.
//
//   UsersAndGroups::PrepareUser(tracer, L"Agent", properties, storage, data, record, install).Execute();
//   UsersAndGroups::InstallUser(tracer, L"Agent", storage, MsiApi::CreateWinApi(), record,
//   install).Execute();
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>

#include "common/error.h"
#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/cad_properties_storage.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/msi_user_data_storage.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/registry_created_service_user_storage.h"

namespace UsersAndGroups {

// Errors end the command (and the action).
class PrepareUser final : public CustomActionFramework::Command {
 public:
  PrepareUser(CustomActionFramework::TracerPtr tracer, std::wstring id,
              std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties,
              std::shared_ptr<UserPropertiesStorage> storage, std::shared_ptr<UserDataStorage> data,
              std::shared_ptr<CreatedServiceUserStorage> record, MSIHANDLE install)
      : tracer_(std::move(tracer)),
        id_(std::move(id)),
        properties_(std::move(properties)),
        storage_(std::move(storage)),
        data_(std::move(data)),
        record_(std::move(record)),
        install_(install) {}
  void Execute() override;

 private:
  void Publish(const UserData& data, const std::wstring& name, const std::wstring& password);

  CustomActionFramework::TracerPtr tracer_;
  std::wstring id_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
  std::shared_ptr<UserPropertiesStorage> storage_;
  std::shared_ptr<UserDataStorage> data_;
  std::shared_ptr<CreatedServiceUserStorage> record_;
  MSIHANDLE install_;
};

// What InstallUser and UninstallUser hold.
class DeferredUserCommand : public CustomActionFramework::Command {
 public:
  DeferredUserCommand(CustomActionFramework::TracerPtr tracer, std::wstring id,
                      std::shared_ptr<UserPropertiesStorage> storage, std::shared_ptr<MsiApi::WinApi> api,
                      std::shared_ptr<CreatedServiceUserStorage> record, MSIHANDLE install)
      : tracer_(std::move(tracer)),
        id_(std::move(id)),
        storage_(std::move(storage)),
        api_(std::move(api)),
        record_(std::move(record)),
        install_(install) {}

 protected:
  // The password on every service whose logon account is this one (its forms compared as
  // ConvertDotToComputerName gives them). A service whose configuration cannot be read is traced and left; a
  // list that cannot be read and each service of the account that cannot be changed are traced, and the first
  // such error is the result, empty when none.
  Common::Error SetServicesPassword(const std::wstring& account, const std::wstring& password);

  CustomActionFramework::TracerPtr tracer_;
  std::wstring id_;
  std::shared_ptr<UserPropertiesStorage> storage_;
  std::shared_ptr<MsiApi::WinApi> api_;
  std::shared_ptr<CreatedServiceUserStorage> record_;
  MSIHANDLE install_;
};

// Errors end the command (and the action).
class InstallUser final : public DeferredUserCommand {
 public:
  using DeferredUserCommand::DeferredUserCommand;
  void Execute() override;

 private:
  // The recorded account's new password, recorded (the replaced one kept), then set on the account and its
  // services; a failure ends the command, and UninstallUser's rollback undoes what was set.
  void Renew();
};

// A record that cannot be read ends the command; a failed deletion or restoration of the account is traced
// and the record stays.
class UninstallUser final : public DeferredUserCommand {
 public:
  using DeferredUserCommand::DeferredUserCommand;
  void Execute() override;
  // Deletes the account's profile (an account that never logged on has none: traced) and the account.
  void DeleteUser(const std::wstring& name);

 private:
  // The replaced password back on the account, its services and in the record, when the record holds this
  // installation's.
  void RestorePassword();
};

// Lists the property in the installer's "MsiHiddenProperties" (";"-separated) unless it is there.
void HideInstallerProperty(CustomActionFramework::PropertyStorageApi& properties, const std::wstring& name);

}  // namespace UsersAndGroups
