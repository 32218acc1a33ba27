// The folder-permission exports' commands in installer sessions (prepare, then the deferred partner, through
// the process's CustomActionData store), on real folders; the access lists through a fake of the security
// call on the opened folder, which records the folder, flags, owner and list it is given as SDDL: Wine keeps no
// folder access list.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "fennik/factories.h"
#include "fennik/families.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "testing/msi/account_support.h"
#include "testing/msi/security_support.h"
#include "testing/msi/session.h"
#include "testing/override.h"
#include "winex/security.h"

namespace {

using Lines = std::vector<std::string>;

struct Written {
  std::wstring path;
  SECURITY_INFORMATION flags;
  std::string sddl;  // owner (when given) and list; "P" marks a protected list
};

struct FakeAcl {
  std::vector<Written> written;
  DWORD set_result = 0;
  std::wstring current = L"D:(A;OICI;0x1200a9;;;BU)(A;;FA;;;SY)";  // what GetFileSecurityW answers
  bool read_fails = false;
};
FakeAcl* g_acl = nullptr;

DWORD WINAPI FakeSetSecurityInfo(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION flags, PSID owner,
                                 PSID group, PACL dacl, PACL sacl) {
  EXPECT_EQ(type, SE_FILE_OBJECT);
  EXPECT_EQ(group, nullptr);
  EXPECT_EQ(sacl, nullptr);
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SECURITY_INFORMATION shown = DACL_SECURITY_INFORMATION;
  if (owner != nullptr) {
    SetSecurityDescriptorOwner(&descriptor, owner, FALSE);
    shown |= OWNER_SECURITY_INFORMATION;
  }
  SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
  if ((flags & PROTECTED_DACL_SECURITY_INFORMATION) != 0)
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  wchar_t* text = nullptr;
  std::string sddl = "(invalid)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(&descriptor, SDDL_REVISION_1, shown, &text, nullptr)) {
    sddl = Common::WideToUtf8(text);
    LocalFree(text);
  }
  g_acl->written.push_back({inst_supp_test::HandlePath(object), flags, sddl});
  return g_acl->set_result;
}

BOOL WINAPI FakeGetFileSecurityW(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR descriptor, DWORD size,
                                 LPDWORD needed) {
  if (g_acl->read_fails) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  PSECURITY_DESCRIPTOR made = nullptr;
  ULONG length = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(g_acl->current.c_str(), SDDL_REVISION_1, &made, &length))
    return FALSE;
  *needed = length;
  BOOL done = FALSE;
  if (descriptor == nullptr || size < length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  } else {
    memcpy(descriptor, made, length);
    done = TRUE;
  }
  LocalFree(made);
  return done;
}

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD size = 1024;
  MsiGetPropertyW(install, name, value, &size);
  return value;
}

std::wstring Stored(MSIHANDLE install, const std::wstring& name) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, Fennik::kFolderFamily));
  std::wstring value = L"(absent)";
  if (data) data->GetProperty(name, value);
  return value;
}

void Store(MSIHANDLE install, const std::wstring& name, const std::wstring& value) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, Fennik::kFolderFamily));
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->SetProperty(name, value));
  EXPECT_TRUE(data->Flush());
}

bool Has(const Lines& lines, const std::string& text) {
  return inst_supp_test::HasLine(lines, text);
}

UINT Action(MSIHANDLE install, const char* name, CustomActionFramework::CommandFactory factory) {
  return CustomActionFramework::ExecuteCustomAction(install, name, factory);
}

class FolderPermissionsSession : public testing::Test {
 protected:
  FolderPermissionsSession() {
    g_acl = &acl_;
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~FolderPermissionsSession() override {
    g_acl = nullptr;
    std::filesystem::remove_all(root_);
  }
  MSIHANDLE install() const { return session_.handle(); }
  void Set(const wchar_t* name, const std::wstring& value) { MsiSetPropertyW(install(), name, value.c_str()); }

  const std::wstring root_ = native_testing::TempFolder() + L"\\folder_permissions_session";
  // Each merge puts the merged entries first.
  const std::string builtins_ = "(A;OICI;FA;;;NS)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  FakeAcl acl_;
  native_testing::Override<Windows::AclCalls> saved_{Windows::detail::g_acl_calls};
  native_testing::Override<decltype(Windows::detail::g_acl_calls.SetSecurityInfo)> set_{
      Windows::detail::g_acl_calls.SetSecurityInfo, &FakeSetSecurityInfo};
  native_testing::Override<decltype(Windows::detail::g_acl_calls.GetFileSecurityW)> get_{
      Windows::detail::g_acl_calls.GetFileSecurityW, &FakeGetFileSecurityW};
  inst_supp_test::Session session_{frame_test::ProgramFolder() + L"\\inst_supp_queries.msi",
                                   {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}}, false};
};

TEST_F(FolderPermissionsSession, FoldersInProgramFilesAreLeftAlone) {
  const std::wstring custom = root_ + L"\\Custom\\";
  struct Case {
    std::wstring target;
    std::wstring protected_already;
  };
  // The deferred step sets the list on the folder, which exists by then.
  const std::wstring beside = L"C:\\Program FilesX\\App\\";
  std::filesystem::create_directories(custom);
  std::filesystem::create_directories(beside);
  const std::vector<Case> cases = {{L"C:\\Program Files\\Quenlor\\Agent\\", L"1"},
                                   {L"c:\\PROGRAM FILES\\Quenlor\\", L"1"},
                                   {L"C:\\Program Files", L"1"},
                                   {beside, L"0"},
                                   {custom, L"0"}};
  for (const Case& c : cases) {
    const std::string target = Common::WideToUtf8(c.target);
    Set(L"TARGETDIR", c.target);
    Store(install(), L"TARGETDIR", L"(before)");
    ASSERT_EQ(Action(install(), "SetCustomTargetDirPermissionsPrepn", Fennik::MakeSetCustomTargetDirPermissionsPrepn), 0u)
        << target;
    EXPECT_EQ(Stored(install(), L"IsAlreadyProtected"), c.protected_already) << target;
    EXPECT_EQ(Stored(install(), L"TARGETDIR"), c.protected_already == L"1" ? L"(before)" : c.target) << target;
    if (c.protected_already == L"0")
      EXPECT_EQ(Stored(install(), L"ServiceUserSids"), L"S-1-5-0x20-0x220;S-1-5-18;S-1-5-20");
    session_.TakeLines();
    acl_.written.clear();
    ASSERT_EQ(Action(install(), "SetCustomTargetDirPermissions", Fennik::MakeSetCustomTargetDirPermissions), 0u) << target;
    const Lines lines = session_.TakeLines();
    if (c.protected_already == L"1") {
      EXPECT_TRUE(Has(lines, "SetCustomTargetDirPermissions::Execute: Installation path is default, skipping."));
      EXPECT_TRUE(acl_.written.empty()) << target;
      continue;
    }
    EXPECT_FALSE(Has(lines, "skipping"));
    // Administrators own the folder; its list is protected and inherited by files and folders.
    ASSERT_EQ(acl_.written.size(), 1u) << target;
    EXPECT_EQ(acl_.written[0].path + L"\\", c.target);
    EXPECT_EQ(acl_.written[0].flags, static_cast<SECURITY_INFORMATION>(0x80000005));
    EXPECT_EQ(acl_.written[0].sddl, "O:BAD:P(A;OICI;0x1200a9;;;BU)" + builtins_);
  }
  std::filesystem::remove_all(L"C:\\Program FilesX");
}

// A chosen folder that has become a link between the two steps gets no list, neither it nor what it names.
TEST_F(FolderPermissionsSession, AChosenFolderThatBecameALinkIsRefused) {
  const std::wstring named = root_ + L"\\Named", link = root_ + L"\\Chosen";
  std::filesystem::create_directories(named);
  Set(L"TARGETDIR", link + L"\\");
  std::filesystem::create_directories(link);
  ASSERT_EQ(Action(install(), "SetCustomTargetDirPermissionsPrepn", Fennik::MakeSetCustomTargetDirPermissionsPrepn), 0u);
  std::filesystem::remove(link);
  ASSERT_TRUE(frame_test::MakeLinuxLink(named, link));
  session_.TakeLines();
  acl_.written.clear();
  EXPECT_EQ(Action(install(), "SetCustomTargetDirPermissions", Fennik::MakeSetCustomTargetDirPermissions), 1603u);
  EXPECT_TRUE(acl_.written.empty());
  EXPECT_TRUE(Has(session_.TakeLines(),
                  "Failed to set security information of the folder '" + Common::WideToUtf8(link) + "\\'."));
  frame_test::RemoveLinuxLink(link);
}

TEST_F(FolderPermissionsSession, AChosenFolderHoldingFilesGetsTheMakersSubfolder) {
  const std::wstring full = root_ + L"\\Full", empty = root_ + L"\\Empty", missing = root_ + L"\\Missing";
  std::filesystem::create_directories(full);
  std::filesystem::create_directories(empty);
  std::ofstream(std::filesystem::path(full + L"\\data.txt")) << "kept";
  struct Case {
    std::wstring target;
    std::wstring after;
  };
  for (const Case& c : std::vector<Case>{{full + L"\\", full + L"\\Quenlor"},
                                          {full, full + L"\\Quenlor"},
                                          {empty + L"\\", empty + L"\\"},
                                          {missing + L"\\", missing + L"\\"},
                                          {L"C:\\Program Files\\", L"C:\\Program Files\\"}}) {
    Set(L"TARGETDIR", c.target);
    EXPECT_EQ(Action(install(), "ChangeTargetDirToSetPermissions", Fennik::MakeChangeTargetDirToSetPermissions), 0u);
    EXPECT_EQ(Property(install(), L"TARGETDIR"), c.after);
  }
  EXPECT_TRUE(Has(session_.TakeLines(), "ChangeTargetDirToSetPermissions::Execute: started."));
}

TEST_F(FolderPermissionsSession, TheApplicationDataFolderAndItsLogFolder) {
  const std::wstring appdata = root_ + L"\\Maker", logs = appdata + L"\\InstallationLogs";
  std::filesystem::create_directories(logs);
  const std::string user = Common::WideToUtf8(inst_supp_test::CurrentUserSid());
  Set(L"MANUFACTURER_APPDATA", appdata);
  ASSERT_EQ(Action(install(), "SetAppDataPermissionsPrepn", Fennik::MakeSetAppDataPermissionsPrepn), 0u);
  EXPECT_EQ(Stored(install(), L"ServiceUserSids"), L"S-1-5-0x20-0x220;S-1-5-18;S-1-5-20");
  EXPECT_EQ(Stored(install(), L"MANUFACTURER_APPDATA"), appdata);
  EXPECT_EQ(Common::WideToUtf8(Stored(install(), L"CurrentUserSid")), user);
  EXPECT_EQ(Stored(install(), L"InstallationLogsPath"), logs);
  Lines lines = session_.TakeLines();
  EXPECT_TRUE(Has(lines, "propertyName = InstallationLogsPath, value = " + Common::WideToUtf8(logs)));

  ASSERT_EQ(Action(install(), "SetAppDataPermissions", Fennik::MakeSetAppDataPermissions), 0u);
  ASSERT_EQ(acl_.written.size(), 2u);
  EXPECT_EQ(acl_.written[0].path, appdata);  // the folder the handle names
  // Administrators take the folder over in the same call: one the installing user made keeps no owner's rights.
  EXPECT_EQ(acl_.written[0].flags, static_cast<SECURITY_INFORMATION>(0x80000005));
  EXPECT_EQ(acl_.written[0].sddl, "O:BAD:P" + builtins_);
  // The log folder keeps its entries and its inheritance and gains the installing user.
  EXPECT_EQ(acl_.written[1].path, logs);
  EXPECT_EQ(acl_.written[1].flags, static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION));
  EXPECT_EQ(acl_.written[1].sddl, "D:(A;OICI;0x1200a9;;;BU)(A;;FA;;;SY)(A;OICI;FA;;;" + user + ")");

  // Without the log folder: a trace line; the application-data folder is still protected.
  std::filesystem::remove_all(logs);
  acl_.written.clear();
  session_.TakeLines();
  ASSERT_EQ(Action(install(), "SetAppDataPermissions", Fennik::MakeSetAppDataPermissions), 0u);
  EXPECT_EQ(acl_.written.size(), 1u);
  EXPECT_TRUE(Has(session_.TakeLines(), "SetAppDataPermissions::Execute: '" + Common::WideToUtf8(logs) + "' is not exist."));
}

TEST_F(FolderPermissionsSession, FailuresEndTheActionWith1603) {
  const std::wstring appdata = root_ + L"\\Maker", logs = appdata + L"\\InstallationLogs";
  std::filesystem::create_directories(logs);
  Set(L"MANUFACTURER_APPDATA", appdata);
  ASSERT_EQ(Action(install(), "SetAppDataPermissionsPrepn", Fennik::MakeSetAppDataPermissionsPrepn), 0u);
  session_.TakeLines();

  acl_.set_result = ERROR_ACCESS_DENIED;
  EXPECT_EQ(Action(install(), "SetAppDataPermissions", Fennik::MakeSetAppDataPermissions), 1603u);
  Lines lines = session_.TakeLines();
  EXPECT_TRUE(Has(lines, "Failed to set security information of the folder '" + Common::WideToUtf8(appdata) + "'."));
  EXPECT_EQ(acl_.written.size(), 1u);

  acl_.set_result = 0;
  acl_.read_fails = true;
  acl_.written.clear();
  EXPECT_EQ(Action(install(), "SetAppDataPermissions", Fennik::MakeSetAppDataPermissions), 1603u);
  EXPECT_TRUE(Has(session_.TakeLines(),
                  "Failed to obtain security descriptor for folder: '" + Common::WideToUtf8(logs) + "'."));
  EXPECT_EQ(acl_.written.size(), 1u);  // the application-data folder stays changed

  // No service SIDs: nothing is written at all.
  acl_.written.clear();
  Store(install(), L"ServiceUserSids", L"");
  Store(install(), L"IsAlreadyProtected", L"0");
  Store(install(), L"TARGETDIR", root_);
  EXPECT_EQ(Action(install(), "SetAppDataPermissions", Fennik::MakeSetAppDataPermissions), 1603u);
  EXPECT_EQ(Action(install(), "SetCustomTargetDirPermissions", Fennik::MakeSetCustomTargetDirPermissions), 1603u);
  EXPECT_TRUE(acl_.written.empty());
  EXPECT_TRUE(Has(session_.TakeLines(), "No service user SIDs to protect the folder '" + Common::WideToUtf8(root_)));

  // A SID text that is not one.
  Store(install(), L"ServiceUserSids", L"S-1-5-18;not-a-sid");
  EXPECT_EQ(Action(install(), "SetCustomTargetDirPermissions", Fennik::MakeSetCustomTargetDirPermissions), 1603u);
  EXPECT_TRUE(Has(session_.TakeLines(), "Failed to obtain a new security descriptor for sid: 'not-a-sid'."));
  EXPECT_TRUE(acl_.written.empty());
}

}  // namespace
