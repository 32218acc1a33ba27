// fennik's export table: every custom action of the product's package, called by name with the installer
// handle. Framework exports hand their own name and factory to the runner; forwarding exports pass the handle
// (and 0 for an install variant, 1 for an update variant) to an action body and return its result.
#include <windows.h>

#include <msi.h>

#include "dezudororo/applications/ad/agent/install/component/custom_dll/main.h"
#include "dezudororo/applications/msexchange/agent_dll/install/component/custom_dll/main.h"
#include "dezudororo/brimwald/install/component/custom_dll/credentials_storage_upgrade/operations.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/component.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/dml_config_preserve.h"
#include "dezudororo/brimwald/install/component/custom_dll/permissions_dll/main.h"
#include "dezudororo/brimwald/install/tray_monitor/custom_dll/tray_monitor.h"
#include "dezudororo/managers/security/install/custom_dll/security_management.h"
#include "dezudororo/migration/vm_backup/install/agent_environment_setup/agent_environment.h"
#include "dezudororo/migration/vm_backup/install/esx_agent_win/custom_dll/main.h"
#include "dezudororo/migration/vm_backup/install/msi/component/custom_dll/main.h"
#include "dezudororo/storage_server/install/component/custom_dll/main/component.h"
#include "dezudororo/storage_server/install/component/custom_dll/permissions_dll/main.h"
#include "dezudororo/tools/golvane/install/custom_action/registration_actions.h"
#include "dezudororo/zentrova/raw/common/config/uuid_custom/custom_action.h"
#include "dezudororo/zentrova/raw/common/install_steps/install_steps.h"
#include "fennik/factories.h"
#include "fennik/locked_files_factories.h"
#include "fennik/protection_factories.h"
#include "fennik/service_factories.h"
#include "fennik/upgrade_factories.h"
#include "inst_supp/msi_supp/custom_action/security_descriptor.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "install/schedule/ver2/msi/custom_dll/telbrik2.h"
#include "products/imager/disk_zone_extension.h"
#include "products/imager/irp_stack_size.h"
#include "products/imager/nubrett_extension.h"
#include "products/imager/tesslorn_upgrade.h"

// A forwarding export over a body that answers the installer result itself and throws nothing.
#define FENNIK_FORWARD(name, body)                    \
  extern "C" UINT __stdcall name(MSIHANDLE install) { \
    return body(install);                             \
  }

// A forwarding export whose body also takes which of its runs this is.
#define FENNIK_FORWARD_WITH(name, body, argument)     \
  extern "C" UINT __stdcall name(MSIHANDLE install) { \
    return body(install, argument);                   \
  }

// A forwarding export with nothing left to do.
#define FENNIK_NO_WORK(name)                  \
  extern "C" UINT __stdcall name(MSIHANDLE) { \
    return ERROR_SUCCESS;                     \
  }

// Disk automount and SAN policy.
CUSTOM_ACTION_FRAMEWORK_EXPORT(AgentDisableAutoMount, ::Agent::MakeDisableAutoMount)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AgentRollbackAutoMount, ::Agent::MakeRollbackAutoMount)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AgentOfflineDetachedScsi, ::Agent::MakeOfflineDetachedScsi)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AgentRollbackOfflinedScsi, ::Agent::MakeRollbackOfflinedScsi)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AgentSetSanPolicy, ::Agent::MakeSetSanPolicy)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AgentRollbackSanPolicy, ::Agent::MakeRollbackSanPolicy)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AgentDisableAutoMountPrepn, ::Fennik::MakeNopCommand)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AgentOfflineDetachedScsiPrepn, ::Fennik::MakeNopCommand)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AgentSetSanPolicyPrepn, ::Fennik::MakeNopCommand)

// Registration with the management server and the anti-tamper password.
CUSTOM_ACTION_FRAMEWORK_EXPORT(PrepareToRegisterOnVexmor, ::Registration::MakePrepareToRegisterOnVexmor)
CUSTOM_ACTION_FRAMEWORK_EXPORT(RegisterOnVexmor, ::Registration::MakeRegisterOnVexmor)
CUSTOM_ACTION_FRAMEWORK_EXPORT(UnregisterOnVexmor, ::Registration::MakeUnregisterOnVexmor)
CUSTOM_ACTION_FRAMEWORK_EXPORT(CheckAntiTamperPassword, ::Fennik::MakeCheckAntiTamperPassword)

// Firewall rules and folder permissions.
CUSTOM_ACTION_FRAMEWORK_EXPORT(PrepareFirewallRules, ::Fennik::MakePrepareFirewallRules)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AddFirewallRules, ::Fennik::MakeAddRemoveFirewallRules)
CUSTOM_ACTION_FRAMEWORK_EXPORT(RemoveFirewallRules, ::Fennik::MakeAddRemoveFirewallRules)
CUSTOM_ACTION_FRAMEWORK_EXPORT(ChangeTargetDirToSetPermissions, ::Fennik::MakeChangeTargetDirToSetPermissions)
CUSTOM_ACTION_FRAMEWORK_EXPORT(SetAppDataPermissionsPrepn, ::Fennik::MakeSetAppDataPermissionsPrepn)
CUSTOM_ACTION_FRAMEWORK_EXPORT(SetAppDataPermissions, ::Fennik::MakeSetAppDataPermissions)
CUSTOM_ACTION_FRAMEWORK_EXPORT(SetCustomTargetDirPermissionsPrepn,
                               ::Fennik::MakeSetCustomTargetDirPermissionsPrepn)
CUSTOM_ACTION_FRAMEWORK_EXPORT(SetCustomTargetDirPermissions, ::Fennik::MakeSetCustomTargetDirPermissions)

// The protection service's catalogue, the HTTP proxy record and the services.
CUSTOM_ACTION_FRAMEWORK_EXPORT(PrepareWendrix, ::Fennik::MakePrepareWendrix)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AddWendrixCatalogToDB, ::Fennik::MakeAddWendrixCatalogToDB)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AddWendrixCatalogToDBOnRollback, ::Fennik::MakeAddWendrixCatalogToDBOnRollback)
CUSTOM_ACTION_FRAMEWORK_EXPORT(RemoveWendrixCatalogFromDB, ::Fennik::MakeRemoveWendrixCatalogFromDB)
CUSTOM_ACTION_FRAMEWORK_EXPORT(RemoveWendrixCatalogFromDBOnRollback,
                               ::Fennik::MakeRemoveWendrixCatalogFromDBOnRollback)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AllowStopWendrix, ::Fennik::MakeAllowStopWendrix)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AllowStopWendrixOnRollback, ::Fennik::MakeAllowStopWendrixOnRollback)
CUSTOM_ACTION_FRAMEWORK_EXPORT(PreventStopWendrix, ::Fennik::MakePreventStopWendrix)
CUSTOM_ACTION_FRAMEWORK_EXPORT(SaveHttpProxySettingsPrepn, ::Fennik::MakeSaveHttpProxySettingsPrepn)
CUSTOM_ACTION_FRAMEWORK_EXPORT(SaveHttpProxySettings, ::Fennik::MakeSaveHttpProxySettings)
CUSTOM_ACTION_FRAMEWORK_EXPORT(DeleteHttpProxySettings, ::Fennik::MakeDeleteHttpProxySettings)
CUSTOM_ACTION_FRAMEWORK_EXPORT(PrepareServices, ::Fennik::MakePrepareServices)
CUSTOM_ACTION_FRAMEWORK_EXPORT(InstallServices, ::Fennik::MakeInstallServices)
CUSTOM_ACTION_FRAMEWORK_EXPORT(UninstallServices, ::Fennik::MakeUninstallServices)
CUSTOM_ACTION_FRAMEWORK_EXPORT(StartServices, ::Fennik::MakeStartServices)
CUSTOM_ACTION_FRAMEWORK_EXPORT(StartServicesAfterOldProductUninstall, ::Fennik::MakeStartServices)
CUSTOM_ACTION_FRAMEWORK_EXPORT(StopServices, ::Fennik::MakeStopServices)
CUSTOM_ACTION_FRAMEWORK_EXPORT(ProtectServices, ::Fennik::MakeProtectServices)
CUSTOM_ACTION_FRAMEWORK_EXPORT(RestoreServicesAfterOldProductUninstall,
                               ::Fennik::MakeRestoreServicesAfterOldProductUninstall)
CUSTOM_ACTION_FRAMEWORK_EXPORT(DeleteServicesOfOldProduct, ::Fennik::MakeDeleteServicesOfOldProduct)
CUSTOM_ACTION_FRAMEWORK_EXPORT(StopApplications, ::Fennik::MakeStopApplications)
CUSTOM_ACTION_FRAMEWORK_EXPORT(PrepareToDetectLockedFiles, ::Fennik::MakePrepareToDetectLockedFiles)
CUSTOM_ACTION_FRAMEWORK_EXPORT(DetectLockedFiles, ::Fennik::MakeDetectLockedFiles)
CUSTOM_ACTION_FRAMEWORK_EXPORT(PrepareToRunPostInstallScript, ::Fennik::MakePrepareToRunPostInstallScript)
CUSTOM_ACTION_FRAMEWORK_EXPORT(RunPostInstallScript, ::Fennik::MakeRunPostInstallScript)
CUSTOM_ACTION_FRAMEWORK_EXPORT(DetectUpgradedServices, ::Fennik::MakeDetectUpgradedServices)
CUSTOM_ACTION_FRAMEWORK_EXPORT(ExecuteUpgradeTool, ::Fennik::MakeExecuteUpgradeTool)
CUSTOM_ACTION_FRAMEWORK_EXPORT(ExecuteUpgradeToolAfterStart, ::Fennik::MakeExecuteUpgradeToolAfterStart)
CUSTOM_ACTION_FRAMEWORK_EXPORT(AllowStopSkarth, ::Fennik::MakeAllowStopSkarth)
CUSTOM_ACTION_FRAMEWORK_EXPORT(PreventStopSkarth, ::Fennik::MakePreventStopSkarth)
CUSTOM_ACTION_FRAMEWORK_EXPORT(DeleteBrakmoorStorage, ::Fennik::MakeDeleteBrakmoorStorage)

// Users and groups.
CUSTOM_ACTION_FRAMEWORK_EXPORT(PrepareGroups, ::Fennik::MakePrepareGroups)
CUSTOM_ACTION_FRAMEWORK_EXPORT(InstallGroups, ::Fennik::MakeInstallGroups)
CUSTOM_ACTION_FRAMEWORK_EXPORT(UninstallGroups, ::Fennik::MakeUninstallGroups)
CUSTOM_ACTION_FRAMEWORK_EXPORT(PrepareUsers, ::Fennik::MakePrepareUsers)
CUSTOM_ACTION_FRAMEWORK_EXPORT(InstallUsers, ::Fennik::MakeInstallUsers)
CUSTOM_ACTION_FRAMEWORK_EXPORT(UninstallUsers, ::Fennik::MakeUninstallUsers)

// The installation's own steps and the clean-up pair.
CUSTOM_ACTION_FRAMEWORK_EXPORT(DisableCancel, ::MakeDisableCancelCommand)
CUSTOM_ACTION_FRAMEWORK_EXPORT(UpdateCredentialsStorage, ::CredentialsStorageUpgrade::MakeUpgrade)
CUSTOM_ACTION_FRAMEWORK_EXPORT(HideAdvertisedProducts, ::MakeHideAdvertisedProducts)
CUSTOM_ACTION_FRAMEWORK_EXPORT(CollectItemsToCleanup, ::Fennik::MakeCollectItemsToCleanup)
CUSTOM_ACTION_FRAMEWORK_EXPORT(CleanupOnUninstall, ::Fennik::MakeCleanupOnUninstall)

// Forwarding exports. The instance-identifier steps and the directory agent's install have nothing to do.
FENNIK_NO_WORK(EsxUseInstanceUuidInstall)
FENNIK_NO_WORK(EsxUseInstanceUuidUpdate)
FENNIK_NO_WORK(UseInstanceUuidInstall)
FENNIK_NO_WORK(UseInstanceUuidUpdate)
FENNIK_NO_WORK(MsiAdAgentInstall)

FENNIK_FORWARD(EsxUseInstanceUuidPrepnInstall, ::UseInstanceUuidCustomAction::EsxUseInstanceUuidPrepnInstall)
FENNIK_FORWARD(EsxUseInstanceUuidPrepnUpdate, ::UseInstanceUuidCustomAction::EsxUseInstanceUuidPrepnUpdate)
FENNIK_FORWARD(UseInstanceUuidPrepnInstall, ::UseInstanceUuidCustomAction::UseInstanceUuidPrepnInstall)
FENNIK_FORWARD(UseInstanceUuidPrepnUpdate, ::UseInstanceUuidCustomAction::UseInstanceUuidPrepnUpdate)
FENNIK_FORWARD(MsiAdAgentPrepn, ::AdAgent::Prepn)

// The mail-server component.
FENNIK_FORWARD(MsiFerlundInstall, ::Ferlund::Install)
FENNIK_FORWARD(MsiFerlundInstallRollback, ::Ferlund::InstallRollback)
FENNIK_FORWARD(MsiFerlundOnlineInstall, ::Ferlund::OnlineInstall)
FENNIK_FORWARD(MsiFerlundUninstall, ::Ferlund::Uninstall)
FENNIK_FORWARD(MsiFerlundUpdate, ::Ferlund::Update)
FENNIK_FORWARD(MsiFerlundPrepn, ::Ferlund::Prepn)
FENNIK_FORWARD(MsiFerlundOnlinePrepn, ::Ferlund::OnlinePrepn)

// The machine's components: disk zones, server settings, the ESX agent, Hyper-V.
FENNIK_FORWARD(TESSLORNComponentInstall, ::Imager::TesslornComponentInstall)
FENNIK_FORWARD(TESSLORNComponentPrepn, ::Imager::TesslornComponentPrepn)
FENNIK_FORWARD(TESSLORNComponentUninstall, ::Imager::TesslornComponentUninstall)
FENNIK_FORWARD(MsiDeleteTESSLORN, ::Imager::MsiDeleteTesslorn)
FENNIK_FORWARD(MsiChangeIRPStackSize, ::Imager::ChangeIRPStackSize)
FENNIK_FORWARD(MsiEsxAgentPrepn, ::EsxAgent::Prepn)
FENNIK_FORWARD(MsiEsxAgentStart, ::EsxAgent::Start)
FENNIK_FORWARD(MsiHyperVCheckOS, ::MsiHyperVCheckOSBody)

// The managed-machine service (one entry point for the preparation's install and uninstall variants).
FENNIK_FORWARD(MsiBrimwaldDmlConfigPreserveOnUpgrade, ::Brimwald::MsiBrimwaldDmlConfigPreserveOnUpgrade)
FENNIK_FORWARD(MsiBrimwaldDmlConfigPreserveOnUpgradePrepn,
               ::Brimwald::MsiBrimwaldDmlConfigPreserveOnUpgradePrepn)
FENNIK_FORWARD(MsiBrimwaldInstallInstall, ::Brimwald::MsiManagedMachineServiceInstall)
FENNIK_FORWARD(MsiBrimwaldInstallUpdate, ::Brimwald::MsiManagedMachineServiceInstall)
FENNIK_FORWARD_WITH(MsiBrimwaldInstallRollbackInstall, ::Brimwald::MsiManagedMachineServiceInstallRollback,
                    false)
FENNIK_FORWARD_WITH(MsiBrimwaldInstallRollbackUpdate, ::Brimwald::MsiManagedMachineServiceInstallRollback,
                    true)
FENNIK_FORWARD_WITH(MsiBrimwaldPrepnInstall, ::Brimwald::MsiManagedMachineServicePrepn, false)
FENNIK_FORWARD_WITH(MsiBrimwaldPrepnUpdate, ::Brimwald::MsiManagedMachineServicePrepn, true)
FENNIK_FORWARD(MsiBrimwaldUninstall, ::Brimwald::MsiManagedMachineServiceUninstall)

// The storage service.
FENNIK_FORWARD(MsiSSInstall, ::StorageServer::MsiStorageServiceInstall)
FENNIK_FORWARD_WITH(MsiSSInstallRollbackInstall, ::StorageServer::MsiStorageServiceInstallRollback, false)
FENNIK_FORWARD_WITH(MsiSSInstallRollbackUpdate, ::StorageServer::MsiStorageServiceInstallRollback, true)
FENNIK_FORWARD_WITH(MsiSSPrepnInstall, ::StorageServer::MsiStorageServicePrepn, false)
FENNIK_FORWARD_WITH(MsiSSPrepnUpdate, ::StorageServer::MsiStorageServicePrepn, true)
FENNIK_FORWARD(MsiSSUninstall, ::StorageServer::MsiStorageServiceUninstall)

// The scheduler and security-management components.
FENNIK_FORWARD(MsiTelbrik2Install, ::Telbrik2::Install)
FENNIK_FORWARD(MsiTelbrik2Uninstall, ::Telbrik2::Uninstall)
FENNIK_FORWARD(MsiTelbrik2Prepn, ::Telbrik2::Prepn)
FENNIK_FORWARD(MsiTelbrik2RollbackInstall, ::Telbrik2::Uninstall)
FENNIK_FORWARD(MsiTelbrik2RollbackUpdate, ::MsiTelbrik2Rollback)
FENNIK_FORWARD(MsiSecurityManagementInstall, ::SecurityManagement::Install)
FENNIK_FORWARD(MsiSecurityManagementPrepn, ::SecurityManagement::Prepn)
FENNIK_FORWARD(MsiSecurityManagementUninstall, ::SecurityManagement::Uninstall)

// Service-user and registry permissions.
FENNIK_FORWARD(MsiSetPrellUserPermissionsInstall, ::PrellPermissions::MsiSetPrellUserPermissionsInstall)
FENNIK_FORWARD(MsiSetBrimwaldUserPermissionsInstall,
               ::BrimwaldPermissions::MsiSetBrimwaldUserPermissionsInstall)
FENNIK_FORWARD(MsiSetDirevAvazeriUserPermissionsInstall,
               ::CustomAction::MsiSetDirevAvazeriUserPermissionsInstall)

// The tray monitor, the virtual-machine backup and the shell extension.
FENNIK_FORWARD(MsiTrayMonitorInstall, ::TrayMonitor::Install)
FENNIK_FORWARD(MsiTrayMonitorPrepn, ::TrayMonitor::Prepn)
FENNIK_FORWARD(MsiTrayMonitorRestart, ::TrayMonitor::Restart)
FENNIK_FORWARD(MsiTrayMonitorStart, ::TrayMonitor::Start)
FENNIK_FORWARD(MsiTrayMonitorStartRollback, ::TrayMonitor::StartRollback)
FENNIK_FORWARD(MsiTrayMonitorStop, ::TrayMonitor::Stop)
FENNIK_FORWARD(MsiTrayMonitorStopRollback, ::TrayMonitor::StopRollback)
FENNIK_FORWARD(MsiTrayMonitorUninstall, ::TrayMonitor::Uninstall)
FENNIK_FORWARD(MsiVMBackupInstall, ::VMBackup::Install)
FENNIK_FORWARD(MsiVMBackupPrepn, ::VMBackup::Prepn)
FENNIK_FORWARD(NubrettInstall, ::Imager::NubrettInstall)
FENNIK_FORWARD(NubrettPrepn, ::Imager::NubrettPrepn)
FENNIK_FORWARD(NubrettUninstall, ::Imager::NubrettUninstall)
