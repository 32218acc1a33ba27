// The mail-server agent component's seven actions over the custom-DLL core's runners. The preparation checks
// the machine (Windows 2003 SP2 or later, then database-level backup, else document-level backup, which it
// notes in the custom property DOC_BACKUP_MODE_PROPERTY); the install phase stores the information-store
// description for the agent add-on unless document-level backup was chosen; uninstall and rollback remove it.
//
//   UINT result = Ferlund::Prepn(install);  // 0, or 1603 with the failing check's message
#pragma once

#include <windows.h>

#include <msi.h>

namespace Ferlund {

inline constexpr wchar_t kDocBackupModeProperty[] = L"DOC_BACKUP_MODE_PROPERTY";
// The module string holding the component's GUID (its CustomActionData family): the core's name qualified by
// this family, since the library carries other components too.
inline constexpr char kComponentGuidResource[] = "ferlund.app_backup_custom_action_component_guid";

// 0x17B0007 below Windows 5.2 SP2.
void AssertUnsupportedWindowsVersion();
// The handlers the exports run.
void MsiPrepnHandlerImpl();
void MsiOnlinePrepnHandlerImpl();
void MsiInstallHandlerImpl();
void MsiUninstallHandlerImpl();

// The exports' bodies: the preparations only when the component will be installed, the rest always.
UINT Prepn(MSIHANDLE install) noexcept;
UINT OnlinePrepn(MSIHANDLE install) noexcept;
UINT Install(MSIHANDLE install) noexcept;
UINT Update(MSIHANDLE install) noexcept;
UINT Uninstall(MSIHANDLE install) noexcept;
UINT InstallRollback(MSIHANDLE install) noexcept;
UINT OnlineInstall(MSIHANDLE install) noexcept;

}  // namespace Ferlund
