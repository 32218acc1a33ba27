// Account names: the three written forms split, the LocalSystem test, and SID texts of the built-in words and
// of the test account looked up for real.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "inst_supp/service_supp/account_names.h"

namespace {

TEST(AccountNames, SplitAtTheFirstBackslashElseTheFirstAt) {
  const std::vector<std::tuple<std::wstring, std::wstring, std::wstring, std::wstring>> cases = {
      {L"dom\\user\\x", L"dom\\user\\x", L"user\\x", L"dom"},
      {L"user@dom@x", L"user@dom@x", L"user", L"dom@x"},
      {L"dom\\u@x", L"dom\\u@x", L"u@x", L"dom"},
      {L"user", L".\\user", L"user", L"."},
      {L"", L".\\", L"", L"."}};
  for (const auto& [account, full, user, domain] : cases) {
    std::wstring got_full, got_user, got_domain;
    GetUserNameAndDomain(account, got_full, got_user, got_domain);
    EXPECT_EQ(std::tie(got_full, got_user, got_domain), std::tie(full, user, domain));
  }
  for (const wchar_t* account : {L"LocalSystem", L"NT AUTHORITY\\LOCALSYSTEM", L"localsystem@x"}) {
    EXPECT_TRUE(IsLocalSystemAccount(account));
  }
  for (const wchar_t* account : {L"LocalSystem\\svc", L"NT AUTHORITY\\NetworkService", L"localsystem2"}) {
    EXPECT_FALSE(IsLocalSystemAccount(account));
  }
}

TEST(AccountNames, SidTextsOfBuiltInWordsAndOfALookedUpAccount) {
  std::wstring sid = L"unchanged";
  EXPECT_FALSE(GetUserSid(L"LOCALSYSTEM", sid));
  EXPECT_EQ(sid, L"S-1-5-18");
  EXPECT_FALSE(GetUserSid(L"nt authority\\networkservice", sid));
  EXPECT_EQ(sid, L"S-1-5-20");

  wchar_t user[257] = {};
  DWORD size = 257;
  ASSERT_TRUE(GetUserNameW(user, &size));
  EXPECT_FALSE(GetUserSid(user, sid));
  EXPECT_EQ(sid.rfind(L"S-1-5-21-", 0), 0u);

  sid = L"unchanged";
  const Common::Error error = GetUserSid(L".\\dirlink-no-such-user", sid);
  EXPECT_EQ(Common::Error::GetCode(error), kUserSidNotFound);
  EXPECT_EQ(sid, L"unchanged");
}

}  // namespace
