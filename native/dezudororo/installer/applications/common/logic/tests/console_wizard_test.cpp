// The quiet driver over the delivered specification in the test program's archive: the command-line paths
// (help, a bad option, the status document) with the log they leave.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/logic/tests/uninstall_test_kit.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/console_wizard.h"
#include "dezudororo/installer/impl/operations/tests/operations_test_kit.h"
#include "testing/override.h"

namespace {

using namespace HalbrinInstaller;

std::wstring StatusPath() {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + L"ruskel_wizard_status.json";
}

std::uint32_t RunQuiet(const std::wstring& command_line) {
  auto logic = std::make_shared<UninstallLogic>();
  auto options = std::make_shared<OptionsProcessor>(command_line);
  options->Add(std::make_shared<UninstallOptionsProvider>());
  logic->SetOptions(options);
  logic->SetPreset(std::make_shared<InstallerPreset>());
  return UninstallConsoleWizard(logic).Run();
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t CountStarting(const std::vector<std::string>& lines, const std::string& start) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

TEST(UninstallConsoleWizard, CommandLinePaths) {
  const std::wstring path = StatusPath();
  const std::wstring status = L" --status \"" + path + L"\"";
  const struct {
    std::wstring command_line;
    std::uint32_t code;
    bool written;
    std::vector<std::string> steps;  // entry lines in order
    std::size_t issues;              // command-line issue lines
  } cases[] = {
      {L"--help", 0, false, {"Run", "Initialize"}, 0},
      {L"--quiet --help" + status, 0, false, {"Run", "Initialize"}, 0},
      {L"--quiet --bogus" + status, kInvalidCommandLineCode, false, {"Run", "Initialize", "Prepare"}, 1},
      {L"--quiet --bogus --other=1" + status, kInvalidCommandLineCode, false, {"Run", "Initialize", "Prepare"}, 2},
      {L"--quiet" + status, 0, true, {"Run", "Initialize", "Prepare", "Status"}, 0},
  };
  for (const auto& c : cases) {
    DeleteFileW(path.c_str());
    ruskel_test::Journal journal;
    ruskel_test::LogCapture capture(journal);
    ASSERT_TRUE(capture.ok());
    const std::string name = Common::WideToUtf8(c.command_line);
    EXPECT_EQ(RunQuiet(c.command_line), c.code) << name;
    EXPECT_EQ(std::filesystem::exists(std::filesystem::path(path)), c.written) << name;
    const std::vector<std::string> lines = journal.Entries();
    std::vector<std::string> steps;
    for (const std::string& line : lines) {
      if (line.rfind("log1: UninstallConsoleWizard::", 0) == 0) steps.push_back(line.substr(30));
    }
    EXPECT_EQ(steps, c.steps) << name;
    EXPECT_EQ(CountStarting(lines, "log: The command-line parameters issue: "), c.issues) << name;
    const bool help = c.command_line.find(L"--help") != std::wstring::npos;
    // The help text is one line holding every option, the hidden one too.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("--log-dir") != std::string::npos; }),
              help ? 1 : 0)
        << name;
    if (c.code == kInvalidCommandLineCode) {
      // The failure's full text comes last, after every issue.
      ASSERT_FALSE(lines.empty()) << name;
      EXPECT_NE(lines.back().find("Invalid parameters in the command-line."), std::string::npos) << lines.back();
    }
    if (c.written) {
      EXPECT_EQ(CountStarting(lines, "log: Status information successfully written to '"), 1u) << name;
      EXPECT_TRUE(Has(lines, "log: Operation 'StatusOperation' has been successfully completed.")) << name;
    }
  }
  DeleteFileW(path.c_str());
}

bool g_admin = true;
bool g_service_query_fails = false;
bool ServiceStopped(const std::wstring&) {
  if (g_service_query_fails) throw Common::MakeError(COMMON_ERROR_SITE, 5);
  return true;
}

// Not a step of Run: called alone. Warnings are logged only; an error fails it after being logged.
TEST(UninstallConsoleWizard, CheckLaunchConditions) {
  auto calls = DezudororoInstaller::detail::g_inspection_calls;
  calls.is_user_admin = [] { return g_admin; };
  calls.is_service_stopped = &ServiceStopped;
  native_testing::Override table(DezudororoInstaller::detail::g_inspection_calls, calls);
  const struct {
    bool admin;
    bool query_fails;
    std::uint32_t code;
    const char* issue;
  } cases[] = {
      {true, false, 0, nullptr},
      {true, true, 0,
       "log: The issue: (0) Failed to check if another installation is in progress. If you continue, the setup "
       "program may fail."},
      {false, false, kCriticalIssuesCode, "log: The issue: (1) Only administrators can install the product."},
  };
  for (const auto& c : cases) {
    g_admin = c.admin;
    g_service_query_fails = c.query_fails;
    ruskel_test::Journal journal;
    ruskel_test::LogCapture capture(journal);
    ASSERT_TRUE(capture.ok());
    UninstallConsoleWizard wizard(std::make_shared<UninstallLogic>());
    std::uint32_t code = 0;
    try {
      wizard.CheckLaunchConditions();
    } catch (const Common::Error& error) {
      code = Common::Error::GetCode(error);
    }
    EXPECT_EQ(code, c.code) << c.issue;
    const std::vector<std::string> lines = journal.Entries();
    EXPECT_EQ(CountStarting(lines, "log: The issue: "), c.issue != nullptr ? 1u : 0u);
    if (c.issue != nullptr) EXPECT_TRUE(Has(lines, c.issue)) << c.issue;
    EXPECT_TRUE(Has(lines, "log1: UninstallConsoleWizard::CheckLaunchConditions"));
  }
  g_admin = true;
  g_service_query_fails = false;
}

}  // namespace
