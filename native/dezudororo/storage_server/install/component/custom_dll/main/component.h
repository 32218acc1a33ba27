// The storage-server component's actions, the managed-machine service component's reduced twin over the same
// account steps: the preparation records the account, the settings choice and the machine identifier; the
// install writes the identifier back and prepares the account (groups, Administrators, DCOM and COM launch
// rights, the storage folder, the scheduler's SID entry); the uninstall removes the Prell data folder when
// all settings go and writes the identifier back; the rollback of a first install is the uninstall.
//
// Each body answers 0 or 1603 (after a line with the error chain); any other exception goes on to the export's
// guard, which logs it. The rollback always answers 0.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <string>

namespace StorageServer {

inline constexpr GUID kFamily = {
    0x531032F1, 0xD702, 0x4FE4, {0x9A, 0x6E, 0x72, 0xAC, 0x2D, 0x25, 0x03, 0xDD}};
inline constexpr std::uint32_t kAddToAdministratorsError = 0x278208;
inline constexpr std::uint32_t kComLaunchError = 0x2781FE;
inline constexpr std::uint32_t kRegistryError = 0xFFFFFFFF;
inline constexpr wchar_t kDefaultAccount[] = L"Vostel User";

UINT MsiStorageServicePrepn(MSIHANDLE install, bool update);
UINT MsiStorageServiceInstall(MSIHANDLE install);
UINT MsiStorageServiceInstallRollback(MSIHANDLE install, bool upgrade) noexcept;
UINT MsiStorageServiceUninstall(MSIHANDLE install);

std::wstring GetIdentifierKey();
// The short name + "CurrentMachineID" (PrellCurrentMachineID).
std::wstring GetMachineIdValueName();
std::wstring ReadMachineId();
// "Vostel User" exactly as the user part, in the local domain.
bool IsDefaultServiceAccount(const std::wstring& name);
// Creates the key and, for an identifier that is not empty, writes it; throws 0xFFFFFFFF.
void SaveMachineIdToRegistry(const std::wstring& machine_id);

}  // namespace StorageServer
