// DCOM launch permissions on Wine's registry: application and class keys below HKEY_CLASSES_ROOT made by the
// test, the "LaunchPermission" bytes read back and compared as SDDL, "AppID" seen by reg query. The accounts
// are looked up for real (the Wine user is the target account).
#include "inst_supp/msi_supp/user/dcom_permissions.h"

#include <sddl.h>

#include "testing/msi/account_support.h"
#include "inst_supp/msi_supp/user/tests/user_test_support.h"

namespace {

using user_test::Has;

const std::wstring kFirst = L"{6B0C7E21-4F3A-4D58-9E1B-2A7C5D8F0E31}";
const std::wstring kSecond = L"{6B0C7E21-4F3A-4D58-9E1B-2A7C5D8F0E32}";

std::wstring AppIdKey(const std::wstring& guid) { return L"APPID\\" + guid; }
std::wstring ClassKey(const std::wstring& guid) { return L"CLSID\\" + guid; }

void DeleteKeys(const std::wstring& guid) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, AppIdKey(guid).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(guid).c_str());
}

// The application key (with a launch permission from SDDL unless empty) and the class key (with a default
// value when configured).
void MakeComponent(const std::wstring& guid, const std::wstring& sddl, bool configured = true) {
  DeleteKeys(guid);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, AppIdKey(guid).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr), 0);
  if (!sddl.empty()) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG size = 0;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, &size));
    EXPECT_EQ(RegSetValueExW(key, L"LaunchPermission", 0, REG_BINARY, static_cast<BYTE*>(descriptor), size), 0);
    LocalFree(descriptor);
  }
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, ClassKey(guid).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr), 0);
  if (configured) {
    const wchar_t server[] = L"Test server";
    EXPECT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server), sizeof server), 0);
  }
  RegCloseKey(key);
}

// The stored launch permission as SDDL (owner, group and DACL); "(none)" without the value.
std::string LaunchPermission(const std::wstring& guid) {
  std::vector<BYTE> bytes(4096);
  DWORD size = static_cast<DWORD>(bytes.size());
  DWORD type = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, AppIdKey(guid).c_str(), L"LaunchPermission", RRF_RT_ANY, &type, bytes.data(),
                   &size) != 0)
    return "(none)";
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_TRUE(IsValidSecurityDescriptor(bytes.data()));
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          bytes.data(), SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          &text, nullptr))
    return "(invalid)";
  const std::string sddl = Common::WideToUtf8(text);
  LocalFree(text);
  return sddl;
}

std::string RegQueryAppId(const std::wstring& guid) {
  return frame_test::Run(L"reg.exe query \"HKCR\\" + ClassKey(guid) + L"\" /v AppID").output;
}

class DcomPermissions : public testing::Test {
 protected:
  void TearDown() override {
    DeleteKeys(kFirst);
    DeleteKeys(kSecond);
  }
  std::vector<std::string> Lines() { return inst_supp_test::TavrixLines(session_); }

  inst_supp_test::Session session_{frame_test::ProgramFolder() + L"\\inst_supp_queries.msi", {}, false};
  std::wstring account_ = inst_supp_test::TestUserName();
  std::string user_ = Common::WideToUtf8(inst_supp_test::CurrentUserSid());
  std::string start_ = "TAVRIX:AddDcomLaunchPermissions: started. Component GUID ";
};

TEST_F(DcomPermissions, AMissingApplicationIsReportedAndTheNextGetsTheDefaultDescriptor) {
  DeleteKeys(kFirst);
  MakeComponent(kSecond, L"");
  const std::vector<Common::Error> results =
      AddDcomLaunchPermissions(session_.handle(), account_, std::vector<std::wstring>{kFirst, kSecond});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(user_test::Code(results[0]), 0xBE0081u);
  EXPECT_FALSE(results[1]);
  const std::vector<std::string> lines = Lines();
  const std::string first = Common::WideToUtf8(kFirst), second = Common::WideToUtf8(kSecond);
  EXPECT_EQ(lines.at(0), "TAVRIX:AddDcomLaunchPermissions: adding permissions to component " + first + ".");
  EXPECT_EQ(lines.at(1), start_ + first);
  EXPECT_EQ(lines.at(2).rfind("TAVRIX:AddDcomLaunchPermissions: Component is not installed yet. Error 0xbe0081: The subkey cannot be found.", 0), 0u)
      << lines.at(2);
  EXPECT_TRUE(Has(lines, "TAVRIX:AddDcomLaunchPermissions: adding permissions to component " + second + "."));
  EXPECT_TRUE(Has(lines, "TAVRIX:AddDcomLaunchPermissions: adding new permissions."));
  EXPECT_TRUE(Has(lines, "TAVRIX:AddDcomLaunchPermissions: succesfull."));
  EXPECT_TRUE(Has(lines, "TAVRIX:EnsureComponentConfigurationConsistency: AppID has been written successfully."));
  EXPECT_EQ(LaunchPermission(kFirst), "(none)");
  EXPECT_EQ(LaunchPermission(kSecond), "O:PSG:PSD:(A;;CC;;;SY)(A;;CC;;;IU)(A;;CC;;;BA)(A;;CC;;;" + user_ + ")");
  const std::string query = RegQueryAppId(kSecond);
  EXPECT_NE(query.find("AppID    REG_SZ    " + second), std::string::npos) << query;

  // A second run adds a second entry.
  EXPECT_FALSE(AddDcomLaunchPermissions(session_.handle(), account_, kSecond));
  EXPECT_TRUE(Has(Lines(), "TAVRIX:AddDcomLaunchPermissions: modifying existing permission."));
  EXPECT_EQ(LaunchPermission(kSecond),
            "O:PSG:PSD:(A;;CC;;;SY)(A;;CC;;;IU)(A;;CC;;;BA)(A;;CC;;;" + user_ + ")(A;;CC;;;" + user_ + ")");
}

TEST_F(DcomPermissions, StoredDescriptorsDecideTheNewEntry) {
  struct Case {
    std::wstring stored;
    std::string written;
    bool extended;
  };
  const std::vector<Case> cases = {
      // The extended model, and a denial put first.
      {L"O:BAG:BAD:(A;;0xb;;;SY)(D;;CC;;;BG)", "O:BAG:BAD:(D;;CC;;;BG)(A;;CCDCSW;;;SY)(A;;CCDCSW;;;" + user_ + ")", true},
      {L"O:BAG:BAD:(A;;0x10;;;SY)", "O:BAG:BAD:(A;;RP;;;SY)(A;;CCDCSW;;;" + user_ + ")", true},
      {L"O:BAG:BAD:(A;;CC;;;SY)", "O:BAG:BAD:(A;;CC;;;SY)(A;;CC;;;" + user_ + ")", false},
      // A null list gives the account's entry alone; no list an empty one.
      {L"O:BAG:BAD:NO_ACCESS_CONTROL", "O:BAG:BAD:(A;;CC;;;" + user_ + ")", false},
      {L"O:BAG:BA", "O:BAG:BAD:(A;;CC;;;" + user_ + ")", false},
  };
  for (const Case& c : cases) {
    MakeComponent(kFirst, c.stored);
    Lines();
    EXPECT_FALSE(AddDcomLaunchPermissions(session_.handle(), account_, kFirst)) << Common::WideToUtf8(c.stored);
    EXPECT_EQ(LaunchPermission(kFirst), c.written);
    EXPECT_EQ(Has(Lines(), "TAVRIX:AddDcomLaunchPermissions: using extended security model."), c.extended)
        << Common::WideToUtf8(c.stored);
  }
}

TEST_F(DcomPermissions, FailuresAreReturned) {
  // A class without a default value keeps the written launch permission.
  MakeComponent(kFirst, L"", false);
  const Common::Error unconfigured = AddDcomLaunchPermissions(session_.handle(), account_, kFirst);
  EXPECT_EQ(user_test::Code(unconfigured), 0xBE0082u);
  std::vector<std::string> lines = Lines();
  EXPECT_TRUE(Has(lines, "TAVRIX:AddDcomLaunchPermissions: succesfull.")) << testing::PrintToString(lines);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("TAVRIX:EnsureComponentConfigurationConsistency: Component is not configured. Error 0xbe0082", 0) == 0;
  }));
  EXPECT_NE(LaunchPermission(kFirst), "(none)");

  // An account that does not exist, with characters beyond the 8-bit range, and a value that is not binary.
  MakeComponent(kFirst, L"O:BAG:BAD:(A;;CC;;;SY)");
  const std::string before = LaunchPermission(kFirst);
  Lines();
  for (const std::wstring& account : {std::wstring(L"Us\u00E9r\u0394\u4E2D"), std::wstring(L"\u0100dministrators")}) {
    const Common::Error unknown = AddDcomLaunchPermissions(session_.handle(), account, kFirst);
    EXPECT_EQ(user_test::Code(unknown), kDcomPermissionsErrorCode);
    EXPECT_EQ(Common::Error::ToString(unknown), L"Failed to set DCOM permissions.");
    EXPECT_TRUE(Has(Lines(), "TAVRIX:AddDcomLaunchPermissions: failed to set DCOM permissions."));
  }
  EXPECT_EQ(LaunchPermission(kFirst), before);
  const DWORD text = 7;
  EXPECT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, AppIdKey(kFirst).c_str(), L"LaunchPermission", REG_DWORD, &text,
                            sizeof text), 0);
  EXPECT_EQ(user_test::Code(AddDcomLaunchPermissions(session_.handle(), account_, kFirst)), kDcomPermissionsErrorCode);
  Lines();

  // No class key.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(kFirst).c_str());
  EXPECT_EQ(user_test::Code(EnsureComponentConfigurationConsistency(session_.handle(), kFirst)), 0xBE0081u);
  lines = Lines();
  EXPECT_EQ(lines.at(0), "TAVRIX:EnsureComponentConfigurationConsistency: checking consistensy.");
  EXPECT_EQ(lines.at(1).rfind("TAVRIX:EnsureComponentConfigurationConsistency: Component key is not present.", 0), 0u);
}

}  // namespace
