// The framework's exports and the installer support functions inside real installations: Wine's Windows
// Installer runs the test package through msiexec and through the tests' installer driver, whose record
// handler sees each entry as the action wrote it. The driver's output: one message per "KIND: " line start,
// an entry without template shown as "1: <text> ".
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "frame/tests/support.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "winex/registry.h"

namespace {

std::wstring Package() { return frame_test::ProgramFolder() + L"\\inst_supp_actions.msi"; }

void RemoveIfInstalled() {
  if (MsiQueryProductStateW(ACTIONS_PRODUCT_CODE) == INSTALLSTATE_DEFAULT) {
    frame_test::Run(L"msiexec.exe /x \"" + Package() + L"\" /qn");
  }
  ASSERT_NE(MsiQueryProductStateW(ACTIONS_PRODUCT_CODE), INSTALLSTATE_DEFAULT);
}

struct Installation {
  DWORD result = 0;
  std::string output;                // the driver's output, or msiexec's log
  std::vector<std::string> entries;  // the driver's INFO texts of entries without template
};

// The entries of the driver's output that carry one field, as written.
std::vector<std::string> Entries(const std::string& output) {
  static const std::regex start("^(INFO|PROGRESS|COMMONDATA|result): ");
  std::vector<std::string> messages;
  std::size_t position = 0;
  while (position < output.size()) {
    std::size_t end = output.find('\n', position);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(position, end - position);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::regex_search(line, start) || messages.empty()) {
      messages.push_back(line);
    } else {
      messages.back() += "\n" + line;
    }
    position = end + 1;
  }
  std::vector<std::string> entries;
  for (const std::string& message : messages) {
    if (message.starts_with("INFO: 1: ") && message.ends_with(" ") && message.find(" 2: ") == std::string::npos) {
      entries.push_back(message.substr(9, message.size() - 10));
    }
  }
  return entries;
}

Installation Drive(const std::wstring& arguments) {
  const frame_test::Finished run =
      frame_test::Run(L"\"" + frame_test::ProgramFolder() + L"\\inst_supp_msi_driver.exe\" " + arguments);
  Installation installation{run.exit_code, run.output, Entries(run.output)};
  RemoveIfInstalled();
  return installation;
}

Installation Install(const std::wstring& properties) {
  return Drive(L"\"" + Package() + L"\" " + properties);
}

// msiexec's own log: Wine formats an entry's text once more on its way there, reading the stamp's brackets
// as a property reference, so checks of this log leave the stamp out.
Installation Msiexec(const std::wstring& properties) {
  const std::wstring log = frame_test::ProgramFolder() + L"\\inst_supp_actions.log";
  DeleteFileW(log.c_str());
  const frame_test::Finished run =
      frame_test::Run(L"msiexec.exe /i \"" + Package() + L"\" /qn /l*v \"" + log + L"\" " + properties);
  Installation installation{run.exit_code, frame_test::ReadInstallerLog(log), {}};
  RemoveIfInstalled();
  return installation;
}

// The texts of an action's runner entries, each checked to start with the stamp and "<action>: ".
std::vector<std::string> ActionEntries(const Installation& installation, const std::string& action) {
  const std::regex stamped("^\\[[0-2][0-9]:[0-5][0-9]:[0-5][0-9]:[0-9]{3}\\]: " + action + ": ");
  std::vector<std::string> texts;
  for (const std::string& entry : installation.entries) {
    if (entry.find(action + ": ") == std::string::npos) continue;
    std::smatch match;
    EXPECT_TRUE(std::regex_search(entry, match, stamped)) << entry;
    if (!match.empty()) texts.push_back(entry.substr(match.length(0)));
  }
  return texts;
}

// The support library's own lines: "TAVRIX:" entries, as written.
std::vector<std::string> SupportLines(const Installation& installation) {
  std::vector<std::string> lines;
  for (const std::string& entry : installation.entries) {
    if (entry.starts_with("TAVRIX:")) lines.push_back(entry);
  }
  return lines;
}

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
  const msi_api::detail::InstallerApi saved = msi_api::detail::g_installer_api;
  msi_api::detail::g_installer_api.set_mode = &RefuseMode;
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
  msi_api::detail::g_installer_api = saved;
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
