// fennik's export table: every custom action of the product's package, called by name with the installer
// handle. Framework exports hand their own name and factory to the runner; forwarding exports pass the handle
// (and 0 for an install variant, 1 for an update variant) to an action body through the export guard.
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
#include "inst_supp/msi_supp/custom_action_framework/export_guard.h"
#include "install/schedule/ver2/msi/custom_dll/telbrik2.h"
#include "products/imager/disk_zone_extension.h"
#include "products/imager/irp_stack_size.h"
#include "products/imager/nubrett_extension.h"
#include "products/imager/tesslorn_upgrade.h"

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

CUSTOM_ACTION_FRAMEWORK_FORWARD(EsxUseInstanceUuidPrepnInstall,
                                ::UseInstanceUuidCustomAction::EsxUseInstanceUuidPrepnInstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD(EsxUseInstanceUuidPrepnUpdate,
                                ::UseInstanceUuidCustomAction::EsxUseInstanceUuidPrepnUpdate)
CUSTOM_ACTION_FRAMEWORK_FORWARD(UseInstanceUuidPrepnInstall,
                                ::UseInstanceUuidCustomAction::UseInstanceUuidPrepnInstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD(UseInstanceUuidPrepnUpdate,
                                ::UseInstanceUuidCustomAction::UseInstanceUuidPrepnUpdate)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiAdAgentPrepn, ::AdAgent::Prepn)

// The mail-server component.
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiFerlundInstall, ::Ferlund::Install)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiFerlundInstallRollback, ::Ferlund::InstallRollback)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiFerlundOnlineInstall, ::Ferlund::OnlineInstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiFerlundUninstall, ::Ferlund::Uninstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiFerlundUpdate, ::Ferlund::Update)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiFerlundPrepn, ::Ferlund::Prepn)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiFerlundOnlinePrepn, ::Ferlund::OnlinePrepn)

// The machine's components: disk zones, server settings, the ESX agent, Hyper-V.
CUSTOM_ACTION_FRAMEWORK_FORWARD(TESSLORNComponentInstall, ::Imager::TesslornComponentInstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD(TESSLORNComponentPrepn, ::Imager::TesslornComponentPrepn)
CUSTOM_ACTION_FRAMEWORK_FORWARD(TESSLORNComponentUninstall, ::Imager::TesslornComponentUninstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiDeleteTESSLORN, ::Imager::MsiDeleteTesslorn)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiChangeIRPStackSize, ::Imager::ChangeIRPStackSize)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiEsxAgentPrepn, ::EsxAgent::Prepn)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiEsxAgentStart, ::EsxAgent::Start)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiHyperVCheckOS, ::MsiHyperVCheckOSBody)

// The managed-machine service (one entry point for the preparation's install and uninstall variants).
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiBrimwaldDmlConfigPreserveOnUpgrade,
                                ::Brimwald::MsiBrimwaldDmlConfigPreserveOnUpgrade)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiBrimwaldDmlConfigPreserveOnUpgradePrepn,
                                ::Brimwald::MsiBrimwaldDmlConfigPreserveOnUpgradePrepn)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiBrimwaldInstallInstall, ::Brimwald::MsiManagedMachineServiceInstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiBrimwaldInstallUpdate, ::Brimwald::MsiManagedMachineServiceInstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD_WITH(MsiBrimwaldInstallRollbackInstall,
                                     ::Brimwald::MsiManagedMachineServiceInstallRollback, false)
CUSTOM_ACTION_FRAMEWORK_FORWARD_WITH(MsiBrimwaldInstallRollbackUpdate,
                                     ::Brimwald::MsiManagedMachineServiceInstallRollback, true)
CUSTOM_ACTION_FRAMEWORK_FORWARD_WITH(MsiBrimwaldPrepnInstall, ::Brimwald::MsiManagedMachineServicePrepn,
                                     false)
CUSTOM_ACTION_FRAMEWORK_FORWARD_WITH(MsiBrimwaldPrepnUpdate, ::Brimwald::MsiManagedMachineServicePrepn, true)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiBrimwaldUninstall, ::Brimwald::MsiManagedMachineServiceUninstall)

// The storage service.
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiSSInstall, ::StorageServer::MsiStorageServiceInstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD_WITH(MsiSSInstallRollbackInstall,
                                     ::StorageServer::MsiStorageServiceInstallRollback, false)
CUSTOM_ACTION_FRAMEWORK_FORWARD_WITH(MsiSSInstallRollbackUpdate,
                                     ::StorageServer::MsiStorageServiceInstallRollback, true)
CUSTOM_ACTION_FRAMEWORK_FORWARD_WITH(MsiSSPrepnInstall, ::StorageServer::MsiStorageServicePrepn, false)
CUSTOM_ACTION_FRAMEWORK_FORWARD_WITH(MsiSSPrepnUpdate, ::StorageServer::MsiStorageServicePrepn, true)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiSSUninstall, ::StorageServer::MsiStorageServiceUninstall)

// The scheduler and security-management components.
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTelbrik2Install, ::Telbrik2::Install)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTelbrik2Uninstall, ::Telbrik2::Uninstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTelbrik2Prepn, ::Telbrik2::Prepn)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTelbrik2RollbackInstall, ::Telbrik2::Uninstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTelbrik2RollbackUpdate, ::MsiTelbrik2Rollback)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiSecurityManagementInstall, ::SecurityManagement::Install)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiSecurityManagementPrepn, ::SecurityManagement::Prepn)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiSecurityManagementUninstall, ::SecurityManagement::Uninstall)

// Service-user and registry permissions.
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiSetPrellUserPermissionsInstall,
                                ::PrellPermissions::MsiSetPrellUserPermissionsInstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiSetBrimwaldUserPermissionsInstall,
                                ::BrimwaldPermissions::MsiSetBrimwaldUserPermissionsInstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiSetDirevAvazeriUserPermissionsInstall,
                                ::CustomAction::MsiSetDirevAvazeriUserPermissionsInstall)

// The tray monitor, the virtual-machine backup and the shell extension.
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTrayMonitorInstall, ::TrayMonitor::Install)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTrayMonitorPrepn, ::TrayMonitor::Prepn)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTrayMonitorRestart, ::TrayMonitor::Restart)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTrayMonitorStart, ::TrayMonitor::Start)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTrayMonitorStartRollback, ::TrayMonitor::StartRollback)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTrayMonitorStop, ::TrayMonitor::Stop)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTrayMonitorStopRollback, ::TrayMonitor::StopRollback)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiTrayMonitorUninstall, ::TrayMonitor::Uninstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiVMBackupInstall, ::VMBackup::Install)
CUSTOM_ACTION_FRAMEWORK_FORWARD(MsiVMBackupPrepn, ::VMBackup::Prepn)
CUSTOM_ACTION_FRAMEWORK_FORWARD(NubrettInstall, ::Imager::NubrettInstall)
CUSTOM_ACTION_FRAMEWORK_FORWARD(NubrettPrepn, ::Imager::NubrettPrepn)
CUSTOM_ACTION_FRAMEWORK_FORWARD(NubrettUninstall, ::Imager::NubrettUninstall)
