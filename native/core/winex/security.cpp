// Tokens, privileges, membership, SIDs in text, security descriptors, local groups and shutdown.
#include "winex/security.h"

#include <aclapi.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <new>
#include <utility>

#include "common/messages.h"
#include "common/unique_handle.h"

namespace Windows {
namespace {

bool IsWindows9x() {
  return (::GetVersion() & 0x80000000u) != 0;
}

// A token opened here for the length of one call; a token passed in is left alone.
class TokenScope {
 public:
  TokenScope(HANDLE token, DWORD access) : token_(token) {
    if (token_ == nullptr) {
      token_ = OpenEffectiveToken(access, true);
      if (token_ == INVALID_HANDLE_VALUE) token_ = nullptr;
      owned_ = token_ != nullptr;
      failed_ = !owned_;
    }
  }
  ~TokenScope() {
    if (owned_) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(token_);
      ::SetLastError(error);
    }
  }
  HANDLE get() const { return token_; }
  bool failed() const { return failed_; }

 private:
  HANDLE token_;
  bool owned_ = false;
  bool failed_ = false;
};

template <typename Pointer>
Pointer Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<Pointer>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

bool OpenMiniNTKey() {
  Common::RegistryKey key;
  return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\MiniNT", 0, KEY_READ,
                         key.put()) == ERROR_SUCCESS;
}

bool NtShutdown(bool reboot) {
  const Common::ModuleHandle ntdll(::LoadLibraryA("ntdll.dll"));
  if (ntdll == nullptr) return false;
  using Shutdown = LONG(NTAPI*)(ULONG);
  if (auto shutdown = Lookup<Shutdown>(ntdll.get(), "NtShutdownSystem")) shutdown(reboot ? 1 : 2);
  return true;
}

// One number of a SID text: decimal, hexadecimal after "0x" or octal after a leading 0; 64 bits. Null when
// none is there.
const wchar_t* ReadNumber(const wchar_t* text, std::uint64_t& value) {
  int base = 10;
  if (text[0] == L'0' && (text[1] == L'x' || text[1] == L'X') && std::iswxdigit(text[2])) {
    base = 16;
    text += 2;
  } else if (text[0] == L'0') {
    base = 8;
  }
  value = 0;
  const wchar_t* begin = text;
  for (;; ++text) {
    unsigned digit;
    if (*text >= L'0' && *text <= (base == 8 ? L'7' : L'9')) {
      digit = static_cast<unsigned>(*text - L'0');
    } else if (base == 16 && *text >= L'a' && *text <= L'f') {
      digit = static_cast<unsigned>(*text - L'a' + 10);
    } else if (base == 16 && *text >= L'A' && *text <= L'F') {
      digit = static_cast<unsigned>(*text - L'A' + 10);
    } else {
      break;
    }
    value = value * static_cast<unsigned>(base) + digit;
  }
  return text == begin ? nullptr : text;
}

}  // namespace

SystemCalls detail::g_system_calls = {&::InitiateSystemShutdownW, &OpenMiniNTKey, &NtShutdown};

HANDLE OpenEffectiveToken(DWORD access, bool open_as_self) {
  HANDLE token = nullptr;
  if (::OpenThreadToken(::GetCurrentThread(), access, open_as_self, &token)) return token;
  if (::GetLastError() == ERROR_NO_TOKEN && ::OpenProcessToken(::GetCurrentProcess(), access, &token))
    return token;
  return INVALID_HANDLE_VALUE;
}

unsigned char* QueryTokenInformation(TOKEN_INFORMATION_CLASS information_class, HANDLE token) {
  TokenScope scope(token, TOKEN_QUERY);
  if (scope.failed()) return nullptr;
  DWORD size = 0;
  DWORD error = 0;
  unsigned char* buffer = nullptr;
  if (!detail::g_account_calls.GetTokenInformation(scope.get(), information_class, nullptr, 0, &size)) {
    error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return nullptr;
    error = 0;
  }
  if (size != 0) {
    buffer = new (std::nothrow) unsigned char[size];
    if (buffer == nullptr) error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (buffer != nullptr &&
      !detail::g_account_calls.GetTokenInformation(scope.get(), information_class, buffer, size, &size)) {
    error = ::GetLastError();
    delete[] buffer;
    buffer = nullptr;
  }
  ::SetLastError(error);
  return buffer;
}

bool SetPrivilege(const char* privilege, HANDLE token, bool enable) {
  TokenScope scope(token, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
  if (scope.failed()) return false;
  TOKEN_PRIVILEGES change = {};
  if (!::LookupPrivilegeValueA(nullptr, privilege, &change.Privileges[0].Luid)) return false;
  change.PrivilegeCount = 1;
  change.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  if (!::AdjustTokenPrivileges(scope.get(), FALSE, &change, sizeof change, nullptr, nullptr)) return false;
  return ::GetLastError() == 0;
}

bool TokenHasPrivilege(const char* privilege, HANDLE token, bool* token_read, bool* enabled) {
  if (token_read != nullptr) *token_read = false;
  if (enabled != nullptr) *enabled = false;
  LUID luid;
  if (!::LookupPrivilegeValueA(nullptr, privilege, &luid)) return false;
  std::unique_ptr<unsigned char[]> block(QueryTokenInformation(TokenPrivileges, token));
  if (block == nullptr) return false;
  if (token_read != nullptr) *token_read = true;
  const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(block.get());
  for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
    const LUID& held = list->Privileges[i].Luid;
    if (held.LowPart == luid.LowPart && held.HighPart == luid.HighPart) {
      if (enabled != nullptr) *enabled = (list->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
      return true;
    }
  }
  return false;
}

bool IsTokenMemberOf(PSID sid) {
  if (LOBYTE(LOWORD(::GetVersion())) < 5) {
    std::unique_ptr<unsigned char[]> block(QueryTokenInformation(TokenGroups, nullptr));
    if (block == nullptr) return false;
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(block.get());
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
      if (::EqualSid(groups->Groups[i].Sid, sid)) return true;
    }
    return false;
  }
  const Common::ModuleHandle advapi(::LoadLibraryA("advapi32.dll"));
  if (advapi == nullptr) return false;
  using Check = BOOL(WINAPI*)(HANDLE, PSID, PBOOL);
  bool member = false;
  if (auto check = Lookup<Check>(advapi.get(), "CheckTokenMembership")) {
    Common::KernelHandle token;
    bool usable = true;
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, token.put())) {
      token.release();  // not opened
      usable = ::GetLastError() == ERROR_NO_TOKEN;
    }
    BOOL answer = FALSE;
    if (usable && check(token.get(), sid, &answer)) member = answer != FALSE;
  }
  return member;
}

bool IsUserAdmin() {
  if (IsWindows9x()) return true;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &administrators))
    return false;
  const bool member = detail::g_token_membership_calls.check(administrators);
  ::FreeSid(administrators);
  return member;
}

detail::TokenMembershipCalls detail::g_token_membership_calls = {IsTokenMemberOf};

bool IsPowerUser() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID power_users = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_POWER_USERS, 0, 0, 0, 0,
                                  0, 0, &power_users))
    return false;
  const bool member = detail::g_token_membership_calls.check(power_users);
  ::FreeSid(power_users);
  return member;
}

bool GetTokenUserName(wchar_t* domain, wchar_t* name, HANDLE token) {
  if (domain == nullptr || name == nullptr) return false;
  domain[0] = 0;
  name[0] = 0;
  std::unique_ptr<unsigned char[]> block(QueryTokenInformation(TokenUser, token));
  if (block == nullptr) return false;
  DWORD name_size = kAccountNameCapacity;
  DWORD domain_size = kAccountNameCapacity;
  SID_NAME_USE use;
  return ::LookupAccountSidW(nullptr, reinterpret_cast<const TOKEN_USER*>(block.get())->User.Sid, name,
                             &name_size, domain, &domain_size, &use) != FALSE;
}

bool SidToString(wchar_t* buffer, std::size_t capacity, PSID sid) {
  if (buffer == nullptr || sid == nullptr || !::IsValidSid(sid)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Written in full first: the longest text fits this buffer, the caller's may not.
  wchar_t text[kSidTextCapacity];
  const BYTE* authority = ::GetSidIdentifierAuthority(sid)->Value;
  int length = std::swprintf(text, kSidTextCapacity, L"S-1-");
  if (authority[0] != 0 || authority[1] != 0) {
    length +=
        std::swprintf(text + length, kSidTextCapacity - length, L"0x%02hx%02hx%02hx%02hx%02hx%02hx",
                      authority[0], authority[1], authority[2], authority[3], authority[4], authority[5]);
  } else {
    const unsigned long value = (static_cast<unsigned long>(authority[2]) << 24) | (authority[3] << 16) |
                                (authority[4] << 8) | authority[5];
    length += std::swprintf(text + length, kSidTextCapacity - length, L"%lu", value);
  }
  const BYTE count = *::GetSidSubAuthorityCount(sid);
  for (BYTE i = 0; i < count; ++i) {
    length += std::swprintf(text + length, kSidTextCapacity - length, L"-%lu",
                            static_cast<unsigned long>(*::GetSidSubAuthority(sid, i)));
  }
  if (static_cast<std::size_t>(length) >= capacity) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::wmemcpy(buffer, text, static_cast<std::size_t>(length) + 1);
  return true;
}

bool SidToString(wchar_t* buffer, PSID sid) {
  return SidToString(buffer, kSidTextCapacity, sid);
}

PSID StringToSid(const wchar_t* text) {
  ::SetLastError(ERROR_INVALID_PARAMETER);
  std::uint64_t numbers[10] = {};
  int count = 0;
  if (text != nullptr && text[0] == L'S') {
    const wchar_t* at = text + 1;
    while (count < 10 && *at == L'-') {
      const wchar_t* next = ReadNumber(at + 1, numbers[count]);
      if (next == nullptr) break;
      ++count;
      at = next;
    }
  }
  if (count < 2 || numbers[0] != 1) return nullptr;
  SID_IDENTIFIER_AUTHORITY authority;
  for (int i = 0; i < 6; ++i) authority.Value[i] = static_cast<BYTE>(numbers[1] >> (8 * (5 - i)));
  DWORD sub[8] = {};
  for (int i = 2; i < count; ++i) sub[i - 2] = static_cast<DWORD>(numbers[i]);
  PSID sid = nullptr;
  if (!::AllocateAndInitializeSid(&authority, static_cast<BYTE>(count - 2), sub[0], sub[1], sub[2], sub[3],
                                  sub[4], sub[5], sub[6], sub[7], &sid))
    return nullptr;
  return sid;
}

bool IsNetworkServiceAccount(const std::wstring& account) {
  return _wcsicmp(account.c_str(), L"nt authority\\networkservice") == 0;
}

PSID DuplicateSid(PSID sid) {
  if (sid == nullptr || !::IsValidSid(sid)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DWORD size = ::GetLengthSid(sid);
  auto* copy = new (std::nothrow) unsigned char[size];
  if (copy == nullptr) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!::CopySid(size, copy, sid)) {
    const DWORD error = ::GetLastError();
    delete[] copy;
    ::SetLastError(error);
    return nullptr;
  }
  return copy;
}

PSID GetSidByAccountName(const wchar_t* account, const wchar_t* system) {
  DWORD sid_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use;
  if (detail::g_account_calls.LookupAccountNameW(system, account, nullptr, &sid_size, nullptr, &domain_size,
                                                 &use) ||
      ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return nullptr;
  std::unique_ptr<unsigned char[]> sid(new (std::nothrow) unsigned char[sid_size]);
  std::unique_ptr<wchar_t[]> domain(new (std::nothrow) wchar_t[domain_size + 1]);
  if (sid == nullptr || domain == nullptr) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!detail::g_account_calls.LookupAccountNameW(system, account, sid.get(), &sid_size, domain.get(),
                                                  &domain_size, &use))
    return nullptr;
  return sid.release();
}

PSID GetAccountSid(const wchar_t* domain, const wchar_t* name) {
  if (name == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  wchar_t joined[kAccountNameMaxLength + 1];
  const std::size_t domain_length = domain != nullptr ? std::wcslen(domain) : 0;
  const std::size_t name_length = std::wcslen(name);
  const std::size_t length = domain != nullptr ? domain_length + 1 + name_length : name_length;
  if (length > kAccountNameMaxLength) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
  }
  wchar_t* at = joined;
  if (domain != nullptr) {
    at = std::wmemcpy(at, domain, domain_length) + domain_length;
    *at++ = L'\\';
  }
  std::wmemcpy(at, name, name_length + 1);
  return GetSidByAccountName(joined, nullptr);
}

std::wstring GetAccountNameBySid(PSID sid) {
  DWORD name_size = 0;
  DWORD domain_size = 0;
  SID_NAME_USE use;
  if (detail::g_account_calls.LookupAccountSidW(nullptr, sid, nullptr, &name_size, nullptr, &domain_size,
                                                &use) ||
      ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return {};
  std::vector<wchar_t> name(name_size + 1);
  std::vector<wchar_t> domain(domain_size + 1);
  if (!detail::g_account_calls.LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(),
                                                 &domain_size, &use))
    return {};
  return std::wstring(domain.data()) + L"\\" + name.data();
}

std::wstring LookupAccountNameBySid(const wchar_t* sid_text) {
  PSID sid = StringToSid(sid_text);
  if (sid == nullptr) return {};
  std::wstring name = GetAccountNameBySid(sid);
  ::FreeSid(sid);
  return name;
}

bool GetTokenUserSidString(wchar_t* buffer, HANDLE token) {
  std::unique_ptr<unsigned char[]> block(QueryTokenInformation(TokenUser, token));
  if (block == nullptr) return false;
  return SidToString(buffer, reinterpret_cast<const TOKEN_USER*>(block.get())->User.Sid);
}

bool IsLimitedToken(HANDLE token) {
  TokenScope scope(token, TOKEN_QUERY);
  if (scope.failed()) return false;
  DWORD type = 0;
  DWORD size = 0;
  if (!detail::g_account_calls.GetTokenInformation(scope.get(), TokenElevationType, &type, sizeof type,
                                                   &size))
    return false;
  ::SetLastError(0);
  return type != TokenElevationTypeDefault && type != TokenElevationTypeFull;
}

bool GetLinkedTokenIfLimited(HANDLE& token) {
  if (!IsLimitedToken(token)) return true;
  TOKEN_LINKED_TOKEN linked = {};
  DWORD size = 0;
  if (!detail::g_account_calls.GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size))
    return false;
  Common::KernelHandle held(linked.LinkedToken);
  TOKEN_TYPE type = TokenImpersonation;
  if (!detail::g_account_calls.GetTokenInformation(held.get(), TokenType, &type, sizeof type, &size)) {
    const DWORD error = ::GetLastError();
    held.reset();
    ::SetLastError(error);
    return false;
  }
  if (type != TokenPrimary) {
    held.reset();
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const Common::KernelHandle limited(std::exchange(token, held.release()));  // the caller's token, replaced
  return true;
}

AccountCalls detail::g_account_calls = {&::LookupAccountNameW, &::LookupAccountSidW, &::GetTokenInformation,
                                        &::LookupAccountNameA};

namespace {
// DeleteProfileW of userenv (loaded for it and kept), bound at the first call.
BOOL WINAPI BoundDeleteProfileW(LPCWSTR sid_text, LPCWSTR profile_path, LPCWSTR computer) {
  using Delete = decltype(ProfileCalls::DeleteProfileW);
  static const Delete bound = [] {
    HMODULE userenv = ::LoadLibraryW(L"userenv.dll");
    return userenv != nullptr ? Lookup<Delete>(userenv, "DeleteProfileW") : nullptr;
  }();
  if (bound == nullptr) {
    ::SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return bound(sid_text, profile_path, computer);
}
}  // namespace

ProfileCalls detail::g_profile_calls = {&BoundDeleteProfileW};
LsaCalls detail::g_lsa_calls = {};

bool BindLsa() {
  if (detail::g_lsa_calls.LsaOpenPolicy != nullptr && detail::g_lsa_calls.LsaAddAccountRights != nullptr &&
      detail::g_lsa_calls.LsaClose != nullptr && detail::g_lsa_calls.LsaNtStatusToWinError != nullptr &&
      detail::g_lsa_calls.LsaEnumerateAccountRights != nullptr &&
      detail::g_lsa_calls.LsaFreeMemory != nullptr)
    return true;
  HMODULE advapi = ::GetModuleHandleA("advapi32");
  if (advapi == nullptr) return false;
  LsaCalls bound = {Lookup<decltype(bound.LsaOpenPolicy)>(advapi, "LsaOpenPolicy"),
                    Lookup<decltype(bound.LsaAddAccountRights)>(advapi, "LsaAddAccountRights"),
                    Lookup<decltype(bound.LsaClose)>(advapi, "LsaClose"),
                    Lookup<decltype(bound.LsaNtStatusToWinError)>(advapi, "LsaNtStatusToWinError"),
                    Lookup<decltype(bound.LsaEnumerateAccountRights)>(advapi, "LsaEnumerateAccountRights"),
                    Lookup<decltype(bound.LsaFreeMemory)>(advapi, "LsaFreeMemory")};
  if (bound.LsaOpenPolicy == nullptr || bound.LsaAddAccountRights == nullptr || bound.LsaClose == nullptr ||
      bound.LsaNtStatusToWinError == nullptr || bound.LsaEnumerateAccountRights == nullptr ||
      bound.LsaFreeMemory == nullptr)
    return false;
  detail::g_lsa_calls = bound;
  return true;
}

namespace {
// A counted string over text, which must outlive it.
LSA_UNICODE_STRING Counted(const wchar_t* text) {
  const std::size_t characters = std::wcslen(text);
  LSA_UNICODE_STRING counted;
  counted.Buffer = const_cast<wchar_t*>(text);
  counted.Length = static_cast<USHORT>(characters * sizeof(wchar_t));
  counted.MaximumLength = static_cast<USHORT>(characters * sizeof(wchar_t) + sizeof(wchar_t));
  return counted;
}
}  // namespace

DWORD AddAccountRight(const wchar_t* right, const wchar_t* account, const wchar_t* system) {
  if (right == nullptr || account == nullptr || std::wcslen(right) > 0x7FFE ||
      (system != nullptr && std::wcslen(system) > 0x7FFE))
    return ERROR_INVALID_PARAMETER;
  if (!BindLsa()) return ERROR_PROC_NOT_FOUND;
  LSA_UNICODE_STRING system_name = {};
  if (system != nullptr) system_name = Counted(system);
  LSA_OBJECT_ATTRIBUTES attributes = {};
  LSA_HANDLE policy = nullptr;
  NTSTATUS status = detail::g_lsa_calls.LsaOpenPolicy(system != nullptr ? &system_name : nullptr, &attributes,
                                                      POLICY_ALL_ACCESS, &policy);
  if (status != 0) return detail::g_lsa_calls.LsaNtStatusToWinError(status);
  if (account[0] == L'.' && account[1] == L'\\') account += 2;
  DWORD result = 0;
  PSID sid = GetSidByAccountName(account, system);
  if (sid == nullptr) {
    result = ::GetLastError();
    if (result == 0) result = ERROR_NONE_MAPPED;
  } else {
    LSA_UNICODE_STRING counted = Counted(right);
    status = detail::g_lsa_calls.LsaAddAccountRights(policy, sid, &counted, 1);
    DeleteSid(sid);
    result = detail::g_lsa_calls.LsaNtStatusToWinError(status);
  }
  detail::g_lsa_calls.LsaClose(policy);
  return result;
}

AclCalls detail::g_acl_calls = {&::GetSecurityInfo,       &::SetSecurityInfo,   &::GetNamedSecurityInfoW,
                                &::SetNamedSecurityInfoW, &::RegSetKeySecurity, &::GetExplicitEntriesFromAclW,
                                &::GetFileSecurityW,      &::RegGetKeySecurity};

namespace {
using SetEntries = DWORD(WINAPI*)(ULONG, PEXPLICIT_ACCESS_W, PACL, PACL*);
std::atomic<SetEntries> set_entries{nullptr};

// SetEntriesInAclW, looked up once; null when advapi32 lacks it.
SetEntries BoundSetEntries() {
  SetEntries set = set_entries.load();
  if (set == nullptr) {
    if (HMODULE advapi = ::GetModuleHandleA("advapi32")) set = Lookup<SetEntries>(advapi, "SetEntriesInAclW");
    if (set != nullptr) set_entries.store(set);
  }
  return set;
}

// An absolute descriptor in a LocalAlloc block whose access list is acl; null with the error in status.
PSECURITY_DESCRIPTOR DescriptorWithAcl(PACL acl, DWORD& status, BOOL present = TRUE, BOOL defaulted = FALSE) {
  Common::LocalMemory descriptor(::LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
  if (descriptor == nullptr) {
    status = ERROR_NOT_ENOUGH_MEMORY;
  } else if (!::InitializeSecurityDescriptor(descriptor.get(), SECURITY_DESCRIPTOR_REVISION) ||
             !::SetSecurityDescriptorDacl(descriptor.get(), present, acl, defaulted)) {
    status = ::GetLastError();
    descriptor.reset();
  }
  return descriptor.release();  // the caller's
}
}  // namespace

SecurityAttributes::SecurityAttributes()
    : head{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE}, status(0), acl(nullptr), owns_acl(false) {}

void SecurityAttributes::Release() {
  if (owns_acl && acl != nullptr) ::LocalFree(acl);
  acl = nullptr;
  owns_acl = false;
  if (head.lpSecurityDescriptor != nullptr) ::LocalFree(head.lpSecurityDescriptor);
  head.lpSecurityDescriptor = nullptr;
}

SecurityAttributes::SecurityAttributes(PSECURITY_DESCRIPTOR source) : SecurityAttributes() {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (source == nullptr) {
    status = ERROR_INVALID_PARAMETER;
    return;
  }
  if (!::GetSecurityDescriptorDacl(source, &present, &dacl, &defaulted)) {
    status = ::GetLastError();
    return;
  }
  SetEntries set = BoundSetEntries();
  if (set == nullptr) {
    status = ERROR_PROC_NOT_FOUND;
    return;
  }
  // A null list (everyone allowed) stays null: a copy of it would be an empty list, which allows no one.
  if (present && dacl != nullptr) {
    status = set(0, nullptr, dacl, &acl);
    if (status != 0) {
      acl = nullptr;
      return;
    }
    owns_acl = true;
  }
  head.lpSecurityDescriptor = DescriptorWithAcl(acl, status, present, defaulted);
  // The list's inheritance state goes with it: callers tell a protected list by it.
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  constexpr SECURITY_DESCRIPTOR_CONTROL kInheritance =
      SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED | SE_DACL_AUTO_INHERIT_REQ;
  if (status == 0 && ::GetSecurityDescriptorControl(source, &control, &revision) &&
      !::SetSecurityDescriptorControl(head.lpSecurityDescriptor, kInheritance, control & kInheritance))
    status = ::GetLastError();
  if (status != 0) Release();
}

void SecurityAttributes::LoadFileSecurity(const wchar_t* path) {
  Release();
  DWORD size = 0;
  if (detail::g_acl_calls.GetFileSecurityW(path, DACL_SECURITY_INFORMATION, nullptr, 0, &size)) {
    status = ERROR_INVALID_DATA;  // a descriptor takes room: success without one is no answer
    return;
  }
  status = ::GetLastError();
  if (status != ERROR_INSUFFICIENT_BUFFER) return;
  Common::LocalMemory descriptor(::LocalAlloc(LPTR, size));
  if (descriptor == nullptr) {
    status = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (!detail::g_acl_calls.GetFileSecurityW(path, DACL_SECURITY_INFORMATION, descriptor.get(), size, &size) ||
      !::GetSecurityDescriptorDacl(descriptor.get(), &present, &acl, &defaulted)) {
    status = ::GetLastError();
    acl = nullptr;
    return;
  }
  head.lpSecurityDescriptor = descriptor.release();  // the record's
  status = 0;
}

void SecurityAttributes::LoadNamedObjectSecurity(SE_OBJECT_TYPE type, const wchar_t* name) {
  Release();
  Common::LocalMemory descriptor;
  PACL dacl = nullptr;
  status = detail::g_acl_calls.GetNamedSecurityInfoW(name, type, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                                     &dacl, nullptr, descriptor.put());
  if (status != 0) return;
  head.lpSecurityDescriptor = descriptor.release();  // the record's
  acl = dacl;
}

std::unique_ptr<SecurityAttributes> SecurityAttributes::FromNamedObject(SE_OBJECT_TYPE type,
                                                                        const wchar_t* name) {
  std::unique_ptr<SecurityAttributes> record(new SecurityAttributes());
  record->LoadNamedObjectSecurity(type, name);
  return record;
}

std::unique_ptr<SecurityAttributes> MakeFileSecurityAttributes(const wchar_t* path) {
  std::unique_ptr<SecurityAttributes> record(new SecurityAttributes(static_cast<const wchar_t*>(nullptr)));
  record->LoadFileSecurity(path);
  return record;
}

DWORD SecurityAttributes::MergeAcl(const SecurityAttributes& other) {
  if (head.lpSecurityDescriptor == nullptr) return status = ERROR_INVALID_PARAMETER;
  SetEntries set = BoundSetEntries();
  if (set == nullptr) return status = ERROR_PROC_NOT_FOUND;
  ULONG count = 0;
  PEXPLICIT_ACCESS_W entries = nullptr;
  if (other.acl != nullptr) {
    const DWORD read = detail::g_acl_calls.GetExplicitEntriesFromAclW(other.acl, &count, &entries);
    if (read != 0) return status = read;
  }
  const Common::LocalMemory entries_block(entries);
  PACL merged = nullptr;
  DWORD result = set(count, entries, acl, &merged);
  if (result != 0) return status = result;
  Common::LocalMemory merged_block(merged);
  PSECURITY_DESCRIPTOR descriptor = DescriptorWithAcl(merged, result);
  if (descriptor == nullptr) return status = result;
  merged_block.release();  // the record's
  if (owns_acl) ::LocalFree(acl);
  if (head.lpSecurityDescriptor != nullptr) ::LocalFree(head.lpSecurityDescriptor);
  head.lpSecurityDescriptor = descriptor;
  acl = merged;
  owns_acl = true;
  return status = 0;
}

SecurityAttributes::SecurityAttributes(const wchar_t* account, ...)
    : head{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE}, status(0), acl(nullptr), owns_acl(false) {
  if (IsWindows9x() || account == nullptr) return;
  SetEntries set = BoundSetEntries();
  if (set == nullptr) {
    status = ERROR_PROC_NOT_FOUND;
    return;
  }

  struct Triple {
    const wchar_t* account;
    DWORD mask;
    DWORD inheritance;
  };
  // Counted first, so that no allocation happens while the arguments are read.
  std::size_t count = 0;
  va_list args;
  va_start(args, account);
  for (const wchar_t* name = account; name != nullptr; name = va_arg(args, const wchar_t*)) {
    va_arg(args, DWORD);
    va_arg(args, DWORD);
    ++count;
  }
  va_end(args);

  std::vector<PSID> parsed;
  try {
    std::vector<Triple> triples(count);
    va_start(args, account);
    const wchar_t* name = account;
    for (Triple& triple : triples) {
      triple.account = name;
      triple.mask = va_arg(args, DWORD);
      triple.inheritance = va_arg(args, DWORD);
      name = va_arg(args, const wchar_t*);
    }
    va_end(args);

    parsed.assign(count, nullptr);
    std::vector<std::unique_ptr<unsigned char[]>> users(count);
    std::vector<EXPLICIT_ACCESS_W> entries(count);
    for (std::size_t i = 0; i < count && status == 0; ++i) {
      EXPLICIT_ACCESS_W& entry = entries[i];
      entry = {};
      entry.grfAccessPermissions = triples[i].mask;
      entry.grfAccessMode = SET_ACCESS;
      entry.grfInheritance = triples[i].inheritance;
      entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
      entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
      PSID sid = nullptr;
      if (_wcsicmp(triples[i].account, kCurrentUser) == 0) {
        users[i].reset(QueryTokenInformation(TokenUser, nullptr));
        if (users[i] != nullptr) sid = reinterpret_cast<TOKEN_USER*>(users[i].get())->User.Sid;
      } else {
        sid = parsed[i] = StringToSid(triples[i].account);
      }
      if (sid == nullptr) {
        status = ::GetLastError();
        if (status == 0) status = ERROR_INVALID_PARAMETER;
        break;
      }
      entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    }
    if (status == 0) status = set(static_cast<ULONG>(count), entries.data(), nullptr, &acl);
  } catch (const std::bad_alloc&) {
    status = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (status == 0) {
    owns_acl = true;
    head.lpSecurityDescriptor = DescriptorWithAcl(acl, status);
  }
  for (PSID sid : parsed) {
    if (sid != nullptr) ::FreeSid(sid);
  }
  if (status != 0) {
    if (owns_acl && acl != nullptr) ::LocalFree(acl);
    acl = nullptr;
    owns_acl = false;
    if (head.lpSecurityDescriptor != nullptr) ::LocalFree(head.lpSecurityDescriptor);
    head.lpSecurityDescriptor = nullptr;
  }
}

SecurityAttributes::~SecurityAttributes() {
  Release();
}

DWORD ShutdownSystem(bool force, bool reboot) {
  if (IsWindows9x()) {
    char command[] = "rundll32 shell32.dll,SHExitWindowsEx 1";
    if (reboot) command[sizeof command - 2] = '2';
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      return ::GetLastError();
    const Common::KernelHandle thread(process.hThread);
    const Common::KernelHandle child(process.hProcess);
    return 0;
  }
  if (!SetPrivilege("SeShutdownPrivilege", nullptr, true)) return ::GetLastError();
  if (detail::g_system_calls.IsMiniNT() && detail::g_system_calls.NtShutdownSystem(reboot)) return 0;
  std::wstring message = Common::GetMessageText(Common::Msg::ProductDisplayName);
  if (detail::g_system_calls.InitiateSystemShutdownW(nullptr, message.data(), 0, force, reboot)) return 0;
  return ::GetLastError();
}

DWORD RebootSystem(bool force) {
  return ShutdownSystem(force, true);
}

Common::KernelHandle OpenUnfollowed(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                                    DWORD flags, bool directory, DWORD& error, BY_HANDLE_FILE_INFORMATION* about) {
  // Without its closing separator, which would name what a link leads to.
  std::wstring name = path;
  while (name.size() > 3 && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
  Common::KernelHandle object(::CreateFileW(name.c_str(), access, share, nullptr, disposition,
                                            flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!object) {
    error = ::GetLastError();
    return object;
  }
  BY_HANDLE_FILE_INFORMATION shown{};
  if (!::GetFileInformationByHandle(object.get(), &shown)) {
    error = ::GetLastError();
    return Common::KernelHandle();
  }
  const DWORD named = ::GetFileAttributesW(name.c_str());
  const bool is_directory = (shown.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (named == INVALID_FILE_ATTRIBUTES || ((shown.dwFileAttributes | named) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      is_directory != directory) {
    error = kReparsePointEncountered;
    return Common::KernelHandle();
  }
  if (about != nullptr) *about = shown;
  error = 0;
  return object;
}

DWORD SetFolderSecurityUnfollowed(const std::wstring& path, SECURITY_INFORMATION flags, PSID owner, PACL dacl) {
  const bool with_owner = (flags & OWNER_SECURITY_INFORMATION) != 0;
  const DWORD access = READ_CONTROL | WRITE_DAC | (with_owner ? WRITE_OWNER : 0);
  DWORD error = 0;
  const Common::KernelHandle folder = OpenUnfollowed(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                                     FILE_FLAG_BACKUP_SEMANTICS, true, error);
  if (!folder) return error;
  return detail::g_acl_calls.SetSecurityInfo(folder.get(), SE_FILE_OBJECT, flags, with_owner ? owner : nullptr,
                                             nullptr, dacl, nullptr);
}

DWORD ProtectFolderUnfollowed(const std::wstring& path, PACL dacl) {
  BYTE administrators[SECURITY_MAX_SID_SIZE] = {};
  DWORD size = sizeof administrators;
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) return ::GetLastError();
  return SetFolderSecurityUnfollowed(
      path, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
      administrators, dacl);
}

}  // namespace Windows
