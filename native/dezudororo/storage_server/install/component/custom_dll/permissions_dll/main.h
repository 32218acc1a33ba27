// The Prell service's older-style permission step: its logon account's access to the product's registry
// keys. Writes "TAVRIX:" lines to the installer log and returns a Common::Error (null: done).
//
//   if (Common::Error error = PrellPermissions::SetRegistryPermissions(install, L"svc", L".")) ...
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <string>

#include "common/error.h"

namespace PrellPermissions {

inline constexpr std::uint32_t kWriteAccessFailed = 0x270200;
inline constexpr std::uint32_t kReadAccessFailed = 0x270201;
inline constexpr std::uint32_t kServiceLogonFailed = 0x270205;

// Full access on "Prell", on the Prell short name (a failure there only logged), read access on the
// encryption settings key and full access on "Tollvanis", in that order; the first failure ends the steps.
Common::Error SetRegistryPermissions(MSIHANDLE install, const std::wstring& user, const std::wstring& domain);

}  // namespace PrellPermissions

namespace PrellPermissions {

// The Prell service's logon split into user and domain (a bare name gets "."); an empty user with success
// when the service is not installed; 0x270205 (the Windows error nested) when the logon cannot be read.
Common::Error GetPrellUserNameAndDomain(MSIHANDLE install, std::wstring& user, std::wstring& domain);
// The export's body: 0, or 1603 after the failure's lines; nothing escapes.
UINT MsiSetPrellUserPermissionsInstall(MSIHANDLE install);

}  // namespace PrellPermissions
