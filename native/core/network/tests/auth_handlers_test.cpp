// The authentication handlers: construction over a recording security table (the exact credentials request)
// and a fake logon for the refused one, and over Wine's own secur32 and logon; the exchange steps over a
// scripted table (Wine's NTLM needs a winbind domain for a real exchange), the plain-credentials messages over
// a recording logon, the capability masks, impersonation, and the pipe handlers' messages.
#include "network/auth_handlers.h"

#include <aclapi.h>

#include <cstring>

#include "file/detail/file_api.h"
#include "test_tokens.h"
#include "testing/override.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

BOOL WINAPI network_test::ImpersonateSelf(HANDLE thread) {
  HANDLE process = nullptr;
  HANDLE impersonation = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &process);
  DuplicateToken(process, SecurityImpersonation, &impersonation);
  const BOOL set = SetThreadToken(&thread, impersonation);
  CloseHandle(impersonation);
  CloseHandle(process);
  return set;
}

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
  }
  void TearDown() override {
    auth_detail::g_interface = nullptr;
  }
  static void Logon(decltype(Common::detail::g_file_calls.logon_user) call) {
    Common::detail::g_file_calls.logon_user = call;
  }
  native_testing::Override<decltype(Common::detail::g_file_calls.logon_user)> saved_logon_{
      Common::detail::g_file_calls.logon_user};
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

TEST(Capabilities, ServerMaskAndPlainLogonType) {
  constexpr std::uint32_t all = kAuthPipe | kAuthNtlm | kAuthNtlmOnly | kAuthNegotiate | kAuthNegotiateOnly;
  const struct {
    std::uint32_t client;
    bool relogon;
    DWORD major;
    bool force_guest;
    std::uint32_t server;
  } cases[] = {
      {all, false, 5, false, all & ~(kAuthNtlm | kAuthNegotiate)},
      {all, true, 5, false, all},
      {all, true, 5, true, all & ~(kAuthNtlm | kAuthNegotiate)},
      {all, true, 6, false, all & ~(kAuthNtlm | kAuthNegotiate)},
      {kAuthPipe | kAuthNtlm | kAuthNtlmOnly, true, 5, false, kAuthPipe | kAuthNtlm | kAuthNtlmOnly},
      {kAuthPipe | kAuthNegotiate | kAuthNegotiateOnly, false, 10, false, kAuthPipe | kAuthNegotiateOnly},
      {kAuthPipe, true, 5, false, kAuthPipe},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServerCapabilityMask(c.client, c.relogon, c.major, c.force_guest), c.server)
        << c.client << " " << c.relogon << " " << c.major << " " << c.force_guest;
  }
  EXPECT_EQ(PlainLogonType(false), static_cast<DWORD>(LOGON32_LOGON_INTERACTIVE));
  EXPECT_EQ(PlainLogonType(true), static_cast<DWORD>(LOGON32_LOGON_NETWORK));
  // This machine: no relogon package, so the server never offers 1 and 2.
  const std::uint16_t client = GetClientAuthProvider().GetSupportedMethods();
  const std::uint16_t server = GetServerAuthProvider().GetSupportedMethods();
  EXPECT_NE(client & kAuthPipe, 0);
  EXPECT_EQ(server, client & ~(kAuthNtlm | kAuthNegotiate));
  EXPECT_EQ(LoadServerSecurityInterface().logon_type, static_cast<DWORD>(LOGON32_LOGON_INTERACTIVE));
}

// The exchange calls of the security table, answering a scripted status per call.
struct Exchange {
  static inline std::vector<SECURITY_STATUS> answers;
  static inline std::vector<bool> had_context;  // a context was passed in
  static inline std::vector<std::string> targets;
  static inline int completed = 0;
  static SECURITY_STATUS Next(PCtxtHandle context, PSecBufferDesc output) {
    had_context.push_back(context != nullptr);
    const SECURITY_STATUS status = answers.at(had_context.size() - 1);
    output->pBuffers[0].cbBuffer = 3;
    std::memcpy(output->pBuffers[0].pvBuffer, "tok", 3);
    return status;
  }
  static SECURITY_STATUS SEC_ENTRY Initialize(PCredHandle, PCtxtHandle context, SEC_CHAR* target, ULONG, ULONG,
                                              ULONG, PSecBufferDesc, ULONG, PCtxtHandle, PSecBufferDesc output,
                                              PULONG, PTimeStamp) {
    targets.push_back(target != nullptr ? target : "<none>");
    return Next(context, output);
  }
  static SECURITY_STATUS SEC_ENTRY Accept(PCredHandle, PCtxtHandle context, PSecBufferDesc, ULONG, ULONG,
                                          PCtxtHandle, PSecBufferDesc output, PULONG, PTimeStamp) {
    return Next(context, output);
  }
  static SECURITY_STATUS SEC_ENTRY Complete(PCtxtHandle, PSecBufferDesc) {
    ++completed;
    return SEC_E_OK;
  }
  static SECURITY_STATUS SEC_ENTRY Delete(PCtxtHandle) { return SEC_E_OK; }
  static SECURITY_STATUS SEC_ENTRY Impersonate(PCtxtHandle) { return SEC_E_OK; }
};

TEST_F(RecordingTable, ExchangeStatusesMapToStepResults) {
  table_.InitializeSecurityContextA = &Exchange::Initialize;
  table_.AcceptSecurityContext = &Exchange::Accept;
  table_.CompleteAuthToken = &Exchange::Complete;
  table_.DeleteSecurityContext = &Exchange::Delete;
  table_.ImpersonateSecurityContext = &Exchange::Impersonate;
  table_.RevertSecurityContext = &Exchange::Impersonate;
  const struct {
    SECURITY_STATUS status;
    int result;
    bool started;  // the next call passes the context
    std::size_t output;
    int completed;
  } cases[] = {{SEC_E_OK, 0, true, 3, 0},
               {SEC_I_COMPLETE_NEEDED, 0, true, 3, 1},
               {SEC_I_CONTINUE_NEEDED, 1, true, 3, 0},
               {SEC_I_COMPLETE_AND_CONTINUE, 1, true, 3, 1},
               {SEC_E_INCOMPLETE_MESSAGE, 2, true, 16, 0},
               {SEC_E_LOGON_DENIED, 2, false, 16, 0}};
  for (const bool server : {false, true}) {
    for (const auto& c : cases) {
      Exchange::answers = {c.status, SEC_E_OK};
      Exchange::had_context.clear();
      Exchange::targets.clear();
      Exchange::completed = 0;
      std::unique_ptr<ClientAuthHandler> handler;
      if (server) {
        handler = std::make_unique<WinServerAuthHandler>(kAuthNegotiate);
      } else {
        handler = std::make_unique<WinClientAuthHandler>(kAuthNegotiate, L"host/peer", nullptr, nullptr);
      }
      std::vector<unsigned char> output(16);
      EXPECT_EQ(handler->ProcessToken({}, output), c.result) << server << " " << std::hex << c.status;
      EXPECT_EQ(output.size(), c.output) << server << " " << std::hex << c.status;
      EXPECT_EQ(Exchange::completed, c.completed) << server << " " << std::hex << c.status;
      output.resize(16);
      handler->ProcessToken({'x'}, output);
      EXPECT_EQ(Exchange::had_context, (std::vector<bool>{false, c.started})) << server << " " << std::hex
                                                                               << c.status;
      if (!server) EXPECT_EQ(Exchange::targets.at(0), "host/peer");
      if (server) {
        auto& accepting = static_cast<WinServerAuthHandler&>(*handler);
        // Started by now (the second answer accepts).
        EXPECT_TRUE(accepting.ImpersonateClient());
        EXPECT_TRUE(accepting.RevertToSelf());
      }
    }
  }
  // A client of type 32 has nothing to send and leaves the output alone; without credentials a step fails.
  std::vector<unsigned char> output(5);
  EXPECT_EQ(WinClientAuthHandler(kAuthNone, nullptr, nullptr, nullptr).ProcessToken({}, output), 0);
  EXPECT_EQ(output.size(), 5u);
  EXPECT_EQ(WinClientAuthHandler(kAuthAnonymous, nullptr, nullptr, nullptr).ProcessToken({}, output), 2);
  EXPECT_EQ(MapSecurityStatus(SEC_I_INCOMPLETE_CREDENTIALS), 2);
}

TEST_F(RecordingTable, ThePlainMessageGoesOnceAndNeedsRoomForAllOfIt) {
  WinClientAuthHandler handler(kAuthPlain, nullptr, L"D\\u", L"pw");
  const std::vector<unsigned char> expected = {'D', 0, '\\', 0, 'u', 0, 0, 0, 'p', 0, 'w', 0, 0, 0};
  std::vector<unsigned char> output(expected.size() - 1);
  EXPECT_EQ(handler.ProcessToken({}, output), 2);
  EXPECT_EQ(handler.Blob(), expected);
  output.resize(64);
  EXPECT_EQ(handler.ProcessToken({}, output), 0);
  EXPECT_EQ(output, expected);
  EXPECT_TRUE(handler.Blob().empty());
  output.resize(64);
  EXPECT_EQ(handler.ProcessToken({}, output), 2);
}

struct PlainLogon {
  static inline std::vector<std::wstring> calls;  // user|domain|password|type
  static BOOL WINAPI Logon(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD type, DWORD provider,
                           PHANDLE token) {
    calls.push_back(std::wstring(user) + L"|" + domain + L"|" + password + L"|" + std::to_wstring(type) + L"|" +
                    std::to_wstring(provider));
    if (std::wstring(password) == L"bad") {
      SetLastError(ERROR_LOGON_FAILURE);
      return FALSE;
    }
    return OwnAccountLogon(user, domain, password, type, provider, token);
  }
};

std::vector<unsigned char> Utf16(const std::wstring& text) {
  std::vector<unsigned char> bytes;
  for (wchar_t c : text) {
    bytes.push_back(static_cast<unsigned char>(c & 0xFF));
    bytes.push_back(static_cast<unsigned char>(c >> 8));
  }
  return bytes;
}

TEST_F(RecordingTable, PlainMessagesLogTheUserOn) {
  Logon(&PlainLogon::Logon);
  const std::wstring nul(1, L'\0');
  const struct {
    std::vector<unsigned char> message;
    int result;
    const wchar_t* call;  // null: no logon tried
  } cases[] = {
      {Utf16(L"DOM\\user" + nul + L"pw" + nul), 0, L"user|DOM|pw|2|0"},
      {Utf16(L"user" + nul + L"pw" + nul), 0, L"user|.|pw|2|0"},
      {Utf16(L"A\\B\\user" + nul + L"pw" + nul), 0, L"user|A\\B|pw|2|0"},
      {Utf16(L"user" + nul), 0, L"user|.||2|0"},
      {Utf16(L"user" + nul + L"bad" + nul), 2, L"user|.|bad|2|0"},
      {Utf16(L"user" + nul + L"pw"), 2, nullptr},  // no final 0
      {{'u', 0, 0}, 2, nullptr},                  // odd length
      {{}, 2, nullptr},                           // empty: no logon with empty credentials
  };
  for (const auto& c : cases) {
    PlainLogon::calls.clear();
    WinServerAuthHandler handler(kAuthPlain);
    std::vector<unsigned char> output(4);
    EXPECT_EQ(handler.ProcessToken(c.message, output), c.result) << c.message.size();
    EXPECT_EQ(handler.HasLogonToken(), c.result == 0);
    if (c.result == 0) EXPECT_TRUE(output.empty());
    if (c.call == nullptr) {
      EXPECT_TRUE(PlainLogon::calls.empty());
    } else {
      EXPECT_EQ(PlainLogon::calls, std::vector<std::wstring>{c.call});
    }
    EXPECT_EQ(handler.ImpersonateClient(), c.result == 0);
    if (c.result == 0) {
      HANDLE token = nullptr;
      EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
      CloseHandle(token);
      EXPECT_TRUE(handler.RevertToSelf());
    }
  }
  // With the relogon package the network logon type.
  interface_.logon_type = LOGON32_LOGON_NETWORK;
  PlainLogon::calls.clear();
  std::vector<unsigned char> output(4);
  EXPECT_EQ(WinServerAuthHandler(kAuthPlain).ProcessToken(Utf16(L"u" + nul + L"p" + nul), output), 0);
  EXPECT_EQ(PlainLogon::calls, std::vector<std::wstring>{L"u|.|p|3|0"});
}

TEST_F(RecordingTable, AnonymousAndNoneImpersonation) {
  WinServerAuthHandler none(kAuthNone);
  std::vector<unsigned char> output(3);
  EXPECT_EQ(none.ProcessToken({'x'}, output), 0);
  EXPECT_EQ(output.size(), 3u);
  EXPECT_TRUE(none.ImpersonateClient());
  EXPECT_TRUE(none.RevertToSelf());
  WinServerAuthHandler anonymous(kAuthAnonymous);
  EXPECT_EQ(anonymous.ProcessToken({}, output), 0);
  interface_.impersonate_anonymous = nullptr;  // the system has none: refused, not run as this process
  EXPECT_FALSE(anonymous.ImpersonateClient());
  interface_.impersonate_anonymous = &network_test::ImpersonateSelf;
  EXPECT_TRUE(anonymous.ImpersonateClient());
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  CloseHandle(token);
  EXPECT_TRUE(anonymous.RevertToSelf());
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  // A security-package server without a started context impersonates nobody.
  EXPECT_FALSE(WinServerAuthHandler(kAuthNtlm).ImpersonateClient());
}

TEST(PipeTokenHandlers, MessagesOfTheWrongSizeOrProcessAreRefused) {
  std::unique_ptr<ClientAuthHandler> client = GetClientAuthProvider().CreateHandler(kAuthPipe, nullptr, nullptr,
                                                                                     nullptr);
  EXPECT_EQ(client->GetMaxTokenSize(), 8u);
  std::vector<unsigned char> message(7);
  EXPECT_EQ(client->ProcessToken({}, message), 2);
  message.resize(8);
  ASSERT_EQ(client->ProcessToken({}, message), 0);
  std::uint32_t values[2] = {};
  std::memcpy(values, message.data(), 8);
  EXPECT_EQ(values[0], GetCurrentProcessId());

  // The token's access list: its own user and SYSTEM, nobody else.
  HANDLE token = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(values[1])),
                              GetCurrentProcess(), &token, READ_CONTROL, FALSE, 0));
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(token, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr,
                            &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(acl->AceCount, 2);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, &ace));
    EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask, static_cast<DWORD>(TOKEN_ALL_ACCESS));
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    EXPECT_NE(std::memcmp(GetSidIdentifierAuthority(sid), &world, sizeof world), 0);
  }
  LocalFree(descriptor);
  CloseHandle(token);

  const auto with = [](std::uint32_t pid, std::uint32_t handle) {
    std::vector<unsigned char> bytes(8);
    std::memcpy(bytes.data(), &pid, 4);
    std::memcpy(bytes.data() + 4, &handle, 4);
    return bytes;
  };
  const DWORD self = GetCurrentProcessId();
  const struct {
    std::vector<unsigned char> input;
    int result;
  } cases[] = {{std::vector<unsigned char>(message.begin(), message.begin() + 7), 2},
               {with(0, values[1]), 2},
               {with(self, 0xFFFFFFFF), 2},
               {with(self + 4, values[1]), 2},
               {message, 0}};
  for (const auto& c : cases) {
    std::unique_ptr<ServerAuthHandler> server = GetServerAuthProvider().CreateHandler(kAuthPipe, self);
    EXPECT_EQ(server->GetMaxTokenSize(), 1u);
    std::vector<unsigned char> output(1);
    EXPECT_EQ(server->ProcessToken(c.input, output), c.result) << c.input.size();
    EXPECT_EQ(server->ImpersonateClient(), c.result == 0);
    if (c.result == 0) EXPECT_TRUE(server->RevertToSelf());
  }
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
