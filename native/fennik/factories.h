// The command factories of fennik's framework exports and the commands the export table owns. A factory takes
// what it needs from the running action's context (tracer, CustomActionData of its family, installer
// properties) and hands back the command; the runner runs it and turns the outcome into the installer result.
//
//   CUSTOM_ACTION_FRAMEWORK_EXPORT(CollectItemsToCleanup, Fennik::MakeCollectItemsToCleanup)

#pragma once

#include <windows.h>

#include <memory>

#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

namespace Fennik {

// The ...Prepn exports of the Agent... actions.
class NopCommand final : public CustomActionFramework::Command {
 public:
  void Execute() override {}
};

// The clean-up pair: opening and releasing the family's store (a writer or a reader, held until the command
// goes) is the whole effect.
class EmptyCommand final : public CustomActionFramework::Command {
 public:
  EmptyCommand(CustomActionFramework::TracerPtr tracer, std::shared_ptr<void> family_data)
      : tracer_(std::move(tracer)), family_data_(std::move(family_data)) {}
  void Execute() override {}

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<void> family_data_;
};

// Both sides of one family over one hidden list, so that one "MsiHiddenProperties" read serves both.
struct CADataInOut {
  std::shared_ptr<CustomActionFramework::CADataInput> input;
  std::shared_ptr<CustomActionFramework::CADataOutput> output;
};
CADataInOut CreateCADataInOut(const GUID& family);

std::unique_ptr<CustomActionFramework::Command> MakeNopCommand();
std::unique_ptr<CustomActionFramework::Command> MakeCollectItemsToCleanup();
std::unique_ptr<CustomActionFramework::Command> MakeCleanupOnUninstall();
std::unique_ptr<CustomActionFramework::Command> MakeDeleteBrakmoorStorage();
std::unique_ptr<CustomActionFramework::Command> MakeSaveHttpProxySettingsPrepn();
std::unique_ptr<CustomActionFramework::Command> MakeSaveHttpProxySettings();
std::unique_ptr<CustomActionFramework::Command> MakeDeleteHttpProxySettings();
// PrepareFirewallRules; AddFirewallRules and RemoveFirewallRules share the second.
std::unique_ptr<CustomActionFramework::Command> MakePrepareFirewallRules();
std::unique_ptr<CustomActionFramework::Command> MakeAddRemoveFirewallRules();
// The folder-permission actions.
std::unique_ptr<CustomActionFramework::Command> MakeChangeTargetDirToSetPermissions();
std::unique_ptr<CustomActionFramework::Command> MakeSetAppDataPermissionsPrepn();
std::unique_ptr<CustomActionFramework::Command> MakeSetAppDataPermissions();
std::unique_ptr<CustomActionFramework::Command> MakeSetCustomTargetDirPermissionsPrepn();
std::unique_ptr<CustomActionFramework::Command> MakeSetCustomTargetDirPermissions();

// PrepareGroups, InstallGroups, UninstallGroups.
std::unique_ptr<CustomActionFramework::Command> MakePrepareGroups();
std::unique_ptr<CustomActionFramework::Command> MakeInstallGroups();
std::unique_ptr<CustomActionFramework::Command> MakeUninstallGroups();

// PrepareUsers, InstallUsers, UninstallUsers.
std::unique_ptr<CustomActionFramework::Command> MakePrepareUsers();
std::unique_ptr<CustomActionFramework::Command> MakeInstallUsers();
std::unique_ptr<CustomActionFramework::Command> MakeUninstallUsers();

// No command.

}  // namespace Fennik
