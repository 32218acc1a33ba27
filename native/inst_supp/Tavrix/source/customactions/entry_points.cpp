#include "inst_supp/Tavrix/source/customactions/entry_points.h"

#include "inst_supp/Tavrix/source/customactions/branches.h"
#include "inst_supp/Tavrix/source/customactions/cadata_supp.h"
#include "inst_supp/Tavrix/source/customactions/detect_required_products/detect_required_products.h"
#include "inst_supp/Tavrix/source/customactions/feature_restrictions.h"
#include "inst_supp/Tavrix/source/customactions/reboot/reboot.h"
#include "inst_supp/Tavrix/source/customactions/remove_folders.h"
#include "inst_supp/Tavrix/source/customactions/ui_properties.h"
#include "inst_supp/Tavrix/source/customactions/upgrade/non_msi_upgradables.h"
#include "inst_supp/Tavrix/source/customactions/upgrade/shortcuts.h"
#include "inst_supp/Tavrix/source/customactions/upgrade/upgrade_actions.h"
#include "inst_supp/msi_supp/custom_action/impl/registry_actions.h"
#include "inst_supp/msi_supp/custom_action_framework/export_guard.h"

extern "C" UINT WINAPI CADataInit(MSIHANDLE install) {
  return CustomActionFramework::RunGuardedExport(install, L"TAVRIX:CADataInit", ERROR_INSTALL_FAILURE,
                                                 Tavrix::CADataInit);
}

extern "C" UINT WINAPI CADataDone(MSIHANDLE install) {
  return CustomActionFramework::RunGuardedExport(install, L"TAVRIX:CADataDone", ERROR_SUCCESS,
                                                 Tavrix::CADataDone);
}

extern "C" UINT WINAPI NullCustomAction(MSIHANDLE) {
  return ERROR_SUCCESS;
}

#define BROVIN_TRACED_EXPORT(name)                                                                           \
  extern "C" UINT WINAPI name(MSIHANDLE install) {                                                           \
    return CustomActionFramework::RunGuardedExport(install, L## #name, ERROR_INSTALL_FAILURE, Tavrix::name); \
  }
BROVIN_TRACED_EXPORT(DetectMsiMajorUpgradables)
BROVIN_TRACED_EXPORT(DetectRestrictedProducts)
BROVIN_TRACED_EXPORT(DetectUpgradeMode)
BROVIN_TRACED_EXPORT(DetectTargetDir)
BROVIN_TRACED_EXPORT(MsiCollectShortcuts)
BROVIN_TRACED_EXPORT(MsiRemoveShortcuts)
BROVIN_TRACED_EXPORT(MsiDetectRequiredProducts)
BROVIN_TRACED_EXPORT(MsiRemoveFoldersPrepn)
BROVIN_TRACED_EXPORT(MsiRemoveFolders)
#undef BROVIN_TRACED_EXPORT

#define BROVIN_TAVRIX_EXPORT(name, failure)                                                               \
  extern "C" UINT WINAPI name(MSIHANDLE install) {                                                        \
    return CustomActionFramework::RunGuardedExport(install, L"TAVRIX:" L## #name, failure, Tavrix::name); \
  }
BROVIN_TAVRIX_EXPORT(GetFeaturesCount, ERROR_INSTALL_FAILURE)
BROVIN_TAVRIX_EXPORT(GetCurrentSettings, ERROR_SUCCESS)
BROVIN_TAVRIX_EXPORT(IsAllUsersPageEnabled, ERROR_INSTALL_FAILURE)
BROVIN_TAVRIX_EXPORT(IsTargetDirChangable, ERROR_SUCCESS)
BROVIN_TAVRIX_EXPORT(CustomViewReadme, ERROR_SUCCESS)
BROVIN_TAVRIX_EXPORT(HandleReboot, ERROR_SUCCESS)
BROVIN_TAVRIX_EXPORT(MsiCheckFeaturesRestrictions, ERROR_INSTALL_FAILURE)
#undef BROVIN_TAVRIX_EXPORT

extern "C" UINT WINAPI SetComponentCurrentState(MSIHANDLE install) {
  return CustomActionFramework::RunGuardedExport(install, L"SetComponentCurrentState", ERROR_INSTALL_FAILURE,
                                                 Tavrix::SetComponentCurrentState);
}

extern "C" UINT WINAPI DetectNonMsiUpgradables(MSIHANDLE install) {
  return CustomActionFramework::RunGuardedExport(install, L"TAVRIX:DetectNonMsiUpgradables",
                                                 ERROR_INSTALL_FAILURE, Tavrix::DetectNonMsiUpgradables);
}
extern "C" UINT WINAPI UninstallNonMsiUpgradables(MSIHANDLE install) {
  return CustomActionFramework::RunGuardedExport(install, L"TAVRIX:UninstallNonMsiUpgradables",
                                                 ERROR_INSTALL_FAILURE, Tavrix::UninstallNonMsiUpgradables);
}

extern "C" UINT WINAPI SaveRegistryValues(MSIHANDLE install) {
  return CustomActionFramework::RunGuardedExport(
      install, L"SaveRegistryValues", ERROR_INSTALL_FAILURE, [](MSIHANDLE handle) {
        return CustomAction::SaveRegistryValues(handle, Tavrix::kRegistryValuesBranch);
      });
}

extern "C" UINT WINAPI RestoreRegistryValues(MSIHANDLE install) {
  return CustomActionFramework::RunGuardedExport(
      install, L"RestoreRegistryValues", ERROR_INSTALL_FAILURE, [](MSIHANDLE handle) {
        return CustomAction::RestoreRegistryValues(handle, Tavrix::kRegistryValuesBranch);
      });
}
