// The framework's exports and the installer support functions inside real installations: Wine's Windows
// Installer runs the test package through msiexec and through the tests' installer driver, whose record
// handler sees each entry as the action wrote it. The driver's output: one message per "KIND: " line start,
// an entry without template shown as "1: <text> ".
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/tests/support.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "testing/msi/installer_run.h"
#include "testing/override.h"
#include "winex/registry.h"

namespace {

using inst_supp_test::ActionEntries;
using inst_supp_test::Installation;
using inst_supp_test::SupportLines;

const inst_supp_test::Package& Actions() {
  static const inst_supp_test::Package package =
      inst_supp_test::TestPackage(L"inst_supp_actions.msi", ACTIONS_PRODUCT_CODE);
  return package;
}

std::wstring Package() { return Actions().path; }

void RemoveIfInstalled() {
  inst_supp_test::RemoveIfInstalled(Actions());
  ASSERT_NE(MsiQueryProductStateW(ACTIONS_PRODUCT_CODE), INSTALLSTATE_DEFAULT);
}

Installation Drive(const std::wstring& arguments) { return inst_supp_test::Drive(Actions(), arguments); }

Installation Install(const std::wstring& properties) { return inst_supp_test::Install(Actions(), properties); }

Installation Msiexec(const std::wstring& properties) { return inst_supp_test::Msiexec(Actions(), properties); }

using Texts = std::vector<std::string>;

class Installer : public testing::Test {
 protected:
  static void SetUpTestSuite() { RemoveIfInstalled(); }
};

TEST_F(Installer, RunnerFramesEachActionWithItsOwnPrefix) {
  const Installation run = Install(L"SCENARIO=runner");
  ASSERT_EQ(run.result, 0u) << run.output;
  EXPECT_EQ(ActionEntries(run, "TestSuccess"),
            (Texts{"execution started", "working on item 7", "completed successfully"}));
  EXPECT_EQ(ActionEntries(run, "TestNested"),
            (Texts{"execution started", "Outer::Run: in the outer scope", "Outer::Run: Inner: started.",
                   "Outer::Run: Inner: in the inner scope", "Outer::Run: Inner: completed.",
                   "Outer::Run: back in the outer scope", "completed successfully"}));
  // The second action's entries carry its name alone, after all of the first one's.
  ASSERT_EQ(run.entries.size(), 10u) << run.output;
  for (std::size_t i = 0; i < run.entries.size(); ++i) {
    EXPECT_NE(run.entries[i].find(i < 3 ? "]: TestSuccess: " : "]: TestNested: "), std::string::npos)
        << run.entries[i];
  }

  const Installation logged = Msiexec(L"SCENARIO=runner");
  EXPECT_EQ(logged.result, 0u) << logged.output;
  for (const char* line : {"TestSuccess: execution started", "TestSuccess: completed successfully",
                           "TestNested: Outer::Run: Inner: in the inner scope"}) {
    EXPECT_NE(logged.output.find(line), std::string::npos) << line << "\n" << logged.output;
  }
}

TEST_F(Installer, RunnerOutcomesAndResultCodes) {
  const struct {
    const wchar_t* scenario;
    const char* action;
    DWORD result;
    const char* last_begins;  // the action's last entry
    const char* last_holds;
  } cases[] = {
      {L"nocommand", "TestNoCommand", ERROR_INSTALL_FAILURE, "an error has been thrown:\n\nError 0x450001: An internal error.",
       "| function: CustomActionFramework::ExecuteCustomAction"},
      {L"cancel", "TestCancel", ERROR_INSTALL_USEREXIT, "user terminated prematurely", ""},
      {L"cancelcause", "TestCancelAsCause", ERROR_INSTALL_FAILURE,
       "an error has been thrown:\n\nError 0x450005: Failed to get property 'TEST_PROPERTY'.",
       "error 0x450007: The installation has been canceled by user."},
      {L"standard", "TestStandardFailure", ERROR_INSTALL_FAILURE, "an error has been thrown:\n\na standard failure\n",
       ""},
  };
  for (const auto& c : cases) {
    const Installation run = Install(std::wstring(L"SCENARIO=") + c.scenario);
    EXPECT_EQ(run.result, c.result) << c.action << "\n" << run.output;
    EXPECT_NE(run.output.find("result: " + std::to_string(c.result)), std::string::npos) << run.output;
    const Texts texts = ActionEntries(run, c.action);
    ASSERT_EQ(texts.size(), 2u) << c.action << "\n" << run.output;
    EXPECT_EQ(texts[0], "execution started");
    EXPECT_TRUE(texts[1].starts_with(c.last_begins)) << texts[1];
    EXPECT_NE(texts[1].find(c.last_holds), std::string::npos) << texts[1];
    if (texts[1].starts_with("an error")) {
      EXPECT_TRUE(texts[1].ends_with("\n")) << texts[1];
    }
  }

  const Installation logged = Msiexec(L"SCENARIO=nocommand");
  EXPECT_EQ(logged.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE));
  EXPECT_NE(logged.output.find("TestNoCommand: an error has been thrown:"), std::string::npos) << logged.output;
}

// A forwarding export's body that throws std::bad_alloc: the guard's line, and the failure result.
TEST_F(Installer, ForwardedExportThrowingIsOneLineAndFailure) {
  const Installation run = Msiexec(L"SCENARIO=forwarded");
  EXPECT_EQ(run.result, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << run.output;
  EXPECT_NE(run.output.find("TestForwardedBadAlloc: unexpected exception: std::bad_alloc"), std::string::npos)
      << run.output;
}

TEST_F(Installer, PropertiesAndFolders) {
  const Installation run = Install(L"SCENARIO=properties");
  ASSERT_EQ(run.result, 0u) << run.output;
  const Texts lines = SupportLines(run);
  ASSERT_EQ(lines.size(), 5u) << run.output;
  EXPECT_EQ(lines[0], "TAVRIX:test: absent 1 []");
  EXPECT_EQ(lines[1], "TAVRIX:test: set 1 [set value]");
  EXPECT_EQ(lines[2], "TAVRIX:test: folder 1 [C:\\Program Files\\dirlink-action-tests\\]");
  EXPECT_TRUE(lines[3].starts_with("TAVRIX:ERROR: getfolder: MsiGetTargetPathW(folder=NO_SUCH_DIRECTORY) res="))
      << lines[3];
  EXPECT_EQ(lines[4], "TAVRIX:test: no folder 0 [untouched]");
}

TEST_F(Installer, InstallModesFromCommandLineProperties) {
  const struct {
    const wchar_t* properties;
    const char* line;
  } cases[] = {
      {L"", "TAVRIX:test: install mode 1"},
      {L"REMOVE=ALL", "TAVRIX:test: install mode 2"},
      {L"REMOVE=all", "TAVRIX:test: install mode 1"},
      {L"REMOVE=\"ALL,Main\"", "TAVRIX:test: install mode 1"},
      {L"REINSTALL=ALL", "TAVRIX:test: install mode 3"},
      {L"REMOVE=all REINSTALL=ALL", "TAVRIX:test: install mode 3"},
  };
  for (const auto& c : cases) {
    const Installation run = Install(std::wstring(L"SCENARIO=mode ") + c.properties);
    EXPECT_EQ(SupportLines(run), Texts{c.line}) << run.output;
  }
}

bool RebootValuePresent() {
  const frame_test::Finished query = frame_test::Run(
      L"reg.exe query \"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce\" /reg:64");
  return query.output.find("*___MsiRebootRequired___") != std::string::npos;
}

TEST_F(Installer, RebootAcceptedByTheInstallerOrWithdrawn) {
  const Windows::Registry machine(HKEY_LOCAL_MACHINE, 1);
  machine.DeleteValue(msi_api::kRunOnceKey, msi_api::kRebootRequiredValue);
  const Installation accepted = Install(L"SCENARIO=reboot TEST_REBOOT=1 REBOOT=ReallySuppress");
  EXPECT_EQ(accepted.result, static_cast<DWORD>(ERROR_SUCCESS_REBOOT_REQUIRED)) << accepted.output;
  EXPECT_EQ(SupportLines(accepted),
            (Texts{"TAVRIX:msi_api::reboot(hInstall, Set): Start with Set='1'.",
                   "TAVRIX:msi_api::reboot(hInstall, Set): MSIRUNMODE_REBOOTATEND was set successfully."}));
  EXPECT_FALSE(RebootValuePresent());

  const Installation withdrawn = Install(L"SCENARIO=reboot TEST_REBOOT=0");
  EXPECT_EQ(withdrawn.result, 0u) << withdrawn.output;
  EXPECT_EQ(SupportLines(withdrawn),
            (Texts{"TAVRIX:msi_api::reboot(hInstall, Set): Start with Set='0'.",
                   "TAVRIX:msi_api::reboot(hInstall, Set): value '*___MsiRebootRequired___' successfully deleted "
                   "from registry path 'Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce'."}));
  EXPECT_FALSE(RebootValuePresent());
}

// What Windows answers for the reboot mode of a handle that is no installation's.
UINT WINAPI RefuseMode(MSIHANDLE, MSIRUNMODE, BOOL) { return ERROR_INVALID_HANDLE; }

TEST(Reboot, RefusedByTheInstallerWritesTheRunOnceValue) {
  native_testing::Override saved(msi_api::detail::g_installer_calls);
  msi_api::detail::g_installer_calls.set_mode = &RefuseMode;
  msi_api::reboot(0, true);
  const frame_test::Finished query = frame_test::Run(
      L"reg.exe query \"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce\" /reg:64");
  EXPECT_NE(query.output.find("*___MsiRebootRequired___"), std::string::npos) << query.output;
  EXPECT_NE(query.output.find("REG_SZ"), std::string::npos) << query.output;
  DWORD type = 0;
  DWORD size = 0;
  const Windows::Registry machine(HKEY_LOCAL_MACHINE, 1);
  ASSERT_TRUE(machine.QueryValue(msi_api::kRunOnceKey, msi_api::kRebootRequiredValue, size, &type));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 4u);
  msi_api::reboot(0, false);
  EXPECT_FALSE(RebootValuePresent());
}

TEST_F(Installer, DriverAnswersWhatAnActionSends) {
  const Installation run = Drive(L"--answer \"PROGRESS~2: 4711=2\" --answer \"COMMONDATA~test caption=1\" \"" +
                                 Package() + L"\" SCENARIO=messages");
  ASSERT_EQ(run.result, 0u) << run.output;
  EXPECT_NE(run.output.find("\nPROGRESS: 1: 2 2: 4711 "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("test caption"), std::string::npos) << run.output;
  EXPECT_EQ(SupportLines(run), Texts{"TAVRIX:test: answers 2 1"});
}

}  // namespace
