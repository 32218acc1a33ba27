// The managed-machine permission steps: grants on real registry keys read back from their access lists, the
// database folder's list as the folder write receives it, and the real task-result folder.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/brimwald/install/component/custom_dll/permissions_dll/main.h"
#include "dezudororo/managers/security/certs/install/impl/install_msi.h"
#include "testing/msi/account_support.h"
#include "testing/msi/security_support.h"
#include "testing/msi/session.h"
#include "testing/override.h"
#include "winex/security.h"

namespace {

using Lines = std::vector<std::string>;
using Ace = inst_supp_test::AceRecord;
using inst_supp_test::PrepareCommonBranch;
using inst_supp_test::TestService;

std::vector<Ace> Entries(PACL acl) { return inst_supp_test::AclRecords(acl); }
std::vector<Ace> KeyEntries(const std::wstring& path) { return inst_supp_test::MachineKeyRecords(path); }
void CreateKey(const std::wstring& path) { inst_supp_test::CreateMachineKey(path); }
void DeleteKey(const std::wstring& path) { inst_supp_test::DeleteMachineKey(path); }

const std::wstring kBase = L"SOFTWARE\\Quenlor\\";

bool HasEntry(const std::vector<Ace>& entries, const Ace& wanted) {
  for (const Ace& ace : entries) {
    if (ace == wanted) return true;
  }
  return false;
}

DWORD WINAPI Version50() { return 0x00000005; }

// What the folder write received.
struct Written {
  int count = 0;
  std::wstring name;
  SECURITY_INFORMATION flags = 0;
  std::vector<Ace> entries;
  std::wstring owner;  // the SID text of the owner set, if any
};
Written g_written;

DWORD WINAPI FakeSetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE, SECURITY_INFORMATION flags, PSID, PSID,
                                       PACL dacl, PACL) {
  ++g_written.count;
  if (name[0] == 0) return ERROR_PATH_NOT_FOUND;  // as the system answers an empty name
  g_written.name = name;
  g_written.flags = flags;
  g_written.entries = Entries(dacl);
  return 0;
}

// A folder grant writes on the folder it opened; the registry keys' lists are the machine's.
DWORD WINAPI FakeSetSecurityInfo(HANDLE folder, SE_OBJECT_TYPE type, SECURITY_INFORMATION flags, PSID owner,
                                 PSID group, PACL dacl, PACL sacl) {
  if (type != SE_FILE_OBJECT) return SetSecurityInfo(folder, type, flags, owner, group, dacl, sacl);
  ++g_written.count;
  g_written.name = inst_supp_test::HandlePath(folder);
  g_written.flags = flags;
  g_written.entries = Entries(dacl);
  wchar_t* text = nullptr;
  if (owner != nullptr && ConvertSidToStringSidW(owner, &text)) {
    g_written.owner = text;
    LocalFree(text);
  }
  return 0;
}

DWORD WINAPI NoInheritedEntries(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, BOOL, GUID**, DWORD, PACL,
                                PFN_OBJECT_MGR_FUNCTS, PGENERIC_MAPPING, PINHERITED_FROMW) {
  return 0;
}

class BrimwaldPermissionsTest : public ::testing::Test {
 protected:
  BrimwaldPermissionsTest() {
    g_written = Written{};
    user_sid_ = inst_supp_test::CurrentUserSid();
  }

  // The "TAVRIX:" lines logged since the last call.
  Lines Tavrix() { return inst_supp_test::TavrixLines(session_); }

  inst_supp_test::Session session_{inst_supp_test::QueriesPackage(), {}, false};
  std::wstring user_ = inst_supp_test::TestUserName();
  std::wstring domain_ = inst_supp_test::TestComputerName();
  std::wstring user_sid_;
  native_testing::Override<decltype(Windows::detail::g_acl_calls.SetNamedSecurityInfoW)> write_{
      Windows::detail::g_acl_calls.SetNamedSecurityInfoW, &FakeSetNamedSecurityInfoW};
  native_testing::Override<decltype(Windows::detail::g_acl_calls.SetSecurityInfo)> write_opened_{
      Windows::detail::g_acl_calls.SetSecurityInfo, &FakeSetSecurityInfo};
  native_testing::Override<InheritanceCalls> inheritance_{detail::g_inheritance_calls,
                                                          InheritanceCalls{&NoInheritedEntries}};
};

TEST_F(BrimwaldPermissionsTest, RegistryKeysAreGrantedInOrderAndPerflibOnlyOnTheOldestSystem) {
  const std::vector<std::wstring> keys = {kBase + L"Brimwald", kBase + L"Global", kBase + L"Tollvanis"};
  for (const std::wstring& key : keys) CreateKey(key);
  const Ace full{ACCESS_ALLOWED_ACE_TYPE, user_sid_, KEY_ALL_ACCESS, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE};

  ASSERT_FALSE(BrimwaldPermissions::SetRegistryPermissions(session_.handle(), user_, domain_));
  for (const std::wstring& key : keys) EXPECT_TRUE(HasEntry(KeyEntries(key), full)) << Common::WideToUtf8(key);
  const std::string started = "TAVRIX:SetRegistryPermissions: operation started with user name '" +
                              Common::WideToUtf8(user_) + "' and domain '" + Common::WideToUtf8(domain_) + "'.";
  auto Setting = [](const std::string& key) {
    return "TAVRIX:SetRegistryPermissions: setting write permission for key '" + key + "'.";
  };
  const std::string done = "TAVRIX:SetRegistryPermissions: operation completed successfully.";
  EXPECT_EQ(Tavrix(), (Lines{started, Setting("Brimwald"), Setting("Global"), Setting("Tollvanis"), done}));

  const std::wstring perflib = BrimwaldPermissions::kPerflibKey;
  CreateKey(perflib);
  EXPECT_FALSE(HasEntry(KeyEntries(perflib), full));
  native_testing::Override version(BrimwaldPermissions::detail::g_version_calls.get_version, &Version50);
  ASSERT_FALSE(BrimwaldPermissions::SetRegistryPermissions(session_.handle(), user_, domain_));
  EXPECT_TRUE(HasEntry(KeyEntries(perflib), full));
  EXPECT_EQ(Tavrix(), (Lines{started, Setting("Brimwald"), Setting("Global"), Setting("Tollvanis"),
                          Setting(Common::WideToUtf8(perflib)), done}));
  for (const std::wstring& key : keys) DeleteKey(key);
}

TEST_F(BrimwaldPermissionsTest, AMissingKeyEndsTheStepsWithItsCode) {
  struct Case {
    std::wstring missing;
    std::uint32_t code;
    std::string line;
  };
  const std::vector<Case> cases = {
      {L"Global", BrimwaldPermissions::kConfigurationKeyFailed,
       "TAVRIX:SetRegistryPermissions: failed to set write permissions on configuration registry key."},
      {L"Tollvanis", BrimwaldPermissions::kProductKeyFailed,
       "TAVRIX:SetRegistryPermissions: failed to set write permissions on product registry key."}};
  const Ace full{ACCESS_ALLOWED_ACE_TYPE, user_sid_, KEY_ALL_ACCESS, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE};
  for (const Case& c : cases) {
    for (const wchar_t* key : {L"Brimwald", L"Global", L"Tollvanis"}) {
      DeleteKey(kBase + key);
      if (c.missing != key) CreateKey(kBase + key);
    }
    Tavrix();
    const Common::Error error = BrimwaldPermissions::SetRegistryPermissions(session_.handle(), user_, domain_);
    EXPECT_EQ(Common::Error::GetCode(error), c.code) << Common::WideToUtf8(c.missing);
    EXPECT_TRUE(HasEntry(KeyEntries(kBase + L"Brimwald"), full));
    const Lines lines = Tavrix();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << Common::WideToUtf8(c.missing);
    EXPECT_EQ(std::find(lines.begin(), lines.end(),
                        "TAVRIX:SetRegistryPermissions: operation completed successfully."),
              lines.end());
  }
  for (const wchar_t* key : {L"Brimwald", L"Global", L"Tollvanis"}) DeleteKey(kBase + key);
}

std::wstring CommonAppData() {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

void SetConnection(const std::wstring* value) {
  const std::wstring key = L"Software\\Quenlor\\Tollvanis\\Settings";
  if (value == nullptr) {
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"BrimwaldDmlDbProtocol");
    return;
  }
  CreateKey(key);
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"BrimwaldDmlDbProtocol", REG_SZ, value->c_str(),
                            static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t))),
            0);
}

TEST_F(BrimwaldPermissionsTest, TheDefaultDatabaseFolderIsLockedToTheAccount) {
  const std::wstring folder = CommonAppData() + L"\\Quenlor\\Tollvanis\\BrimwaldData";
  std::filesystem::create_directories(folder);  // as the installation has made it
  const std::wstring connection = L"sqlite-v2://" + folder + L"\\x.db3#o";
  SetConnection(&connection);
  ASSERT_FALSE(BrimwaldPermissions::SetDmlDatabasePermissions(session_.handle(), user_, domain_))
      << testing::PrintToString(Tavrix());
  EXPECT_EQ(g_written.name, folder);
  // Protected, and Administrators take the folder over in the same call.
  EXPECT_EQ(g_written.flags, static_cast<SECURITY_INFORMATION>(0x80000005));
  EXPECT_EQ(g_written.owner, L"S-1-5-32-544");
  EXPECT_EQ(g_written.entries, (std::vector<Ace>{{ACCESS_ALLOWED_ACE_TYPE, L"S-1-5-18", FILE_ALL_ACCESS, 3},
                                                  {ACCESS_ALLOWED_ACE_TYPE, L"S-1-5-32-544", FILE_ALL_ACCESS, 3},
                                                  {ACCESS_ALLOWED_ACE_TYPE, user_sid_, FILE_ALL_ACCESS, 3}}));
  SetConnection(nullptr);
}

TEST_F(BrimwaldPermissionsTest, ACustomDatabaseFolderGainsTheAccountAndKeepsItsList) {
  const std::wstring folder = L"C:\\dirlink-dml-156";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  const std::wstring connection = L"sqlite-v2://" + folder + L"\\x.db3#o";
  SetConnection(&connection);
  ASSERT_FALSE(BrimwaldPermissions::SetDmlDatabasePermissions(session_.handle(), user_, domain_))
      << testing::PrintToString(Tavrix());
  EXPECT_EQ(g_written.name, folder);
  EXPECT_TRUE(HasEntry(g_written.entries, {ACCESS_ALLOWED_ACE_TYPE, user_sid_, FILE_ALL_ACCESS, 3}));
  EXPECT_FALSE(HasEntry(g_written.entries, {ACCESS_ALLOWED_ACE_TYPE, L"S-1-5-32-544", FILE_ALL_ACCESS, 3}) &&
               g_written.entries.size() == 3);
  SetConnection(nullptr);
  RemoveDirectoryW(folder.c_str());
}

TEST_F(BrimwaldPermissionsTest, ADatabaseInADriveRootIsRefusedAndNothingIsWritten) {
  for (const wchar_t* location : {L"C:\\x.db3", L"c:\\.\\x.db3", L"C:\\sub\\..\\x.db3", L"\\\\server\\share\\x.db3"}) {
    const std::wstring connection = std::wstring(L"sqlite-v2://") + location + L"#o";
    SetConnection(&connection);
    g_written = {};
    const Common::Error error = BrimwaldPermissions::SetDmlDatabasePermissions(session_.handle(), user_, domain_);
    EXPECT_EQ(Common::Error::GetCode(error), BrimwaldPermissions::kDatabaseFolderFailed) << Common::WideToUtf8(location);
    EXPECT_EQ(g_written.name, L"") << Common::WideToUtf8(location);
    const std::wstring location_text(location);
    const std::wstring folder = location_text.substr(0, location_text.rfind(L'\\'));
    EXPECT_EQ(Tavrix().back(), "TAVRIX:SetDmlDatabasePermissions: the database folder '" +
                                   Common::WideToUtf8(folder.size() == 2 ? folder + L"\\" : folder) +
                                   "' is the root of a drive: no access is granted on it.");
  }
  SetConnection(nullptr);
}

TEST_F(BrimwaldPermissionsTest, ADatabaseFolderThatCannotBePlacedIsRefusedWithItsOwnLine) {
  const std::wstring folder = L"C:\\data\\" + std::wstring(130, L'a') + L"\\" + std::wstring(130, L'b');
  const std::wstring connection = L"sqlite-v2://" + folder + L"\\x.db3#o";
  SetConnection(&connection);
  g_written = {};
  const Common::Error error = BrimwaldPermissions::SetDmlDatabasePermissions(session_.handle(), user_, domain_);
  EXPECT_EQ(Common::Error::GetCode(error), BrimwaldPermissions::kDatabaseFolderFailed);
  EXPECT_EQ(g_written.name, L"");
  EXPECT_EQ(Tavrix().back(), "TAVRIX:SetDmlDatabasePermissions: the database folder '" + Common::WideToUtf8(folder) +
                                 "' cannot be placed on a volume (a path of 260 characters or more, or no volume "
                                 "path): no access is granted on it.");
  SetConnection(nullptr);
}

TEST_F(BrimwaldPermissionsTest, NoAbsoluteFolderIsAFailureAndNothingIsWritten) {
  const std::wstring bare = L"x.db3";
  const std::wstring relative = L"sqlite-v2://data\\x.db3#o";
  for (const std::wstring* value : {&bare, &relative, static_cast<const std::wstring*>(nullptr)}) {
    SetConnection(value);
    const Common::Error error = BrimwaldPermissions::SetDmlDatabasePermissions(session_.handle(), user_, domain_);
    EXPECT_EQ(Common::Error::GetCode(error), BrimwaldPermissions::kDatabaseFolderFailed)
        << (value ? Common::WideToUtf8(*value) : "no value");
  }
  EXPECT_EQ(g_written.name, L"");  // only the empty name was tried, and refused
}

TEST_F(BrimwaldPermissionsTest, TaskResultFolderIsMadeGrantedAndRemoved) {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring path = std::wstring(windows) + L"/Quenlor";
  EXPECT_EQ(BrimwaldPermissions::GetTaskResultStoragePath(), path);

  ASSERT_TRUE(BrimwaldPermissions::CreateTaskResultStorage(session_.handle(), domain_ + L"\\" + user_))
      << testing::PrintToString(session_.TakeLines());
  const DWORD attributes = GetFileAttributesW(path.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(g_written.name, std::wstring(windows) + L"\\Quenlor");  // the folder opened
  EXPECT_TRUE(HasEntry(g_written.entries, {ACCESS_ALLOWED_ACE_TYPE, user_sid_, FILE_ALL_ACCESS, 3}));
  EXPECT_EQ(Tavrix().front(), "TAVRIX:CreateTaskResultStorage: setting full access on task result storage for user " +
                                 Common::WideToUtf8(domain_ + L"\\" + user_) + ".");

  ASSERT_TRUE(CreateDirectoryW((path + L"\\sub").c_str(), nullptr));
  HANDLE file = CreateFileW((path + L"\\sub\\r.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(BrimwaldPermissions::DeleteTaskResultStorage(session_.handle()));
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The test machine's account lookup matches user names in their case only; the action asks in lower case.
BOOL WINAPI LookupInAnyCase(LPCWSTR system, LPCWSTR name, PSID sid, LPDWORD sid_size, LPWSTR domain,
                            LPDWORD domain_size, PSID_NAME_USE use) {
  std::wstring lower = name;
  CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
  return LookupAccountNameW(system, lower.c_str(), sid, sid_size, domain, domain_size, use);
}

TEST_F(BrimwaldPermissionsTest, TheActionTakesTheAccountFromTheServiceWithTheComputerName) {
  PrepareCommonBranch(session_.handle());
  EXPECT_EQ(BrimwaldPermissions::MsiSetBrimwaldUserPermissionsInstall(session_.handle()), 0u);
  Lines lines = Tavrix();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "TAVRIX:GetBrimwaldUserNameAndDomain: brimwald service is not installed."),
            lines.end());
  EXPECT_EQ(lines.back(), "TAVRIX:MsiSetBrimwaldUserPermissionsInstall: brimwald service is not installed.");
  {
    TestService service(L"Brimwald", L"LocalSystem");
    EXPECT_EQ(BrimwaldPermissions::MsiSetBrimwaldUserPermissionsInstall(session_.handle()), 0u);
    EXPECT_EQ(Tavrix().back(), "TAVRIX:MsiSetBrimwaldUserPermissionsInstall: 'localsystem' is a Local System "
                               "account. User permissions will not be modified.");
  }

  native_testing::Override lookup(Windows::detail::g_account_calls.LookupAccountNameW, &LookupInAnyCase);
  for (const wchar_t* key : {L"Brimwald", L"Global", L"Tollvanis"}) CreateKey(kBase + key);
  const std::wstring folder = CommonAppData() + L"\\Quenlor\\Tollvanis\\BrimwaldData";
  std::filesystem::create_directories(folder);
  const std::wstring connection = L"sqlite-v2://" + folder + L"\\x.db3#o";
  SetConnection(&connection);
  std::wstring lower = user_, computer = domain_;
  CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
  CharLowerBuffW(computer.data(), static_cast<DWORD>(computer.size()));
  TestService service(L"Brimwald", (L".\\" + user_).c_str());
  EXPECT_EQ(BrimwaldPermissions::MsiSetBrimwaldUserPermissionsInstall(session_.handle()), 0u);
  lines = Tavrix();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "TAVRIX:MsiSetBrimwaldUserPermissionsInstall: service username is '" + Common::WideToUtf8(lower) +
                          "' and domain is '" + Common::WideToUtf8(computer) + "'"),
            lines.end())
      << testing::PrintToString(lines);
  EXPECT_EQ(lines.back(), "TAVRIX:MsiSetBrimwaldUserPermissionsInstall: operation completed succesfully.");
  EXPECT_TRUE(HasEntry(KeyEntries(kBase + L"Tollvanis"), {ACCESS_ALLOWED_ACE_TYPE, user_sid_, KEY_ALL_ACCESS, 3}));
  EXPECT_EQ(g_written.name, folder);

  // No database value: the keys granted before stay, the action fails.
  SetConnection(nullptr);
  EXPECT_EQ(BrimwaldPermissions::MsiSetBrimwaldUserPermissionsInstall(session_.handle()), 1603u);
  EXPECT_EQ(Tavrix().back().rfind("TAVRIX:MsiSetBrimwaldUserPermissionsInstall: setting dml database permissions "
                                  "failed with common::error:\nError 0xd20212", 0),
            0u);
  for (const wchar_t* key : {L"Brimwald", L"Global", L"Tollvanis"}) DeleteKey(kBase + key);
}

}  // namespace
