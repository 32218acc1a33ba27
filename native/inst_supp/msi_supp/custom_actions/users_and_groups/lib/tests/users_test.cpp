// The service-user actions in sessions of the test package on the scripted machine: what PrepareUsers
// settles per row of its state table, what InstallUsers and UninstallUsers then do, each as the other's
// rollback, a reinstallation's renewed password under the installing user's filtered token and on the
// account's installed services, the failures, and the generated passwords kept out of every log line, trace
// and data file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "core/tests/fake_machine/fake_machine.h"
#include "groups_support.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/registry_created_service_user_storage.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/user_factories.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/user_operations.h"
#include "inst_supp/service_supp/windows_service.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"
#include "inst_supp/tests/fake_ca_data.h"
#include "testing/layer_scope.h"
#include "testing/msi/lines_tracer.h"
#include "testing/override.h"
#include "winex/layer_nt.h"

namespace {

using groups_test::AddUserRow;
using groups_test::Has;
using groups_test::Stored;
using groups_test::Texts;
using winex_test::FakeMachine;

constexpr wchar_t kRecordKey[] = L"SOFTWARE\\Quenlor\\Installer\\CreatedServiceUsers";
constexpr wchar_t kPasswordsKey[] = L"SOFTWARE\\Quenlor\\Installer\\CreatedServiceUsers\\Passwords";

UINT RunAction(MSIHANDLE install, const char* action) {
  return groups_test::RunAction<UsersAndGroups::MakePrepareUsers, UsersAndGroups::MakeInstallUsers,
                                UsersAndGroups::MakeUninstallUsers>(install, action);
}

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  wchar_t value[512] = {};
  DWORD size = 512;
  MsiGetPropertyW(install, name, value, &size);
  return value;
}

// The record as the actions keep it.
UsersAndGroups::RegistryCreatedServiceUserStorage Record() {
  return UsersAndGroups::RegistryCreatedServiceUserStorage(std::make_shared<groups_test::NullTracer>(), 0);
}

// The user row: id, component, base name, new-account switches, built-in account and switches, then the
// privileges, groups and the two property names derived from the id.
std::string Row(const std::string& id, const std::string& component, const std::string& base,
                const std::string& new_switches, const std::string& builtin = "",
                const std::string& builtin_switches = "", const std::string& privileges = "",
                const std::string& groups = "") {
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  return "'" + id + "', '" + component + "', '" + base + "', '" + new_switches + "', '" + builtin + "', '" +
         builtin_switches + "', '" + privileges + "', '" + groups + "', '" + upper + "_USER', '" + upper +
         "_PASSWORD'";
}

// The registry as the installing user's filtered token meets the record: its key opens for reading only, its
// subkeys (the passwords) not at all, and nothing below it is created or deleted. Every refusal is kept.
struct FilteredToken : Windows::LayerNT {
  static bool Below(LPCWSTR path) {
    const int length = static_cast<int>(std::wcslen(kRecordKey));
    return path != nullptr && static_cast<int>(std::wcslen(path)) >= length &&
           CompareStringOrdinal(path, length, kRecordKey, length, TRUE) == CSTR_EQUAL;
  }
  LONG Refuse(LPCWSTR path, const char* call) {
    refused.push_back(std::string(call) + " " + Common::WideToUtf8(path));
    return ERROR_ACCESS_DENIED;
  }
  LONG RegOpenKeyExW(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) override {
    const REGSAM extra = access & ~static_cast<REGSAM>(KEY_READ | KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    if (Below(path) && (std::wcslen(path) != std::wcslen(kRecordKey) || extra != 0))
      return Refuse(path, "RegOpenKeyExW");
    return LayerNT::RegOpenKeyExW(root, path, options, access, key);
  }
  LONG RegCreateKeyExW(HKEY root, LPCWSTR path, DWORD reserved, LPWSTR cls, DWORD options, REGSAM access,
                       LPSECURITY_ATTRIBUTES security, PHKEY key, LPDWORD disposition) override {
    if (Below(path)) return Refuse(path, "RegCreateKeyExW");
    return LayerNT::RegCreateKeyExW(root, path, reserved, cls, options, access, security, key, disposition);
  }
  LONG RegDeleteKeyExW(HKEY root, LPCWSTR path, REGSAM view, DWORD reserved) override {
    if (Below(path)) return Refuse(path, "RegDeleteKeyExW");
    return LayerNT::RegDeleteKeyExW(root, path, view, reserved);
  }
  std::vector<std::string> refused;
};

class Users : public groups_test::ActionTest {
 protected:
  Users() : ActionTest(kRecordKey) { Machine(FakeMachine::Kind::kWorkstation); }
  // A fresh machine of that kind named PC01 in place of the last.
  void Machine(FakeMachine::Kind kind) {
    machine_.reset();
    machine_.emplace(kind);
    machine_->computer = L"PC01";
  }
  // A fresh workstation whose account "agent" is recorded for the entry "Agent" with its password, and a
  // session of an installation with the new-account switch on.
  std::unique_ptr<groups_test::StoredSession> RecordedAgent() {
    Machine(FakeMachine::Kind::kWorkstation);
    machine_->AddUser(L"agent", L"Rec0rded-Pa55");
    Record().Save(L"Agent", {L"PC01\\agent", L"Rec0rded-Pa55"});
    groups_test::rollback = false;
    return Open({{L"NEW", L"1"}});
  }

  std::optional<FakeMachine> machine_;
};

TEST_F(Users, EachRowOfTheStateTableAndItsRollback) {
  machine_->AddGroup(L"Users");
  machine_->AddUser(L"svc");
  machine_->AddUser(L"reused", L"old");
  machine_->AddUser(L"broken", L"old");
  machine_->AddUser(L"retired");
  Record().Save(L"Reused", {L"PC01\\reused", L"Rec0rded-Pa55"});
  Record().Save(L"Broken", {L"PC01\\broken", L"whatever"});
  Record().Save(L"Removed", {L"PC01\\retired", L"whatever"});
  // Protected data of another account: it does not decode.
  ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, kPasswordsKey, L"PC01\\broken",
                                     std::wstring(L"AQIDBAUGBwg="), false));

  auto session = Open({{L"NAMED_USER", L"given\\user"},
                       {L"USE_SYSTEM", L"1"},
                       {L"NEW", L"1"},
                       {L"DELETE_ALL_SETTINGS", L"1"},
                       {L"MsiHiddenProperties", L"OTHER"}});
  const MSIHANDLE install = session->handle();
  AddUserRow(install, Row("Named", "NewFiles", "named", "NEW"));
  AddUserRow(install, Row("Builtin", "NewFiles", "builtin", "NEW", "LocalSystem", "OFF,USE_SYSTEM"));
  AddUserRow(install, Row("Fresh", "NewFiles", "svc", "OFF,NEW", "", "OFF", "SeBatchLogonRight", "Users"));
  AddUserRow(install, Row("Reused", "NewFiles", "reused", "NEW"));
  AddUserRow(install, Row("Broken", "NewFiles", "broken", "NEW"));
  AddUserRow(install, Row("Kept", "KeptFiles", "kept", "NEW"));
  AddUserRow(install, Row("Removed", "RemovedFiles", "retired", "NEW"));

  ASSERT_EQ(RunAction(install, "PrepareUsers"), 0u);
  Texts lines = session->TakeLines();
  Texts all = lines;
  EXPECT_EQ(Stored(install, L"Users"), L"Broken,Builtin,Fresh,Kept,Named,Removed,Reused");
  // The name given: nothing else happens.
  EXPECT_TRUE(Has(lines, "PrepareUser::Execute: User for this service already specified. Nothing to do."))
      << testing::PrintToString(lines);
  EXPECT_EQ(Stored(install, L"Named_UserName"), L"(absent)");
  EXPECT_EQ(Property(install, L"NAMED_PASSWORD"), L"");
  // The built-in switch.
  EXPECT_EQ(Property(install, L"BUILTIN_USER"), L"LocalSystem");
  EXPECT_EQ(Stored(install, L"Builtin_UserName"), L"(absent)");
  // A first installation: the first free name of the series, 14 characters, flagged, hidden before set.
  const std::wstring fresh = Property(install, L"FRESH_PASSWORD");
  EXPECT_EQ(Property(install, L"FRESH_USER"), L"svc 2");
  EXPECT_EQ(fresh.size(), 14u);
  EXPECT_EQ(Stored(install, L"Fresh_WillBeInstalled"), L"1");
  EXPECT_EQ(Stored(install, L"Fresh_UserName"), L"svc");
  EXPECT_EQ(Stored(install, L"Fresh_Groups"), L"Users");
  EXPECT_NE(Stored(install, L"Fresh_Password"), fresh);
  const std::wstring hidden = Property(install, L"MsiHiddenProperties");
  EXPECT_NE(hidden.find(L"OTHER;"), std::wstring::npos) << Common::WideToUtf8(hidden);
  EXPECT_NE(hidden.find(L"FRESH_PASSWORD"), std::wstring::npos);
  // A reinstallation: the recorded account with a new password, which only InstallUsers sets; the password
  // recorded is not read (the undecodable one no different), the accounts are not changed.
  const std::wstring reused = Property(install, L"REUSED_PASSWORD");
  const std::wstring renewed = Property(install, L"BROKEN_PASSWORD");
  EXPECT_EQ(Property(install, L"REUSED_USER"), L"PC01\\reused");
  EXPECT_EQ(Property(install, L"BROKEN_USER"), L"PC01\\broken");
  for (const std::wstring& password : {reused, renewed}) {
    EXPECT_EQ(password.size(), 14u);
    EXPECT_NE(password, L"Rec0rded-Pa55");
  }
  EXPECT_EQ(machine_->Count("NetUserSetInfo"), 0);
  EXPECT_EQ(machine_->Find(L"reused")->password, L"old");
  EXPECT_EQ(Stored(install, L"Reused_WillBeRenewed"), L"1");
  EXPECT_EQ(Stored(install, L"Reused_WillBeInstalled"), L"(absent)");
  EXPECT_EQ(Stored(install, L"Broken_WillBeRenewed"), L"1");
  EXPECT_EQ(Record().Find(L"Reused").Password, L"Rec0rded-Pa55");
  // Components staying installed: nothing; all removed with DELETE_ALL_SETTINGS: the removal flag.
  EXPECT_EQ(Property(install, L"KEPT_USER"), L"");
  EXPECT_EQ(Stored(install, L"Kept_UserName"), L"(absent)");
  EXPECT_EQ(Stored(install, L"Removed_WillBeRemoved"), L"1");
  EXPECT_EQ(Stored(install, L"Removed_UserName"), L"(absent)");

  // The account created under the published name, recorded; the reused ones get their new passwords.
  ASSERT_EQ(RunAction(install, "InstallUsers"), 0u);
  lines = session->TakeLines();
  all.insert(all.end(), lines.begin(), lines.end());
  EXPECT_TRUE(Has(lines, "InstallUser::Execute: Saving created service user."))
      << testing::PrintToString(lines);
  ASSERT_NE(machine_->Find(L"svc 2"), nullptr);
  EXPECT_EQ(machine_->Find(L"svc 2")->password, fresh);
  EXPECT_EQ(machine_->Count("NetUserAdd"), 1);
  EXPECT_EQ(Recorded(L"Fresh"), L"PC01\\svc 2");
  EXPECT_EQ(Record().Find(L"Fresh").Password, fresh);
  const std::wstring fresh_sid = machine_->Find(L"svc 2")->sid;
  EXPECT_TRUE(machine_->rights[fresh_sid].count(L"SeBatchLogonRight"));
  EXPECT_EQ(machine_->Members(L"Users"), (std::vector<std::wstring>{fresh_sid}));
  EXPECT_EQ(machine_->Find(L"reused")->password, reused);
  EXPECT_EQ(Record().Find(L"Reused").Password, reused);
  EXPECT_EQ(machine_->Find(L"broken")->password, renewed);
  EXPECT_EQ(Record().Find(L"Broken").Password, renewed);

  // The removal: an account that never logged on is deleted although its profile is not.
  ASSERT_EQ(RunAction(install, "UninstallUsers"), 0u);
  lines = session->TakeLines();
  all.insert(all.end(), lines.begin(), lines.end());
  EXPECT_TRUE(
      Has(lines, "Do not throw next error because there is no user profile if no logon were performed."))
      << testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "Failed to delete user profile for 'PC01\\retired' user with '"));
  EXPECT_TRUE(Has(lines, "UninstallUser::Execute: DeleteUser: completed."));
  EXPECT_EQ(machine_->Find(L"retired"), nullptr);
  EXPECT_EQ(Recorded(L"Removed"), L"(absent)");
  EXPECT_NE(machine_->Find(L"svc 2"), nullptr);

  // InstallUsers' rollback deletes what it created and gives a renewed account the replaced password, when
  // that decodes; UninstallUsers' rollback cannot bring an account back.
  groups_test::rollback = true;
  ASSERT_EQ(RunAction(install, "UninstallUsers"), 0u);
  lines = session->TakeLines();
  all.insert(all.end(), lines.begin(), lines.end());
  EXPECT_TRUE(Has(lines, "UninstallUser::Execute: We are in rollback mode."));
  EXPECT_EQ(machine_->Find(L"svc 2"), nullptr);
  EXPECT_EQ(Recorded(L"Fresh"), L"(absent)");
  EXPECT_EQ(machine_->Find(L"reused")->password, L"Rec0rded-Pa55");
  EXPECT_EQ(Record().Find(L"Reused").Password, L"Rec0rded-Pa55");
  EXPECT_TRUE(Has(lines, "No earlier password of user 'PC01\\broken' is kept: the renewed one stays."))
      << testing::PrintToString(lines);
  EXPECT_EQ(machine_->Find(L"broken")->password, renewed);
  EXPECT_EQ(Record().Find(L"Broken").Password, renewed);
  ASSERT_EQ(RunAction(install, "InstallUsers"), 0u);
  lines = session->TakeLines();
  all.insert(all.end(), lines.begin(), lines.end());
  EXPECT_TRUE(
      Has(lines, "InstallUser::Execute: The removed user has no data to be created again from: skipped."))
      << testing::PrintToString(lines);
  EXPECT_EQ(machine_->Count("NetUserAdd"), 1);

  // No generated password in clear in a log line, the data file or the record.
  const std::string file = groups_test::ReadAll(session->store());
  for (const std::wstring& password : {fresh, reused, renewed}) {
    const std::string text = Common::WideToUtf8(password);
    EXPECT_FALSE(Has(all, text)) << text;
    EXPECT_EQ(file.find(text), std::string::npos) << text;
  }
}

// A reinstallation started by a user whose filtered token reads the record's names only: the preparation
// reads and publishes a new password; InstallUsers records it and then sets it, and its rollback gives the
// account and the record the replaced one back, also when setting the new one failed. A second rollback finds
// the record no longer holding this installation's password and changes nothing.
TEST_F(Users, AReinstallationUnderAFilteredTokenRenewsThePasswordInTheDeferredStep) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the new password refused" : "the new password set");
    auto session = RecordedAgent();
    const MSIHANDLE install = session->handle();
    AddUserRow(install, Row("Agent", "NewFiles", "agent", "NEW"));
    {
      native_testing::LayerScope<FilteredToken> token;
      ASSERT_EQ(RunAction(install, "PrepareUsers"), 0u) << testing::PrintToString(session->TakeLines());
      EXPECT_EQ(token.layer.refused, std::vector<std::string>{});
    }
    const std::wstring password = Property(install, L"AGENT_PASSWORD");
    EXPECT_EQ(Property(install, L"AGENT_USER"), L"PC01\\agent");
    EXPECT_EQ(password.size(), 14u);
    EXPECT_EQ(machine_->Count("NetUserSetInfo"), 0);
    EXPECT_EQ(Record().Find(L"Agent").Password, L"Rec0rded-Pa55");

    if (refused) machine_->Fail("NetUserSetInfo", ERROR_ACCESS_DENIED);
    EXPECT_EQ(RunAction(install, "InstallUsers"), refused ? 1603u : 0u);
    machine_->Clear("NetUserSetInfo");
    EXPECT_EQ(machine_->Find(L"agent")->password, refused ? L"Rec0rded-Pa55" : password);
    EXPECT_EQ(Record().Find(L"Agent").Password, password);
    EXPECT_EQ(machine_->Count("NetUserAdd"), 0);

    groups_test::rollback = true;
    ASSERT_EQ(RunAction(install, "UninstallUsers"), 0u);
    Texts lines = session->TakeLines();
    EXPECT_TRUE(Has(lines, "UninstallUser::Execute: Restoring the earlier password of user 'PC01\\agent'."))
        << testing::PrintToString(lines);
    EXPECT_EQ(machine_->Find(L"agent")->password, L"Rec0rded-Pa55");
    EXPECT_EQ(Record().Find(L"Agent").Password, L"Rec0rded-Pa55");
    EXPECT_FALSE(RecordKeyExists(L"\\Replaced"));
    const int sets = machine_->Count("NetUserSetInfo");
    ASSERT_EQ(RunAction(install, "UninstallUsers"), 0u);
    lines = session->TakeLines();
    EXPECT_TRUE(Has(lines, "The password of the user was not renewed: nothing to restore."))
        << testing::PrintToString(lines);
    EXPECT_EQ(machine_->Count("NetUserSetInfo"), sets);
    Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, kRecordKey);
  }
}

// The configuration changes asked of Wine's service manager, as "service=password" ("+" before the password
// when more than it changes), forwarded unless the service is the refused one: Wine keeps no service
// password to read back.
std::map<SC_HANDLE, std::wstring> g_opened;
std::vector<std::wstring> g_changes;
std::wstring g_refused;

SC_HANDLE WINAPI OpenNoted(SC_HANDLE manager, LPCWSTR name, DWORD access) {
  SC_HANDLE service = ::OpenServiceW(manager, name, access);
  if (service != nullptr) g_opened[service] = name;
  return service;
}

BOOL WINAPI ChangeNoted(SC_HANDLE service, DWORD type, DWORD start, DWORD error_control, LPCWSTR binary,
                        LPCWSTR group, LPDWORD tag, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password,
                        LPCWSTR display) {
  const bool more = type != SERVICE_NO_CHANGE || start != SERVICE_NO_CHANGE ||
                    error_control != SERVICE_NO_CHANGE || binary || group || tag || dependencies || account ||
                    display;
  const std::wstring& name = g_opened[service];
  g_changes.push_back(name + L"=" + (more ? L"+" : L"") + (password ? password : L"(none)"));
  if (name == g_refused) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return ::ChangeServiceConfigW(service, type, start, error_control, binary, group, tag, dependencies,
                                account, password, display);
}

// The changes so far, sorted, and forgotten.
std::vector<std::wstring> TakeChanges() {
  std::vector<std::wstring> changes = std::move(g_changes);
  g_changes.clear();
  std::sort(changes.begin(), changes.end());
  return changes;
}

// Services in Wine's manager by name and logon account, deleted again at the end of the scope.
class Services {
 public:
  explicit Services(std::vector<std::pair<std::wstring, std::wstring>> services)
      : services_(std::move(services)) {
    Delete();
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    for (const auto& [name, account] : services_) {
      SC_HANDLE service =
          CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                         SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"C:\\windows\\system32\\notepad.exe",
                         nullptr, nullptr, nullptr, account.c_str(), L"Rec0rded-Pa55");
      EXPECT_NE(service, nullptr) << GetLastError();
      if (service != nullptr) CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }
  ~Services() { Delete(); }
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

 private:
  void Delete() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    for (const auto& service : services_) {
      if (SC_HANDLE handle = OpenServiceW(manager, service.first.c_str(), DELETE)) {
        DeleteService(handle);
        CloseServiceHandle(handle);
      }
    }
    CloseServiceHandle(manager);
  }

  std::vector<std::pair<std::wstring, std::wstring>> services_;
};

// An entry of two components, one staying installed with its services logging on as the recorded account
// (under either form of its name, in any case) and one being added: InstallUsers gives those services the
// renewed password, and UninstallUsers' rollback the replaced one; a service of another account is not
// touched. A service that refuses the change fails InstallUsers after the others got the new password, and
// the rollback still gives all of them the replaced one back.
TEST_F(Users, ARenewalGivesTheAccountsInstalledServicesTheNewPassword) {
  const Services services(
      {{L"ug_agent_dot", L".\\agent"}, {L"ug_agent_named", L"PC01\\Agent"}, {L"ug_other", L".\\other"}});
  native_testing::Override<ServiceSupp::ScmCalls> scm(ServiceSupp::detail::g_scm_calls);
  ServiceSupp::detail::g_scm_calls.OpenServiceW = &OpenNoted;
  ServiceSupp::detail::g_scm_calls.ChangeServiceConfigW = &ChangeNoted;
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "a service refuses" : "every service changed");
    auto session = RecordedAgent();
    machine_->AddUser(L"other", L"0ther-Pa55");
    const MSIHANDLE install = session->handle();
    AddUserRow(install, Row("Agent", "KeptFiles", "agent", "NEW"));
    AddUserRow(install, Row("Agent", "NewFiles", "agent", "NEW"));
    ASSERT_EQ(RunAction(install, "PrepareUsers"), 0u) << testing::PrintToString(session->TakeLines());
    const std::wstring password = Property(install, L"AGENT_PASSWORD");
    ASSERT_EQ(password.size(), 14u);

    g_refused = refused ? L"ug_agent_dot" : L"";
    TakeChanges();
    EXPECT_EQ(RunAction(install, "InstallUsers"), refused ? 1603u : 0u);
    Texts lines = session->TakeLines();
    EXPECT_EQ(TakeChanges(),
              (std::vector<std::wstring>{L"ug_agent_dot=" + password, L"ug_agent_named=" + password}));
    EXPECT_EQ(Has(lines, "InstallUser::Execute: Can't set the password of service 'ug_agent_dot'"), refused)
        << testing::PrintToString(lines);
    EXPECT_EQ(machine_->Find(L"agent")->password, password);
    EXPECT_EQ(Record().Find(L"Agent").Password, password);

    g_refused.clear();
    groups_test::rollback = true;
    ASSERT_EQ(RunAction(install, "UninstallUsers"), 0u);
    lines = session->TakeLines();
    EXPECT_EQ(TakeChanges(),
              (std::vector<std::wstring>{L"ug_agent_dot=Rec0rded-Pa55", L"ug_agent_named=Rec0rded-Pa55"}))
        << testing::PrintToString(lines);
    EXPECT_EQ(machine_->Find(L"agent")->password, L"Rec0rded-Pa55");
    EXPECT_EQ(Record().Find(L"Agent").Password, L"Rec0rded-Pa55");
    EXPECT_EQ(machine_->Find(L"other")->password, L"0ther-Pa55");
    Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, kRecordKey);
  }
}

TEST_F(Users, PreparationFailsWithoutAnAccount) {
  struct Case {
    FakeMachine::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {FakeMachine::Kind::kDomainController,
       "User for 'Agent' service is not specified. Specify 'AGENT_USER' and 'AGENT_PASSWORD' to install the "
       "service "
       "on domain controller."},
      {FakeMachine::Kind::kWorkstation,
       "User for 'Agent' service is not specified. Specify 'AGENT_USER' and 'AGENT_PASSWORD' or 'NEW_A' or "
       "'SYS_A' "
       "properties"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Machine(c.kind);
    auto session = Open();
    AddUserRow(session->handle(),
               Row("Agent", "NewFiles", "agent", "NEW_A,NEW_B", "LocalSystem", "SYS_A,SYS_B"));
    EXPECT_EQ(RunAction(session->handle(), "PrepareUsers"), 1603u);
    const Texts lines = session->TakeLines();
    EXPECT_TRUE(Has(lines, c.message)) << testing::PrintToString(lines);
  }
}

TEST_F(Users, DeletionFailuresAreTracedAndAnUnreadableRecordFails) {
  machine_->AddUser(L"one");
  machine_->AddUser(L"two");
  Record().Save(L"One", {L"PC01\\one", L"x"});
  Record().Save(L"Two", {L"PC01\\two", L"x"});
  auto session = Open({{L"DELETE_ALL_SETTINGS", L"1"}});
  const MSIHANDLE install = session->handle();
  AddUserRow(install, Row("One", "RemovedFiles", "one", "NEW"));
  AddUserRow(install, Row("Two", "RemovedFiles", "two", "NEW"));
  ASSERT_EQ(RunAction(install, "PrepareUsers"), 0u);

  // Each deletion refused: traced, the next entry handled, the records kept.
  machine_->Fail("NetUserDel", ERROR_ACCESS_DENIED);
  ASSERT_EQ(RunAction(install, "UninstallUsers"), 0u);
  Texts lines = session->TakeLines();
  EXPECT_TRUE(Has(lines, "UninstallUser::Execute: Can't delete user 'PC01\\one'"))
      << testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "Failed to delete user 'one'."));
  EXPECT_EQ(machine_->Count("NetUserDel"), 2);
  EXPECT_EQ(Recorded(L"One"), L"PC01\\one");
  EXPECT_EQ(Recorded(L"Two"), L"PC01\\two");
  machine_->Clear("NetUserDel");

  // A record that cannot be read ends the action.
  ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, kRecordKey, L"One", std::uint32_t{7}, false));
  EXPECT_EQ(RunAction(install, "UninstallUsers"), 1603u);
  lines = session->TakeLines();
  EXPECT_TRUE(Has(lines, "UninstallUsers: an error has been thrown:")) << testing::PrintToString(lines);
  EXPECT_NE(machine_->Find(L"two"), nullptr);
}

// Installer properties that remember the order of their writes.
class WriteOrder final : public CustomActionFramework::PropertyStorageApi {
 public:
  explicit WriteOrder(MSIHANDLE install) : properties_(install) {}
  bool GetProperty(const std::wstring& name, std::wstring& value) override {
    return properties_.GetProperty(name, value);
  }
  bool SetProperty(const std::wstring& name, const std::wstring& value) override {
    written.push_back(name);
    return properties_.SetProperty(name, value);
  }
  std::vector<std::wstring> written;

 private:
  CustomActionFramework::CMDProperties properties_;
};

TEST_F(Users, ThePasswordPropertyIsHiddenBeforeItIsSet) {
  auto session = Open({{L"NEW", L"1"}, {L"MsiHiddenProperties", L"AGENT_PASSWORD"}});
  const MSIHANDLE install = session->handle();
  AddUserRow(install, Row("Fresh", "NewFiles", "svc", "NEW"));
  AddUserRow(install, Row("Agent", "NewFiles", "agent", "NEW"));
  auto properties = std::make_shared<WriteOrder>(install);
  auto data = std::make_shared<inst_supp_test::FakeCAData>();
  auto storage = std::make_shared<UsersAndGroups::CADUserPropertiesStorage>(
      data, data, std::make_shared<groups_test::NamesHidden>());
  auto rows = std::make_shared<UsersAndGroups::MsiUserDataStorage>(
      std::make_shared<SimpleDB::Msi::QueriesFactory>(install), properties);
  auto record = std::make_shared<UsersAndGroups::RegistryCreatedServiceUserStorage>(
      std::make_shared<groups_test::NullTracer>(), install);
  auto tracer = std::make_shared<inst_supp_test::LinesTracer>();
  for (const wchar_t* id : {L"Fresh", L"Agent"}) {
    UsersAndGroups::PrepareUser(tracer, id, properties, storage, rows, record, install).Execute();
  }
  EXPECT_EQ(properties->written,
            (std::vector<std::wstring>{L"MsiHiddenProperties", L"FRESH_USER", L"FRESH_PASSWORD",
                                       L"AGENT_USER", L"AGENT_PASSWORD"}));
  EXPECT_EQ(Property(install, L"MsiHiddenProperties"), L"AGENT_PASSWORD;FRESH_PASSWORD");
}

}  // namespace
