// DCOM launch permissions of the product's components: an account may start the DCOM server of each
// component (its GUID names both the application under HKEY_CLASSES_ROOT "APPID" and the class under
// "CLSID"), and the class is linked to its application. Every step writes "TAVRIX:" lines to the
// installation log; failures are returned, never thrown, and nothing written is undone.
//
//   for (const Common::Error& error : AddDcomLaunchPermissions(install, L".\\svc", {L"{0F3B...}"})) ...
//
// A missing "LaunchPermission" value gets the default descriptor: owner and group SELF, launch (mask 1) for
// SYSTEM, INTERACTIVE and ADMINISTRATORS. The account's entry is appended with mask 1, or 0xB when an entry
// of the descriptor holds one of the COM bits 0x1E; a null list becomes the account's entry alone; the list
// is written in canonical order.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

inline constexpr std::uint32_t kDcomPermissionsErrorCode = 0xF50010;

// One component: the application key's open error, the value's write error, 0xF50010 for any other failure
// (an account without SID among them), else EnsureComponentConfigurationConsistency's result.
Common::Error AddDcomLaunchPermissions(MSIHANDLE install, const std::wstring& account, const std::wstring& guid);
// Each component in turn; one result per GUID, in order.
std::vector<Common::Error> AddDcomLaunchPermissions(MSIHANDLE install, const std::wstring& account,
                                                    const std::vector<std::wstring>& guids);
// The string value "AppID" of the existing, configured class key set to the GUID.
Common::Error EnsureComponentConfigurationConsistency(MSIHANDLE install, const std::wstring& guid);
