// Token, privilege, membership, SID text, account, security descriptor and shutdown functions (the local
// groups and users of Netapi32 are in user_iterator.h).
//
// The token and SID functions report failure by their result and leave the last error as the failing Windows
// call set it. A null token means the caller's own (opened and closed inside); a token passed in is never
// closed.
//
//   Windows::SecurityAttributes security(L"!CurUser", KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE, nullptr);
//   if (security.status != 0) return security.status;   // never create the object with an empty record
//   RegCreateKeyExW(..., security, ...);
#pragma once

#include <windows.h>

#include <aclapi.h>
#include <ntsecapi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/unique_handle.h"
#include "winex/user_iterator.h"

namespace Windows {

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
inline bool ReplaceWithLinkedToken(HANDLE& token) {
  return GetLinkedTokenIfLimited(token);
}
// The SID text of the token's user into a buffer of kSidTextCapacity characters.
bool GetTokenUserSidString(wchar_t* buffer, HANDLE token);
bool IsTokenMemberOf(PSID sid);
// The membership test that IsUserAdmin and IsPowerUser ask; IsTokenMemberOf unless a test answers for it.
namespace detail {
struct TokenMembershipCalls {
  bool (*check)(PSID sid);
};
extern TokenMembershipCalls g_token_membership_calls;
}  // namespace detail
// True when the caller's token is a member of the built-in Power Users group (S-1-5-32-547). Unlike
// IsUserAdmin, no answer on the Windows 9x family without a token.
bool IsPowerUser();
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
// are triples (account: "!CurUser" in any case or a SID text; access mask; inheritance flags) ended by a null
// account. status is 0 when the descriptor was built, else the Windows error code; a record whose status is
// not 0 carries no descriptor and must not be used. A null first account means default security (status 0).
struct SecurityAttributes {
  SECURITY_ATTRIBUTES head;
  DWORD status;
  PACL acl;
  bool owns_acl;

  explicit SecurityAttributes(const wchar_t* account, ...);
  // A copy of the descriptor's access list in a new absolute descriptor of its own.
  explicit SecurityAttributes(PSECURITY_DESCRIPTOR descriptor);
  ~SecurityAttributes();
  SecurityAttributes(const SecurityAttributes&) = delete;
  SecurityAttributes& operator=(const SecurityAttributes&) = delete;

  operator LPSECURITY_ATTRIBUTES() { return &head; }

  // Replace what the record holds by the access list of a file or folder
  // (detail::g_acl_calls.GetFileSecurityW), or of a named object (detail::g_acl_calls.GetNamedSecurityInfoW);
  // the outcome is in status.
  void LoadFileSecurity(const wchar_t* path);
  void LoadNamedObjectSecurity(SE_OBJECT_TYPE type, const wchar_t* name);

  // The current descriptor and access list of a named object; status tells whether they were read.
  static std::unique_ptr<SecurityAttributes> FromNamedObject(SE_OBJECT_TYPE type, const wchar_t* name);

  // Applies the explicit entries of other's access list, with their access modes, to this one and makes the
  // result this descriptor's list; the Windows error code (0 on success), also kept in status. A record
  // without descriptor is left alone with ERROR_INVALID_PARAMETER.
  DWORD MergeAcl(const SecurityAttributes& other);

 private:
  SecurityAttributes();
  void Release();
};

std::unique_ptr<SecurityAttributes> MakeFileSecurityAttributes(const wchar_t* path);
inline std::unique_ptr<SecurityAttributes> MakeNamedObjectSecurityAttributes(SE_OBJECT_TYPE type,
                                                                             const wchar_t* name) {
  return SecurityAttributes::FromNamedObject(type, name);
}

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
struct AccountCalls {
  BOOL(WINAPI* LookupAccountNameW)(LPCWSTR, LPCWSTR, PSID, LPDWORD, LPWSTR, LPDWORD, PSID_NAME_USE);
  BOOL(WINAPI* LookupAccountSidW)(LPCWSTR, PSID, LPWSTR, LPDWORD, LPWSTR, LPDWORD, PSID_NAME_USE);
  BOOL(WINAPI* GetTokenInformation)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
  BOOL(WINAPI* LookupAccountNameA)(LPCSTR, LPCSTR, PSID, LPDWORD, LPSTR, LPDWORD, PSID_NAME_USE);
};
namespace detail {
extern AccountCalls g_account_calls;
}  // namespace detail

// The user-profile calls: DeleteProfileW of userenv, bound at its first call (ERROR_PROC_NOT_FOUND without
// it).
struct ProfileCalls {
  BOOL(WINAPI* DeleteProfileW)(LPCWSTR sid_text, LPCWSTR profile_path, LPCWSTR computer);
};
namespace detail {
extern ProfileCalls g_profile_calls;
}  // namespace detail

// The Local Security Authority calls of AddAccountRight and of the account privileges. Null entries are bound
// from advapi32 at the first call (all of them, once: BindLsa); tests fill them with a fake.
struct LsaCalls {
  NTSTATUS(NTAPI* LsaOpenPolicy)(PLSA_UNICODE_STRING, PLSA_OBJECT_ATTRIBUTES, ACCESS_MASK, PLSA_HANDLE);
  NTSTATUS(NTAPI* LsaAddAccountRights)(LSA_HANDLE, PSID, PLSA_UNICODE_STRING, ULONG);
  NTSTATUS(NTAPI* LsaClose)(LSA_HANDLE);
  ULONG(NTAPI* LsaNtStatusToWinError)(NTSTATUS);
  NTSTATUS(NTAPI* LsaEnumerateAccountRights)(LSA_HANDLE, PSID, PLSA_UNICODE_STRING*, PULONG);
  NTSTATUS(NTAPI* LsaFreeMemory)(PVOID);
};
namespace detail {
extern LsaCalls g_lsa_calls;
}  // namespace detail
// Binds the entries of detail::g_lsa_calls unless all are set; false when advapi32 lacks one (the table then
// unchanged).
bool BindLsa();

// The account words of SecurityAttributes: the current token's user and the well-known SID texts, as the SID
// readers take them (below the built-in domain the relative identifier in hexadecimal).
inline constexpr wchar_t kCurrentUser[] = L"!CurUser";
namespace WellKnownSids {
#define WINDOWS_WELL_KNOWN_SIDS(X)                                                                             \
  X(kNull, L"S-1-0-0") X(kEveryone, L"S-1-1-0") X(kLocal, L"S-1-2-0") X(kCreatorOwner, L"S-1-3-0")             \
  X(kCreatorGroup, L"S-1-3-1") X(kCreatorOwnerServer, L"S-1-3-2") X(kCreatorGroupServer, L"S-1-3-3")           \
  X(kNtAuthority, L"S-1-5") X(kDialup, L"S-1-5-1") X(kNetwork, L"S-1-5-2") X(kBatch, L"S-1-5-3")                \
  X(kInteractive, L"S-1-5-4") X(kService, L"S-1-5-6") X(kAnonymous, L"S-1-5-7") X(kProxy, L"S-1-5-8")           \
  X(kEnterpriseControllers, L"S-1-5-9") X(kPrincipalSelf, L"S-1-5-10") X(kAuthenticatedUsers, L"S-1-5-11")     \
  X(kRestricted, L"S-1-5-12") X(kTerminalServerUsers, L"S-1-5-13") X(kRemoteInteractiveLogon, L"S-1-5-14")     \
  X(kLocalSystem, L"S-1-5-18") X(kLocalService, L"S-1-5-19") X(kNetworkService, L"S-1-5-20")                   \
  X(kBuiltinDomain, L"S-1-5-0x20") X(kAdministrator, L"S-1-5-0x20-0x1F4") X(kGuest, L"S-1-5-0x20-0x1F5")        \
  X(kKerberosTarget, L"S-1-5-0x20-0x1F6") X(kDomainAdmins, L"S-1-5-0x20-0x200")                               \
  X(kDomainUsers, L"S-1-5-0x20-0x201") X(kDomainGuests, L"S-1-5-0x20-0x202")                                  \
  X(kDomainComputers, L"S-1-5-0x20-0x203") X(kDomainControllers, L"S-1-5-0x20-0x204")                         \
  X(kCertificateAdmins, L"S-1-5-0x20-0x205") X(kSchemaAdmins, L"S-1-5-0x20-0x206")                            \
  X(kEnterpriseAdmins, L"S-1-5-0x20-0x207") X(kPolicyAdmins, L"S-1-5-0x20-0x208")                             \
  X(kAdministrators, L"S-1-5-0x20-0x220") X(kUsers, L"S-1-5-0x20-0x221") X(kGuests, L"S-1-5-0x20-0x222")       \
  X(kPowerUsers, L"S-1-5-0x20-0x223") X(kAccountOperators, L"S-1-5-0x20-0x224")                               \
  X(kSystemOperators, L"S-1-5-0x20-0x225") X(kPrintOperators, L"S-1-5-0x20-0x226")                            \
  X(kBackupOperators, L"S-1-5-0x20-0x227") X(kReplicator, L"S-1-5-0x20-0x228")                                \
  X(kRasServers, L"S-1-5-0x20-0x229") X(kPreWindows2000Access, L"S-1-5-0x20-0x22A")                           \
  X(kRemoteDesktopUsers, L"S-1-5-0x20-0x22B") X(kNetworkConfigurationOperators, L"S-1-5-0x20-0x22C")
#define WINDOWS_WELL_KNOWN_SID(name, text) inline constexpr wchar_t name[] = text;
WINDOWS_WELL_KNOWN_SIDS(WINDOWS_WELL_KNOWN_SID)
#undef WINDOWS_WELL_KNOWN_SID
#define WINDOWS_WELL_KNOWN_SID(name, text) name,
// All of them, in order.
inline constexpr const wchar_t* kAll[] = {WINDOWS_WELL_KNOWN_SIDS(WINDOWS_WELL_KNOWN_SID)};
#undef WINDOWS_WELL_KNOWN_SID
}  // namespace WellKnownSids

// The access-list calls of objects in the system, replaceable where the system keeps no access list of its
// own (the folders of the test machine) or a failure must be scripted.
struct AclCalls {
  DWORD(WINAPI* GetSecurityInfo)
  (HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*);
  DWORD(WINAPI* SetSecurityInfo)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);
  DWORD(WINAPI* GetNamedSecurityInfoW)
  (LPCWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*, PSECURITY_DESCRIPTOR*);
  DWORD(WINAPI* SetNamedSecurityInfoW)(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);
  LONG(WINAPI* RegSetKeySecurity)(HKEY, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
  DWORD(WINAPI* GetExplicitEntriesFromAclW)(PACL, PULONG, PEXPLICIT_ACCESS_W*);
  BOOL(WINAPI* GetFileSecurityW)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, LPDWORD);
  LONG(WINAPI* RegGetKeySecurity)(HKEY, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, LPDWORD);
};
namespace detail {
extern AclCalls g_acl_calls;
}  // namespace detail

// ERROR_REPARSE_POINT_ENCOUNTERED, which the mingw-w64 headers lack.
inline constexpr DWORD kReparsePointEncountered = 4395;

// The object at path opened as itself (FILE_FLAG_OPEN_REPARSE_POINT added to flags), never what a link leads
// to: it must be a folder when directory is set and a file otherwise, and neither it nor its name a reparse
// point (the name is asked after the opening: a file system that opens a link as its target still reports the
// link by name). Null on failure, error then the Windows error, kReparsePointEncountered for a link or the
// wrong kind; about, when given, receives what the handle showed.
Common::KernelHandle OpenUnfollowed(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                                    DWORD flags, bool directory, DWORD& error,
                                    BY_HANDLE_FILE_INFORMATION* about = nullptr);

// Sets owner (when flags ask for it) and list on the folder at path opened without following a reparse point,
// through detail::g_acl_calls.SetSecurityInfo: a folder that has become a link (the installing user may own
// it) is refused with kReparsePointEncountered, never followed, as is anything but a folder. The Windows error
// code; 0 on success.
DWORD SetFolderSecurityUnfollowed(const std::wstring& path, SECURITY_INFORMATION flags, PSID owner, PACL dacl);

// A folder the product protects: the protected list dacl and Administrators as owner in one call, as
// SetFolderSecurityUnfollowed sets them, so that an account that made the folder beforehand keeps no owner's
// rights to it. The Windows error code; 0 on success.
DWORD ProtectFolderUnfollowed(const std::wstring& path, PACL dacl);

// Shuts down or restarts the machine; 0 when the request was accepted, else the Windows error code. A restart
// refused because the workstation is locked (1271) is returned as such unless force was given.
DWORD ShutdownSystem(bool force, bool reboot);
DWORD RebootSystem(bool force);

// The shutdown calls, replaceable where the machine must not really go down.
struct SystemCalls {
  BOOL(WINAPI* InitiateSystemShutdownW)(LPWSTR, LPWSTR, DWORD, BOOL, BOOL);
  bool (*IsMiniNT)();                     // the preinstallation environment's key opens
  bool (*NtShutdownSystem)(bool reboot);  // the preinstallation environment's; false without ntdll
};
namespace detail {
extern SystemCalls g_system_calls;
}  // namespace detail

}  // namespace Windows
