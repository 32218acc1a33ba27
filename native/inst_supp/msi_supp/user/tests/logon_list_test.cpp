// The XP logon-screen rule on Wine's registry: the sole administrator's UserList value, read back with
// reg query; the key missing, and other groups.
#include "inst_supp/msi_supp/user/service_users.h"

#include "inst_supp/msi_supp/user/tests/user_test_support.h"

namespace {

using user_test::AccountTest;
using user_test::FakeMachine;
using user_test::Has;

const std::wstring kKey = std::wstring(L"HKLM\\") + kLogonScreenUserListKey;

frame_test::Finished Reg(const std::wstring& arguments) {
  return frame_test::Run(L"reg.exe " + arguments);
}

class LogonList : public AccountTest {
 public:
  LogonList() : AccountTest(FakeMachine::Kind::kWindowsXP) {}
  void TearDown() override { Reg(L"delete \"" + kKey + L"\" /f"); }
};

TEST_F(LogonList, TheSoleAdministratorStaysOnTheLogonScreen) {
  Reg(L"delete \"" + kKey + L"\" /f");
  // Without the key nothing is created.
  const Common::Error missing = ShowAdminAtLogonXp(install(), L"Administrators");
  EXPECT_EQ(user_test::Code(missing), 0xBE0081u);
  std::vector<std::string> lines = Lines();
  EXPECT_TRUE(Has(lines, "TAVRIX:ShowAdminAtLogonXp: the system is xp"));
  EXPECT_TRUE(Has(lines, "TAVRIX:ShowAdminAtLogonXp: failed to show user. Administrator."));
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_NE(Reg(L"query \"" + kKey + L"\"").exit_code, 0u);

  ASSERT_EQ(Reg(L"add \"" + kKey + L"\" /f").exit_code, 0u);
  ASSERT_FALSE(ShowAdminAtLogonXp(install(), L"BUILTIN\\Administrators"));
  const frame_test::Finished query = Reg(L"query \"" + kKey + L"\" /v Administrator");
  EXPECT_EQ(query.exit_code, 0u);
  EXPECT_NE(query.output.find("REG_DWORD"), std::string::npos) << query.output;
  EXPECT_NE(query.output.find("0x1"), std::string::npos) << query.output;
  lines = Lines();
  EXPECT_EQ(lines.back(), "TAVRIX:ShowAdminAtLogonXp: completed successfully for user 'Administrator'");
  // Another group, or a second administrator: nothing written.
  ASSERT_EQ(Reg(L"delete \"" + kKey + L"\" /v Administrator /f").exit_code, 0u);
  machine_.AddMember(L"Administrators", machine_.AddUser(L"Other").sid);
  for (const wchar_t* group : {L"Administrators", L"Users"}) {
    ASSERT_FALSE(ShowAdminAtLogonXp(install(), group));
    EXPECT_EQ(Lines().back(), "TAVRIX:ShowAdminAtLogonXp: finished because it is not Administrators group");
  }
  EXPECT_NE(Reg(L"query \"" + kKey + L"\" /v Administrator").exit_code, 0u);
}

}  // namespace
