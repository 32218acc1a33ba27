// The Prell registry grants on real keys of the machine, read back from their access lists.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/storage_server/install/component/custom_dll/permissions_dll/main.h"
#include "testing/msi/account_support.h"
#include "testing/msi/session.h"
#include "winex/security.h"

namespace {

using Lines = std::vector<std::string>;
using inst_supp_test::PrepareCommonBranch;
using inst_supp_test::TestService;
using inst_supp_test::TestUserName;

Lines Tavrix(inst_supp_test::Session& session) { return inst_supp_test::TavrixLines(session); }

const std::wstring kBase = L"SOFTWARE\\Quenlor\\";

// True when the machine key's list has an allowed entry of the SID with the mask, inherited by subkeys.
bool Granted(const std::wstring& path, const std::wstring& sid, DWORD mask) {
  const inst_supp_test::AceRecord wanted{ACCESS_ALLOWED_ACE_TYPE, sid, mask,
                                         OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE};
  const std::vector<inst_supp_test::AceRecord> entries = inst_supp_test::MachineKeyRecords(path);
  return std::find(entries.begin(), entries.end(), wanted) != entries.end();
}

void Reset(const std::vector<std::wstring>& keys) {
  for (const wchar_t* name : {L"Prell", L"Encryption", L"Tollvanis"}) inst_supp_test::DeleteMachineKey(kBase + name);
  for (const std::wstring& name : keys) inst_supp_test::CreateMachineKey(kBase + name);
}

TEST(PrellPermissions, KeysAreGrantedInOrderAndAMissingFirstKeyStopsTheSteps) {
  inst_supp_test::Session session(inst_supp_test::QueriesPackage(), {}, false);
  const std::wstring sid = inst_supp_test::CurrentUserSid();
  const std::wstring user = TestUserName();

  Reset({L"Prell", L"Encryption", L"Tollvanis"});
  ASSERT_FALSE(PrellPermissions::SetRegistryPermissions(session.handle(), user, L"."));
  EXPECT_TRUE(Granted(kBase + L"Prell", sid, KEY_ALL_ACCESS));
  EXPECT_TRUE(Granted(kBase + L"Encryption", sid, KEY_READ));
  EXPECT_TRUE(Granted(kBase + L"Tollvanis", sid, KEY_ALL_ACCESS));
  EXPECT_EQ(Tavrix(session),
            (Lines{"TAVRIX:SetRegistryPermissions: operation started with user name '" + Common::WideToUtf8(user) +
                       "' and domain '.'.",
                   "TAVRIX:SetRegistryPermissions: setting write permissions on 'Prell'.",
                   "TAVRIX:SetRegistryPermissions: setting write permissions on 'Prell'.",
                   "TAVRIX:SetRegistryPermissions: setting write permissions on Tollvanis.",
                   "TAVRIX:SetRegistryPermissions: operation completed successfully."}));

  Reset({L"Encryption", L"Tollvanis"});
  const Common::Error error = PrellPermissions::SetRegistryPermissions(session.handle(), user, L".");
  EXPECT_EQ(Common::Error::GetCode(error), PrellPermissions::kWriteAccessFailed);
  EXPECT_FALSE(Granted(kBase + L"Encryption", sid, KEY_READ));
  EXPECT_FALSE(Granted(kBase + L"Tollvanis", sid, KEY_ALL_ACCESS));
  const Lines lines = Tavrix(session);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "TAVRIX:SetRegistryPermissions: fail set write permissions on 'Prell'.");

  // A read grant that fails: the encryption key is missing.
  Reset({L"Prell", L"Tollvanis"});
  EXPECT_EQ(Common::Error::GetCode(PrellPermissions::SetRegistryPermissions(session.handle(), user, L".")),
            PrellPermissions::kReadAccessFailed);
  EXPECT_FALSE(Granted(kBase + L"Tollvanis", sid, KEY_ALL_ACCESS));
  Reset({});
}

TEST(PrellPermissions, TheActionTakesTheAccountFromTheService) {
  inst_supp_test::Session session(inst_supp_test::QueriesPackage(), {}, false);
  PrepareCommonBranch(session.handle());
  EXPECT_EQ(PrellPermissions::MsiSetPrellUserPermissionsInstall(session.handle()), 0u);
  Lines lines = Tavrix(session);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "TAVRIX:GetPrellUserNameAndDomain: prell service is not installed."),
            lines.end());
  EXPECT_EQ(lines.back(), "TAVRIX:MsiSetPrellUserPermissionsInstall: prell service is not installed.");

  for (const wchar_t* account : {static_cast<const wchar_t*>(nullptr), L"LocalSystem"}) {
    TestService service(L"Prell", account);
    EXPECT_EQ(PrellPermissions::MsiSetPrellUserPermissionsInstall(session.handle()), 0u);
    lines = Tavrix(session);
    EXPECT_EQ(lines.back(), "TAVRIX:MsiSetPrellUserPermissionsInstall: 'LocalSystem' is a Local System account. "
                            "User permissions will not be modified.");
  }

  const std::wstring sid = inst_supp_test::CurrentUserSid();
  Reset({L"Prell", L"Encryption", L"Tollvanis"});
  {
    TestService service(L"Prell", (L".\\" + TestUserName()).c_str());
    EXPECT_EQ(PrellPermissions::MsiSetPrellUserPermissionsInstall(session.handle()), 0u);
    EXPECT_TRUE(Granted(kBase + L"Tollvanis", sid, KEY_ALL_ACCESS));
    lines = Tavrix(session);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "TAVRIX:MsiSetPrellUserPermissionsInstall: service username is '" + Common::WideToUtf8(TestUserName()) +
                            "' and domain is '.'"),
              lines.end());
    EXPECT_EQ(lines.back(), "TAVRIX:MsiSetPrellUserPermissionsInstall: operation completed succesfully.");

    Reset({});
    EXPECT_EQ(PrellPermissions::MsiSetPrellUserPermissionsInstall(session.handle()), 1603u);
    lines = Tavrix(session);
    EXPECT_EQ(lines.back().rfind("TAVRIX:MsiSetPrellUserPermissionsInstall: setting registry permissions failed "
                                 "with common::error:\nError 0x270200", 0),
              0u)
        << lines.back();
  }
}

}  // namespace
