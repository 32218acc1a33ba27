// The security-management component of the product's package: the storage folder of trusted certificates,
// whose path the registry value "TrustedCertificates" of
// HKEY_LOCAL_MACHINE\Software\Quenlor\Encryption\Server holds. The install creates it with its missing
// parents; the removal, when the component goes, deletes it and then its parent when that is left empty
// (never further up), and only when the recorded folder lies below the common application-data folder. Every
// step writes "TAVRIX:" lines and answers 0 or 1603.
//
//   UINT result = SecurityManagement::Prepn(install);      // immediate: records the component's fate
//   UINT result = SecurityManagement::Uninstall(install);  // deferred
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>

#include "file/dir.h"

namespace SecurityManagement {

// {DE49E11B-BA0D-4EE1-8ECB-E363DED2A16C}
inline constexpr GUID kFamily = {
    0xDE49E11B, 0xBA0D, 0x4EE1, {0x8E, 0xCB, 0xE3, 0x63, 0xDE, 0xD2, 0xA1, 0x6C}};
inline constexpr wchar_t kComponentGuid[] = L"{009DF089-8F49-4FDD-A81D-BB3A031963C6}";
inline constexpr wchar_t kStateKey[] = L"TRUSTED_FOLDER_STATE";
inline constexpr wchar_t kPathKey[] = L"TRUSTED_FOLDER_PATH";
inline constexpr wchar_t kStateInstall[] = L"TRUSTED_FOLDER_STATE_INSTALL";
inline constexpr wchar_t kStateUninstall[] = L"TRUSTED_FOLDER_STATE_UNINSTALL";
inline constexpr wchar_t kStateUnknown[] = L"TRUSTED_FOLDER_STATE_UNKNOWN";
inline constexpr wchar_t kRegistryKey[] = L"Software\\Quenlor\\Encryption\\Server";
inline constexpr wchar_t kRegistryValue[] = L"TrustedCertificates";

inline constexpr std::uint32_t kComponentStateErrorCode = 0xCD21F7;
inline constexpr std::uint32_t kCreateFolderErrorCode = 0xCD81F4;

UINT Prepn(MSIHANDLE install);
UINT Install(MSIHANDLE install);
UINT Uninstall(MSIHANDLE install);

// The state recorded for the component's requested action: local (3) and default (5) install, absent (2)
// uninstall, anything else unknown.
const wchar_t* TrustedFolderState(INSTALLSTATE action);

namespace detail {
// The installer's component-state call; replaceable by tests.
struct ComponentCalls {
  UINT(WINAPI* get_component_state)
  (MSIHANDLE install, LPCWSTR component, INSTALLSTATE* installed, INSTALLSTATE* action);
};
extern ComponentCalls g_component_calls;
}  // namespace detail

}  // namespace SecurityManagement

// The registry's folder path; empty when the key or value is missing.
std::wstring GetTrustedFolderPath();
// The folder's directory object (the folder itself need not exist); null, with a line logged, on failure.
std::unique_ptr<rio_dir> OpenStorageDir(MSIHANDLE install, const std::wstring& path);
// Removes the folder with everything in it, then its parent when that is empty; 0 or 1603.
UINT RemoveTrusedFolder(MSIHANDLE install, rio_dir& folder);
// Logs the installer's last error record as "TAVRIX:<action>: <text>"; nothing without a record.
void LogLastInstallerError(MSIHANDLE install, const wchar_t* action);
