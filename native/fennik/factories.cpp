#include "fennik/factories.h"

#include "fennik/families.h"
#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action/brakmoor_storage.h"
#include "inst_supp/msi_supp/custom_actions/firewall_rules/firewall_rules.h"
#include "inst_supp/msi_supp/custom_actions/folder_permissions/lib/impl/commands.h"
#include "inst_supp/msi_supp/custom_actions/http_proxy_settings/http_proxy_actions.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/group_factories.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/user_factories.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace Fennik {

using CustomActionFramework::Command;

CADataInOut CreateCADataInOut(const GUID& family) {
  const std::shared_ptr<CustomActionFramework::HiddenProperties> hidden =
      CustomActionFramework::CreateHiddenProperties();
  return {CustomActionFramework::CreateCADataInputWithHidden(family, hidden),
          CustomActionFramework::CreateCADataOutputWithHidden(family, hidden)};
}

std::unique_ptr<Command> MakeNopCommand() {
  return std::make_unique<NopCommand>();
}

std::unique_ptr<Command> MakeCollectItemsToCleanup() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  return std::make_unique<EmptyCommand>(std::move(tracer),
                                        CustomActionFramework::CreateCADataInput(kCleanupFamily));
}

std::unique_ptr<Command> MakeCleanupOnUninstall() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  return std::make_unique<EmptyCommand>(std::move(tracer),
                                        CustomActionFramework::CreateCADataOutput(kCleanupFamily));
}

std::unique_ptr<Command> MakeDeleteBrakmoorStorage() {
  return std::make_unique<BrakmoorStorage::DeleteBrakmoorStorage>(CustomActionFramework::GetTracer());
}

namespace {

// The proxy family's hidden list: the running action's, with the proxy password.
std::shared_ptr<CustomActionFramework::HiddenProperties> CreateProxyHiddenProperties() {
  std::shared_ptr<CustomActionFramework::HiddenProperties> hidden =
      CustomActionFramework::CreateHiddenProperties();
  hidden->Add(HttpProxy::kPasswordProperty);
  return hidden;
}

}  // namespace

std::unique_ptr<Command> MakeSaveHttpProxySettingsPrepn() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  std::shared_ptr<CustomActionFramework::CADataInput> input =
      CustomActionFramework::CreateCADataInputWithHidden(kHttpProxyFamily, CreateProxyHiddenProperties());
  std::vector<std::unique_ptr<HttpProxy::SettingsReader>> readers;
  readers.push_back(
      std::make_unique<HttpProxy::CmdSettingsReader>(tracer, CustomActionFramework::CreateCMDProperties()));
  readers.push_back(std::make_unique<HttpProxy::QuenlorSettingsReader>(tracer));
  readers.push_back(std::make_unique<HttpProxy::VerrowSettingsReader>(tracer));
  return std::make_unique<HttpProxy::SaveHttpProxySettingsPrepn>(
      tracer, std::move(readers), std::make_unique<HttpProxy::CaDataSettingsWriter>(tracer, input), input,
      [install = CustomActionFramework::CreateContextForReading()->GetHandle(), api = MsiApi::CreateWinApi()](
          const std::wstring& feature, INSTALLSTATE* installed, INSTALLSTATE* action) {
        return api->GetFeatureState(install, feature, installed, action);
      });
}

std::unique_ptr<Command> MakeSaveHttpProxySettings() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  std::shared_ptr<CustomActionFramework::CADataOutput> output =
      CustomActionFramework::CreateCADataOutputWithHidden(kHttpProxyFamily, CreateProxyHiddenProperties());
  return std::make_unique<HttpProxy::SaveHttpProxySettings>(
      tracer, std::make_unique<HttpProxy::CaDataSettingsReader>(tracer, output), output);
}

std::unique_ptr<Command> MakeDeleteHttpProxySettings() {
  return std::make_unique<HttpProxy::DeleteHttpProxySettings>(CustomActionFramework::GetTracer());
}

std::unique_ptr<Command> MakePrepareFirewallRules() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  const MSIHANDLE install = CustomActionFramework::CreateContextForReading()->GetHandle();
  auto enumerator = std::make_shared<FirewallRules::MsiRulesEnumerator>(
      tracer, install, std::make_shared<SimpleDB::Msi::QueriesFactory>(install),
      CustomActionFramework::CreateCMDProperties());
  auto storage =
      std::make_shared<FirewallRules::CadStorage>(CustomActionFramework::CreateCADataInput(kFirewallFamily));
  return std::make_unique<FirewallRules::Prepare>(std::move(tracer), std::move(enumerator),
                                                  std::move(storage));
}

std::unique_ptr<Command> MakeAddRemoveFirewallRules() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  return std::make_unique<FirewallRules::AddRemoveRules>(
      std::move(tracer), std::make_shared<FirewallRules::CadEnumerator>(
                             CustomActionFramework::CreateCADataOutput(kFirewallFamily)));
}

std::unique_ptr<Command> MakeChangeTargetDirToSetPermissions() {
  return std::make_unique<FolderPermissions::ChangeTargetDirToSetPermissions>(
      CustomActionFramework::GetTracer(), CustomActionFramework::CreateCMDProperties());
}

std::unique_ptr<Command> MakeSetAppDataPermissionsPrepn() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  return std::make_unique<FolderPermissions::SetAppDataPermissionsPrepn>(
      std::move(tracer), CustomActionFramework::CreateCMDProperties(),
      CustomActionFramework::CreateCADataInput(kFolderFamily),
      std::make_shared<FolderPermissions::NullServicesEnumerator>());
}

std::unique_ptr<Command> MakeSetAppDataPermissions() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  return std::make_unique<FolderPermissions::SetAppDataPermissions>(
      std::move(tracer), CustomActionFramework::CreateCADataOutput(kFolderFamily));
}

std::unique_ptr<Command> MakeSetCustomTargetDirPermissionsPrepn() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  return std::make_unique<FolderPermissions::SetCustomTargetDirPermissionsPrepn>(
      std::move(tracer), CustomActionFramework::CreateCMDProperties(),
      CustomActionFramework::CreateCADataInput(kFolderFamily),
      std::make_shared<FolderPermissions::NullServicesEnumerator>());
}

std::unique_ptr<Command> MakeSetCustomTargetDirPermissions() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  return std::make_unique<FolderPermissions::SetCustomTargetDirPermissions>(
      std::move(tracer), CustomActionFramework::CreateCADataOutput(kFolderFamily));
}

std::unique_ptr<Command> MakePrepareGroups() {
  return UsersAndGroups::MakePrepareGroups(kUsersAndGroupsFamily);
}

std::unique_ptr<Command> MakeInstallGroups() {
  return UsersAndGroups::MakeInstallGroups(kUsersAndGroupsFamily, MsiApi::CreateWinApi());
}

std::unique_ptr<Command> MakeUninstallGroups() {
  return UsersAndGroups::MakeUninstallGroups(kUsersAndGroupsFamily, MsiApi::CreateWinApi());
}

std::unique_ptr<Command> MakePrepareUsers() {
  return UsersAndGroups::MakePrepareUsers(kUsersAndGroupsFamily);
}

std::unique_ptr<Command> MakeInstallUsers() {
  return UsersAndGroups::MakeInstallUsers(kUsersAndGroupsFamily, MsiApi::CreateWinApi());
}

std::unique_ptr<Command> MakeUninstallUsers() {
  return UsersAndGroups::MakeUninstallUsers(kUsersAndGroupsFamily, MsiApi::CreateWinApi());
}

}  // namespace Fennik
