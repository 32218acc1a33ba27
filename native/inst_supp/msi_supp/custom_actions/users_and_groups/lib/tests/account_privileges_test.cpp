// Account rights granted and tested through the scripted machine's security authority: granted twice, the
// exact name, an account without rights, a refused right and a policy that cannot be opened; every policy
// and every rights buffer released.
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/account_privileges.h"

#include <gtest/gtest.h>

#include <string>

#include "common/error.h"
#include "core/tests/fake_machine/fake_machine.h"
#include "testing/thrown.h"
#include "winex/security.h"

namespace {

using UsersAndGroups::AddAccountPrivilege;
using UsersAndGroups::HasAccountPrivilege;
using UsersAndGroups::SidHolder;
using winex_test::FakeMachine;

SidHolder Sid(const std::wstring& text) {
  return SidHolder(Windows::StringToSid(text.c_str()), SidHolder::Release::kSystem);
}

TEST(AccountPrivileges, GrantedRightsAreHeldByTheirExactName) {
  FakeMachine machine;
  const SidHolder svc = Sid(machine.AddUser(L"svc").sid);
  const SidHolder fresh = Sid(machine.AddUser(L"fresh").sid);
  AddAccountPrivilege(svc, L"SeServiceLogonRight");
  AddAccountPrivilege(svc, L"SeServiceLogonRight");
  AddAccountPrivilege(svc, L"SeBatchLogonRight");
  EXPECT_EQ(machine.rights[machine.Find(L"svc")->sid],
            (std::set<std::wstring>{L"SeServiceLogonRight", L"SeBatchLogonRight"}));
  EXPECT_TRUE(HasAccountPrivilege(svc, L"SeServiceLogonRight"));
  EXPECT_TRUE(HasAccountPrivilege(svc, L"SeBatchLogonRight"));
  EXPECT_FALSE(HasAccountPrivilege(svc, L"seservicelogonright"));
  EXPECT_FALSE(HasAccountPrivilege(svc, L"SeServiceLogon"));
  EXPECT_FALSE(HasAccountPrivilege(fresh, L"SeServiceLogonRight"));
  EXPECT_EQ(machine.Count("LsaOpenPolicy"), 8);
  EXPECT_EQ(machine.Count("LsaClose"), 8);
  EXPECT_EQ(machine.Count("LsaFreeMemory"), 4);
  EXPECT_EQ(machine.open_buffers, 0);
  EXPECT_EQ(machine.policy_system, L"");
}

TEST(AccountPrivileges, FailuresCarryTheConvertedStatus) {
  FakeMachine machine;
  const SidHolder svc = Sid(machine.AddUser(L"svc").sid);
  machine.Fail("LsaAddAccountRights", 0xC0000060);  // STATUS_NO_SUCH_PRIVILEGE
  Common::Error error = native_testing::Thrown([&] { AddAccountPrivilege(svc, L"SeNoSuchRight"); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x450001u);
  EXPECT_EQ(Common::Error::ToString(error), L"LsaAddAccountRights failed");
  EXPECT_EQ(native_testing::WindowsErrorOf(error), 0x80070000u + ERROR_NO_SUCH_PRIVILEGE);
  EXPECT_EQ(machine.Count("LsaClose"), 1);

  // Listing that fails answers false; a policy that cannot be opened throws from both.
  machine.Fail("LsaEnumerateAccountRights", 0xC0000022);
  EXPECT_FALSE(HasAccountPrivilege(svc, L"SeServiceLogonRight"));
  machine.Fail("LsaOpenPolicy", 0xC0000022);  // STATUS_ACCESS_DENIED
  for (int operation = 0; operation < 2; ++operation) {
    error = native_testing::Thrown([&] {
      if (operation == 0)
        AddAccountPrivilege(svc, L"SeServiceLogonRight");
      else
        HasAccountPrivilege(svc, L"SeServiceLogonRight");
    });
    EXPECT_EQ(Common::Error::GetCode(error), 0x450001u);
    EXPECT_EQ(Common::Error::ToString(error), L"LsaOpenPolicy failed");
    EXPECT_EQ(native_testing::WindowsErrorOf(error), 0x80070005u);
  }
  EXPECT_EQ(machine.Count("LsaClose"), 2);
  EXPECT_EQ(machine.open_buffers, 0);
}

}  // namespace
