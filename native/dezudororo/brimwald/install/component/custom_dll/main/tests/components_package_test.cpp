// fennik.dll's managed-machine service and storage-server exports in installations of their package by
// msiexec, with LocalSystem as the account: a WAL database in the old default place moves with its companions
// and stays sound (read back by Linux sqlite3), the identifiers outlive a removal of all settings; and the
// preparation bodies in sessions of the package, with and without the installed service.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/text.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/account_steps.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/component.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/tests/component_support.h"
#include "dezudororo/storage_server/install/component/custom_dll/main/component.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "testing/linux_run.h"
#include "testing/msi/installer_run.h"
#include "testing/msi/session.h"

namespace {

namespace fs = std::filesystem;

const std::wstring kSettings = L"Software\\Quenlor\\Tollvanis\\Settings";
const std::wstring kVelmarch = kSettings + L"\\Velmarch";
const std::wstring kInformation = L"Software\\Quenlor\\Tollvanis\\ProductInformation";
constexpr char kDatabaseName[] = "F4CEEE47-042C-4828-95A0-DE44EC267A28.db3";

const inst_supp_test::Package& Components() {
  static const inst_supp_test::Package package =
      inst_supp_test::TestPackage(L"brimwald_components.msi", COMPONENTS_PRODUCT_CODE);
  return package;
}

using component_test::DeleteMachineKey;
using component_test::ReadMachineString;
using component_test::WriteMachineString;

void DeleteSettings() {
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    DeleteMachineKey(kSettings, view);
    DeleteMachineKey(kInformation, view);
  }
}

bool HasValue(const std::wstring& path, const std::wstring& name) {
  return RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str(), RRF_RT_ANY | RRF_SUBKEY_WOW6464KEY,
                      nullptr, nullptr, nullptr) == 0;
}

bool Holds(const std::string& log, const std::string& text) {
  return log.find(text) != std::string::npos;
}

// A folder below Linux /tmp, seen by the test as Z:\tmp\...: the package installs there and sqlite3 reads it.
struct Root {
  Root() {
    fs::remove_all(windows);
    fs::create_directories(windows);
  }
  ~Root() { fs::remove_all(windows); }
  std::string unix_path = "/tmp/brimwald_components_" + std::to_string(GetCurrentProcessId());
  fs::path windows = fs::path(L"Z:" + Common::Utf8ToWide(unix_path)).make_preferred();
};

// Whether a line the actions wrote (not the installer's own property list) holds the text.
bool ActionLogHolds(const std::string& log, const std::string& text) {
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.rfind("Property(", 0) != 0 && line.find(text) != std::string::npos) return true;
    start = end + 1;
  }
  return false;
}

// A store whose common branch names no hidden property, as the immediate phase announces it.
std::wstring MakeStore(const Root& root, const wchar_t* name) {
  const fs::path store = root.windows / name;
  std::ofstream(store, std::ios::binary)
      << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
         "name=\"MsiHiddenProperties\"></property></branch></custom_action_data>";
  return inst_supp_test::AnnouncedStore(store.wstring());
}

frame_test::Finished Msiexec(const std::wstring& verb, const std::wstring& log,
                             const std::wstring& properties) {
  return frame_test::Run(L"msiexec.exe " + verb + L" \"" + Components().path + L"\" /qn /l*v \"" + log +
                         L"\" " + properties);
}

TEST(ComponentsPackage, TheDatabaseMovesSoundAndTheIdentifiersOutliveTheRemovalOfAllSettings) {
  inst_supp_test::RemoveIfInstalled(Components());
  DeleteSettings();
  const Root root;
  // The identifiers: the machine's only in the 32-bit view.
  WriteMachineString(kVelmarch, L"BrimwaldCurrentMachineID", L"M-32", KEY_WOW64_32KEY);
  WriteMachineString(kVelmarch, L"InstanceID", L"I-64");
  WriteMachineString(kVelmarch, L"PrellCurrentMachineID", L"P-64");
  WriteMachineString(kSettings, L"Other", L"kept until the removal");
  // A WAL database in the old default place (the maker's folder), recorded under the older value.
  fs::create_directories(root.windows / L"quenlor");
  const std::string old_unix = root.unix_path + "/quenlor/old.db3";
  ASSERT_EQ(
      native_testing::RunLinux("python3 " WAL_DATABASE_SCRIPT " " + root.unix_path + "/made.db3 " + old_unix),
      "made");
  const std::wstring old_path = (root.windows / L"quenlor" / L"old.db3").wstring();
  WriteMachineString(kSettings, L"SQLiteDBPath", old_path);

  const std::wstring target = root.windows.wstring() + L"\\";
  const std::wstring accounts =
      L" BRIMWALD_SERVICE_USERNAME=LocalSystem BRIMWALD_SERVICE_PASSWORD=Sesame-7 "
      L"VOSTEL_SERVICE_USERNAME=LocalSystem"
      L" VOSTEL_SERVICE_PASSWORD=Sesame-7";
  const std::wstring install_log = (root.windows / L"install.log").wstring();
  const frame_test::Finished install = Msiexec(
      L"/i", install_log,
      L"TARGETDIR=\"" + target + L"\" COMPONENT_STORE=\"" + MakeStore(root, L"i.xml") + L"\"" + accounts);
  const std::string log = frame_test::ReadInstallerLog(install_log);
  ASSERT_EQ(install.exit_code, 0u) << log;
  for (const char* body : {"MsiManagedMachineServicePrepn", "MsiStorageServicePrepn",
                           "MsiManagedMachineServiceInstall", "MsiStorageServiceInstall"}) {
    EXPECT_TRUE(Holds(log, std::string(body) + ":completed successfully.")) << body << log;
  }
  EXPECT_FALSE(ActionLogHolds(log, "Sesame-7")) << log;
  EXPECT_FALSE(Holds(log, "is not a Service User account")) << log;
  EXPECT_TRUE(Holds(log, "MsiManagedMachineServiceInstall:Old database in default place.")) << log;

  // The file and both companions moved: the rows live only in the -wal file.
  const std::string moved_unix = root.unix_path + "/quenlor/tollvanis/brimwalddata/" + kDatabaseName;
  EXPECT_FALSE(fs::exists(old_path));
  EXPECT_FALSE(fs::exists(old_path + L"-wal"));
  EXPECT_EQ(native_testing::RunLinux("sqlite3 " + moved_unix +
                                     " 'PRAGMA integrity_check; SELECT count(*) FROM objects;' 2>&1"),
            "ok\n3");
  EXPECT_TRUE(HasValue(kInformation, L"product_installation_time"));
  EXPECT_EQ(ReadMachineString(kVelmarch, L"PrellCurrentMachineID"), L"P-64");

  // The service records where it keeps the database; the removal deletes it with all settings.
  const fs::path moved = root.windows / L"quenlor" / L"tollvanis" / L"brimwalddata" / kDatabaseName;
  WriteMachineString(kSettings, L"BrimwaldDmlDbProtocol", L"sqlite-v2://" + moved.wstring());
  const std::wstring remove_log = (root.windows / L"remove.log").wstring();
  const frame_test::Finished removal =
      Msiexec(L"/x", remove_log,
              L"DELETE_ALL_SETTINGS=1 COMPONENT_STORE=\"" + MakeStore(root, L"x.xml") + L"\"" + accounts);
  const std::string removal_log = frame_test::ReadInstallerLog(remove_log);
  ASSERT_EQ(removal.exit_code, 0u) << removal_log;
  for (const char* body : {"MsiManagedMachineServiceUninstall", "MsiStorageServiceUninstall"}) {
    EXPECT_TRUE(Holds(removal_log, std::string(body) + ":completed successfully.")) << body << removal_log;
  }
  for (const wchar_t* suffix : {L"", L"-shm", L"-wal"}) {
    EXPECT_FALSE(fs::exists(moved.wstring() + suffix)) << Common::WideToUtf8(suffix);
  }
  EXPECT_EQ(ReadMachineString(kSettings, L"Other"), L"(none)");
  EXPECT_FALSE(HasValue(kSettings, L"SQLiteDBPath"));
  EXPECT_FALSE(HasValue(kInformation, L"product_installation_time"));
  // Written back in the 64-bit view, where the next installation reads first.
  EXPECT_EQ(ReadMachineString(kVelmarch, L"BrimwaldCurrentMachineID"), L"M-32");
  EXPECT_EQ(ReadMachineString(kVelmarch, L"InstanceID"), L"I-64");
  EXPECT_EQ(ReadMachineString(kVelmarch, L"PrellCurrentMachineID"), L"P-64");
  EXPECT_NE(MsiQueryProductStateW(COMPONENTS_PRODUCT_CODE), INSTALLSTATE_DEFAULT);
  DeleteSettings();
}

std::wstring Recorded(MSIHANDLE install, const GUID& family, const wchar_t* name) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, family));
  std::wstring value = L"(none)";
  if (data) data->GetProperty(name, value);
  return value;
}

TEST(ComponentsPreparation, AnUpdateWithoutAccountTakesTheInstalledServicesOrFails) {
  struct Case {
    const wchar_t* service;
    const wchar_t* user_property;
    const wchar_t* password_property;
    const wchar_t* default_account;
    GUID family;
    UINT (*prepare)(MSIHANDLE, bool);
  };
  const Case cases[] = {
      {L"Brimwald", L"BRIMWALD_SERVICE_USERNAME", L"BRIMWALD_SERVICE_PASSWORD", L".\\Ostrivane Agent User",
       Brimwald::kFamily, &Brimwald::MsiManagedMachineServicePrepn},
      {L"Orvenhold", L"VOSTEL_SERVICE_USERNAME", L"VOSTEL_SERVICE_PASSWORD", L".\\Vostel User",
       StorageServer::kFamily, &StorageServer::MsiStorageServicePrepn}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Common::WideToUtf8(c.service));
    inst_supp_test::Session session(Components().path,
                                    {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()},
                                     {c.user_property, L""},
                                     {c.password_property, L"typed"}});
    EXPECT_EQ(c.prepare(session.handle(), true), 1603u);
    EXPECT_TRUE(inst_supp_test::HasLine(
        session.TakeLines(), "(" + Common::WideToUtf8(c.service) + "): Service is not installed."));
    {
      const inst_supp_test::TestService service(c.service, L"NT AUTHORITY\\NetworkService");
      EXPECT_EQ(c.prepare(session.handle(), true), 0u);
    }
    EXPECT_EQ(Recorded(session.handle(), c.family, c.user_property), L"NT AUTHORITY\\NetworkService");
    EXPECT_EQ(Recorded(session.handle(), c.family, c.password_property), L"");
    EXPECT_EQ(Recorded(session.handle(), c.family, L"ADD_USER_TO_ADMINS"), L"0");
    if (c.family == Brimwald::kFamily) {
      EXPECT_TRUE(Recorded(session.handle(), c.family, L"GSS_FILE_ID").ends_with(L"\\brimwald.exe"));
      EXPECT_TRUE(Recorded(session.handle(), c.family, L"NEW_DML_BASE_FOLDER")
                      .ends_with(L"\\quenlor\\tollvanis\\brimwalddata\\"));
    }
    EXPECT_FALSE(inst_supp_test::HasLine(session.TakeLines(), "typed"));

    // A first installation with the product's default account asks for the Administrators group.
    MsiSetPropertyW(session.handle(), c.user_property, c.default_account);
    EXPECT_EQ(c.prepare(session.handle(), false), 0u);
    EXPECT_EQ(Recorded(session.handle(), c.family, c.user_property), c.default_account);
    EXPECT_EQ(Recorded(session.handle(), c.family, L"ADD_USER_TO_ADMINS"), L"1");
  }
}

}  // namespace
