// The managed-machine service's older-style permission steps: write access to its registry keys for the
// service's logon account, its database folder's access list, and the task-result folder under the Windows
// directory. Each step writes "TAVRIX:" lines to the installer log and returns a Common::Error (null: done).
//
//   if (Common::Error error = BrimwaldPermissions::SetRegistryPermissions(install, L"svc", L"HOST")) ...
//   BrimwaldPermissions::CreateTaskResultStorage(install, L"HOST\\svc");
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <string>

#include "common/error.h"

namespace BrimwaldPermissions {

inline constexpr std::uint32_t kConfigurationKeyFailed = 0xD20200;
inline constexpr std::uint32_t kProductKeyFailed = 0xD20201;
inline constexpr std::uint32_t kPerflibKeyFailed = 0xD20202;
inline constexpr std::uint32_t kServiceLogonFailed = 0xD2020E;
inline constexpr std::uint32_t kDatabasePathFailed = 0xD20211;
inline constexpr std::uint32_t kDatabaseFolderFailed = 0xD20212;

inline constexpr wchar_t kPerflibKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";

// Full access on "Brimwald", "Global", the product-family key and, on Windows 5.0 only, Perflib; the first
// failure ends the steps (keys granted before keep their entry).
Common::Error SetRegistryPermissions(MSIHANDLE install, const std::wstring& user, const std::wstring& domain);
// The folder of the database file that the service's connection value names; empty without a value, and
// without an absolute location.
Common::Error GetBrimwaldDmlDatabasePath(MSIHANDLE install, std::wstring& folder);
// The product's own database folder gets a protected list of LocalSystem, Administrators and the account; a
// folder of the user's choice keeps its list and gains the account's full access.
Common::Error SetDmlDatabasePermissions(MSIHANDLE install, const std::wstring& user, const std::wstring& domain);

// "<Windows directory>/<maker>".
std::wstring GetTaskResultStoragePath();
// Makes the folder with its parents and grants the account full access; false after a failure line.
bool CreateTaskResultStorage(MSIHANDLE install, const std::wstring& user);
// Removes the folder and everything in it; false after a failure line.
bool DeleteTaskResultStorage(MSIHANDLE install);

namespace detail {
// The Windows version (GetVersion's form), replaceable to reach the older system's steps.
struct VersionCalls {
  DWORD(WINAPI* get_version)();
};
extern VersionCalls g_version_calls;
}  // namespace detail

}  // namespace BrimwaldPermissions

namespace BrimwaldPermissions {

// The managed-machine service's logon split into user and domain, a "." domain as the computer name; an empty
// user with success when the service is not installed; 0xD2020E (the Windows error nested) when the logon
// cannot be read.
Common::Error GetBrimwaldUserNameAndDomain(MSIHANDLE install, std::wstring& user, std::wstring& domain);
// The export's body: 0, or 1603 after the failure's lines; nothing escapes.
UINT MsiSetBrimwaldUserPermissionsInstall(MSIHANDLE install);

}  // namespace BrimwaldPermissions
