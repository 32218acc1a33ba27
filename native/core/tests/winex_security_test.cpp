// Tokens, SIDs, security descriptors and shutdown against Wine's security functions; the shutdown calls
// through the replaceable entries.
#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "winex/security.h"

namespace {

struct SidDeleter {
  void operator()(void* sid) const { FreeSid(sid); }
};
using SidPtr = std::unique_ptr<void, SidDeleter>;

std::wstring Text(PSID sid) {
  wchar_t buffer[Windows::kSidTextCapacity] = {};
  return Windows::SidToString(buffer, sid) ? buffer : L"<none>";
}

// Puts the process's system entries back after a test replaced some.
struct EntriesScope {
  EntriesScope() : before(Windows::detail::g_system_calls) {}
  ~EntriesScope() { Windows::detail::g_system_calls = before; }
  Windows::SystemCalls before;
};

TEST(Sid, ToText) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
  EXPECT_EQ(Text(system), L"S-1-5-18");
  FreeSid(system);

  SID_IDENTIFIER_AUTHORITY high = {{0x12, 0x34, 0x00, 0x00, 0x00, 0xab}};
  PSID odd = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&high, 2, 7, 4294967295u, 0, 0, 0, 0, 0, 0, &odd));
  EXPECT_EQ(Text(odd), L"S-1-0x1234000000ab-7-4294967295");
  FreeSid(odd);

  wchar_t buffer[Windows::kSidTextCapacity];
  SetLastError(0);
  EXPECT_FALSE(Windows::SidToString(buffer, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Sid, FromText) {
  struct Case {
    const wchar_t* text;
    const wchar_t* sid;  // null: rejected with ERROR_INVALID_PARAMETER
  };
  const Case cases[] = {
      {L"S-1-5-32-544", L"S-1-5-32-544"},
      {L"S-1-5-0x20-0x220", L"S-1-5-32-544"},
      {L"S-1-5-040-01040", L"S-1-5-32-544"},  // a leading 0 is octal
      {L"S-1-0x123456789abc-7", L"S-1-0x123456789abc-7"},
      {L"S-1-0x1234567890abcd-7", L"S-1-0x34567890abcd-7"},  // the authority's low 48 bits
      {L"S-1-5-0x100000020", L"S-1-5-32"},                   // sub-authorities cut to 32 bits
      {L"S-1-5-18", L"S-1-5-18"},
      {L"S-1-0x1234000000AB-1", L"S-1-0x1234000000ab-1"},
      {L"S-1-5-1-2-3-4-5-6-7-8", L"S-1-5-1-2-3-4-5-6-7-8"},
      {L"S-1-5-1-2-3-4-5-6-7-8-9", L"S-1-5-1-2-3-4-5-6-7-8"},  // at most eight sub-authorities are read
      {L"S-2-5-32", nullptr},
      {L"X-1-5", nullptr},
      {L"S-1", nullptr},
      {L"S-1-", nullptr},
      {L"", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "null" : std::string(c.text, c.text + wcslen(c.text)));
    SetLastError(0);
    SidPtr sid(Windows::StringToSid(c.text));
    if (c.sid == nullptr) {
      EXPECT_EQ(sid, nullptr);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    } else {
      ASSERT_NE(sid, nullptr);
      EXPECT_EQ(Text(sid.get()), c.sid);
    }
  }
  SidPtr a(Windows::StringToSid(L"S-1-5-32-544"));
  SidPtr b(Windows::StringToSid(L"S-1-5-0x20-0x220"));
  EXPECT_TRUE(EqualSid(a.get(), b.get()));
}

TEST(Sid, BoundedTextAndCopies) {
  SidPtr sid(Windows::StringToSid(L"S-1-5-32-544"));
  wchar_t buffer[13];
  EXPECT_TRUE(Windows::SidToString(buffer, 13, sid.get()));
  EXPECT_STREQ(buffer, L"S-1-5-32-544");
  SetLastError(0);
  EXPECT_FALSE(Windows::SidToString(buffer, 12, sid.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // The longest text: a six-byte authority and fifteen sub-authorities of ten digits, 183 characters.
  // Laid out by hand: Wine's InitializeSid refuses fifteen.
  std::vector<BYTE> longest(GetSidLengthRequired(15), 0xff);
  longest[0] = SID_REVISION;
  longest[1] = 15;
  wchar_t text[Windows::kSidTextCapacity];
  ASSERT_TRUE(Windows::SidToString(text, longest.data()));
  EXPECT_EQ(wcslen(text), Windows::kSidTextCapacity - 1);

  PSID copy = Windows::DuplicateSid(sid.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(EqualSid(copy, sid.get()));
  Windows::DeleteSid(copy);
  SetLastError(0);
  EXPECT_EQ(Windows::DuplicateSid(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Account, NamesAndSidsOfBuiltInAccounts) {
  PSID administrators = Windows::GetAccountSid(L"BUILTIN", L"Administrators");
  ASSERT_NE(administrators, nullptr);
  EXPECT_EQ(Text(administrators), L"S-1-5-32-544");
  EXPECT_EQ(Windows::GetAccountNameBySid(administrators), L"BUILTIN\\Administrators");
  Windows::DeleteSid(administrators);
  PSID alone = Windows::GetSidByAccountName(L"Administrators");
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(Text(alone), L"S-1-5-32-544");
  Windows::DeleteSid(alone);

  // A well-known SID without domain.
  EXPECT_EQ(Windows::LookupAccountNameBySid(L"S-1-1-0"), L"\\Everyone");
  EXPECT_EQ(Windows::LookupAccountNameBySid(L"S-1-5-21-1-2-3-4242"), L"");
  EXPECT_EQ(Windows::LookupAccountNameBySid(L"bad"), L"");

  SetLastError(0);
  EXPECT_EQ(Windows::GetSidByAccountName(L"no-such-account-here"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
  // 263 characters joined are looked up; one more is refused before any lookup.
  const std::wstring domain(200, L'd');
  SetLastError(0);
  EXPECT_EQ(Windows::GetAccountSid(domain.c_str(), std::wstring(62, L'n').c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
  SetLastError(0);
  EXPECT_EQ(Windows::GetAccountSid(domain.c_str(), std::wstring(63, L'n').c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  wchar_t user[Windows::kSidTextCapacity];
  ASSERT_TRUE(Windows::GetTokenUserSidString(user, nullptr));
  std::unique_ptr<unsigned char[]> block(Windows::QueryTokenInformation(TokenUser, nullptr));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(user, Text(reinterpret_cast<TOKEN_USER*>(block.get())->User.Sid));
}

// Tokens of a scripted elevation type and linked token, for the filtered-token functions.
struct FakeTokens {
  static inline DWORD elevation = TokenElevationTypeDefault;
  static inline HANDLE linked = nullptr;
  static inline TOKEN_TYPE linked_type = TokenPrimary;
  static inline DWORD linked_type_error = 0;

  static BOOL WINAPI Query(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID out, DWORD size, PDWORD length) {
    switch (kind) {
      case TokenElevationType:
        *static_cast<DWORD*>(out) = elevation;
        *length = sizeof(DWORD);
        return TRUE;
      case TokenLinkedToken:
        static_cast<TOKEN_LINKED_TOKEN*>(out)->LinkedToken = linked;
        *length = sizeof(TOKEN_LINKED_TOKEN);
        return TRUE;
      case TokenType:
        if (token == linked && linked_type_error != 0) {
          SetLastError(linked_type_error);
          return FALSE;
        }
        *static_cast<TOKEN_TYPE*>(out) = linked_type;
        *length = sizeof(TOKEN_TYPE);
        return TRUE;
      default:
        return GetTokenInformation(token, kind, out, size, length);
    }
  }
};

struct AccountsScope {
  AccountsScope() : before(Windows::detail::g_account_calls) {
    Windows::detail::g_account_calls.GetTokenInformation = &FakeTokens::Query;
  }
  ~AccountsScope() { Windows::detail::g_account_calls = before; }
  Windows::AccountCalls before;
};

HANDLE NewEvent() {
  return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TEST(Token, LimitedTokensAreReplacedByTheirLinkedPrimaryToken) {
  AccountsScope scope;
  struct Case {
    DWORD elevation;
    TOKEN_TYPE linked_type;
    DWORD type_error;
    bool limited;
    bool result;
    bool replaced;
    DWORD error;  // last error after a false result
  };
  const Case cases[] = {
      {TokenElevationTypeDefault, TokenPrimary, 0, false, true, false, 0},
      {TokenElevationTypeFull, TokenPrimary, 0, false, true, false, 0},
      {TokenElevationTypeLimited, TokenPrimary, 0, true, true, true, 0},
      {TokenElevationTypeLimited, TokenImpersonation, 0, true, false, false, ERROR_ACCESS_DENIED},
      {TokenElevationTypeLimited, TokenPrimary, ERROR_INVALID_HANDLE, true, false, false, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.elevation << " " << c.linked_type << " " << c.type_error);
    FakeTokens::elevation = c.elevation;
    FakeTokens::linked_type = c.linked_type;
    FakeTokens::linked_type_error = c.type_error;
    FakeTokens::linked = NewEvent();
    HANDLE token = NewEvent();
    const HANDLE original = token;
    EXPECT_EQ(Windows::IsLimitedToken(token), c.limited);
    SetLastError(0);
    // Both names, in turn.
    const bool odd = (&c - cases) % 2 != 0;
    EXPECT_EQ(odd ? Windows::ReplaceWithLinkedToken(token) : Windows::GetLinkedTokenIfLimited(token), c.result);
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(token, c.replaced ? FakeTokens::linked : original);
    // The handle given up is closed, the one kept is open.
    DWORD flags = 0;
    EXPECT_EQ(GetHandleInformation(original, &flags) != FALSE, !c.replaced);
    EXPECT_EQ(GetHandleInformation(FakeTokens::linked, &flags) != FALSE, c.replaced || !c.limited);
    CloseHandle(token);
    if (!c.limited) CloseHandle(FakeTokens::linked);
  }
  // Wine's own token is an elevated one.
  Windows::detail::g_account_calls = scope.before;
  HANDLE own = Windows::OpenCurrentToken(TOKEN_QUERY, true);
  EXPECT_FALSE(Windows::IsLimitedToken(own));
  EXPECT_TRUE(Windows::GetLinkedTokenIfLimited(own));
  CloseHandle(own);
}

TEST(Token, UserAdministratorAndPrivileges) {
  EXPECT_TRUE(Windows::IsUserAdmin());  // Wine runs programs as an elevated administrator
  SidPtr stranger(Windows::StringToSid(L"S-1-5-21-1-2-3-4242"));
  EXPECT_FALSE(Windows::IsTokenMemberOf(stranger.get()));

  wchar_t domain[Windows::kAccountNameCapacity], name[Windows::kAccountNameCapacity];
  ASSERT_TRUE(Windows::GetTokenUserName(domain, name, nullptr));
  wchar_t expected[Windows::kAccountNameCapacity];
  DWORD size = Windows::kAccountNameCapacity;
  ASSERT_TRUE(GetUserNameW(expected, &size));
  EXPECT_STREQ(name, expected);
  EXPECT_FALSE(Windows::GetTokenUserName(nullptr, name, nullptr));

  bool read = false;
  EXPECT_TRUE(Windows::TokenHasPrivilege("SeShutdownPrivilege", nullptr, &read));
  EXPECT_TRUE(read);
  EXPECT_FALSE(Windows::TokenHasPrivilege("SeNoSuchPrivilege", nullptr, &read));
  EXPECT_FALSE(read);

  HANDLE token = Windows::OpenEffectiveToken(TOKEN_ALL_ACCESS, true);
  ASSERT_NE(token, INVALID_HANDLE_VALUE);
  // A privilege this token does not hold: it is neither found nor enabled.
  const char* lacking = nullptr;
  for (const char* candidate : {"SeCreateTokenPrivilege", "SeTcbPrivilege", "SeAssignPrimaryTokenPrivilege",
                                "SeLockMemoryPrivilege", "SeMachineAccountPrivilege", "SeRelabelPrivilege"}) {
    if (!Windows::TokenHasPrivilege(candidate, token, &read) && read) {
      lacking = candidate;
      break;
    }
  }
  ASSERT_NE(lacking, nullptr);
  EXPECT_FALSE(Windows::SetPrivilege(lacking, token, true));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
  EXPECT_TRUE(Windows::SetPrivilege("SeShutdownPrivilege", token, true));
  bool enabled = false;
  EXPECT_TRUE(Windows::TokenHasPrivilege("SeShutdownPrivilege", token, &read, &enabled));
  EXPECT_TRUE(enabled);
  EXPECT_TRUE(Windows::SetPrivilege("SeShutdownPrivilege", token, false));
  EXPECT_TRUE(Windows::TokenHasPrivilege("SeShutdownPrivilege", token, &read, &enabled));
  EXPECT_FALSE(enabled);
  std::unique_ptr<unsigned char[]> user(Windows::QueryTokenInformation(TokenUser, token));
  EXPECT_NE(user, nullptr);
  EXPECT_TRUE(CloseHandle(token));  // a token passed in stays open
}

TEST(SecurityAttributes, CurrentUserGetsOneEntry) {
  Windows::SecurityAttributes security(L"!curuser", KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE, nullptr);
  ASSERT_EQ(security.status, 0u);
  ASSERT_NE(security.head.lpSecurityDescriptor, nullptr);
  EXPECT_EQ(security.head.nLength, sizeof(SECURITY_ATTRIBUTES));
  ASSERT_NE(security.acl, nullptr);
  EXPECT_TRUE(security.owns_acl);
  ACL_SIZE_INFORMATION info = {};
  ASSERT_TRUE(GetAclInformation(security.acl, &info, sizeof info, AclSizeInformation));
  EXPECT_EQ(info.AceCount, 1u);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(GetAce(security.acl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Mask, static_cast<DWORD>(KEY_ALL_ACCESS));
  std::unique_ptr<unsigned char[]> user(Windows::QueryTokenInformation(TokenUser, nullptr));
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(EqualSid(&ace->SidStart, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid));

  // The descriptor works where Windows expects one.
  const std::wstring path = L"Software\\DirlinkWinexAcl" + std::to_wstring(GetCurrentProcessId());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, security, &key,
                            nullptr),
            0);
  RegCloseKey(key);
  RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

TEST(SecurityAttributes, TwoAccountsAndFailures) {
  Windows::SecurityAttributes two(L"S-1-5-18", GENERIC_READ, 0, L"S-1-5-32-544", GENERIC_ALL, 0, nullptr);
  ASSERT_EQ(two.status, 0u);
  ACL_SIZE_INFORMATION info = {};
  ASSERT_TRUE(GetAclInformation(two.acl, &info, sizeof info, AclSizeInformation));
  EXPECT_EQ(info.AceCount, 2u);

  Windows::SecurityAttributes bad(L"S-1-5-18", GENERIC_READ, 0, L"nobody", GENERIC_ALL, 0, nullptr);
  EXPECT_EQ(bad.status, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(bad.head.lpSecurityDescriptor, nullptr);
  EXPECT_EQ(bad.acl, nullptr);
  EXPECT_FALSE(bad.owns_acl);

  Windows::SecurityAttributes none(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(none.status, 0u);
  EXPECT_EQ(none.head.lpSecurityDescriptor, nullptr);
  // Nothing is written into a record without descriptor.
  EXPECT_EQ(none.MergeAcl(two), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(none.head.lpSecurityDescriptor, nullptr);
  EXPECT_EQ(bad.MergeAcl(two), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The entries of an access list as (SID text, mask) pairs.
std::vector<std::pair<std::wstring, DWORD>> Entries(PACL acl) {
  std::vector<std::pair<std::wstring, DWORD>> entries;
  ACL_SIZE_INFORMATION info = {};
  if (acl == nullptr || !GetAclInformation(acl, &info, sizeof info, AclSizeInformation)) return entries;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (GetAce(acl, i, reinterpret_cast<void**>(&ace))) entries.emplace_back(Text(&ace->SidStart), ace->Mask);
  }
  return entries;
}

TEST(SecurityAttributes, MergeAppliesTheOtherEntriesWithTheirModes) {
  Windows::SecurityAttributes mine(L"S-1-5-18", GENERIC_READ, 0, L"S-1-5-4", GENERIC_READ, 0, nullptr);
  Windows::SecurityAttributes other(L"S-1-5-18", GENERIC_ALL, 0, L"S-1-5-0x20-0x221", GENERIC_WRITE, 0,
                                    nullptr);
  ASSERT_EQ(mine.MergeAcl(other), 0u);
  EXPECT_EQ(mine.status, 0u);
  EXPECT_TRUE(mine.owns_acl);
  // The other's entries come back as grants: the same SID holds both rights, in one entry or two.
  std::map<std::wstring, DWORD> rights;
  for (const auto& [sid, mask] : Entries(mine.acl)) rights[sid] |= mask;
  const std::map<std::wstring, DWORD> expected = {
      {L"S-1-5-18", GENERIC_ALL | GENERIC_READ}, {L"S-1-5-32-545", GENERIC_WRITE}, {L"S-1-5-4", GENERIC_READ}};
  EXPECT_EQ(rights, expected);
  BOOL present = FALSE, defaulted = TRUE;
  PACL held = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(mine.head.lpSecurityDescriptor, &present, &held, &defaulted));
  EXPECT_EQ(held, mine.acl);
}

TEST(SecurityAttributes, CopiesOfADescriptorAndLoads) {
  Windows::SecurityAttributes source(L"S-1-5-18", GENERIC_READ, 0, nullptr);
  Windows::SecurityAttributes copy(source.head.lpSecurityDescriptor);
  ASSERT_EQ(copy.status, 0u);
  EXPECT_TRUE(copy.owns_acl);
  EXPECT_NE(copy.acl, source.acl);
  EXPECT_EQ(Entries(copy.acl), Entries(source.acl));

  // A null list (everyone allowed) stays a null list.
  SECURITY_DESCRIPTOR open = {};
  ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorControl(&open, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
  Windows::SecurityAttributes everyone(static_cast<PSECURITY_DESCRIPTOR>(&open));
  ASSERT_EQ(everyone.status, 0u);
  BOOL present = FALSE, defaulted = TRUE;
  PACL held = reinterpret_cast<PACL>(1);
  ASSERT_TRUE(GetSecurityDescriptorDacl(everyone.head.lpSecurityDescriptor, &present, &held, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_EQ(held, nullptr);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(everyone.head.lpSecurityDescriptor, &control, &revision));
  EXPECT_EQ(control & SE_DACL_PROTECTED, SE_DACL_PROTECTED);  // the list's protection is copied too

  wchar_t folder[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  auto file = Windows::MakeFileSecurityAttributes(folder);
  EXPECT_EQ(file->status, 0u);
  EXPECT_NE(file->head.lpSecurityDescriptor, nullptr);
  EXPECT_FALSE(file->owns_acl);
  file->LoadFileSecurity(L"C:\\no\\such\\path");
  EXPECT_NE(file->status, 0u);
  EXPECT_EQ(file->head.lpSecurityDescriptor, nullptr);

  auto named = Windows::MakeNamedObjectSecurityAttributes(SE_REGISTRY_KEY, L"CURRENT_USER\\Software");
  EXPECT_EQ(named->status, 0u);
  EXPECT_NE(named->head.lpSecurityDescriptor, nullptr);
  named->LoadNamedObjectSecurity(SE_REGISTRY_KEY, L"CURRENT_USER\\NoSuchKeyHere");
  EXPECT_EQ(named->status, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(named->head.lpSecurityDescriptor, nullptr);
}

TEST(Sid, WellKnownTexts) {
  ASSERT_EQ(std::size(Windows::WellKnownSids::kAll), 50u);
  std::vector<std::wstring> seen;
  for (const wchar_t* text : Windows::WellKnownSids::kAll) {
    SidPtr sid(Windows::StringToSid(text));
    ASSERT_NE(sid, nullptr) << std::string(text, text + wcslen(text));
    seen.push_back(Text(sid.get()));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  // As the system makes them.
  const std::pair<WELL_KNOWN_SID_TYPE, const wchar_t*> system[] = {
      {WinWorldSid, Windows::WellKnownSids::kEveryone},
      {WinLocalServiceSid, Windows::WellKnownSids::kLocalService},
      {WinBuiltinUsersSid, Windows::WellKnownSids::kUsers},
      {WinBuiltinBackupOperatorsSid, Windows::WellKnownSids::kBackupOperators},
      {WinBuiltinNetworkConfigurationOperatorsSid, Windows::WellKnownSids::kNetworkConfigurationOperators}};
  for (const auto& [type, text] : system) {
    BYTE made[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof made;
    ASSERT_TRUE(CreateWellKnownSid(type, nullptr, made, &size));
    SidPtr ours(Windows::StringToSid(text));
    EXPECT_TRUE(EqualSid(made, ours.get())) << std::string(text, text + wcslen(text));
  }
}

int shutdown_calls = 0;
BOOL WINAPI LockedUnlessForced(LPWSTR, LPWSTR message, DWORD, BOOL force, BOOL reboot) {
  ++shutdown_calls;
  EXPECT_NE(message, nullptr);
  EXPECT_TRUE(reboot);
  if (force) return TRUE;
  SetLastError(ERROR_MACHINE_LOCKED);
  return FALSE;
}
bool NotMiniNT() {
  return false;
}

TEST(Shutdown, ALockedRestartIsForcedOnlyWhenAsked) {
  EntriesScope scope;
  Windows::detail::g_system_calls.InitiateSystemShutdownW = LockedUnlessForced;
  Windows::detail::g_system_calls.IsMiniNT = NotMiniNT;
  shutdown_calls = 0;
  EXPECT_EQ(Windows::RebootSystem(false), static_cast<DWORD>(ERROR_MACHINE_LOCKED));
  EXPECT_EQ(shutdown_calls, 1);
  EXPECT_EQ(Windows::RebootSystem(true), 0u);
  EXPECT_EQ(shutdown_calls, 2);
}

bool IsMiniNT() {
  return true;
}
int nt_shutdowns = 0;
bool NtShutdownWorks(bool reboot) {
  EXPECT_FALSE(reboot);
  ++nt_shutdowns;
  return true;
}
bool NoNtdll(bool) {
  return false;
}

TEST(Shutdown, APreinstallationEnvironmentShutsDownThroughNtdll) {
  EntriesScope scope;
  Windows::detail::g_system_calls.InitiateSystemShutdownW = LockedUnlessForced;
  Windows::detail::g_system_calls.IsMiniNT = IsMiniNT;
  Windows::detail::g_system_calls.NtShutdownSystem = NtShutdownWorks;
  shutdown_calls = nt_shutdowns = 0;
  EXPECT_EQ(Windows::ShutdownSystem(false, false), 0u);
  EXPECT_EQ(nt_shutdowns, 1);
  EXPECT_EQ(shutdown_calls, 0);
  // Without ntdll the ordinary request follows.
  Windows::detail::g_system_calls.NtShutdownSystem = NoNtdll;
  EXPECT_EQ(Windows::RebootSystem(true), 0u);
  EXPECT_EQ(shutdown_calls, 1);
}

}  // namespace
