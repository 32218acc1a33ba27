// The exported entry points of brovin.dll (undecorated stdcall names in brovin.def): each takes the installer
// handle and answers 0 or an installer result; no exception leaves one.
#pragma once

#include <windows.h>

#include <msi.h>

extern "C" {
UINT WINAPI CADataInit(MSIHANDLE install);
UINT WINAPI CADataDone(MSIHANDLE install);
// A placeholder action: touches nothing, 0 for any handle.
UINT WINAPI NullCustomAction(MSIHANDLE install);
UINT WINAPI DetectMsiMajorUpgradables(MSIHANDLE install);
UINT WINAPI DetectRestrictedProducts(MSIHANDLE install);
UINT WINAPI DetectUpgradeMode(MSIHANDLE install);
UINT WINAPI DetectTargetDir(MSIHANDLE install);
UINT WINAPI GetFeaturesCount(MSIHANDLE install);
UINT WINAPI GetCurrentSettings(MSIHANDLE install);
UINT WINAPI SetComponentCurrentState(MSIHANDLE install);
UINT WINAPI IsAllUsersPageEnabled(MSIHANDLE install);
UINT WINAPI IsTargetDirChangable(MSIHANDLE install);
UINT WINAPI CustomViewReadme(MSIHANDLE install);
UINT WINAPI HandleReboot(MSIHANDLE install);
UINT WINAPI DetectNonMsiUpgradables(MSIHANDLE install);
UINT WINAPI UninstallNonMsiUpgradables(MSIHANDLE install);
UINT WINAPI MsiCollectShortcuts(MSIHANDLE install);
UINT WINAPI MsiRemoveShortcuts(MSIHANDLE install);
UINT WINAPI MsiDetectRequiredProducts(MSIHANDLE install);
UINT WINAPI MsiRemoveFoldersPrepn(MSIHANDLE install);
UINT WINAPI MsiRemoveFolders(MSIHANDLE install);
UINT WINAPI MsiCheckFeaturesRestrictions(MSIHANDLE install);
UINT WINAPI SaveRegistryValues(MSIHANDLE install);
UINT WINAPI RestoreRegistryValues(MSIHANDLE install);
}
