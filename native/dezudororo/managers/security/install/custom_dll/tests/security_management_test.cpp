// The trusted-certificates folder in installer sessions over the component's package: the component's fate
// recorded from its requested action, the folder created from the registry's path, and its removal with its
// empty parent, kept to the common application-data folder. Folders are made and read on drive_c.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/managers/security/install/custom_dll/security_management.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "testing/folders.h"
#include "testing/linux_run.h"
#include "testing/msi/security_support.h"
#include "testing/msi/session.h"
#include "testing/override.h"
#include "winex/security.h"

namespace {

using inst_supp_test::Session;
using Lines = std::vector<std::string>;
using namespace SecurityManagement;

std::wstring Package() {
  return native_testing::ProgramFolder() + L"\\security_custom_dll.msi";
}

bool Contains(const Lines& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != line.npos; });
}

std::wstring CommonAppData() {
  wchar_t folder[MAX_PATH] = {0};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
  return folder;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeFile(const std::wstring& path) {
  SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
  std::ofstream(path.c_str()) << "certificate";
}

void SetRegistryPath(const std::wstring& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRegistryKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, kRegistryValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

void DeleteRegistryPath() {
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kRegistryKey, KEY_WOW64_64KEY, 0);
}

void RemoveTree(const std::wstring& path) {
  std::wstring from = path + L'\0';
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_NO_UI;
  SHFileOperationW(&operation);
}

// The data the removal reads, as the preparation would have written it.
void Record(MSIHANDLE install, const wchar_t* state, const std::wstring& path) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, kFamily));
  ASSERT_TRUE(data);
  data->SetProperty(kStateKey, state);
  data->SetProperty(kPathKey, path);
}

class SecurityFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = CommonAppData() + L"\\dirlink-security-test";
    RemoveTree(base_);
  }
  void TearDown() override {
    RemoveTree(base_);
    DeleteRegistryPath();
  }
  std::wstring base_;
};

TEST(TrustedFolderStates, FollowTheRequestedAction) {
  EXPECT_STREQ(TrustedFolderState(INSTALLSTATE_LOCAL), kStateInstall);
  EXPECT_STREQ(TrustedFolderState(INSTALLSTATE_DEFAULT), kStateInstall);
  EXPECT_STREQ(TrustedFolderState(INSTALLSTATE_ABSENT), kStateUninstall);
  EXPECT_STREQ(TrustedFolderState(INSTALLSTATE_UNKNOWN), kStateUnknown);
  EXPECT_STREQ(TrustedFolderState(INSTALLSTATE_ADVERTISED), kStateUnknown);
}

TEST_F(SecurityFolderTest, PreparationRecordsTheComponentsFateAndTheRegistryPath) {
  SetRegistryPath(base_ + L"\\Trusted");
  {
    Session session(Package(), {});
    ASSERT_EQ(Prepn(session.handle()), 0u);
    const Lines lines = session.TakeLines();
    EXPECT_TRUE(Contains(lines, "component state = ")) << lines.size();
    std::unique_ptr<CustomActionData> data(CustomActionData::Open(session.handle(), kFamily));
    std::wstring state, path;
    ASSERT_TRUE(data && data->GetProperty(kStateKey, state) && data->GetProperty(kPathKey, path));
    EXPECT_EQ(state, kStateInstall);  // a first installation: local
    EXPECT_EQ(path, base_ + L"\\Trusted");
  }
  DeleteRegistryPath();
  {
    Session session(Package(), {});
    std::unique_ptr<CustomActionData>(CustomActionData::Open(session.handle(), kFamily))
        ->RemoveProperty(kPathKey);
    ASSERT_EQ(Prepn(session.handle()), 0u);
    EXPECT_TRUE(
        Contains(session.TakeLines(),
                 "TAVRIX:MsiSecurityManagementPrepn: trusted storage folder path not found in registry."));
    std::wstring path;
    EXPECT_FALSE(std::unique_ptr<CustomActionData>(CustomActionData::Open(session.handle(), kFamily))
                     ->GetProperty(kPathKey, path));
  }
}

TEST_F(SecurityFolderTest, AFailedComponentStateFailsThePreparation) {
  native_testing::Override state(detail::g_component_calls.get_component_state,
                                 [](MSIHANDLE, LPCWSTR, INSTALLSTATE*, INSTALLSTATE*) -> UINT WINAPI {
                                   return ERROR_UNKNOWN_COMPONENT;
                                 });
  Session session(Package(), {});
  EXPECT_EQ(Prepn(session.handle()), 1603u);
  const Lines lines = session.TakeLines();
  EXPECT_TRUE(Contains(lines, "TAVRIX:MsiSecurityManagementPrepn: MsiGetComponentState failed, err = 1607"));
  EXPECT_TRUE(Contains(lines, "cd21f7") || Contains(lines, "CD21F7"));
}

// What the folder's security call is given, as the folder the handle names, the flags and the descriptor's
// text: Wine keeps no folder access list.
struct SetSecurity {
  static inline std::vector<std::wstring> written;
  static inline DWORD result = 0;
  static DWORD WINAPI Call(HANDLE object, SE_OBJECT_TYPE, SECURITY_INFORMATION flags, PSID owner, PSID, PACL dacl,
                           PACL) {
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&descriptor, owner, FALSE);
    SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
    if ((flags & PROTECTED_DACL_SECURITY_INFORMATION) != 0)
      SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    wchar_t* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(
        &descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr);
    written.push_back(inst_supp_test::HandlePath(object) + L" " + std::to_wstring(flags) + L" " +
                      (text != nullptr ? text : L"(none)"));
    LocalFree(text);
    return result;
  }
};

TEST_F(SecurityFolderTest, InstallCreatesAMissingFolderAndLeavesAnExistingOne) {
  native_testing::Override acl(Windows::detail::g_acl_calls);
  Windows::detail::g_acl_calls.SetSecurityInfo = SetSecurity::Call;
  SetSecurity::written.clear();
  SetSecurity::result = 0;
  Session session(Package(), {});
  const std::wstring folder = base_ + L"\\Quenlor\\Trusted";
  SetRegistryPath(folder);
  EXPECT_EQ(Install(session.handle()), 0u);
  EXPECT_TRUE(Exists(folder));
  // Its own protected list and Administrators as owner, also for a folder found there already (users may make
  // folders in the common application data).
  const std::wstring protection = folder + L" " + std::to_wstring(0x80000005) +
                                  L" O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
  EXPECT_EQ(SetSecurity::written, std::vector<std::wstring>{protection});

  MakeFile(folder + L"\\kept.cer");
  session.TakeLines();
  EXPECT_EQ(Install(session.handle()), 0u);
  EXPECT_TRUE(Contains(session.TakeLines(), "already exists"));
  EXPECT_TRUE(Exists(folder + L"\\kept.cer"));
  EXPECT_EQ(SetSecurity::written, (std::vector<std::wstring>{protection, protection}));

  SetSecurity::result = ERROR_ACCESS_DENIED;
  EXPECT_EQ(Install(session.handle()), 1603u);
  EXPECT_TRUE(Contains(session.TakeLines(), "TAVRIX:MsiSecurityManagementInstall: failed to protect"));

  DeleteRegistryPath();
  EXPECT_EQ(Install(session.handle()), 0u);
  EXPECT_TRUE(Contains(session.TakeLines(),
                       "TAVRIX:MsiSecurityManagementUninstall: trusted storage folder is not set."));
}

TEST_F(SecurityFolderTest, RemovalTakesTheFolderAndItsEmptyParentOnly) {
  Session session(Package(), {});
  const std::wstring parent = base_ + L"\\Quenlor";
  MakeFile(parent + L"\\Trusted\\a.cer");
  Record(session.handle(), kStateUninstall, parent + L"\\Trusted");
  EXPECT_EQ(Uninstall(session.handle()), 0u);
  EXPECT_FALSE(Exists(parent));
  EXPECT_TRUE(Exists(base_));  // never two levels up

  MakeFile(parent + L"\\Trusted\\a.cer");
  MakeFile(parent + L"\\other.txt");
  EXPECT_EQ(Uninstall(session.handle()), 0u);
  EXPECT_FALSE(Exists(parent + L"\\Trusted"));
  EXPECT_TRUE(Exists(parent + L"\\other.txt"));
}

// Users may make folders in the trusted folder: a link there (a Linux symbolic link, which Wine lists as a
// reparse point) is never entered, and what it points to keeps its files.
TEST_F(SecurityFolderTest, RemovalNeverEntersALinkInTheFolder) {
  Session session(Package(), {});
  const std::wstring folder = base_ + L"\\Quenlor\\Trusted";
  const std::wstring outside = L"C:\\dirlink-security-outside";
  MakeFile(folder + L"\\a.cer");
  MakeFile(outside + L"\\kept.cer");
  ASSERT_TRUE(native_testing::MakeLinuxLink(outside, folder + L"\\users_folder"));
  Record(session.handle(), kStateUninstall, folder);
  EXPECT_EQ(Uninstall(session.handle()), 0u);
  EXPECT_TRUE(Exists(outside + L"\\kept.cer"));
  EXPECT_FALSE(Exists(folder + L"\\a.cer"));
  native_testing::RemoveLinuxLink(folder + L"\\users_folder");
  RemoveTree(outside);
}

TEST_F(SecurityFolderTest, RemovalLeavesWhatItMustNotTouch) {
  Session session(Package(), {});
  const std::wstring folder = base_ + L"\\Trusted";
  MakeFile(folder + L"\\a.cer");

  Record(session.handle(), kStateUnknown, folder);  // a repair or an update keeps the folder
  EXPECT_EQ(Uninstall(session.handle()), 0u);
  EXPECT_TRUE(Exists(folder + L"\\a.cer"));

  // A recorded place outside the common application-data folder is logged and left.
  const std::wstring outside = L"C:\\dirlink-security-outside\\Trusted";
  MakeFile(outside + L"\\a.cer");
  Record(session.handle(), kStateUninstall, outside);
  session.TakeLines();
  EXPECT_EQ(Uninstall(session.handle()), 0u);
  EXPECT_TRUE(Contains(session.TakeLines(), "is not below the common application data folder"));
  EXPECT_TRUE(Exists(outside + L"\\a.cer"));
  RemoveTree(L"C:\\dirlink-security-outside");

  Record(session.handle(), kStateUninstall, base_ + L"\\Missing");
  EXPECT_EQ(Uninstall(session.handle()), 0u);
  const Lines lines = session.TakeLines();
  EXPECT_TRUE(Contains(lines, "TAVRIX:MsiSecurityManagementUninstall: Bad iterator"));
  EXPECT_TRUE(Contains(lines, "with error 1603"));
}

}  // namespace
