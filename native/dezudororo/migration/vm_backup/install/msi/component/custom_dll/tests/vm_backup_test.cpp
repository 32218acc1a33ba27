// The VM backup component: the account names handed to the group step, the failure road (on Wine's own WMI
// and groups, and for a failing group step), and the preparation's lines.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/migration/vm_backup/install/msi/component/custom_dll/main.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "testing/folders.h"
#include "testing/msi/session.h"
#include "testing/override.h"

namespace {

using inst_supp_test::HasLine;
using inst_supp_test::Session;
using Lines = std::vector<std::string>;

std::wstring Package() {
  return native_testing::ProgramFolder() + L"\\zentrova_steps.msi";
}

std::wstring g_account;
std::wstring g_group_asked;
std::wstring g_account_asked;
bool g_fail_add = false;

VMBackup::detail::Calls FakeCalls() {
  return {[] { return g_account; }, [] { return std::wstring(L"BUILTIN\\Administrators"); },
          [](MSIHANDLE, const std::wstring& group, const std::wstring& account) {
            g_group_asked = group;
            g_account_asked = account;
            return g_fail_add ? Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x140BB8, "add failed")
                              : Common::Error();
          },
          VMBackup::detail::g_calls.remember_service_pid};
}

int Sc(const std::string& arguments) {
  return std::system(("sc " + arguments + " >NUL 2>&1").c_str());
}

TEST(AccountNames, SplitAndTrimmedForTheGroupStep) {
  EXPECT_EQ(VMBackup::AccountNameForGroup(L".\\svc"), L"svc");
  EXPECT_EQ(VMBackup::AccountNameForGroup(L"DOMAIN\\svc"), L"DOMAIN\\svc");
  EXPECT_EQ(VMBackup::AccountNameForGroup(L"LocalSystem"), L"LocalSystem");
  EXPECT_EQ(VMBackup::AccountNameForGroup(L"..\\svc"), L"..\\svc");
  EXPECT_EQ(VMBackup::NameWithoutDomain(L"BUILTIN\\Administrators"), L"Administrators");
  EXPECT_EQ(VMBackup::NameWithoutDomain(L"Administrators"), L"Administrators");
  EXPECT_EQ(VMBackup::SplitAccountName(L"a\\b\\c").domain, L"a");
  EXPECT_EQ(VMBackup::SplitAccountName(L"a\\b\\c").name, L"b\\c");
}

TEST(VMBackupInstall, GivesTheGroupStepTheAccountAndGroupNames) {
  native_testing::Override calls(VMBackup::detail::g_calls, FakeCalls());
  const struct {
    const wchar_t* account;
    const wchar_t* passed;
  } cases[] = {{L".\\brimwald", L"brimwald"},
               {L"DOMAIN\\brimwald", L"DOMAIN\\brimwald"},
               {L"LocalSystem", L"LocalSystem"}};
  for (const auto& c : cases) {
    g_account = c.account;
    g_fail_add = false;
    Session session(Package(), {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}});
    EXPECT_EQ(VMBackup::Install(session.handle()), 0u);
    EXPECT_EQ(g_group_asked, L"Administrators");
    EXPECT_EQ(g_account_asked, c.passed);
    const Lines lines = session.TakeLines();
    EXPECT_TRUE(HasLine(lines, "VMBackup::Install: Started."));
    EXPECT_TRUE(HasLine(lines, "VMBackup::Install: Completed successfully."));
  }
}

TEST(VMBackupInstall, WithoutTheServiceTheGroupStepGetsAnEmptyAccount) {
  VMBackup::detail::Calls calls = FakeCalls();
  calls.get_service_account = VMBackup::detail::g_calls.get_service_account;  // Wine's WMI: no "Brimwald"
  native_testing::Override fake(VMBackup::detail::g_calls, calls);
  g_account_asked = L"<none>";
  g_fail_add = false;
  Session session(Package(), {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}});
  EXPECT_EQ(VMBackup::Install(session.handle()), 0u);
  EXPECT_EQ(g_account_asked, L"");
}

TEST(VMBackupInstall, AFailingGroupStepFailsTheAction) {
  native_testing::Override calls(VMBackup::detail::g_calls, FakeCalls());
  g_account = L".\\brimwald";
  g_fail_add = true;
  Session session(Package(), {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}});
  EXPECT_EQ(VMBackup::Install(session.handle()), 1603u);
  const Lines lines = session.TakeLines();
  EXPECT_TRUE(HasLine(
      lines, "VMBackup::Install: Failed to add brimwald service user to 'Administrators' group with error:"));
  EXPECT_TRUE(HasLine(lines, "add failed"));
  EXPECT_TRUE(HasLine(lines, "728029")) << lines.size();
  EXPECT_FALSE(HasLine(lines, "succeeded."));
}

TEST(VMBackupInstall, WineTakesTheFailureRoad) {
  // Wine's WMI lists the service, without its logon account.
  Sc("create Brimwald binPath= C:\\windows\\system32\\cmd.exe");
  Session session(Package(), {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}});
  EXPECT_EQ(VMBackup::Install(session.handle()), 1603u);
  const Lines lines = session.TakeLines();
  EXPECT_TRUE(HasLine(lines, "Failed to add brimwald service user to 'Administrators' group with error:"));
  EXPECT_TRUE(HasLine(lines, "728029")) << lines.size();
  EXPECT_TRUE(HasLine(lines, "1403f3") || HasLine(lines, "1403F3"));
  Sc("delete Brimwald");
}

TEST(VMBackupPrepn, ReportsAFailedProcessRecordAndTellsOfARemoval) {
  {
    Session session(Package(), {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}});
    EXPECT_EQ(VMBackup::Prepn(session.handle()), 0u);
    std::unique_ptr<CustomActionData> data(CustomActionData::Open(session.handle(), VMBackup::kFamily));
    std::wstring found;
    EXPECT_TRUE(data->GetProperty(L"BrimwaldProcessId", found));
    EXPECT_EQ(found, L"0");  // no service "Brimwald" here
    session.TakeLines();
    VMBackup::detail::Calls calls = VMBackup::detail::g_calls;
    calls.remember_service_pid = [](MSIHANDLE, const std::wstring&, CustomActionData&) { return false; };
    native_testing::Override failing(VMBackup::detail::g_calls, calls);
    EXPECT_EQ(VMBackup::Prepn(session.handle()), 0u);
    const Lines lines = session.TakeLines();
    EXPECT_TRUE(HasLine(lines, "VMBackup::Prepn: Failed to remember Brimwald service PID.")) << lines.size();
    EXPECT_TRUE(HasLine(lines, "72a026") || HasLine(lines, "72A026"));
    EXPECT_TRUE(HasLine(lines, "VMBackup::Prepn: Completed successfully."));
  }
  Session removal(Package(),
                  {{L"MsiSuppCustomActionData", inst_supp_test::ProcessStore()}, {L"SKIP_MAIN", L"1"}});
  EXPECT_EQ(VMBackup::Prepn(removal.handle()), 0u);
  EXPECT_TRUE(HasLine(removal.TakeLines(), "VMBackup::Prepn: Product will be removed."));
}

}  // namespace
