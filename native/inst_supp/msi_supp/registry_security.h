// Security descriptors kept in registry values, and the DCOM launch permission of an application id built on
// them: an account is added with an access-allowed entry, a missing descriptor is made with owner and group
// Administrators, and the COM access bits are normalised before the descriptor is written back.
//
// Every function returns a Windows error code (0 = done); nothing throws.
//
//   msi_api::set_appid_launch_permission(L"{4E1B...}", L"S-1-5-18", kComExecute);
#pragma once

#include <windows.h>

#include <string>

namespace msi_api {

inline constexpr DWORD kComExecute = 0x1;
inline constexpr DWORD kComAllAccess = 0x1F;  // execute, locally, remotely, activate locally and remotely
inline constexpr wchar_t kLaunchPermissionValue[] = L"LaunchPermission";

// HKEY_CLASSES_ROOT "APPID\<appid>" value "LaunchPermission"; appid with its braces.
DWORD set_appid_launch_permission(const std::wstring& appid, const std::wstring& account, DWORD mask);

}  // namespace msi_api

// An account is "S-1-5-18", "S-1-5-4" or "S-1-5-0x20-0x220" (any case), or a name looked up on this machine.
DWORD AddAccountToRegistrySecurity(HKEY root, const std::wstring& subkey, const std::wstring& value,
                                   const std::wstring& account, DWORD mask);
// The value's self-relative descriptor in a LocalAlloc block; a key or value that cannot be read gives the
// Administrators descriptor (absolute) with made_new set. A value whose parts do not lie inside it gives
// ERROR_INVALID_SECURITY_DESCR.
DWORD ReadRegistrySecurity(HKEY root, const std::wstring& subkey, const std::wstring& value,
                           PSECURITY_DESCRIPTOR& descriptor, bool& made_new);
// acl becomes a new LocalAlloc'd copy with the entry appended; the old list is not freed.
DWORD AddAccessAllowedAceForAccount(PACL& acl, DWORD mask, const std::wstring& account);
DWORD CopyAclEntries(PACL source, PACL target);
// Without execute (0x1) the other COM bits are cleared; with execute alone they are all set.
DWORD NormalizeComAccessMasks(PSECURITY_DESCRIPTOR absolute);
// Owner and group Administrators and an empty access list, in one LocalAlloc block.
DWORD CreateAdministratorsSecurityDescriptor(PSECURITY_DESCRIPTOR& descriptor);
// The absolute form in one LocalAlloc block.
DWORD ToAbsoluteSecurityDescriptor(PSECURITY_DESCRIPTOR self_relative, PSECURITY_DESCRIPTOR& absolute);
DWORD WriteRegistrySecurity(HKEY root, const std::wstring& subkey, const std::wstring& value,
                            PSECURITY_DESCRIPTOR self_relative);
