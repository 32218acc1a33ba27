// The credentials' key upgrade: the name conversion as a table, and the framework action in installer sessions
// over the Wine user's hive below HKEY_USERS, with a test service "Brimwald" logged on as that user and
// reg.exe as the outside reader.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dezudororo/brimwald/install/component/custom_dll/credentials_storage_upgrade/operations.h"
#include "testing/msi/account_support.h"
#include "testing/folders.h"
#include "testing/msi/session.h"
#include "testing/reg_run.h"

namespace {

using inst_supp_test::HasLine;
using inst_supp_test::Session;
using native_testing::RunReg;
using namespace CredentialsStorageUpgrade;

TEST(CredentialKeyNames, OldKindsTakeTheNewFormAndTheLongestKindWins) {
  EXPECT_EQ(MakeKindMap().size(), 30u);
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"Quenlor_Brimwald_SHARE1", L"Quenlor_Brimwald_share_1"},
      {L"Quenlor_Brimwald_SHARE", L"Quenlor_Brimwald_share_"},
      {L"Quenlor_Brimwald_ESX_ROOT{7}", L"Quenlor_Brimwald_esx_root_{7}"},
      {L"Quenlor_Brimwald_ESX{7}", L"Quenlor_Brimwald_esx_{7}"},
      {L"Quenlor_Brimwald_MS_SQL_AAGx", L"Quenlor_Brimwald_ms_sql_aag_x"},
      {L"Quenlor_Brimwald_MS_SQLx", L"Quenlor_Brimwald_ms_sql_x"},
      {L"Quenlor_Brimwald_LOCATION_SCRIPTa", L"Quenlor_Brimwald_location_script_a"},
      {L"Quenlor_Brimwald_OPENNEBULA", L"Quenlor_Brimwald_opennebula_"},
      {L"Quenlor_Brimwald_share_1", L""},  // already new
      {L"Quenlor_Brimwald_", L""},         // the prefix alone
      {L"Quenlor_Brim", L""},
      {L"quenlor_Brimwald_SHARE1", L""},  // another prefix
      {L"Other_SHARE1", L""},
      {L"Quenlor_Brimwald_UNKNOWN", L""}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(ConvertCredentialKeyName(name), expected);
}

std::wstring OwnSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  BYTE buffer[256] = {};
  DWORD size = sizeof buffer;
  GetTokenInformation(token, TokenUser, buffer, size, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  std::wstring sid = text != nullptr ? text : L"";
  LocalFree(text);
  return sid;
}

void WriteText(const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

class CredentialsStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_ = OwnSid() + kCredentialsStorageSubkey;
    RegDeleteTreeW(HKEY_USERS, storage_.c_str());
  }
  void TearDown() override { RegDeleteTreeW(HKEY_USERS, storage_.c_str()); }
  std::vector<std::string> Run() {
    Session session(native_testing::ProgramFolder() + L"\\inst_supp_queries.msi",
                    {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}}, false);
    inst_supp_test::PrepareCommonBranch(session.handle());
    EXPECT_EQ(CustomActionFramework::ExecuteCustomAction(session.handle(), "UpdateCredentialsStorage", &MakeUpgrade),
              0u);
    return session.TakeLines();
  }
  std::string Query(const std::wstring& key) {
    return RunReg("query \"HKU\\" + native_testing::Narrow(storage_ + L"\\" + key) + "\" /s");
  }
  std::wstring storage_;
};

TEST_F(CredentialsStorageTest, OldKeysAreCopiedBesideThemselvesOnce) {
  inst_supp_test::TestService service(kBrimwaldServiceName, (L".\\" + inst_supp_test::TestUserName()).c_str());
  WriteText(storage_ + L"\\Quenlor_Brimwald_SHARE{1}", L"user", L"alice");
  WriteText(storage_ + L"\\Quenlor_Brimwald_SHARE{1}\\secret", L"", L"sealed");
  WriteText(storage_ + L"\\Quenlor_Brimwald_ESX_ROOT{2}", L"user", L"root");
  WriteText(storage_ + L"\\Quenlor_Brimwald_", L"user", L"nobody");
  WriteText(storage_ + L"\\Other", L"user", L"nobody");

  std::vector<std::string> lines = Run();
  EXPECT_TRUE(HasLine(lines, "credentialsStoragePath = " + native_testing::Narrow(storage_))) << lines.size();
  EXPECT_TRUE(HasLine(lines, "Key Quenlor_Brimwald_SHARE{1} has been copied to key Quenlor_Brimwald_share_{1}"));
  EXPECT_TRUE(HasLine(lines, "Key Quenlor_Brimwald_ESX_ROOT{2} has been copied to key Quenlor_Brimwald_esx_root_{2}"));
  EXPECT_TRUE(HasLine(lines, "Key Quenlor_Brimwald_ doesn't need upgrade."));
  EXPECT_TRUE(HasLine(lines, "Key Other doesn't need upgrade."));
  const std::string copied = Query(L"Quenlor_Brimwald_share_{1}");
  EXPECT_NE(copied.find("alice"), std::string::npos) << copied;
  EXPECT_NE(copied.find("secret"), std::string::npos) << copied;
  EXPECT_NE(copied.find("sealed"), std::string::npos) << copied;
  const std::string old = Query(L"Quenlor_Brimwald_SHARE{1}");
  EXPECT_NE(old.find("alice"), std::string::npos) << old;  // the old key stays
  const std::string esx = Query(L"Quenlor_Brimwald_esx_root_{2}");
  EXPECT_NE(esx.find("root"), std::string::npos) << esx;

  lines = Run();
  EXPECT_TRUE(HasLine(lines, "Key Quenlor_Brimwald_SHARE{1} is already in new format."));
  EXPECT_TRUE(HasLine(lines, "Key Quenlor_Brimwald_ESX_ROOT{2} is already in new format."));
  EXPECT_TRUE(HasLine(lines, "Key Quenlor_Brimwald_share_{1} doesn't need upgrade."));
  EXPECT_FALSE(HasLine(lines, "has been copied"));
}

TEST_F(CredentialsStorageTest, WithoutTheServiceOneErrorIsTracedAndNothingChanges) {
  WriteText(storage_ + L"\\Quenlor_Brimwald_SHARE{1}", L"user", L"alice");
  const std::vector<std::string> lines = Run();
  EXPECT_TRUE(HasLine(lines, "Upgrade::Execute: Error 0xd2020e")) << testing::PrintToString(lines);
  EXPECT_FALSE(HasLine(lines, "credentialsStoragePath"));
  EXPECT_TRUE(HasLine(lines, "completed successfully"));
  EXPECT_EQ(Query(L"Quenlor_Brimwald_share_{1}").find("alice"), std::string::npos);
}

}  // namespace
