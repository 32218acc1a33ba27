// The group actions in sessions of the test package: what PrepareGroups decides per component state, what
// InstallGroups and UninstallGroups then do on the scripted machine, each as the other's rollback, the
// domain-controller names and the read-only domain controller, and the failures. The record of created
// groups is Wine's registry.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "core/tests/fake_machine/fake_machine.h"
#include "groups_support.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/group_factories.h"

namespace {

using groups_test::Has;
using groups_test::Stored;
using groups_test::Texts;
using winex_test::FakeMachine;

constexpr wchar_t kRecordKey[] = L"SOFTWARE\\Quenlor\\Installer\\CreatedUserGroups";
UINT RunAction(MSIHANDLE install, const char* action) {
  return groups_test::RunAction<UsersAndGroups::MakePrepareGroups, UsersAndGroups::MakeInstallGroups,
                                UsersAndGroups::MakeUninstallGroups>(install, action);
}

class Groups : public groups_test::ActionTest {
 protected:
  Groups() : ActionTest(kRecordKey) {}
};

TEST_F(Groups, EachDecisionAndItsRollback) {
  FakeMachine machine;
  machine.AddGroup(L"old");     // the package's Old, in another letter case
  machine.AddGroup(L"Gone");    // made by an earlier installation of the product: recorded
  machine.AddGroup(L"Legacy");  // older than the product: not recorded
  Common::WriteRegValue(HKEY_LOCAL_MACHINE, kRecordKey, L"Gone", std::wstring(machine.Find(L"Gone")->sid),
                        false);
  auto session = Open({{L"DELETE_ALL_SETTINGS", L"1"}});
  const MSIHANDLE install = session->handle();
  groups_test::AddGroupRow(install, "Fresh", "NewFiles", "Fresh group",
                           "SeServiceLogonRight,SeDenyInteractiveLogonRight");
  groups_test::AddGroupRow(install, "Bare", "KeptFiles", "", "");
  groups_test::AddGroupRow(install, "Old", "KeptFiles", "old one", "SeBatchLogonRight");
  groups_test::AddGroupRow(install, "Gone", "RemovedFiles", "gone", "SeBatchLogonRight");
  groups_test::AddGroupRow(install, "Legacy", "RemovedFiles", "legacy", "SeBatchLogonRight");
  groups_test::AddGroupRow(install, "Never", "NeverFiles", "never", "");

  ASSERT_EQ(RunAction(install, "PrepareGroups"), 0u);
  Texts lines = session->TakeLines();
  EXPECT_TRUE(Has(lines, "PrepareGroups: PrepareGroup::Execute: Name = Fresh"))
      << testing::PrintToString(lines);
  EXPECT_EQ(Stored(install, L"UserGroups"), L"Bare,Fresh,Gone,Legacy,Never,Old");
  EXPECT_EQ(Stored(install, L"Fresh_WillBeInstalled"), L"1");
  EXPECT_EQ(Stored(install, L"Fresh_Description"), L"Fresh group");
  EXPECT_EQ(Stored(install, L"Fresh_Privileges"), L"SeServiceLogonRight,SeDenyInteractiveLogonRight");
  EXPECT_EQ(Stored(install, L"Bare_WillBeInstalled"), L"1");
  EXPECT_EQ(Stored(install, L"Old_WillBeInstalled"), L"(absent)");
  EXPECT_EQ(Stored(install, L"Old_Description"), L"(absent)");
  EXPECT_EQ(Stored(install, L"Gone_WillBeRemoved"), L"1");
  EXPECT_EQ(Stored(install, L"Gone_Description"), L"gone");
  EXPECT_EQ(Stored(install, L"Legacy_WillBeRemoved"), L"1");
  EXPECT_EQ(Stored(install, L"Never_WillBeInstalled"), L"(absent)");
  EXPECT_EQ(Stored(install, L"Never_WillBeRemoved"), L"(absent)");

  // Created with description and privileges in order, one SID lookup per privilege and one for the record.
  machine.calls.clear();
  ASSERT_EQ(RunAction(install, "InstallGroups"), 0u);
  lines = session->TakeLines();
  EXPECT_TRUE(
      Has(lines, "InstallGroup::Execute: Creating group. Name = 'Fresh'. Description = 'Fresh group'."))
      << testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "InstallGroup::Execute: Name = Old"));
  EXPECT_TRUE(Has(lines, "InstallGroup::Execute: The group will not be installed."));
  EXPECT_EQ(machine.Count("NetLocalGroupAdd"), 2);
  EXPECT_EQ(machine.Count("LookupAccountNameW"), 2 * 4);  // each lookup asks for the sizes first
  ASSERT_NE(machine.Find(L"Fresh"), nullptr);
  EXPECT_EQ(machine.Find(L"Fresh")->comment, L"Fresh group");
  const std::wstring fresh = machine.Find(L"Fresh")->sid;
  const std::wstring bare = machine.Find(L"Bare")->sid;
  EXPECT_EQ(machine.rights[fresh],
            (std::set<std::wstring>{L"SeServiceLogonRight", L"SeDenyInteractiveLogonRight"}));
  EXPECT_TRUE(machine.rights[bare].empty());
  EXPECT_EQ(Recorded(L"Fresh"), fresh);
  EXPECT_EQ(Recorded(L"Bare"), bare);
  EXPECT_EQ(Recorded(L"Old"), L"(absent)");

  // Removed only when recorded: Legacy, older than the product, stays.
  ASSERT_EQ(RunAction(install, "UninstallGroups"), 0u);
  lines = session->TakeLines();
  EXPECT_EQ(machine.Find(L"Gone"), nullptr);
  EXPECT_EQ(Recorded(L"Gone"), L"(absent)");
  EXPECT_NE(machine.Find(L"Legacy"), nullptr);
  EXPECT_TRUE(Has(lines, "UninstallGroup::Execute: The group was not created by this product: it stays."));
  EXPECT_TRUE(Has(lines, "UninstallGroup::Execute: The group will not be removed."));
  EXPECT_NE(machine.Find(L"Fresh"), nullptr);
  EXPECT_TRUE(RecordKeyExists());

  // InstallGroups' rollback removes what it created; the last record takes its key along.
  groups_test::rollback = true;
  ASSERT_EQ(RunAction(install, "UninstallGroups"), 0u);
  lines = session->TakeLines();
  EXPECT_TRUE(Has(lines, "UninstallGroup::Execute: We are in rollback mode."));
  EXPECT_EQ(machine.Find(L"Fresh"), nullptr);
  EXPECT_EQ(machine.Find(L"Bare"), nullptr);
  EXPECT_NE(machine.Find(L"old"), nullptr);
  EXPECT_FALSE(RecordKeyExists());

  // UninstallGroups' rollback creates again what was flagged for removal; Legacy is still there.
  ASSERT_EQ(RunAction(install, "InstallGroups"), 0u);
  lines = session->TakeLines();
  ASSERT_NE(machine.Find(L"Gone"), nullptr);
  EXPECT_EQ(machine.Find(L"Gone")->comment, L"gone");
  EXPECT_EQ(Recorded(L"Gone"), machine.Find(L"Gone")->sid);
  EXPECT_TRUE(Has(lines, "InstallGroup::Execute: Specified group already exists."))
      << testing::PrintToString(lines);
  EXPECT_EQ(machine.rights[machine.Find(L"Legacy")->sid], (std::set<std::wstring>{L"SeBatchLogonRight"}));
  EXPECT_EQ(Recorded(L"Legacy"), L"(absent)");
  EXPECT_EQ(machine.Find(L"Fresh"), nullptr);
}

TEST_F(Groups, DomainControllersNameTheHost) {
  {
    FakeMachine machine(FakeMachine::Kind::kDomainController);
    machine.dns_host = L"DC01";
    machine.AddGroup(L"dc01 $ ops");
    auto session = Open();
    const MSIHANDLE install = session->handle();
    groups_test::AddGroupRow(install, "Admins", "NewFiles", "admins", "SeServiceLogonRight");
    groups_test::AddGroupRow(install, "Ops", "NewFiles", "ops", "");
    ASSERT_EQ(RunAction(install, "PrepareGroups"), 0u);
    EXPECT_EQ(Stored(install, L"Ops_WillBeInstalled"), L"(absent)");
    ASSERT_EQ(RunAction(install, "InstallGroups"), 0u);
    const FakeMachine::Account* admins = machine.Find(L"DC01 $ Admins");
    ASSERT_NE(admins, nullptr) << testing::PrintToString(session->TakeLines());
    EXPECT_EQ(Recorded(L"Admins"), admins->sid);
    EXPECT_EQ(machine.rights[admins->sid], (std::set<std::wstring>{L"SeServiceLogonRight"}));

    machine.Fail("GetComputerNameExW", ERROR_ACCESS_DENIED);
    groups_test::rollback = true;
    ASSERT_EQ(RunAction(install, "UninstallGroups"), 0u);
    EXPECT_TRUE(Has(session->TakeLines(), "GetComputerNameExW failed."));
    EXPECT_NE(machine.Find(L"DC01 $ Admins"), nullptr);
  }
  Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, kRecordKey);
  groups_test::rollback = false;

  // A read-only domain controller gets the group from the writable one: it only records and forgets it.
  FakeMachine machine(FakeMachine::Kind::kReadOnlyDomainController);
  machine.dns_host = L"RODC";
  auto session = Open();
  const MSIHANDLE install = session->handle();
  groups_test::AddGroupRow(install, "Admins", "NewFiles", "admins", "SeServiceLogonRight");
  ASSERT_EQ(RunAction(install, "PrepareGroups"), 0u);
  const std::wstring sid = machine.AddGroup(L"RODC $ Admins").sid;
  ASSERT_EQ(RunAction(install, "InstallGroups"), 0u) << testing::PrintToString(session->TakeLines());
  EXPECT_EQ(machine.Count("NetLocalGroupAdd"), 0);
  EXPECT_TRUE(machine.rights[sid].empty());
  EXPECT_EQ(Recorded(L"Admins"), sid);
  groups_test::rollback = true;
  ASSERT_EQ(RunAction(install, "UninstallGroups"), 0u);
  EXPECT_EQ(machine.Count("NetLocalGroupDel"), 0);
  EXPECT_NE(machine.Find(L"RODC $ Admins"), nullptr);
  EXPECT_FALSE(RecordKeyExists());
}

// A group made here whose record cannot be made is deleted again: nothing would ever remove it.
TEST_F(Groups, AGroupWithoutItsRecordIsDeletedAgain) {
  FakeMachine machine;
  auto session = Open();
  const MSIHANDLE install = session->handle();
  groups_test::AddGroupRow(install, "Alpha", "NewFiles", "a", "");
  ASSERT_EQ(RunAction(install, "PrepareGroups"), 0u);
  machine.Fail("LookupAccountNameW", ERROR_NONE_MAPPED);
  EXPECT_EQ(RunAction(install, "InstallGroups"), 1603u);
  EXPECT_EQ(machine.Count("NetLocalGroupAdd"), 1);
  EXPECT_EQ(machine.Count("NetLocalGroupDel"), 1);
  EXPECT_EQ(machine.Find(L"Alpha"), nullptr);
  EXPECT_EQ(Recorded(L"Alpha"), L"(absent)");
}

TEST_F(Groups, FailuresStopInstallationAndAreTracedInRemoval) {
  FakeMachine machine;
  auto session = Open();
  const MSIHANDLE install = session->handle();
  groups_test::AddGroupRow(install, "Alpha", "NewFiles", "a", "SeServiceLogonRight,SeBatchLogonRight");
  groups_test::AddGroupRow(install, "Beta", "NewFiles", "b", "");
  groups_test::AddGroupRow(install, "Ghost", "NoSuchComponent", "g", "");
  groups_test::AddGroupRow(install, "Gamma", "NewFiles", "c", "");
  // A component the installer does not know is traced and the next group prepared.
  ASSERT_EQ(RunAction(install, "PrepareGroups"), 0u);
  Texts lines = session->TakeLines();
  EXPECT_TRUE(Has(lines, "Failed to get state of component'NoSuchComponent'."))
      << testing::PrintToString(lines);
  EXPECT_EQ(Stored(install, L"Gamma_WillBeInstalled"), L"1");

  // The second privilege refused: the first was granted, the later groups are untouched, 1603; the group is
  // recorded already, so that the rollback removes it.
  machine.Fail("LsaAddAccountRights", 0xC0000022, 1);  // STATUS_ACCESS_DENIED
  EXPECT_EQ(RunAction(install, "InstallGroups"), 1603u);
  lines = session->TakeLines();
  EXPECT_TRUE(Has(lines, "InstallGroups: an error has been thrown:"));
  EXPECT_EQ(machine.rights[machine.Find(L"Alpha")->sid], (std::set<std::wstring>{L"SeServiceLogonRight"}))
      << testing::PrintToString(lines);
  EXPECT_EQ(machine.Find(L"Beta"), nullptr);
  EXPECT_EQ(Recorded(L"Alpha"), machine.Find(L"Alpha")->sid);
  machine.Clear("LsaAddAccountRights");

  // A creation error ends the action at that group.
  machine.Fail("NetLocalGroupAdd", ERROR_ACCESS_DENIED);
  EXPECT_EQ(RunAction(install, "InstallGroups"), 1603u);
  EXPECT_EQ(machine.Count("NetLocalGroupAdd"), 2);
  EXPECT_EQ(machine.Find(L"Beta"), nullptr);
  machine.Clear("NetLocalGroupAdd");
  ASSERT_EQ(RunAction(install, "InstallGroups"), 0u);
  session->TakeLines();

  // A deletion error is traced and the next group handled; all stay recorded.
  machine.Fail("NetLocalGroupDel", ERROR_ACCESS_DENIED);
  groups_test::rollback = true;
  EXPECT_EQ(RunAction(install, "UninstallGroups"), 0u);
  lines = session->TakeLines();
  EXPECT_EQ(machine.Count("NetLocalGroupDel"), 3);
  EXPECT_TRUE(Has(lines, "UninstallGroup::Execute: Name = Gamma"));
  EXPECT_NE(Recorded(L"Beta"), L"(absent)");
  EXPECT_NE(machine.Find(L"Gamma"), nullptr);
}

}  // namespace
