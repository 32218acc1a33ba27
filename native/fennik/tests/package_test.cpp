// fennik.dll's exports inside real installations of a wixl package: Wine's installer runs them through the
// tests' installer driver (each entry as the action wrote it) and through msiexec with its log. The Brakmoor
// removal works on the prefix's real drives: C: gets a storage folder with a link to a folder outside it, or one
// of its folders swapped for such a link while the step, run in this process, walks the tree; the locked-files
// pair meets a child of this program that holds a DLL where the package puts its file.
#include <windows.h>

#include <msi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/tests/listing_swap.h"
#include "core/tests/winex_test_support.h"
#include "fennik/factories.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action/brakmoor_storage.h"
#include "testing/folders.h"
#include "testing/msi/installer_run.h"
#include "testing/msi/session.h"
#include "testing/override.h"
#include "winex/delay_load.h"

namespace {

// A store in the temporary folder whose common settings hide the names listed, for the actions of one run.
std::wstring CommonStore(const std::string& name, const std::string& hidden) {
  const std::string store = native_testing::TempFolderA() + "\\" + name;
  std::ofstream(store, std::ios::binary)
      << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
         "name=\"MsiHiddenProperties\">" + hidden + "</property></branch></custom_action_data>";
  return std::wstring(store.begin(), store.end());
}

using inst_supp_test::ActionEntries;
using inst_supp_test::Installation;
using Texts = std::vector<std::string>;

const inst_supp_test::Package& Fennik() {
  static const inst_supp_test::Package package =
      inst_supp_test::TestPackage(L"fennik_test_package.msi", FENNIK_PRODUCT_CODE);
  return package;
}

Installation Install(const std::wstring& properties) {
  return inst_supp_test::Install(Fennik(), properties);
}

class Package : public testing::Test {
 protected:
  static void SetUpTestSuite() { inst_supp_test::RemoveIfInstalled(Fennik()); }
};

TEST_F(Package, ActionsWithNothingToDoSucceed) {
  const std::wstring store = CommonStore("fennik_groups_store.xml", "");
  const std::wstring plain = L"SCENARIO=plain GROUPS_STORE=\"" + inst_supp_test::AnnouncedStore(store) + L"\"";
  const Installation run = Install(plain);
  ASSERT_EQ(run.result, 0u) << run.output;
  for (const char* action :
       {"AgentDisableAutoMountPrepn", "AgentOfflineDetachedScsiPrepn", "AgentSetSanPolicyPrepn"}) {
    EXPECT_EQ(ActionEntries(run, action), (Texts{"execution started", "completed successfully"})) << action;
  }
  // The forwarding exports that return at once write nothing.
  for (const char* action : {"MsiAdAgentInstall", "UseInstanceUuidInstall", "EsxUseInstanceUuidUpdate"}) {
    EXPECT_TRUE(ActionEntries(run, action).empty()) << action;
  }
  // A package without the table UserGroups: the group actions have nothing to do.
  EXPECT_EQ(ActionEntries(run, "PrepareGroups"),
            (Texts{"execution started",
                   "Table 'UserGroups' is absent in the msi package. This functionality will be skipped.",
                   "completed successfully"}));
  for (const char* action : {"InstallGroups", "UninstallGroups"}) {
    EXPECT_EQ(ActionEntries(run, action).back(), "completed successfully") << action;
  }

  const Installation logged = inst_supp_test::Msiexec(Fennik(), plain);
  EXPECT_EQ(logged.result, 0u) << logged.output;
  for (const char* text : {"AgentSetSanPolicyPrepn: completed successfully", "PrepareGroups: Table 'UserGroups' is absent",
                           "InstallGroups: completed successfully", "UninstallGroups: completed successfully"}) {
    EXPECT_NE(logged.output.find(text), std::string::npos) << text << logged.output;
  }
  DeleteFileW(store.c_str());
}

TEST_F(Package, TheServiceUserActionsNeedAnAccountForTheEntry) {
  const std::wstring store = CommonStore("fennik_users_store.xml", "");
  // The store as it is before each run: each run's immediate actions change it.
  const auto users = [&store] {
    return L"SCENARIO=users USERS_STORE=\"" + inst_supp_test::AnnouncedStore(store) + L"\"";
  };
  // The account named on the command line: nothing else to do.
  const Installation named =
      inst_supp_test::Msiexec(Fennik(), users() + L" AGENT_USER=\"NT AUTHORITY\\NetworkService\"");
  EXPECT_EQ(named.result, 0u) << named.output;
  for (const char* text :
       {"PrepareUsers: PrepareUser::Execute: User for this service already specified. Nothing to do.",
        "InstallUsers: InstallUser::Execute: The user will not be installed.",
        "UninstallUsers: UninstallUser::Execute: The user will not be removed."}) {
    EXPECT_NE(named.output.find(text), std::string::npos) << text << named.output;
  }
  // Neither an account nor a switch: the installation fails with the properties to give.
  const Installation unnamed = inst_supp_test::Msiexec(Fennik(), users());
  EXPECT_EQ(unnamed.result, 1603u) << unnamed.output;
  EXPECT_NE(unnamed.output.find("User for 'Agent' service is not specified. Specify 'AGENT_USER' and "
                                "'AGENT_PASSWORD' or 'NEW_AGENT' or 'USE_SYSTEM' properties"),
            std::string::npos)
      << unnamed.output;
  DeleteFileW(store.c_str());
}

// The mail-server agent's descriptions below the add-on's key of fennik's string table: removed with every
// store, and a second removal finds nothing and succeeds.
TEST_F(Package, MailServerDescriptionsRemoved) {
  const std::wstring resources = L"SOFTWARE\\Quenlor\\MsExchange\\Agent\\InfostoreResource";
  const std::wstring store = resources + L"\\00000001-1111-2222-3344-5566778899AA";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, store.c_str(), L"Parameters", REG_SZ, L"x", 4), ERROR_SUCCESS);
  const Installation run = Install(L"SCENARIO=ferlund");
  ASSERT_EQ(run.result, 0u) << run.output;
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, resources.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  const Installation again = Install(L"SCENARIO=ferlundrollback");
  EXPECT_EQ(again.result, 0u) << again.output;
}


bool Logged(const Installation& run, const std::string& text) { return run.output.find(text) != std::string::npos; }

TEST_F(Package, InstallationStepsAndComponentPreparations) {
  const std::wstring store = CommonStore("fennik_steps_store.xml", "ESX_PASSWORD");
  const Installation run = inst_supp_test::Msiexec(
      Fennik(), L"SCENARIO=steps ESX_STORE=\"" + inst_supp_test::AnnouncedStore(store) +
                    L"\" OLD_FENNIK=\"{0D1E2F3A-4B5C-4D6E-8F70-8192A3B4C5D6}\"");
  ASSERT_EQ(run.result, 0u) << run.output;
  EXPECT_TRUE(Logged(run, "MsiCancelControl::Enable: enable = 0")) << run.output;
  EXPECT_TRUE(Logged(run, "DisableCancel: completed successfully"));
  EXPECT_TRUE(Logged(run, "TAVRIX:ZentrovaRaw::IsHyperVFeatureEnabled returns 'false', name = 'Microsoft-Hyper-V'"));
  EXPECT_TRUE(Logged(run, "code = {0D1E2F3A-4B5C-4D6E-8F70-8192A3B4C5D6}, state = -1"));
  EXPECT_TRUE(Logged(run, "UseInstanceUuidPrepn: The value of use_instance_uuid key was set to 1"));
  EXPECT_TRUE(Logged(run, "VMBackup::Prepn: Completed successfully."));
  EXPECT_TRUE(Logged(run, "`anonymous-namespace'::EsxAgentStart called."));
  EXPECT_TRUE(Logged(run, "ESX server is not specified"));
  DeleteFileW(store.c_str());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of one CustomActionData branch of a store file, empty when the store has none.
std::string Branch(const std::string& store, const std::string& family) {
  const std::size_t at = store.find("<branch id=\"" + family + "\"");
  if (at == std::string::npos) return {};
  return store.substr(at, store.find("</branch>", at) - at);
}

bool HasProperty(const std::string& branch, const std::string& name, const std::string& value) {
  return branch.find("name=\"" + name + "\">" + value + "</property>") != std::string::npos;
}

// The application components' actions find their components' GUIDs in fennik.dll's own string table, one per
// family, and keep their custom properties in that GUID's branch. Installing, the directory agent's check
// runs and the mail server's install phase succeeds without a server; removing, the preparations skip their
// checks, succeed and write their branches.
TEST_F(Package, ApplicationActionsFindTheirFamiliesComponentGuids) {
  const std::wstring wide_store = CommonStore("fennik_apps_store.xml", "");
  const std::string store(wide_store.begin(), wide_store.end());
  // The store as it is before each run: the installation's immediate actions change it.
  const auto apps = [&wide_store] {
    return L"SCENARIO=apps APPS_STORE=\"" + inst_supp_test::AnnouncedStore(wide_store) + L"\"";
  };
  const std::wstring log = Fennik().path + L".apps.log";
  const frame_test::Finished install =
      frame_test::Run(L"msiexec.exe /i \"" + Fennik().path + L"\" /qn /l*v \"" + log + L"\" " + apps());
  const std::string installed = frame_test::ReadInstallerLog(log);
  EXPECT_EQ(install.exit_code, 0u) << installed;
  // The directory agent's check ran and failed with an error of its own (Wine's machine is no domain
  // controller, and its NETAPI32 lacks the controller enumeration that the binding looks up).
  EXPECT_NE(installed.find("MsiHandlerWrapperImpl Error 0x22b01"), std::string::npos) << installed;
  EXPECT_EQ(installed.find("An internal error."), std::string::npos) << installed;

  const frame_test::Finished removal =
      frame_test::Run(L"msiexec.exe /x \"" + Fennik().path + L"\" /qn /l*v \"" + log + L"\" " + apps());
  EXPECT_EQ(removal.exit_code, 0u) << frame_test::ReadInstallerLog(log);
  // Each preparation wrote its component's key file and will-be-installed flag into its family's branch.
  const std::string written = ReadFile(store);
  for (const auto& [family, key] : {std::pair{"7bbd3140-c3be-497c-b9e3-3fa97da822f5", "ad_agent.key"},
                                    std::pair{"688e6c7f-7937-4b12-be4d-97a565e1cf73", "ferlund.key"}}) {
    const std::string branch = Branch(written, family);
    EXPECT_NE(branch.find(std::string("dirlink-fennik-tests\\") + key + "</property>"), std::string::npos)
        << family << "\n"
        << written;
    EXPECT_TRUE(HasProperty(branch, "B0BF282B-4503-4d06-9577-089A45F807D4", "0")) << branch;
  }
  inst_supp_test::RemoveIfInstalled(Fennik());
  DeleteFileW(log.c_str());
  DeleteFileA(store.c_str());
}

// The installer runs a temporary copy of fennik.dll, so schedule.dll is not beside it: the scheduler
// component's removal finds it through the product's component key, and without one logs the failed bind and
// fails with the step's error.
TEST_F(Package, SchedulerRemovalBindsScheduleDllThroughTheComponentKey) {
  const std::string store = native_testing::TempFolderA() + "\\fennik_scheduler_store.xml";
  std::ofstream(store, std::ios::binary)
      << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
         "name=\"MsiHiddenProperties\"></property></branch><branch "
         "id=\"da58b703-6443-4e19-a27a-fee9b0bb78b0\">"
         "<property name=\"SCHED_FILE_ID\">C:\\absent\\telbrik2.exe</property><property "
         "name=\"HLP_FILE_ID\">C:\\absent\\gravmoth.exe</property></branch></custom_action_data>";
  // The store as it is before each run.
  const auto scheduler = [&store] {
    return L"SCENARIO=scheduler TELBRIK2_STORE=\"" +
           inst_supp_test::AnnouncedStore(std::wstring(store.begin(), store.end())) + L"\"";
  };

  const Installation unbound = inst_supp_test::Msiexec(Fennik(), scheduler());
  EXPECT_EQ(unbound.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << unbound.output;
  EXPECT_TRUE(Logged(unbound, "TAVRIX:SchedulerServiceUninstall: ")) << unbound.output;
  EXPECT_TRUE(Logged(unbound, "schedule.dll")) << unbound.output;
  EXPECT_TRUE(Logged(unbound, "9a6a7") || Logged(unbound, "9A6A7")) << unbound.output;

  const std::wstring library = frame_test::ProgramFolder() + L"\\schedule.dll";
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_LOCAL_MACHINE, Windows::DelayLoad::kGlobalComponentsKey, L"schedule.dll", REG_SZ,
                      library.c_str(), static_cast<DWORD>((library.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
  const Installation bound = inst_supp_test::Msiexec(Fennik(), scheduler());
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, Windows::DelayLoad::kGlobalComponentsKey, L"schedule.dll");
  EXPECT_EQ(bound.result, 0u) << bound.output;
  EXPECT_TRUE(Logged(bound, "TAVRIX:SchedulerServiceUninstall: telbrik2 wasnt be installed."))
      << bound.output;
  DeleteFileA(store.c_str());
}

// The library carries no script executor of its own: the deferred step fails the installation.
TEST_F(Package, EsxAgentStartWithoutItsExecutorFails) {
  const std::wstring store = CommonStore("fennik_esx_store.xml", "ESX_PASSWORD");
  const Installation run = inst_supp_test::Msiexec(
      Fennik(), L"SCENARIO=esx ESX_STORE=\"" + inst_supp_test::AnnouncedStore(store) +
                    L"\" SET_ESX_SERVER=1 ESX_HOST=esx.example ESX_USER=root ESX_PASSWORD=Secret-Pa55");
  EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.output;
  EXPECT_TRUE(Logged(run, "Property name: ESX_HOST, property value: esx.example")) << run.output;
  EXPECT_TRUE(Logged(run, "EsxAgentStart: Failed to set logon to brimwald 14417922."));
  // Only Wine's installer shows it, in its dump of the properties (it does not honour MsiHiddenProperties
  // there); the actions never write it.
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Secret-Pa55") != std::string::npos && !line.starts_with("Property(")) ADD_FAILURE() << line;
  }
  DeleteFileW(store.c_str());
}

// A logged line is text: a value holding the installer's formatting characters is written as it stands, and a
// bracketed property name never brings that property's value into the log.
TEST_F(Package, LoggedValuesAreNeverFormatted) {
  const std::wstring store = CommonStore("fennik_esx_log_store.xml", "ESX_PASSWORD");
  const Installation run = inst_supp_test::Msiexec(
      Fennik(),
      L"SCENARIO=esx ESX_STORE=\"" + inst_supp_test::AnnouncedStore(store) +
          L"\" SET_ESX_SERVER=1 "
          L"ESX_HOST=\"--user [user] --password [password] {x}\" ESX_USER=\"[REGISTRATION_PASSWORD]\" "
          L"ESX_PASSWORD=Esx-Pa55 REGISTRATION_PASSWORD=Reg-Secret-77 user=someone password=Other-Secret-88");
  EXPECT_TRUE(Logged(run, "property value: --user [user] --password [password] {x}")) << run.output;
  EXPECT_TRUE(Logged(run, "Property name: ESX_USER, property value: [REGISTRATION_PASSWORD]")) << run.output;
  // Only Wine's own dump of the properties shows the values.
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Property(")) continue;
    for (const char* secret : {"Reg-Secret-77", "Other-Secret-88", "Esx-Pa55"}) {
      if (line.find(secret) != std::string::npos) ADD_FAILURE() << line;
    }
  }
  DeleteFileW(store.c_str());
}

// The access-allowed entries of a key below HKEY_LOCAL_MACHINE, as "SID mask" texts.
Texts KeyEntries(const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, READ_CONTROL, &handle) != ERROR_SUCCESS) return {};
  DWORD size = 0;
  RegGetKeySecurity(handle, DACL_SECURITY_INFORMATION, nullptr, &size);
  std::vector<BYTE> descriptor(size);
  Texts entries;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (RegGetKeySecurity(handle, DACL_SECURITY_INFORMATION, descriptor.data(), &size) == ERROR_SUCCESS &&
      GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted) && present) {
    for (const frame_test::AllowedEntry& entry : frame_test::AllowedEntries(acl)) {
      entries.push_back(entry.sid + " " + std::to_string(entry.mask));
    }
  }
  RegCloseKey(handle);
  return entries;
}

// The body of the registry-permission export on fennik.dll's own "builder_registry_key": Backup Operators get
// read access to the key. The lines are looked up in the whole output.
TEST_F(Package, RegistryPermissionExportGrantsBackupOperatorsRead) {
  const std::wstring key = FENNIK_BUILDER_REGISTRY_KEY;
  // The key as it was comes back afterwards: removed when made here, else its old access list.
  HKEY handle = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, READ_CONTROL | WRITE_DAC, nullptr,
                            &handle, &disposition),
            ERROR_SUCCESS);
  DWORD size = 0;
  RegGetKeySecurity(handle, DACL_SECURITY_INFORMATION, nullptr, &size);
  std::vector<BYTE> old_descriptor(size);
  RegGetKeySecurity(handle, DACL_SECURITY_INFORMATION, old_descriptor.data(), &size);
  struct Restore {
    HKEY handle;
    DWORD disposition;
    const std::wstring& key;
    std::vector<BYTE>& descriptor;
    ~Restore() {
      if (!descriptor.empty()) RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, descriptor.data());
      RegCloseKey(handle);
      if (disposition == REG_CREATED_NEW_KEY) RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    }
  } restore{handle, disposition, key, old_descriptor};
  const std::string backup_read = "S-1-5-32-551 " + std::to_string(KEY_READ);
  const Texts before = KeyEntries(key);
  EXPECT_EQ(std::count(before.begin(), before.end(), backup_read), 0) << "already granted";

  const Installation run = Install(L"SCENARIO=permissions");
  EXPECT_EQ(run.result, 0u) << run.output;
  std::size_t at = 0;
  for (const std::string& line :
       {std::string("INFO: 1: TAVRIX:MsiSetDirevAvazeriUserPermissionsInstall: operation started."),
        "INFO: 1: TAVRIX:SetRegistryPermissions setting permissions on registry key '" +
            std::string(key.begin(), key.end()) + "'",
        std::string("INFO: 1: TAVRIX:SetRegistryPermissions: Executing SetSecurityInformation"),
        std::string("INFO: 1: TAVRIX:MsiSetDirevAvazeriUserPermissionsInstall: operation completed successfully.")}) {
    at = run.output.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << run.output;
  }
  const Texts after = KeyEntries(key);
  EXPECT_EQ(std::count(after.begin(), after.end(), backup_read), 1) << testing::PrintToString(after);
  // What the key allowed before stays allowed.
  for (const std::string& entry : before) {
    EXPECT_NE(std::find(after.begin(), after.end(), entry), after.end()) << entry;
  }
}

TEST_F(Package, CleanupPairOpensItsFamilyAndLeavesNoBranch) {
  const std::wstring wide_store = CommonStore("fennik_cleanup_store.xml", "SECRET");
  const std::string store(wide_store.begin(), wide_store.end());
  const Installation run =
      Install(L"SCENARIO=cleanup CLEANUP_STORE=\"" + inst_supp_test::AnnouncedStore(wide_store) + L"\"");
  ASSERT_EQ(run.result, 0u) << run.output;
  for (const char* action : {"CollectItemsToCleanup", "CleanupOnUninstall"}) {
    EXPECT_EQ(ActionEntries(run, action), (Texts{"execution started", "completed successfully"})) << action;
  }
  const std::string written = ReadFile(store);
  EXPECT_NE(written.find("MsiHiddenProperties"), std::string::npos) << written;
  EXPECT_EQ(written.find("9f58c59d-b998-46cc-957a-1ae5f2d3f7d6"), std::string::npos) << written;
  DeleteFileA(store.c_str());
}

TEST_F(Package, DiskEnvironmentActionsTraceTheirFailuresAndSucceed) {
  const std::string store = native_testing::TempFolderA() + "\\fennik_disk_store.xml";
  std::ofstream(store, std::ios::binary)
      << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
         "name=\"MsiHiddenProperties\"></property></branch></custom_action_data>";
  const Installation run =
      Install(L"SCENARIO=disk DISK_STORE=\"" +
              inst_supp_test::AnnouncedStore(std::wstring(store.begin(), store.end())) + L"\"");
  ASSERT_EQ(run.result, 0u) << run.output;
  // Wine registers no VDS loader: the storage service's error is traced, nothing stored, each rollback's
  // read fails; the machine is no ESX guest.
  const struct {
    const char* action;
    const char* part;
  } expected[] = {{"AgentDisableAutoMount", "Error 0x2b00066"},
                  {"AgentRollbackAutoMount", "Error 0x450005"},
                  {"AgentSetSanPolicy", "Error 0x2b00066"},
                  {"AgentRollbackSanPolicy", "Error 0x450005"},
                  {"AgentOfflineDetachedScsi", "There is no need to offline detached SCSI devnodes in non-ESX machine."},
                  {"AgentRollbackOfflinedScsi", "Error 0x450005"}};
  for (const auto& e : expected) {
    const Texts texts = ActionEntries(run, e.action);
    ASSERT_GE(texts.size(), 3u) << e.action << "\n" << run.output;
    EXPECT_EQ(texts.front(), "execution started") << e.action;
    EXPECT_EQ(texts.back(), "completed successfully") << e.action;
    std::string all;
    for (const std::string& text : texts) all += text + "\n";
    EXPECT_NE(all.find(e.part), std::string::npos) << e.action << "\n" << all;
    EXPECT_NE(all.find("::Execute: completed."), std::string::npos) << all;
  }
  DeleteFileA(store.c_str());
}

// Both sides of a family over one hidden list, in a session of the package whose store is this program's.
constexpr GUID kTestFamily = {0x5C1E7A24, 0x9B3D, 0x4E68, {0xA0, 0x2F, 0x6D, 0x8B, 0x1C, 0x3E, 0x5A, 0x79}};

std::unique_ptr<CustomActionFramework::Command> MakeInOutCommand() {
  class InOut final : public CustomActionFramework::Command {
   public:
    explicit InOut(Fennik::CADataInOut data) : data_(std::move(data)) {}
    void Execute() override {
      data_.input->SetProperty(L"SECRET", L"hunter2");
      data_.input->SetProperty(L"token", L"visible");
      if (data_.output->GetProperty(L"SECRET") != L"hunter2") throw std::runtime_error("read back");
      data_.output->GetProperty(L"token");
    }

   private:
    Fennik::CADataInOut data_;
  };
  return std::make_unique<InOut>(Fennik::CreateCADataInOut(kTestFamily));
}

TEST_F(Package, FamilyOpenedBothWaysOverOneHiddenList) {
  const std::string store = native_testing::TempFolderA() + "\\fennik_in_out_store.xml";
  std::ofstream(store, std::ios::binary) << "<custom_action_data></custom_action_data>";
  inst_supp_test::Session session(frame_test::ProgramFolder() + L"\\fennik_test_package.msi",
                                  {{L"MsiSuppCustomActionData",
                                    inst_supp_test::AnnouncedStore(std::wstring(store.begin(), store.end()))}},
                                  false);
  // Without the common settings' list the factory fails.
  EXPECT_EQ(CustomActionFramework::ExecuteCustomAction(session.handle(), "InOut", MakeInOutCommand), 1603u);
  Texts lines = session.TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("Error 0x450005: Failed to get property 'MsiHiddenProperties'."), std::string::npos)
      << lines[1];

  std::unique_ptr<CustomActionData> common(
      CustomActionData::Open(session.handle(), CustomActionFramework::kCommonFamily));
  ASSERT_TRUE(common && common->SetProperty(L"MsiHiddenProperties", L"SECRET"));
  common.reset();
  EXPECT_EQ(CustomActionFramework::ExecuteCustomAction(session.handle(), "InOut", MakeInOutCommand), 0u);
  lines = session.TakeLines();
  ASSERT_EQ(lines.size(), 6u);
  for (std::string& line : lines) line = line.substr(line.find("InOut: ") + 7);
  EXPECT_EQ(lines, (Texts{"execution started",
                          "CADataInputTraced::SetProperty: propertyName = SECRET, value = ******",
                          "CADataInputTraced::SetProperty: propertyName = token, value = visible",
                          "CADataOutputTraced::GetProperty: propertyName = SECRET, value = ******",
                          "CADataOutputTraced::GetProperty: propertyName = token, value = visible",
                          "completed successfully"}));
  DeleteFileA(store.c_str());
}

// The proxy pair stores the command line's proxy in the global key and in the agent core's file under its
// home in the prefix (the package has no AgentsCoreComponents feature, which counts as present); the password
// shows in none of their lines. The delete action removes both.
TEST_F(Package, ProxyActionsStoreAndRemoveTheProxy) {
  const std::string store = native_testing::TempFolderA() + "\\fennik_proxy_store.xml";
  std::ofstream(store, std::ios::binary)
      << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
         "name=\"MsiHiddenProperties\"></property></branch></custom_action_data>";
  char common[MAX_PATH] = {};
  ASSERT_TRUE(GetEnvironmentVariableA("ProgramData", common, MAX_PATH) > 0);
  const std::string file = std::string(common) + "\\Quenlor\\Agent\\etc\\ovmera.yaml";
  DeleteFileA(file.c_str());
  const Installation run = Install(
      L"SCENARIO=proxy PROXY_STORE=\"" + inst_supp_test::AnnouncedStore(std::wstring(store.begin(), store.end())) +
      L"\" HTTP_PROXY_ADDRESS=proxy.lan HTTP_PROXY_PORT=3128 HTTP_PROXY_LOGIN=u HTTP_PROXY_PASSWORD=Pw0rdX "
      L"REGISTRATION_ADDRESS=vexmor.lan:9877");
  ASSERT_EQ(run.result, 0u) << run.output;
  // The installer's own property dump is the package's to hide (MsiHiddenProperties); the actions' lines
  // never show the password.
  for (const char* action : {"SaveHttpProxySettingsPrepn", "SaveHttpProxySettings"}) {
    const Texts texts = ActionEntries(run, action);
    EXPECT_FALSE(texts.empty()) << action;
    for (const std::string& text : texts) EXPECT_EQ(text.find("Pw0rdX"), std::string::npos) << text;
  }
  const std::string global = winex_test::RunReg("query \"HKLM\\Software\\Quenlor\\Global\\HttpProxy\"");
  EXPECT_NE(global.find("proxy.lan"), std::string::npos) << global;
  const std::string yaml = ReadFile(file);
  EXPECT_NE(yaml.find("u:Pw0rdX@proxy.lan:3128"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("vexmor.lan"), std::string::npos) << yaml;

  const Installation removal = Install(L"SCENARIO=proxydelete");
  ASSERT_EQ(removal.result, 0u) << removal.output;
  EXPECT_EQ(winex_test::RunReg("query \"HKLM\\Software\\Quenlor\\Global\\HttpProxy\"").find("proxy.lan"),
            std::string::npos);
  EXPECT_EQ(ReadFile(file).find("proxy.lan"), std::string::npos) << ReadFile(file);
  DeleteFileA(store.c_str());
}

// ---- Brakmoor storage

const std::wstring kStorage = L"C:\\Quenlor Brakmoor Storage";
const std::wstring kOutside = L"C:\\fennik-brakmoor-outside";
const std::wstring kDeeper = L"C:\\fennik-brakmoor-deeper";

void LinuxLink(const std::wstring& target, const std::wstring& link) {
  ASSERT_TRUE(frame_test::MakeLinuxLink(target, link)) << link;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void PutFile(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  std::fputs("data", file);
  std::fclose(file);
}

// A link is removed by Linux's rm (Wine's calls would reach its target), the rest by cmd.
void RemoveTree(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT && Exists(path)) {
    frame_test::RemoveLinuxLink(path);
  }
  if (Exists(path)) frame_test::Run(L"cmd.exe /c rmdir /s /q \"" + path + L"\"");
  ASSERT_FALSE(Exists(path)) << path;
}

class Brakmoor : public Package {
 protected:
  void SetUp() override {
    // Z: is the Linux root: a folder of that name there is not the test's to delete.
    ASSERT_FALSE(Exists(L"Z:\\Quenlor Brakmoor Storage")) << "the Linux root holds a Brakmoor storage folder";
    TearDown();
    ASSERT_TRUE(CreateDirectoryW(kOutside.c_str(), nullptr));
    PutFile(kOutside + L"\\sentinel.txt");
    ASSERT_TRUE(CreateDirectoryW(kDeeper.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((kDeeper + L"\\Quenlor Brakmoor Storage").c_str(), nullptr));
    PutFile(kDeeper + L"\\Quenlor Brakmoor Storage\\kept.txt");
  }
  void TearDown() override {
    for (const std::wstring& path : {kStorage + L"\\outside", kStorage + L"\\a", kStorage, kOutside, kDeeper})
      RemoveTree(path);
  }

  // The lines expected of a run that finds the storage on C: alone; c_result null for any text there.
  static Texts ExpectedLines(const char* c_result) {
    const std::string execute = "DeleteBrakmoorStorage::Execute: ";
    const std::string drive = execute + "DeleteBrakmoorStorage::DeleteStorageFromDrive: ";
    const DWORD mask = GetLogicalDrives();
    Texts lines = {execute + "driveMask = " + std::to_string(mask)};
    for (int bit = 0; bit < 26; ++bit) {
      if ((mask & (1u << bit)) == 0) continue;
      const std::string name{static_cast<char>('A' + bit), ':'};
      if (GetDriveTypeA((name + "\\").c_str()) != DRIVE_FIXED) continue;
      lines.push_back(drive + "storagePath = " + name + "\\Quenlor Brakmoor Storage");
      if (name != "C:") {
        lines.push_back("");  // the error text, checked apart
      } else {
        lines.push_back(c_result != nullptr ? drive + c_result : "*");
      }
    }
    return lines;
  }

  static void ExpectRun(const Installation& run, const char* c_result) {
    ASSERT_EQ(run.result, 0u) << run.output;
    Texts texts = ActionEntries(run, "DeleteBrakmoorStorage");
    ASSERT_GE(texts.size(), 2u) << run.output;
    EXPECT_EQ(texts.front(), "execution started");
    EXPECT_EQ(texts.back(), "completed successfully");
    texts = Texts(texts.begin() + 1, texts.end() - 1);
    const Texts expected = ExpectedLines(c_result);
    ASSERT_EQ(texts.size(), expected.size()) << run.output;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (expected[i] == "*") continue;
      if (expected[i].empty()) {
        // Another fixed drive (Z:) has no storage: its error text.
        EXPECT_TRUE(texts[i].starts_with(expected[i - 1].substr(0, expected[i - 1].find("storagePath"))))
            << texts[i];
        EXPECT_NE(texts[i].find("Error 0x"), std::string::npos) << texts[i];
      } else {
        EXPECT_EQ(texts[i], expected[i]);
      }
    }
  }

  static void ExpectOutsideIntact() {
    EXPECT_TRUE(Exists(kOutside + L"\\sentinel.txt"));
    EXPECT_TRUE(Exists(kDeeper + L"\\Quenlor Brakmoor Storage\\kept.txt"));
  }
};

TEST_F(Brakmoor, StorageGoesWithItsTree) {
  ASSERT_TRUE(CreateDirectoryW(kStorage.c_str(), nullptr));
  PutFile(kStorage + L"\\top.bin");
  ASSERT_TRUE(CreateDirectoryW((kStorage + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((kStorage + L"\\a\\b").c_str(), nullptr));
  PutFile(kStorage + L"\\a\\b\\deep.bin");
  ExpectRun(Install(L"SCENARIO=brakmoor"), "Success");
  EXPECT_FALSE(Exists(kStorage));
  ExpectOutsideIntact();
}

// What a link points to is never entered. Wine removes no Linux link through the Windows calls (removing one
// as a directory reaches its target, which is not empty here), so the link itself may stay.
TEST_F(Brakmoor, ALinkInsideOrAsTheStorageIsNeverFollowed) {
  ASSERT_TRUE(CreateDirectoryW(kStorage.c_str(), nullptr));
  PutFile(kStorage + L"\\top.bin");
  ASSERT_TRUE(CreateDirectoryW((kStorage + L"\\a").c_str(), nullptr));
  PutFile(kStorage + L"\\a\\deep.bin");
  LinuxLink(kOutside, kStorage + L"\\outside");
  ExpectRun(Install(L"SCENARIO=brakmoor"), nullptr);
  EXPECT_FALSE(Exists(kStorage + L"\\top.bin"));
  EXPECT_FALSE(Exists(kStorage + L"\\a"));
  ExpectOutsideIntact();

  RemoveTree(kStorage + L"\\outside");
  RemoveTree(kStorage);
  LinuxLink(kOutside, kStorage);
  ExpectRun(Install(L"SCENARIO=brakmoor"), nullptr);
  ExpectOutsideIntact();
}

struct CapturedLines final : CustomActionFramework::TracerImpl {
  void WriteLine(const std::wstring& line) override { lines.push_back(line); }
  std::vector<std::wstring> lines;
};

DWORD WINAPI DriveCOnly() {
  return 1u << 2;
}

// The step as the shipped DLL runs it, in this process so that the walk meets the swap.
TEST_F(Brakmoor, AFolderSwappedForALinkWhileTheStepWalksIsNeverEntered) {
  ASSERT_TRUE(CreateDirectoryW(kStorage.c_str(), nullptr));
  PutFile(kStorage + L"\\top.bin");
  ASSERT_TRUE(CreateDirectoryW((kStorage + L"\\a").c_str(), nullptr));
  PutFile(kStorage + L"\\a\\deep.bin");
  native_testing::Override drives(BrakmoorStorage::detail::g_drive_calls,
                                  BrakmoorStorage::detail::DriveCalls{&DriveCOnly});
  // The storage's folder "a" becomes a link to the outside folder once the step has listed the storage.
  core_test::SwapAfterListing swap(kStorage, [] {
    EXPECT_TRUE(MoveFileW((kStorage + L"\\a").c_str(), (kDeeper + L"\\a").c_str()));
    LinuxLink(kOutside, kStorage + L"\\a");
  });
  auto tracer = std::make_shared<CapturedLines>();
  BrakmoorStorage::DeleteBrakmoorStorage(tracer).Execute();
  EXPECT_TRUE(swap.Done()) << "the storage was never listed";
  ASSERT_EQ(tracer->lines.size(), 3u);
  EXPECT_NE(tracer->lines[1].find(L"storagePath = C:\\Quenlor Brakmoor Storage"), std::wstring::npos);
  EXPECT_FALSE(Exists(kStorage + L"\\top.bin"));
  // The link's target and the folder moved aside keep their files.
  ExpectOutsideIntact();
  EXPECT_TRUE(Exists(kDeeper + L"\\a\\deep.bin"));
}

TEST_F(Brakmoor, WithoutStorageEveryDriveGetsItsErrorTextAndTheActionSucceeds) {
  const Installation run = inst_supp_test::Msiexec(Fennik(), L"SCENARIO=brakmoor");
  EXPECT_EQ(run.result, 0u) << run.output;
  EXPECT_NE(run.output.find("DeleteBrakmoorStorage: DeleteBrakmoorStorage::Execute: driveMask = " +
                            std::to_string(GetLogicalDrives())),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("DeleteStorageFromDrive: Success"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("storagePath = C:\\Quenlor Brakmoor Storage"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("DeleteBrakmoorStorage: completed successfully"), std::string::npos)
      << run.output;
  EXPECT_FALSE(Exists(kStorage));
  ExpectOutsideIntact();
}

// ---- Locked files: a child of this program holds a DLL at the path where the package puts fennik.dll, and the
// installation ends it (unattended, or on the driver's answer 11) or is cancelled by the answer 2.

bool Contains(const Texts& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class LockedFilesPackage : public testing::Test {
 protected:
  void SetUp() override {
    inst_supp_test::RemoveIfInstalled(Fennik());
    wchar_t programs[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"ProgramW6432", programs, MAX_PATH), 0u);
    folder_ = std::wstring(programs) + L"\\dirlink-fennik-tests";
    CreateDirectoryW(folder_.c_str(), nullptr);
    held_ = folder_ + L"\\fennik.dll";
    ASSERT_TRUE(CopyFileW((frame_test::ProgramFolder() + L"\\locked_files_plain.dll").c_str(), held_.c_str(), FALSE));
    holder_ = frame_test::Start(L"\"" + frame_test::ProgramFolder() + L"\\inst_supp_process_holder.exe\" 600000 \"" +
                                held_ + L"\"");
    ASSERT_NE(holder_, nullptr);
    Sleep(500);  // its DLL loaded
    ASSERT_EQ(frame_test::Wait(holder_, 0), static_cast<DWORD>(STILL_ACTIVE));
  }
  void TearDown() override {
    TerminateProcess(holder_, 1);
    WaitForSingleObject(holder_, 10000);
    CloseHandle(holder_);
    inst_supp_test::RemoveIfInstalled(Fennik());
    DeleteFileW(held_.c_str());
    DeleteFileW(store_.c_str());
  }
  // The store with the common settings; the informer asks only with ENABLE_COMMON_ERRORS "1".
  Installation Run(bool ask, const std::wstring& rules = {}) {
    const std::string store = native_testing::TempFolderA() + "\\fennik_locked_store.xml";
    store_.assign(store.begin(), store.end());
    std::ofstream(store, std::ios::binary)
        << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
           "name=\"MsiHiddenProperties\"></property><property name=\"CURRENT_LANGUAGE\"></property><property "
           "name=\"ENABLE_COMMON_ERRORS\">"
        << (ask ? "1" : "0") << "</property></branch></custom_action_data>";
    return inst_supp_test::Install(
        Fennik(), L"SCENARIO=locked LOCKED_STORE=\"" + inst_supp_test::AnnouncedStore(store_) + L"\"", rules);
  }
  std::wstring folder_;
  std::wstring held_;
  std::wstring store_;
  HANDLE holder_ = nullptr;
};

TEST_F(LockedFilesPackage, UnattendedTheHolderIsEndedAndTheFileReplaced) {
  const Installation run = Run(false);
  ASSERT_EQ(run.result, 0u) << run.output;
  EXPECT_EQ(frame_test::Wait(holder_, 10000), 0u);
  const Texts detect = ActionEntries(run, "DetectLockedFiles");
  EXPECT_TRUE(Contains(detect,
                       "DetectLockedFilesCommand::Execute: Unattended mode. Terminate all processes that lock our files"))
      << run.output;
  EXPECT_TRUE(Contains(detect, "DetectLockedFilesCommand::Execute: 1 locks of files are found:")) << run.output;
}

TEST_F(LockedFilesPackage, TheUsersAnswersCancelOrEndTheHolder) {
  const Installation cancelled = Run(true, L"--answer \"INFO~files in use=2\"");
  EXPECT_EQ(cancelled.result, static_cast<DWORD>(ERROR_INSTALL_USEREXIT)) << cancelled.output;
  EXPECT_TRUE(Contains(ActionEntries(cancelled, "DetectLockedFiles"),
                       "DetectLockedFilesCommand::Execute: User chose 'Cancel'"))
      << cancelled.output;
  EXPECT_EQ(frame_test::Wait(holder_, 0), static_cast<DWORD>(STILL_ACTIVE));

  const Installation ended = Run(true, L"--answer \"INFO~files in use=11\"");
  ASSERT_EQ(ended.result, 0u) << ended.output;
  EXPECT_TRUE(Contains(ActionEntries(ended, "DetectLockedFiles"),
                       "DetectLockedFilesCommand::Execute: User chose 'Continue'"))
      << ended.output;
  EXPECT_EQ(frame_test::Wait(holder_, 10000), 0u);
}

}  // namespace
