// detail::g_account_calls, SIDs, service DACLs, account rights and tokens for the scheduler service setup and
// the diagnostics. Routines returning DWORD give a Windows error (0 = success); none throws. The
// account-rights and service-DACL calls are looked up once in advapi32 (127 when missing) and go through
// detail::g_account_security_calls, so that they can be driven where the system does not keep them.
#pragma once

#include <windows.h>

#include <aclapi.h>
#include <ntsecapi.h>

#include <memory>
#include <string>

#include "schedule/lib/service_control.h"
#include "winex/security.h"

namespace SchedulerVer3 {

// Security attributes granting each listed trustee ("!CurUser" or a SID text) its access.
using DaclSecurityAttributes = Windows::SecurityAttributes;

// "S-revision-authority-sub..." with up to eight sub-authorities, each decimal, 0x hexadecimal or 0 octal;
// the revision must be 1. Null with last error 87 on bad text; free with FreeSid.
PSID TextToSid(const wchar_t* text);
// "S-1-..." into a buffer of Windows::kSidTextCapacity characters; false with last error 87 for a bad SID.
inline bool SidToText(wchar_t* buffer, PSID sid) {
  return Windows::SidToString(buffer, sid);
}
// "DOMAIN\account" of the SID on this machine; empty when it is not known.
std::wstring AccountNameOfSid(PSID sid);
using SidBlock = std::unique_ptr<void, ScheduleBlockFree>;
// The account's SID in a block of ScheduleAllocMemory; null when the account is not known.
SidBlock SidOfAccountName(const wchar_t* account, const wchar_t* machine);

// Adds the right ("SeServiceLogonRight") to the account (a leading ".\" is dropped) in the machine's policy.
DWORD GrantServiceLogonRight(const wchar_t* right, const wchar_t* account, const wchar_t* machine);
// Grants the account GENERIC_READ | GENERIC_EXECUTE on the service object.
DWORD GrantServiceReadExecute(const wchar_t* service_name, const wchar_t* account, const wchar_t* machine);
// found: the service's DACL holds an access-allowed entry for the account's SID.
DWORD HasAllowedAceForAccount(const wchar_t* service_name, const wchar_t* account, bool& found,
                              const wchar_t* machine);

// The calling thread's token (opened as the process itself), else the process's; INVALID_HANDLE_VALUE.
inline HANDLE OpenCurrentToken(DWORD access) {
  return Windows::OpenEffectiveToken(access, true);
}
// One class of token information (null token: the current one), or null with the last error kept.
inline std::unique_ptr<unsigned char[]> GetTokenInformationAlloc(TOKEN_INFORMATION_CLASS information_class,
                                                                 HANDLE token) {
  return std::unique_ptr<unsigned char[]>(Windows::QueryTokenInformation(information_class, token));
}
using Windows::SetPrivilege;

// The calls of the account-rights and service-DACL routines, looked up when the library loads; a missing one
// stays null.
struct AccountSecurityCalls {
  NTSTATUS(WINAPI* LsaOpenPolicy)(PLSA_UNICODE_STRING, PLSA_OBJECT_ATTRIBUTES, ACCESS_MASK, PLSA_HANDLE);
  NTSTATUS(WINAPI* LsaAddAccountRights)(LSA_HANDLE, PSID, PLSA_UNICODE_STRING, ULONG);
  NTSTATUS(WINAPI* LsaClose)(LSA_HANDLE);
  ULONG(WINAPI* LsaNtStatusToWinError)(NTSTATUS);
  DWORD(WINAPI* GetNamedSecurityInfoW)
  (LPCWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*);
  DWORD(WINAPI* SetNamedSecurityInfoW)(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);
  DWORD(WINAPI* SetEntriesInAclW)(ULONG, PEXPLICIT_ACCESS_W, PACL, PACL*);
};
namespace detail {
extern AccountSecurityCalls g_account_security_calls;
}  // namespace detail

}  // namespace SchedulerVer3
