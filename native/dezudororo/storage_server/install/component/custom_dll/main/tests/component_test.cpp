// The storage-server component: the default account's exact name, the machine identifier written by the
// install (LocalSystem: nothing else) and the uninstall, the Prell folder removed only when all settings go,
// and both rollbacks, in installer sessions with the component's CustomActionData.
#include <windows.h>

#include <msi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/fake_machine/fake_machine.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/tests/component_support.h"
#include "dezudororo/storage_server/install/component/custom_dll/main/component.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "testing/msi/session.h"

namespace {

namespace fs = std::filesystem;

const std::wstring kSettings = L"Software\\Quenlor\\Tollvanis\\Settings";
const std::wstring kVelmarch = kSettings + L"\\Velmarch";

std::wstring ReadId() {
  wchar_t value[256] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kVelmarch.c_str(), L"PrellCurrentMachineID", RRF_RT_REG_SZ, nullptr,
                   value, &size) != 0)
    return L"(none)";
  return value;
}

bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != 0) return false;
  RegCloseKey(key);
  return true;
}

void Store(MSIHANDLE install, const std::vector<std::pair<std::wstring, std::wstring>>& values) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, StorageServer::kFamily));
  ASSERT_TRUE(data);
  for (const auto& [name, value] : values) EXPECT_TRUE(data->SetProperty(name, value));
  EXPECT_TRUE(data->Flush());
}

fs::path PrellFolder() {
  wchar_t common[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common);
  return fs::path(common) / L"Quenlor" / L"Tollvanis" / L"Prell";
}

TEST(StorageServerComponent, TheDefaultAccountIsExactlyVostelUser) {
  winex_test::FakeMachine machine;
  machine.computer = L"PC01";
  EXPECT_TRUE(StorageServer::IsDefaultServiceAccount(L".\\Vostel User"));
  EXPECT_TRUE(StorageServer::IsDefaultServiceAccount(L"PC01\\Vostel User"));
  for (const wchar_t* other : {L".\\vostel user", L".\\Vostel User 2", L"CORP\\Vostel User", L".\\Vostel"}) {
    EXPECT_FALSE(StorageServer::IsDefaultServiceAccount(other)) << Common::WideToUtf8(other);
  }
}

TEST(StorageServerComponent, TheIdentifierSurvivesAndThePrellFolderGoesOnlyWithAllSettings) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kVelmarch.c_str());
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kVelmarch.c_str(), KEY_WOW64_64KEY, 0);
  inst_supp_test::Session session(frame_test::ProgramFolder() + L"\\inst_supp_queries.msi",
                                  {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}}, false);
  // LocalSystem: the identifier only, no account step. An empty identifier makes the key alone.
  Store(session.handle(), {{L"MACHINE_ID", L""},
                           {L"VOSTEL_SERVICE_USERNAME", L"LocalSystem"},
                           {L"VOSTEL_SERVICE_PASSWORD", L"secret"},
                           {L"ADD_USER_TO_ADMINS", L"0"}});
  EXPECT_EQ(StorageServer::MsiStorageServiceInstall(session.handle()), 0u);
  EXPECT_TRUE(KeyExists(kVelmarch));
  EXPECT_EQ(ReadId(), L"(none)");
  std::vector<std::string> lines = session.TakeLines();
  EXPECT_TRUE(inst_supp_test::HasLine(lines, "MsiStorageServiceInstall:completed successfully."));
  EXPECT_FALSE(inst_supp_test::HasLine(lines, "is not a Service User account"));
  EXPECT_FALSE(inst_supp_test::HasLine(lines, "secret"));

  Store(session.handle(), {{L"MACHINE_ID", L"P-1"}});
  EXPECT_EQ(StorageServer::MsiStorageServiceInstall(session.handle()), 0u);
  EXPECT_EQ(ReadId(), L"P-1");

  fs::create_directories(PrellFolder() / L"data");
  std::ofstream(PrellFolder() / L"data" / L"f.txt") << "x";
  for (const wchar_t* keep : {L"0", L"", L"yes"}) {
    Store(session.handle(), {{L"DELETE_ALL_SETTINGS", keep}, {L"MACHINE_ID", L"P-2"}});
    EXPECT_EQ(StorageServer::MsiStorageServiceUninstall(session.handle()), 0u);
    EXPECT_TRUE(fs::exists(PrellFolder() / L"data" / L"f.txt"));
  }
  EXPECT_EQ(ReadId(), L"P-2");
  Store(session.handle(), {{L"DELETE_ALL_SETTINGS", L"1"}, {L"MACHINE_ID", L"P-3"}});
  EXPECT_EQ(StorageServer::MsiStorageServiceUninstall(session.handle()), 0u);
  EXPECT_FALSE(fs::exists(PrellFolder()));
  EXPECT_EQ(ReadId(), L"P-3");

  session.TakeLines();
  EXPECT_EQ(StorageServer::MsiStorageServiceInstallRollback(session.handle(), true), 0u);
  EXPECT_EQ(
      session.TakeLines(),
      (std::vector<std::string>{"MsiStorageServiceInstallRollback:started.",
                                "MsiStorageServiceInstallRollback:MsiSSInstallRollback: skip on upgrade"}));
  Store(session.handle(), {{L"MACHINE_ID", L"P-4"}});
  EXPECT_EQ(StorageServer::MsiStorageServiceInstallRollback(session.handle(), false), 0u);
  EXPECT_EQ(ReadId(), L"P-4");
  EXPECT_TRUE(inst_supp_test::HasLine(
      session.TakeLines(),
      "MsiStorageServiceInstallRollback:: MsiStorageService::Uninstall done with code 0"));
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kVelmarch.c_str());
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kVelmarch.c_str(), KEY_WOW64_64KEY, 0);
}

// The storage server's shorter sequence for the Wine user on the scripted machine: the groups (not on a
// read-only domain controller), the storage folder alone, no privileges, the COM launch right and the
// scheduler's entry "Prell".
TEST(StorageServerComponent, TheInstallRunsTheShorterAccountSequence) {
  using Kind = winex_test::FakeMachine::Kind;
  const std::wstring sid = inst_supp_test::CurrentUserSid();
  const std::wstring admins = L"Software\\Quenlor\\Telbrik2\\Admins";
  wchar_t common[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common);
  const std::wstring storage = std::wstring(common) + L"\\Quenlor";
  inst_supp_test::Session session(frame_test::ProgramFolder() + L"\\inst_supp_queries.msi",
                                  {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}}, false);
  const component_test::AccountEnvironment environment(storage);
  for (const Kind kind : {Kind::kWorkstation, Kind::kReadOnlyDomainController}) {
    const bool groups = kind == Kind::kWorkstation;
    SCOPED_TRACE(groups ? "workstation" : "read-only controller");
    winex_test::FakeMachine machine(kind);
    const std::wstring account = component_test::AddWineUser(machine);
    component_test::DeleteMachineKey(admins, KEY_WOW64_64KEY);
    component_test::FolderWrites().clear();
    Store(session.handle(), {{L"MACHINE_ID", L"P-9"},
                             {L"VOSTEL_SERVICE_USERNAME", account},
                             {L"VOSTEL_SERVICE_PASSWORD", L"Sesame-7"},
                             {L"ADD_USER_TO_ADMINS", L"1"}});
    EXPECT_EQ(StorageServer::MsiStorageServiceInstall(session.handle()), 0u);
    const std::vector<std::string> lines = session.TakeLines();
    EXPECT_TRUE(inst_supp_test::HasLine(lines, "MsiStorageServiceInstall:completed successfully."))
        << component_test::Joined(lines);
    EXPECT_FALSE(inst_supp_test::HasLine(lines, "Sesame-7"));
    EXPECT_EQ(component_test::IsMember(machine, L"Backup Operators", sid), groups);
    EXPECT_EQ(component_test::IsMember(machine, L"Administrators", sid), groups);
    EXPECT_FALSE(machine.rights[sid].count(L"SeTcbPrivilege"));
    EXPECT_EQ(component_test::FolderWrites(), (std::vector<std::wstring>{component_test::Lower(storage)}));
    EXPECT_TRUE(component_test::AccountEnvironment::HasLaunchPermission());
    EXPECT_EQ(component_test::ReadMachineString(admins, L"Prell"), sid);
    EXPECT_EQ(ReadId(), L"P-9");
  }
  component_test::DeleteMachineKey(admins, KEY_WOW64_64KEY);
  component_test::DeleteMachineKey(kVelmarch, KEY_WOW64_64KEY);
}

}  // namespace
