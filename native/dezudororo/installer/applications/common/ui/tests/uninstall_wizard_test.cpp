// The uninstall wizard run modally over the uninstall model of the delivered specification (in the archive), in
// a prefix where nothing of the product is installed: the flow's stops and the texts. A timer of the thread
// watches the wizard and closes it once it has stopped.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/logic/tests/uninstall_test_kit.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/installation_messages_dialogs.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/uninstall_wizard_base.h"
#include "dezudororo/installer/domain/configuration/specification.h"
#include "dezudororo/installer/domain/installer/inspection.h"
#include "dezudororo/installer/impl/operations/tests/operations_test_kit.h"
#include "testing/override.h"
#include "widget_test_kit.h"

namespace {

using HalbrinInstaller::UninstallWizardBase;

// Counts the flow's steps as they arrive.
class CountingWizard final : public UninstallWizardBase {
 public:
  using UninstallWizardBase::UninstallWizardBase;
  // The count goes up before the base call, so the step at which the flow stops is itself counted:
  // a run that stops at the help page ends with stage1 at 1 and stage2 at 0.
  void OnPreparedStage1() override {
    ++stage1;
    UninstallWizardBase::OnPreparedStage1();
  }
  void OnPreparedStage2() override {
    ++stage2;
    UninstallWizardBase::OnPreparedStage2();
  }
  void OnPreparedStage3() override {
    ++stage3;
    UninstallWizardBase::OnPreparedStage3();
  }
  // Nothing resets the counters while a wizard lives, so a flow that starts over adds to them and
  // a second pass shows as stage1 == 2.
  int stage1 = 0;
  int stage2 = 0;
  int stage3 = 0;
};

// The wizard the timer's driver acts on, kept in a global because a TIMERPROC has no argument to
// carry it. Null means that there is nothing left to drive: a driver clears it once it has posted
// the close.
CountingWizard* g_wizard = nullptr;
std::vector<std::wstring> g_opened;
// The page a driver noted for its test, meant for comparing with the wizard's own pages while that
// wizard still exists.
const HalbrinInstaller::WizardPage* g_last_page = nullptr;
// How far a driver's script has got. RunDriven sets it to 0, and a test that expects 2 knows that
// its driver reached the closing step.
int g_script_step = 0;

// Closes the wizard once it shows a final page.
void CALLBACK CloseWhenStopped(HWND, UINT, UINT_PTR, DWORD) {
  // The null test comes first, as ticks can still arrive between the posted close and the end of
  // the run.
  if (g_wizard == nullptr || !g_wizard->IsFinished() || g_wizard->GetHandle() == nullptr) return;
  // Noted before the close is posted, so that it is the page on which the flow stopped.
  g_last_page = g_wizard->GetWalker().Current();
  PostMessageW(g_wizard->GetHandle(), WM_CLOSE, 0, 0);
  // Later ticks now return at once, so WM_CLOSE is posted a single time for each run.
  g_wizard = nullptr;
}

class UninstallWizardTest : public ::testing::Test {
 protected:
  // Runs the wizard modally with the driver called every 50 ms; the run's code.
  static INT_PTR RunDriven(CountingWizard& wizard, TIMERPROC driver = &CloseWhenStopped) {
    // The globals are set before the timer starts, because the driver can be called as soon as Run
    // handles messages.
    g_wizard = &wizard;
    g_last_page = nullptr;
    g_script_step = 0;
    // Without a window SetTimer picks the timer's id itself, and KillTimer needs that returned id.
    // The driver is called when this thread dispatches messages, that is, inside the wizard's
    // modal loop, so it can touch the wizard and the globals without locking.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, driver);
    const INT_PTR code = wizard.Run();
    KillTimer(nullptr, timer);
    // Also covers a run that ended without its driver's doing: the pointer must not outlive the
    // wizard, which is a local of the test.
    g_wizard = nullptr;
    return code;
  }
  void SetUp() override { g_opened.clear(); }
  widget_test::FixedMetrics metrics_;
  // Holds for the fixture's whole life. A target the wizard would open is recorded in g_opened,
  // and the call that takes a window does nothing, so a test leaves no browser or other program
  // behind.
  native_testing::Override<HalbrinInstaller::detail::DialogCalls> calls_{
      HalbrinInstaller::detail::g_dialog_calls,
      HalbrinInstaller::detail::DialogCalls{[](const std::wstring& target) { g_opened.push_back(target); },
                                            [](HWND) {}}};
};

TEST_F(UninstallWizardTest, HelpStopsOnTheHelpPageBeforeAnyCheck) {
  CountingWizard wizard(ruskel_test::NewLogic(L"--help"));
  EXPECT_EQ(RunDriven(wizard), 0);
  EXPECT_EQ(g_last_page, wizard.GetHelpPage());
  // The flow reached its first stage and went no further, which is how the help page comes before
  // the checks of the second.
  EXPECT_EQ(wizard.stage1, 1);
  EXPECT_EQ(wizard.stage2, 0);
  EXPECT_EQ(wizard.stage3, 0);
  // Set-up never ran: no view of the installed products.
  EXPECT_EQ(wizard.GetLogic()->GetFeatureToProductMapping(), nullptr);
}

// Closes the wizard once it shows the launch issues.
void CALLBACK CloseOnIssues(HWND, UINT, UINT_PTR, DWORD) {
  if (g_wizard == nullptr || g_wizard->GetHandle() == nullptr) return;
  // Waits for the issues page itself and does not ask IsFinished, unlike CloseWhenStopped.
  if (g_wizard->GetWalker().Current() != g_wizard->GetPreparingIssuesPage()) return;
  g_last_page = g_wizard->GetWalker().Current();
  PostMessageW(g_wizard->GetHandle(), WM_CLOSE, 0, 0);
  g_wizard = nullptr;
}

TEST_F(UninstallWizardTest, ALaunchIssueStopsOnTheIssuesPageBeforeTheSetUp) {
  // A copy of the current table with one entry changed: the administrator check answers no, and
  // the other inspections stay as they were. The override is declared before the wizard and so is
  // undone after it.
  auto calls = DezudororoInstaller::detail::g_inspection_calls;
  calls.is_user_admin = [] { return false; };
  native_testing::Override inspections(DezudororoInstaller::detail::g_inspection_calls, calls);
  CountingWizard wizard(ruskel_test::NewLogic(L""));
  EXPECT_EQ(RunDriven(wizard, &CloseOnIssues), 0);
  EXPECT_EQ(g_last_page, wizard.GetPreparingIssuesPage());
  // The second stage arrived and the issue stopped the flow there, so the third, and with it the
  // set-up, did not come.
  EXPECT_EQ(wizard.stage2, 1);
  EXPECT_EQ(wizard.stage3, 0);
  EXPECT_TRUE(wizard.GetInspectionIssues()->HasIssues());
  EXPECT_EQ(wizard.GetLogic()->GetFeatureToProductMapping(), nullptr);
}

TEST_F(UninstallWizardTest, NothingInstalledEndsWithoutAskingThePassword) {
  CountingWizard wizard(ruskel_test::NewLogic(L""));
  EXPECT_EQ(RunDriven(wizard), 0);
  // All the stages ran here, so the stop comes from finding nothing installed and not from an
  // earlier check.
  EXPECT_EQ(wizard.stage3, 1);
  ASSERT_EQ(g_last_page, wizard.GetCompletedPage());
  EXPECT_EQ(wizard.GetCompletedPage()->GetResultKind(), HalbrinInstaller::PageCompleted::kNothingToUninstall);
  EXPECT_EQ(wizard.GetCompletedPage()->GetTitleLabel()->GetText(), L"There are no components to uninstall.");
  EXPECT_FALSE(wizard.GetPasswordPage()->IsShownInTree());
}

// Past the nothing-to-uninstall stop: 184 gives the components page, 124 runs the (empty) removal to its
// completion with the progress page and the running flag.
bool g_progress_seen = false;
void CALLBACK DriveRemoval(HWND, UINT, UINT_PTR, DWORD) {
  CountingWizard* wizard = g_wizard;
  if (wizard == nullptr || wizard->GetHandle() == nullptr) return;
  const HalbrinInstaller::WizardPage* current = wizard->GetWalker().Current();
  // The completed page is met twice, first for nothing to uninstall and then for the finished
  // removal. The script step tells the two apart.
  if (g_script_step == 0 && current == wizard->GetCompletedPage()) {
    wizard->OnCommand(HalbrinInstaller::kPasswordAcceptedCommand, 0);
    // Here this is the page after the first command, not the last page of the run; the test
    // expects the components page.
    g_last_page = wizard->GetWalker().Current();
    wizard->OnCommand(HalbrinInstaller::kUninstallCommand, 0);
    // Read in the same callback as the command, before the message loop goes on, since an empty
    // removal may be over by the next tick.
    g_progress_seen = wizard->GetWalker().Current() == wizard->GetProgressPage() && wizard->IsOperationRunning();
    g_script_step = 1;
  } else if (g_script_step == 1 && !wizard->IsOperationRunning() && current == wizard->GetCompletedPage()) {
    g_script_step = 2;
    PostMessageW(wizard->GetHandle(), WM_CLOSE, 0, 0);
    g_wizard = nullptr;
  }
}

TEST_F(UninstallWizardTest, PasswordAcceptedThenUninstallRunsToCompletion) {
  CountingWizard wizard(ruskel_test::NewLogic(L""));
  g_progress_seen = false;
  EXPECT_EQ(RunDriven(wizard, &DriveRemoval), 0);
  EXPECT_EQ(g_script_step, 2);
  EXPECT_EQ(g_last_page, wizard.GetComponentsPage());
  EXPECT_TRUE(g_progress_seen);
  EXPECT_TRUE(g_opened.empty());  // the empty start link opens nothing
  EXPECT_EQ(wizard.GetCompletedPage()->GetResultKind(), HalbrinInstaller::PageCompleted::kUninstalled);
  EXPECT_EQ(wizard.GetCompletedPage()->GetTitleLabel()->GetText(), L"The uninstallation was successfully completed.");
}

// A component record whose reads fail with an exception other than the product's errors.
class ThrowingUnit final : public DezudororoInstaller::SpecificationUnit {
 public:
  // The record claims to have every property, so a reader is led on to GetProperty. There the id
  // reads normally and only the feature and the package throw.
  std::vector<std::string> GetPropertyNames() const override { return {"id", "msi.feature"}; }
  bool HasProperty(const std::string&) const override { return true; }
  std::wstring GetProperty(const std::string& key) const override {
    if (key == "msi.feature" || key == "msi.package") throw std::runtime_error("no memory");
    return L"throwing";
  }
  void SetProperty(const std::string&, const std::wstring&) override {}
  std::vector<std::wstring> GetPropertyAttributes(const std::string&) const override { return {}; }
  void SetPropertyAttributes(const std::string&, const std::vector<std::wstring>&) override {}
};

// As DriveRemoval, with the component record g_broken_unit: the removal list cannot be made.
bool g_running_at_end = true;
// Set by the test before each run and reset after it; the driver picks it up from here for want of
// an argument.
DezudororoInstaller::Unit g_broken_unit;
void CALLBACK DriveBrokenRemoval(HWND, UINT, UINT_PTR, DWORD) {
  CountingWizard* wizard = g_wizard;
  if (wizard == nullptr || wizard->GetHandle() == nullptr) return;
  const HalbrinInstaller::WizardPage* current = wizard->GetWalker().Current();
  if (g_script_step == 0 && current == wizard->GetCompletedPage()) {
    // Added only after the flow has stopped with nothing to uninstall, so the stages before ran
    // without the broken record and the failure belongs to the making of the removal list.
    wizard->GetLogic()->GetSpecification()->Add(g_broken_unit);
    wizard->OnCommand(HalbrinInstaller::kPasswordAcceptedCommand, 0);
    wizard->OnCommand(HalbrinInstaller::kUninstallCommand, 0);
    g_script_step = 1;
  } else if (g_script_step == 1 && current == wizard->GetErrorPage()) {
    // The flag is recorded and not waited for: the test expects the operation to be over by the
    // time the error page shows.
    g_running_at_end = wizard->IsOperationRunning();
    g_script_step = 2;
    PostMessageW(wizard->GetHandle(), WM_CLOSE, 0, 0);
    g_wizard = nullptr;
  }
}

TEST_F(UninstallWizardTest, ARemovalListThatCannotBeMadeEndsOnTheErrorPage) {
  // A record that names no package (the product's error), and one whose reads throw (the internal error).
  auto broken = std::make_shared<DezudororoInstaller::SpecificationUnitImpl>();
  // It has a feature but no msi.package, which is what makes the removal list fail in the first
  // case.
  broken->SetProperty("id", L"broken");
  broken->SetProperty("msi.feature", L"Broken");
  const struct {
    DezudororoInstaller::Unit unit;
    std::uint32_t code;
  } cases[] = {{broken, 0x00624E81u}, {std::make_shared<ThrowingUnit>(), 0x00624E20u}};
  for (const auto& c : cases) {
    // A new journal for each case, so that the log line of the first cannot satisfy the search of
    // the second.
    ruskel_test::Journal journal;
    ruskel_test::LogCapture capture(journal);
    ASSERT_TRUE(capture.ok());
    CountingWizard wizard(ruskel_test::NewLogic(L""));
    // Starts as true, so the check below passes only if the driver reached the error page and
    // stored false.
    g_running_at_end = true;
    g_script_step = 0;
    g_broken_unit = c.unit;
    const INT_PTR code = RunDriven(wizard, &DriveBrokenRemoval);
    g_broken_unit.reset();
    ASSERT_EQ(g_script_step, 2) << c.code;
    EXPECT_FALSE(g_running_at_end);
    // Both cases show the same message; the result code is what tells the product's error from the
    // internal one.
    EXPECT_EQ(wizard.GetErrorPage()->GetMessage()->GetText(), L"The uninstallation has failed. For details, see the log.");
    EXPECT_EQ(static_cast<std::uint32_t>(code), c.code);
    const std::vector<std::string> lines = journal.Entries();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                             return line.find("Operation 'MakeUninstallOperations' failed with error:") != std::string::npos;
                           }),
              lines.end());
  }
}

// A language change once stopped on the help page: the flow starts over from Initialize.
void CALLBACK ChangeLanguageOnce(HWND, UINT, UINT_PTR, DWORD) {
  CountingWizard* wizard = g_wizard;
  if (wizard == nullptr || wizard->GetHandle() == nullptr) return;
  // Both sides are read anew at each tick, so the test also holds for the help page made after the
  // language change.
  if (wizard->GetWalker().Current() != wizard->GetHelpPage()) return;
  if (g_script_step == 0) {
    PostMessageW(wizard->GetHandle(), HalbrinInstaller::kLanguageChangedMessage, 0, 0);
    g_script_step = 1;
  } else if (wizard->stage1 == 2) {
    g_script_step = 2;
    PostMessageW(wizard->GetHandle(), WM_CLOSE, 0, 0);
    g_wizard = nullptr;
  }
}

TEST_F(UninstallWizardTest, ALanguageChangeRebuildsThePagesAndStartsAgain) {
  CountingWizard wizard(ruskel_test::NewLogic(L"--help"));
  RunDriven(wizard, &ChangeLanguageOnce);
  EXPECT_EQ(g_script_step, 2);
  EXPECT_EQ(wizard.stage1, 2);
  EXPECT_EQ(wizard.stage2, 0);
}

TEST_F(UninstallWizardTest, TheRemovalsTexts) {
  // Never run: the texts and the services are there as soon as the wizard is constructed.
  UninstallWizardBase wizard(ruskel_test::NewLogic(L""));
  EXPECT_EQ(wizard.GetCanceledText(), L"The uninstallation has been canceled.");
  EXPECT_EQ(wizard.GetFailedText(), L"The uninstallation has failed. For details, see the log.");
  EXPECT_EQ(wizard.GetCancelQuestion(), L"Are you sure that you want to cancel the uninstallation?");
  // The installation services are the wizard's own dialogs.
  EXPECT_NE(dynamic_cast<HalbrinInstaller::InstallationMessagesDialogs*>(wizard.GetMessageDialogs().get()), nullptr);
  EXPECT_NE(dynamic_cast<HalbrinInstaller::InstallationCancelController*>(wizard.GetCancelController().get()),
            nullptr);
}

}  // namespace
