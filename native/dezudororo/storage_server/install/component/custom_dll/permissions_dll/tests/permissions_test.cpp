// The Prell registry grants on real keys of the machine, read back from their access lists.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/storage_server/install/component/custom_dll/permissions_dll/main.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/tests/security_support.h"
#include "inst_supp/tests/session.h"
#include "winex/security.h"

namespace {

using inst_supp_test::Narrow;
using inst_supp_test::SidText;
using Lines = std::vector<std::string>;

constexpr REGSAM k64 = KEY_WOW64_64KEY;
const std::wstring kBase = L"SOFTWARE\\Quenlor\\";

std::wstring UserName() {
  wchar_t name[257] = {};
  DWORD size = 257;
  GetUserNameW(name, &size);
  return name;
}

// True when the machine key's list has an allowed entry of the SID with the mask, inherited by subkeys.
bool Granted(const std::wstring& path, const std::wstring& sid, DWORD mask) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL | k64, &key) != 0) return false;
  DWORD size = 0;
  RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
  std::vector<unsigned char> block(size);
  bool found = false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, block.data(), &size) == 0 &&
      GetSecurityDescriptorDacl(block.data(), &present, &acl, &defaulted)) {
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount && !found; ++i) {
      void* entry = nullptr;
      if (!GetAce(acl, i, &entry)) break;
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      found = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && SidText(&allowed->SidStart) == sid &&
              allowed->Mask == mask && allowed->Header.AceFlags == (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    }
  }
  RegCloseKey(key);
  return found;
}

void Reset(const std::vector<std::wstring>& keys) {
  for (const wchar_t* name : {L"Prell", L"Encryption", L"Tollvanis"}) {
    const std::wstring path = kBase + name;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), k64, 0);
  }
  for (const std::wstring& name : keys) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kBase + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | k64,
                              nullptr, &key, nullptr),
              0);
    // Administrators alone (the test account is one): the account's own entry comes only from a grant.
    Windows::SecurityAttributes system(Windows::WellKnownSids::kAdministrators, KEY_ALL_ACCESS, 3,
                                       static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, system.head.lpSecurityDescriptor), 0);
    RegCloseKey(key);
  }
}

Lines Tavrix(inst_supp_test::Session& session) {
  Lines lines;
  for (const std::string& line : session.TakeLines()) {
    if (line.rfind("TAVRIX:", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// A test service of the name under the account (null: LocalSystem), deleted at scope end.
class TestService {
 public:
  TestService(const wchar_t* name, const wchar_t* account) {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service_ = CreateServiceW(manager_, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"C:\\windows\\system32\\notepad.exe",
                              nullptr, nullptr, nullptr, account, account ? L"" : nullptr);
    EXPECT_NE(service_, nullptr) << GetLastError();
  }
  ~TestService() {
    if (service_ != nullptr) {
      DeleteService(service_);
      CloseServiceHandle(service_);
    }
    CloseServiceHandle(manager_);
  }
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST(PrellPermissions, KeysAreGrantedInOrderAndAMissingFirstKeyStopsTheSteps) {
  inst_supp_test::Session session(inst_supp_test::QueriesPackage(), {}, false);
  const std::wstring sid = inst_supp_test::CurrentUserSid();
  const std::wstring user = UserName();

  Reset({L"Prell", L"Encryption", L"Tollvanis"});
  ASSERT_FALSE(PrellPermissions::SetRegistryPermissions(session.handle(), user, L"."));
  EXPECT_TRUE(Granted(kBase + L"Prell", sid, KEY_ALL_ACCESS));
  EXPECT_TRUE(Granted(kBase + L"Encryption", sid, KEY_READ));
  EXPECT_TRUE(Granted(kBase + L"Tollvanis", sid, KEY_ALL_ACCESS));
  EXPECT_EQ(Tavrix(session),
            (Lines{"TAVRIX:SetRegistryPermissions: operation started with user name '" + Narrow(user) +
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

// The common branch the framework's informer reads, as an installation's preparation leaves it.
void PrepareCommonBranch(MSIHANDLE install) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, GUID{}));
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->SetProperty(L"ENABLE_COMMON_ERRORS", L"0"));
  EXPECT_TRUE(data->SetProperty(L"CURRENT_LANGUAGE", L""));
  EXPECT_TRUE(data->Flush());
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
    TestService service(L"Prell", (L".\\" + UserName()).c_str());
    EXPECT_EQ(PrellPermissions::MsiSetPrellUserPermissionsInstall(session.handle()), 0u);
    EXPECT_TRUE(Granted(kBase + L"Tollvanis", sid, KEY_ALL_ACCESS));
    lines = Tavrix(session);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "TAVRIX:MsiSetPrellUserPermissionsInstall: service username is '" + Narrow(UserName()) +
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
