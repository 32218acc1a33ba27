// Token, privilege, membership, SID text, security descriptor, local group and shutdown functions.
//
// The token and SID functions report failure by their result and leave the last error as the failing Windows
// call set it; the network-management functions return Common::Error values of module 0x14. A null token
// means the caller's own (opened and closed inside); a token passed in is never closed.
//
//   Windows::SecurityAttributes security(L"!CurUser", KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE, nullptr);
//   if (security.status != 0) return security.status;   // never create the object with an empty record
//   RegCreateKeyExW(..., security, ...);
#pragma once

#include <windows.h>

#include <aclapi.h>
#include <lm.h>
#include <ntsecapi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace Windows {

inline constexpr std::uint32_t kNetApiLibraryMissing = 0x140001;
inline constexpr std::uint32_t kNetApiEntryMissing = 0x140002;
inline constexpr std::uint32_t kNetApiUnknownStatus = 0x140BB8;
inline constexpr std::uint32_t kNetApiFreeFailed = 0x140BBC;
// Capacity of each buffer of GetTokenUserName, terminator included.
inline constexpr DWORD kAccountNameCapacity = 257;
// Capacity a SidToString buffer needs: 15 sub-authorities and the terminator.
inline constexpr std::size_t kSidTextCapacity = 184;

// The thread's token, else the process's; INVALID_HANDLE_VALUE when neither opens.
HANDLE OpenEffectiveToken(DWORD access, bool open_as_self);
inline HANDLE OpenCurrentToken(DWORD access, bool open_as_self) {
  return OpenEffectiveToken(access, open_as_self);
}
// One class of token information in a new[] buffer (the caller delete[]s it), or null.
unsigned char* QueryTokenInformation(TOKEN_INFORMATION_CLASS information_class, HANDLE token);
// Enables or disables one privilege; false when the token does not hold it.
bool SetPrivilege(const char* privilege, HANDLE token, bool enable);
// True when the privilege is in the token's list, enabled or not; *token_read tells whether the list was
// read, *enabled whether the privilege is enabled.
bool TokenHasPrivilege(const char* privilege, HANDLE token, bool* token_read = nullptr,
                       bool* enabled = nullptr);
inline bool HasPrivilege(const char* privilege, HANDLE token, bool* token_read = nullptr) {
  return TokenHasPrivilege(privilege, token, token_read);
}
// True when the token is a filtered one (elevation type limited); false also when the type cannot be read.
bool IsLimitedToken(HANDLE token);
// Replaces a limited token by its linked primary token (the old handle closed); true when the token is not
// limited or was replaced. A linked token that is not primary gives false with ERROR_ACCESS_DENIED.
bool GetLinkedTokenIfLimited(HANDLE& token);
// The SID text of the token's user into a buffer of kSidTextCapacity characters.
bool GetTokenUserSidString(wchar_t* buffer, HANDLE token);
bool IsTokenMemberOf(PSID sid);
// True for "nt authority\networkservice" in any case.
bool IsNetworkServiceAccount(const std::wstring& account);
bool IsUserAdmin();
// The account and domain of the token's user; both buffers hold kAccountNameCapacity characters.
bool GetTokenUserName(wchar_t* domain, wchar_t* name, HANDLE token);

// "S-1-<authority>-<sub>..." into a buffer of capacity characters, terminator included; false with
// ERROR_INSUFFICIENT_BUFFER when the text does not fit, ERROR_INVALID_PARAMETER for no buffer or a bad SID.
bool SidToString(wchar_t* buffer, std::size_t capacity, PSID sid);
// The same into a buffer of kSidTextCapacity characters, which every SID fits.
bool SidToString(wchar_t* buffer, PSID sid);
// A SID from its text (numbers decimal, "0x" hexadecimal or octal with a leading 0; up to eight
// sub-authorities, more ignored), freed with FreeSid; null on bad text.
PSID StringToSid(const wchar_t* text);
// A copy of sid in a new[] block (DeleteSid); null when sid is not valid.
PSID DuplicateSid(PSID sid);
// Frees a SID of DuplicateSid, GetSidByAccountName or GetAccountSid.
inline void DeleteSid(PSID sid) {
  delete[] static_cast<unsigned char*>(sid);
}

// A SECURITY_ATTRIBUTES record with a descriptor that grants each listed account its rights. The arguments
// are triples (account: "!CurUser" or a SID text; access mask; inheritance flags) ended by a null account.
// status is 0 when the descriptor was built, else the Windows error code; a record whose status is not 0
// carries no descriptor and must not be used.
struct SecurityAttributes {
  SECURITY_ATTRIBUTES head;
  DWORD status;
  PACL acl;
  bool owns_acl;

  explicit SecurityAttributes(const wchar_t* account, ...);
  ~SecurityAttributes();
  SecurityAttributes(const SecurityAttributes&) = delete;
  SecurityAttributes& operator=(const SecurityAttributes&) = delete;

  operator LPSECURITY_ATTRIBUTES() { return &head; }

  // The current descriptor and access list of a named object (Acl.GetNamedSecurityInfoW); status tells
  // whether they were read.
  static std::unique_ptr<SecurityAttributes> FromNamedObject(SE_OBJECT_TYPE type, const wchar_t* name);
  // The record over a descriptor read from the system (LocalFree'd with the record); dacl lies inside it.
  static std::unique_ptr<SecurityAttributes> Adopt(PSECURITY_DESCRIPTOR descriptor, PACL dacl, DWORD status);

  // Adds the explicit entries of other's access list to this one and makes the result this descriptor's
  // list; the Windows error code (0 on success), also kept in status.
  DWORD MergeAcl(const SecurityAttributes& other);

 private:
  SecurityAttributes();
};

// Longest joined account name of GetAccountSid, in characters.
inline constexpr std::size_t kAccountNameMaxLength = 263;
// The SID of an account of system (null: this one) in a new[] block (DeleteSid); null with the last error
// set when the account is unknown.
PSID GetSidByAccountName(const wchar_t* account, const wchar_t* system = nullptr);
// The SID of "domain\name" (name alone without a domain) on this machine; null with the last error set when
// it is unknown, or with ERROR_INSUFFICIENT_BUFFER when the joined name is over kAccountNameMaxLength.
PSID GetAccountSid(const wchar_t* domain, const wchar_t* name);
// "domain\name" of a SID on this machine ("\name" for an account without domain); empty when unknown.
std::wstring GetAccountNameBySid(PSID sid);
// The same for a SID text.
std::wstring LookupAccountNameBySid(const wchar_t* sid_text);
// Grants a right or privilege ("SeServiceLogonRight") to an account of system (null: this one) through the
// Local Security Authority; a leading ".\" of the account is dropped. The Windows error code, 0 on success;
// an account without SID gives the lookup's error and no grant is tried.
DWORD AddAccountRight(const wchar_t* right, const wchar_t* account, const wchar_t* system = nullptr);

// The account lookups and token queries, replaceable where the system knows too little (accounts Wine adds
// but cannot look up, filtered tokens).
struct AccountEntries {
  BOOL(WINAPI* LookupAccountNameW)(LPCWSTR, LPCWSTR, PSID, LPDWORD, LPWSTR, LPDWORD, PSID_NAME_USE);
  BOOL(WINAPI* LookupAccountSidW)(LPCWSTR, PSID, LPWSTR, LPDWORD, LPWSTR, LPDWORD, PSID_NAME_USE);
  BOOL(WINAPI* GetTokenInformation)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
};
extern AccountEntries Accounts;

// The Local Security Authority calls of AddAccountRight. Null entries are bound from advapi32 at the first
// call (all of them, once); tests fill them with a fake.
struct LsaEntries {
  NTSTATUS(NTAPI* LsaOpenPolicy)(PLSA_UNICODE_STRING, PLSA_OBJECT_ATTRIBUTES, ACCESS_MASK, PLSA_HANDLE);
  NTSTATUS(NTAPI* LsaAddAccountRights)(LSA_HANDLE, PSID, PLSA_UNICODE_STRING, ULONG);
  NTSTATUS(NTAPI* LsaClose)(LSA_HANDLE);
  ULONG(NTAPI* LsaNtStatusToWinError)(NTSTATUS);
};
extern LsaEntries Lsa;

// The well-known SID texts, as the SID readers take them (sub-authorities 32 and 544/551 in hexadecimal).
namespace WellKnownSids {
inline constexpr wchar_t kLocalSystem[] = L"S-1-5-18";
inline constexpr wchar_t kInteractive[] = L"S-1-5-4";
inline constexpr wchar_t kNetworkService[] = L"S-1-5-20";
inline constexpr wchar_t kAdministrators[] = L"S-1-5-0x20-0x220";
inline constexpr wchar_t kBackupOperators[] = L"S-1-5-0x20-0x227";
}  // namespace WellKnownSids

// The access-list calls of objects in the system, replaceable where the system keeps no access list of its
// own (the folders of the test machine) or a failure must be scripted.
struct AclEntries {
  DWORD(WINAPI* GetSecurityInfo)
  (HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*);
  DWORD(WINAPI* SetSecurityInfo)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);
  DWORD(WINAPI* GetNamedSecurityInfoW)
  (LPCWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*);
  DWORD(WINAPI* SetNamedSecurityInfoW)(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);
  LONG(WINAPI* RegSetKeySecurity)(HKEY, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
  DWORD(WINAPI* GetExplicitEntriesFromAclW)(PACL, PULONG, PEXPLICIT_ACCESS_W*);
};
extern AclEntries Acl;

// Appends the local groups of which user is a direct member on server (null: this machine).
Common::Error LocalUserGroupList(const wchar_t* server, const wchar_t* user,
                                 std::vector<std::wstring>& groups);
Common::Error FreeNetApibuffer(void* buffer);
Common::Error MakeNetApiError(const Common::ErrorLocation& site, DWORD status);

// Shuts down or restarts the machine; 0 when the request was accepted, else the Windows error code. A restart
// refused because the workstation is locked (1271) is returned as such unless force was given.
DWORD ShutdownSystem(bool force, bool reboot);
DWORD RebootSystem(bool force);

// The functions of the network-management and shutdown calls, replaceable where the system cannot be driven
// for real. A null network entry is looked up in Netapi32.
struct SystemEntries {
  NET_API_STATUS(WINAPI* NetUserGetLocalGroups)
  (LPCWSTR, LPCWSTR, DWORD, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD);
  NET_API_STATUS(WINAPI* NetApiBufferFree)(LPVOID);
  BOOL(WINAPI* InitiateSystemShutdownW)(LPWSTR, LPWSTR, DWORD, BOOL, BOOL);
  bool (*IsMiniNT)();                     // the preinstallation environment's key opens
  bool (*NtShutdownSystem)(bool reboot);  // the preinstallation environment's; false without ntdll
};
extern SystemEntries System;

}  // namespace Windows
