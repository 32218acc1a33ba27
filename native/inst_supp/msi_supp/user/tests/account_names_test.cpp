// Account names on the scripted machine PC01: the split, both conversions, the built-in and local tests, the
// account database's form of a name, and SID texts.
#include "inst_supp/msi_supp/user/account_names.h"

#include <tuple>

#include "inst_supp/msi_supp/user/tests/user_test_support.h"
#include "testing/override.h"
#include "winex/security.h"

namespace {

using namespace user_test;

TEST(AccountNames, SplitAtTheFirstBackslashElseTheFirstAt) {
  const std::vector<std::tuple<std::wstring, std::wstring, std::wstring, std::wstring>> cases = {
      {L"CORP\\Alice", L"CORP\\Alice", L"Alice", L"CORP"},
      {L"alice@corp.example", L"alice@corp.example", L"alice", L"corp.example"},
      {L"a@b\\c", L"a@b\\c", L"c", L"a@b"},
      {L"alice", L".\\alice", L"alice", L"."},
      {L"user@dom@x", L"user@dom@x", L"user", L"dom@x"},
      {L"", L".\\", L"", L"."}};
  for (const auto& [account, full, user, domain] : cases) {
    std::wstring got_full, got_user, got_domain;
    GetUserNameAndDomain(account, got_full, got_user, got_domain);
    EXPECT_EQ(std::tie(got_full, got_user, got_domain), std::tie(full, user, domain))
        << user_test::Narrow(account);
  }
  EXPECT_EQ(StripDomainPrefix(L"CORP\\x\\y"), L"x\\y");
  EXPECT_EQ(StripDomainPrefix(L"alice@corp"), L"alice@corp");
}

TEST(AccountNames, ConversionsAndTestsOnAWorkstation) {
  FakeMachine machine;
  machine.computer = L"PC01";
  EXPECT_EQ(GetAccountComputerName(), L"pc01");
  EXPECT_EQ(GetComputerDnsDomainName(), L"");
  struct Case {
    const wchar_t* account;
    const wchar_t* dot;
    const wchar_t* computer;
    bool local;
  };
  const Case cases[] = {
      {L"PC01\\Svc", L".\\svc", L"pc01\\svc", true},
      {L"CORP\\Svc", L"corp\\svc", L"corp\\svc", false},
      {L".\\Svc", L".\\svc", L"pc01\\svc", true},
      {L"Svc", L".\\svc", L"pc01\\svc", true},
      {L"\\Svc", L"\\svc", L"pc01\\svc", true},
      {L"svc@PC01", L".\\svc", L"svc@pc01", true},
      {L"", L".\\", L"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(user_test::Narrow(c.account));
    EXPECT_EQ(ConvertComputerNameToDot(c.account), c.dot);
    EXPECT_EQ(ConvertDotToComputerName(c.account), c.computer);
    EXPECT_EQ(IsLocalAccount(c.account), c.local);
  }
  struct Builtin {
    const wchar_t* account;
    bool system;
    bool network;
  };
  const Builtin builtins[] = {
      {L"LocalSystem", true, false},
      {L"NT AUTHORITY\\LOCALSYSTEM", true, false},
      {L"corp\\localsystem", true, false},
      {L"LocalSystem\\svc", false, false},
      {L"NT AUTHORITY\\NetworkService", false, true},
      {L"nt authority\\networkservice", false, true},
      {L"NetworkService", false, false},
      {L"NT AUTHORITY\\LocalService", false, false},
  };
  for (const Builtin& b : builtins) {
    SCOPED_TRACE(user_test::Narrow(b.account));
    EXPECT_EQ(IsLocalSystemAccount(b.account), b.system);
    EXPECT_EQ(IsNetworkServiceAccount(b.account), b.network);
    EXPECT_EQ(IsLocalSystemOrNetworkService(b.account), b.system || b.network);
  }
}

TEST(AccountNames, ADomainControllerUsesItsDnsDomain) {
  FakeMachine machine(FakeMachine::Kind::kDomainController);
  machine.computer = L"DC01";
  EXPECT_EQ(GetComputerDnsDomainName(), L"corp.example");
  EXPECT_EQ(ConvertDotToComputerName(L".\\Svc"), L"corp.example\\svc");
  EXPECT_EQ(ConvertDotToComputerName(L"Svc"), L"corp.example\\svc");
  EXPECT_EQ(ConvertComputerNameToDot(L"DC01\\Svc"), L".\\svc");
  // The domain cannot be read: no name at all.
  machine.Fail("GetComputerNameExW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetComputerDnsDomainName(), L"");
  EXPECT_EQ(GetAccountComputerName(), L"");
}

TEST(AccountNames, ALongHostLabelGivesTheNetBiosName) {
  FakeMachine machine;
  machine.computer = L"LONGHOST";
  machine.dns_host = L"abcdefghijklmnop";  // 16 characters
  EXPECT_EQ(GetAccountComputerName(), L"LONGHOST");
  machine.dns_host = L"abcdefghijklmno";  // 15
  EXPECT_EQ(GetAccountComputerName(), L"abcdefghijklmno");
  EXPECT_EQ(ConvertComputerNameToDot(L"ABCDEFGHIJKLMNO\\Svc"), L".\\svc");
}

class FullUserName : public AccountTest {};

TEST_F(FullUserName, TheDatabasesDomainWithTheUserPartAsGiven) {
  machine_.AddUser(L"Svc");
  EXPECT_EQ(GetFullUserName(install(), L"svc"), L"PC01\\svc");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "TAVRIX:GetFullUserName: started for user name 'svc'");
  EXPECT_EQ(
      lines[1],
      "TAVRIX:GetFullUserName: GetUserNameAndDomain resulted in nameWithDomain='.\\svc', userName='svc', "
      "domain='.'");
  EXPECT_EQ(lines[2], "TAVRIX:GetFullUserName: completed successfully, full name is 'PC01\\svc'");

  EXPECT_EQ(GetFullUserName(install(), L"PC01\\nobody"), L"");
  lines = Lines();
  EXPECT_EQ(lines.back(), "TAVRIX:GetFullUserName: LookupAccountNameW failed with error code '1332'");
  machine_.Fail("LookupAccountNameW", ERROR_ACCESS_DENIED, 1);  // the second call
  EXPECT_EQ(GetFullUserName(install(), L"Svc"), L"");
  EXPECT_EQ(Lines().back(), "TAVRIX:GetFullUserName: LookupAccountNameW failed with error code '5'");
}

TEST_F(FullUserName, ALineOverTheLogsLengthIsDroppedAndTheOperationGoesOn) {
  const std::wstring name(2100, L'x');
  EXPECT_EQ(GetFullUserName(install(), name), L"");
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "TAVRIX:GetFullUserName: LookupAccountNameW failed with error code '1332'");
}

TEST(AccountSids, BuiltInWordsNeedNoLookupOthersAreLookedUp) {
  FakeMachine machine;
  machine.computer = L"PC01";
  const std::wstring svc = machine.AddUser(L"Svc").sid;
  std::wstring sid;
  EXPECT_FALSE(GetUserSid(L".\\svc", sid));
  EXPECT_EQ(sid, svc);
  machine.Fail("LookupAccountNameW", ERROR_ACCESS_DENIED);
  for (const wchar_t* account : {L"LocalSystem", L"NT AUTHORITY\\LOCALSYSTEM"}) {
    sid.clear();
    EXPECT_FALSE(GetUserSid(account, sid));
    EXPECT_EQ(sid, L"S-1-5-18");
  }
  EXPECT_FALSE(GetUserSid(L"NT AUTHORITY\\NetworkService", sid));
  EXPECT_EQ(sid, L"S-1-5-20");
  sid = L"unchanged";
  const Common::Error error = GetUserSid(L"Svc", sid);
  EXPECT_EQ(Chain(error), (std::vector<std::uint32_t>{kUserSidNotFound, 0x80070005u}));
  EXPECT_EQ(Common::Error::ToString(error),
            L"Failed to get the security identifier (SID) of user 'pc01\\svc'.");
  EXPECT_EQ(sid, L"unchanged");
}

BOOL WINAPI RefusedTokenInformation(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST(AccountSids, TheCurrentUsersSidOrItsError) {
  EXPECT_EQ(GetCurrentUserSid().rfind(L"S-1-5-", 0), 0u);
  native_testing::Override token(Windows::detail::g_account_calls.GetTokenInformation,
                                 &RefusedTokenInformation);
  const Common::Error error = native_testing::Thrown([] { GetCurrentUserSid(); });
  EXPECT_EQ(Chain(error), (std::vector<std::uint32_t>{kCurrentUserSidErrorCode, 0x80070005u}));
  EXPECT_EQ(Common::Error::ToString(error),
            L"Failed to get the security identifier (SID) of the current user.");
}

}  // namespace
