// Full control of a folder for one account, inheritable by everything later made in it, added to what the
// folder already grants: its explicit entries are kept, an inheriting folder keeps inheriting, one cut off
// from its parent stays cut off. Log lines go to the installer log of the handle.
//
//   if (GrantFullAccessToUser(install, folder, L".\\svcuser") != 0) return ERROR_INSTALL_FAILURE;
#pragma once

#include <windows.h>

#include <aclapi.h>
#include <msi.h>

#include <cstdint>
#include <string>

inline constexpr std::uint32_t kInheritanceSourceFailed = 0xCD0014;
inline constexpr std::uint32_t kNamedSecurityWriteFailed = 0xCD0015;
// The granted entry: FILE_ALL_ACCESS, inherited by files and sub-folders.
inline constexpr DWORD kFolderFullAccess = FILE_ALL_ACCESS;
inline constexpr DWORD kFolderFullInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// 0 on success; E_UNEXPECTED (0x8000FFFF) for an empty account, nothing read; ERROR_INSTALL_FAILURE (1603) on
// any other failure, the error chain logged. The account as "domain\user", "localsystem" or
// "nt authority\networkservice".
UINT GrantFullAccessToUser(MSIHANDLE install, const std::wstring& folder, const std::wstring& account);
// True when an entry of the folder's list is inherited from an ancestor; throws 0xCD0014 (the Windows error
// nested) when the sources cannot be had.
bool IsAclInheritPrivileges(const std::wstring& folder, PACL dacl);
// Writes the list with the flags (DACL_SECURITY_INFORMATION, and PROTECTED_DACL_SECURITY_INFORMATION for a
// list cut off from the parent); throws 0xCD0015 with the Windows error nested.
void SetNewSecurityInformation(const std::wstring& folder, SECURITY_INFORMATION flags, PACL dacl);

// GetInheritanceSourceW, bound from advapi32 at its first use while null; tests put a fake here.
struct InheritanceCalls {
  DWORD(WINAPI* GetInheritanceSourceW)
  (LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, BOOL, GUID**, DWORD, PACL, PFN_OBJECT_MGR_FUNCTS,
   PGENERIC_MAPPING, PINHERITED_FROMW);
};
namespace detail {
extern InheritanceCalls g_inheritance_calls;
}  // namespace detail
