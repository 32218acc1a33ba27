// The authentication handlers' construction: over a recording security table (the exact credentials request)
// and a fake logon for the refused one, and over Wine's own secur32 and logon.
#include "network/auth_handlers.h"

#include "file/detail/file_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct AcquireCall {
  std::string package;
  ULONG use = 0;
  bool identity = false;
  std::wstring user, domain, password;
  bool domain_given = false;
  ULONG flags = 0;
  bool impersonating = false;  // the thread ran under a token during the call
};
std::vector<AcquireCall> g_calls;
int g_freed = 0;

SECURITY_STATUS SEC_ENTRY RecordAcquire(SEC_CHAR*, SEC_CHAR* package, ULONG use, void*, void* auth_data,
                                        SEC_GET_KEY_FN, void*, PCredHandle credentials, PTimeStamp) {
  AcquireCall call;
  call.package = package;
  call.use = use;
  if (auth_data != nullptr) {
    const auto* identity = static_cast<const SEC_WINNT_AUTH_IDENTITY_W*>(auth_data);
    call.identity = true;
    call.user.assign(reinterpret_cast<const wchar_t*>(identity->User), identity->UserLength);
    call.domain_given = identity->Domain != nullptr;
    if (call.domain_given) call.domain.assign(reinterpret_cast<const wchar_t*>(identity->Domain), identity->DomainLength);
    call.password.assign(reinterpret_cast<const wchar_t*>(identity->Password), identity->PasswordLength);
    call.flags = identity->Flags;
  }
  HANDLE token = nullptr;
  call.impersonating = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) != FALSE;
  if (token != nullptr) CloseHandle(token);
  g_calls.push_back(call);
  credentials->dwLower = 1;
  credentials->dwUpper = 2;
  return SEC_E_OK;
}
SECURITY_STATUS SEC_ENTRY RecordFree(PCredHandle) {
  ++g_freed;
  return SEC_E_OK;
}

// The core's logon call: refused, or a token of this process's own account (Wine's logon gives a token
// that cannot be impersonated).
int g_logons = 0;
BOOL WINAPI RefuseLogon(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD, PHANDLE) {
  ++g_logons;
  SetLastError(ERROR_LOGON_FAILURE);
  return FALSE;
}
BOOL WINAPI OwnAccountLogon(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, DWORD, PHANDLE token) {
  ++g_logons;
  HANDLE process = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) return FALSE;
  const BOOL made = DuplicateTokenEx(process, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation,
                                     token);
  CloseHandle(process);
  return made;
}

class RecordingTable : public testing::Test {
 protected:
  void SetUp() override {
    table_.AcquireCredentialsHandleA = &RecordAcquire;
    table_.FreeCredentialsHandle = &RecordFree;
    interface_.table = &table_;
    interface_.ntlm_max_token = 1234;
    interface_.negotiate_max_token = 5678;
    auth_detail::g_interface = &interface_;
    g_calls.clear();
    g_freed = 0;
    g_logons = 0;
    saved_logon_ = Common::detail::g_file_api.logon_user;
  }
  void TearDown() override {
    auth_detail::g_interface = nullptr;
    Common::detail::g_file_api.logon_user = saved_logon_;
  }
  static void Logon(decltype(Common::detail::g_file_api.logon_user) call) { Common::detail::g_file_api.logon_user = call; }
  decltype(Common::detail::g_file_api.logon_user) saved_logon_ = nullptr;
  SecurityFunctionTableA table_{};
  SecurityInterface interface_;
};

TEST_F(RecordingTable, PlainBlobHoldsBothTextsWithTerminators) {
  WinClientAuthHandler handler(kAuthPlain, nullptr, L"ab", L"xyz");
  EXPECT_EQ(handler.BaseValue(), 1u);
  EXPECT_EQ(handler.GetMaxTokenSize(), 2u * 3 + 2u * 4);
  EXPECT_EQ(handler.Blob(), (std::vector<unsigned char>{'a', 0, 'b', 0, 0, 0, 'x', 0, 'y', 0, 'z', 0, 0, 0}));
  WinClientAuthHandler empty(kAuthPlain, nullptr, nullptr, nullptr);
  EXPECT_EQ(empty.GetMaxTokenSize(), 4u);
  EXPECT_EQ(empty.Blob(), std::vector<unsigned char>(4, 0));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_FALSE(handler.CredentialsAcquired());
}

TEST_F(RecordingTable, IdentityDomainSplitAndNoLogonWithoutPassword) {
  Logon(&RefuseLogon);
  const struct {
    const wchar_t* given;
    const wchar_t* user;
    const wchar_t* domain;  // null: none
  } cases[] = {{L"D\\u", L"u", L"D"}, {L"u@D", L"u", L"D"}, {L"D\\u@x", L"u@x", L"D"}, {L"u", L"u", nullptr},
               {L"A\\B\\u", L"u", L"A\\B"}};
  for (const auto& c : cases) {
    g_calls.clear();
    WinClientAuthHandler handler(kAuthNtlm, nullptr, c.given, L"");
    EXPECT_TRUE(handler.CredentialsAcquired());
    EXPECT_FALSE(handler.HasLogonToken());
    EXPECT_EQ(handler.GetMaxTokenSize(), 1234u);
    ASSERT_EQ(g_calls.size(), 1u);
    const AcquireCall& call = g_calls[0];
    EXPECT_EQ(call.package, "NTLM");
    EXPECT_EQ(call.use, static_cast<ULONG>(SECPKG_CRED_OUTBOUND));
    ASSERT_TRUE(call.identity);
    EXPECT_EQ(call.user, c.user);
    EXPECT_EQ(call.domain_given, c.domain != nullptr);
    if (c.domain != nullptr) EXPECT_EQ(call.domain, c.domain);
    EXPECT_EQ(call.password, L"");
    EXPECT_EQ(call.flags, 2u);
  }
  EXPECT_EQ(g_logons, 0);
  // No user: no identity, the thread's own credentials.
  g_calls.clear();
  WinClientAuthHandler anonymous(kAuthNtlmOnly, nullptr, nullptr, L"secret");
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_FALSE(g_calls[0].identity);
  EXPECT_EQ(g_logons, 0);
}

TEST_F(RecordingTable, NegotiateTargetNameFitsIn256Bytes) {
  WinClientAuthHandler named(kAuthNegotiate, L"host/server.example", nullptr, nullptr);
  EXPECT_EQ(named.TargetName(), "host/server.example");
  EXPECT_EQ(named.GetMaxTokenSize(), 5678u);
  const std::wstring longest(255, L'n');
  EXPECT_EQ(WinClientAuthHandler(kAuthNegotiateOnly, longest.c_str(), nullptr, nullptr).TargetName().size(), 255u);
  const std::wstring too_long(300, L'n');
  WinClientAuthHandler cut(kAuthNegotiateOnly, too_long.c_str(), nullptr, nullptr);
  EXPECT_EQ(cut.TargetName(), "");
  EXPECT_TRUE(cut.CredentialsAcquired());
  EXPECT_EQ(WinClientAuthHandler(kAuthNtlm, L"host/x", nullptr, nullptr).TargetName(), "");
  ASSERT_EQ(g_calls.size(), 4u);
  EXPECT_EQ(g_calls[0].package, "Negotiate");
}

TEST_F(RecordingTable, TypesWithoutAPackageHoldNothing) {
  for (std::uint32_t type : {kAuthNone, kAuthPipe, kAuthAnonymous, 99u}) {
    WinClientAuthHandler client(type, L"t", L"u", L"p");
    EXPECT_EQ(client.GetMaxTokenSize(), 0u) << type;
    EXPECT_FALSE(client.CredentialsAcquired()) << type;
    EXPECT_TRUE(client.Blob().empty()) << type;
    WinServerAuthHandler server(type);
    EXPECT_EQ(server.GetMaxTokenSize(), 0u) << type;
    EXPECT_FALSE(server.CredentialsAcquired()) << type;
    EXPECT_EQ(server.BaseValue(), 1u);
  }
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(g_freed, 0);
}

TEST_F(RecordingTable, ServerCredentialsAreInboundWithoutIdentity) {
  {
    WinServerAuthHandler ntlm(kAuthNtlmOnly);
    WinServerAuthHandler negotiate(kAuthNegotiate);
    EXPECT_TRUE(ntlm.CredentialsAcquired());
    EXPECT_EQ(ntlm.GetMaxTokenSize(), 1234u);
    EXPECT_EQ(negotiate.GetMaxTokenSize(), 5678u);
    EXPECT_FALSE(ntlm.Reserved1());
    EXPECT_EQ(ntlm.Reserved2(), 0u);
    EXPECT_EQ(ntlm.Reserved3(), 0u);
  }
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].package, "NTLM");
  EXPECT_EQ(g_calls[1].package, "Negotiate");
  for (const AcquireCall& call : g_calls) {
    EXPECT_EQ(call.use, static_cast<ULONG>(SECPKG_CRED_INBOUND));
    EXPECT_FALSE(call.identity);
  }
  EXPECT_EQ(g_freed, 2);
}

TEST_F(RecordingTable, ARefusedLogonAcquiresNothing) {
  Logon(&RefuseLogon);
  WinClientAuthHandler handler(kAuthNtlm, nullptr, L"D\\u", L"wrong");
  EXPECT_EQ(g_logons, 1);
  EXPECT_FALSE(handler.CredentialsAcquired());
  EXPECT_FALSE(handler.HasLogonToken());
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(RecordingTable, TheLogonTokenIsImpersonatedOnlyForTheRequest) {
  Logon(&OwnAccountLogon);
  WinClientAuthHandler handler(kAuthNegotiate, L"host/x", L"WINEDOMAIN\\tester", L"any");
  ASSERT_TRUE(handler.HasLogonToken());
  EXPECT_TRUE(handler.CredentialsAcquired());
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_TRUE(g_calls[0].impersonating);
  EXPECT_EQ(g_calls[0].user, L"tester");
  EXPECT_EQ(g_calls[0].domain, L"WINEDOMAIN");
  EXPECT_EQ(g_calls[0].password, L"any");
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST(SystemSecurityInterface, NtlmThroughWinesSecur32) {
  const SecurityInterface& loaded = LoadSecurityInterface();
  EXPECT_EQ(&loaded, &LoadSecurityInterface());
  EXPECT_NE(loaded.client_mask & kAuthPipe, 0u);
  if ((loaded.client_mask & kAuthNtlm) == 0) GTEST_SKIP() << "no NTLM package (Samba's ntlm_auth missing)";
  EXPECT_NE(loaded.client_mask & kAuthNtlmOnly, 0u);
  ASSERT_NE(loaded.table, nullptr);
  EXPECT_GT(loaded.ntlm_max_token, 0u);
  WinClientAuthHandler client(kAuthNtlm, nullptr, nullptr, nullptr);
  EXPECT_EQ(client.GetMaxTokenSize(), loaded.ntlm_max_token);
  EXPECT_TRUE(client.CredentialsAcquired());
  WinServerAuthHandler server(kAuthNtlmOnly);
  EXPECT_TRUE(server.CredentialsAcquired());
}

}  // namespace
