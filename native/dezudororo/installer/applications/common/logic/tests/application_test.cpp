// The application run over a test application whose front ends fail on request, and the masking of the
// command line for the log.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "common/error.h"
#include "common/text.h"
#include "dezudororo/installer/applications/common/logic/application.h"
#include "dezudororo/installer/applications/common/logic/log_directory.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/console_wizard.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/installer_preset.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/applications/common/ui/page_error.h"
#include "dezudororo/installer/applications/common/ui/static_ex.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/interaction_dialog.h"
#include "dezudororo/installer/applications/common/ui/window.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/uninstall_wizard_base.h"
#include "dezudororo/installer/applications/common/ui/wizard_base.h"
#include "testing/folders.h"

namespace HalbrinInstaller {
namespace {

// A quiet driver that throws what the test asks for.
class ThrowingConsole final : public ConsoleWizardBase {
 public:
  explicit ThrowingConsole(std::function<std::uint32_t()> run) : run_(std::move(run)) {}
  std::uint32_t Run() override { return run_(); }
  void Initialize() override {}
  void Prepare() override {}
  void CheckLaunchConditions() override {}
  void VerifyOptions() override {}
  void Tune() override {}
  void Uninstall() override {}
  void Status() override {}

 private:
  std::function<std::uint32_t()> run_;
};

class TestApplication final : public Application {
 public:
  TestApplication(std::wstring command_line, std::function<std::uint32_t()> run)
      : Application(std::move(command_line)), run_(std::move(run)) {}
  std::unique_ptr<WizardBase> CreateWizard() override { throw std::logic_error("no wizard in this test"); }
  std::unique_ptr<ConsoleWizardBase> CreateConsoleWizard() override {
    return std::make_unique<ThrowingConsole>(run_);
  }

 private:
  std::function<std::uint32_t()> run_;
};

std::string ReadLog(const std::wstring& folder) { return native_testing::ReadAll(folder + L"\\bootstrapper.log"); }

TEST(ApplicationRun, FailuresOfTheFrontEndBecomeExitCodes) {
  const std::wstring folder = native_testing::TempFolder() + L"\\ruskel_application_" +
                              std::to_wstring(GetCurrentProcessId());
  const std::wstring quiet = L"--quiet --log-dir=\"" + folder + L"\"";
  const struct {
    const char* name;
    std::function<std::uint32_t()> run;
    std::uint32_t code;
    const char* logged;
  } cases[] = {
      {"finished", [] { return 7u; }, 7u, "Language: '"},
      {"standard exception", []() -> std::uint32_t { throw std::runtime_error("disk on fire"); },
       kUnexpectedExceptionCode, "disk on fire"},
      {"error", []() -> std::uint32_t {
         throw Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x00627539, "Stopped by the test.");
       },
       0x00627539u, "Stopped by the test."},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(TestApplication(quiet, row.run).Run(), row.code) << row.name;
    EXPECT_NE(ReadLog(folder).find(row.logged), std::string::npos) << row.name;
  }
  // A wizard that cannot be made is a standard exception too.
  EXPECT_EQ(TestApplication(L"--log-dir=\"" + folder + L"\"", [] { return 0u; }).Run(), kUnexpectedExceptionCode);
  EXPECT_NE(ReadLog(folder).find("no wizard in this test"), std::string::npos);
}

// Real uninstall wizards whose first modal run fails with the error; the second one is closed once it shows
// its error page, whose text is kept.
class FailingWizardApplication final : public Application {
 public:
  FailingWizardApplication(std::wstring command_line, Common::Error error)
      : Application(std::move(command_line)), error_(std::move(error)) {}
  std::unique_ptr<WizardBase> CreateWizard() override {
    auto logic = std::make_shared<UninstallLogic>();
    logic->SetOptions(GetOptions());
    logic->SetPreset(std::make_shared<InstallerPreset>());
    auto wizard = std::make_unique<UninstallWizardBase>(logic);
    g_last_wizard = wizard.get();
    ++made;
    return wizard;
  }
  std::unique_ptr<ConsoleWizardBase> CreateConsoleWizard() override { return nullptr; }
  std::intptr_t RunModal(WizardBase&) override { throw error_; }

  int made = 0;
  static inline std::wstring g_shown;
  static inline WizardBase* g_last_wizard = nullptr;

 private:
  Common::Error error_;
};

// A text shown as the error page (closes the wizard) or as a message dialog over it (closes the dialog).
BOOL CALLBACK CloseAMessageDialog(HWND window, LPARAM) {
  if (!IsWindowVisible(window)) return TRUE;
  auto* dialog = dynamic_cast<InteractionDialog*>(reinterpret_cast<WTLUtils::Dialog*>(GetWindowLongPtrW(window, DWLP_USER)));
  if (dialog == nullptr || dialog->IsEnded()) return TRUE;
  FailingWizardApplication::g_shown = dialog->GetMessageText()->GetText();
  PostMessageW(window, WM_CLOSE, 0, 0);
  return FALSE;
}

void CALLBACK CloseOnTheErrorPage(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), &CloseAMessageDialog, 0);
  WizardBase* wizard = FailingWizardApplication::g_last_wizard;
  if (wizard == nullptr || wizard->GetHandle() == nullptr) return;
  if (wizard->GetWalker().Current() != wizard->GetErrorPage()) return;
  FailingWizardApplication::g_shown = wizard->GetErrorPage()->GetMessage()->GetText();
  PostMessageW(wizard->GetHandle(), WM_CLOSE, 0, 0);
  FailingWizardApplication::g_last_wizard = nullptr;
}

TEST(ApplicationRun, AnErrorLeavingTheWizardIsShownInASecondOne) {
  const std::wstring folder = native_testing::TempFolder() + L"\\ruskel_application_wizard_" +
                              std::to_wstring(GetCurrentProcessId());
  Common::Error cancelled = Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x00627536, "Outer failure.");
  Common::Error::SetCause(cancelled, Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x00627539, "Cancelled."));
  const struct {
    Common::Error error;
    std::uint32_t code;
    const wchar_t* shown;
  } cases[] = {
      {cancelled, 0x00627536u, L"The operation has been canceled by user."},
      {Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x00627537, "Plain failure."), 0x00627537u, L"Plain failure."},
  };
  for (const auto& row : cases) {
    FailingWizardApplication::g_shown.clear();
    FailingWizardApplication application(L"--log-dir=\"" + folder + L"\"", row.error);
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &CloseOnTheErrorPage);
    EXPECT_EQ(application.Run(), row.code);
    KillTimer(nullptr, timer);
    EXPECT_EQ(application.made, 2);
    EXPECT_EQ(FailingWizardApplication::g_shown.rfind(row.shown, 0), 0u) << Common::WideToUtf8(FailingWizardApplication::g_shown);
  }
  EXPECT_NE(ReadLog(folder).find("Outer failure."), std::string::npos);
}

TEST(ApplicationRun, ALogFolderTheFileLibraryRefusesEndsTheRun) {
  EXPECT_EQ(TestApplication(L"--quiet --log-dir=\"C:\\bad\\na<me\\logs\"", [] { return 0u; }).Run(),
            kLogDirectoryErrorCode);
}

TEST(CommandLineForLog, SecretValuesAreMasked) {
  const struct {
    const wchar_t* text;
    const wchar_t* logged;
  } cases[] = {
      {L"", L""},
      {L"--quiet --log-dir=C:\\logs", L"--quiet --log-dir=C:\\logs"},
      {L"--settings.antiTamperPassword=abc --quiet", L"--settings.antiTamperPassword=***** --quiet"},
      {L"--reg-token=t0k --x=1", L"--reg-token=***** --x=1"},
      {L"--reg-password value --quiet", L"--reg-password ***** --quiet"},
      {L"\"--Auth-Key=a b\" --quiet", L"--Auth-Key=***** --quiet"},
      {L"--PASSWORD \"a b c\"  --next", L"--PASSWORD *****  --next"},
      {L"--password --quiet", L"--password --quiet"},
      {L"--password= --quiet", L"--password=***** --quiet"},
      {L"password is = here", L"password is = here"},
      {L"--login=user --registration.accessToken=\"x\\\" y\"", L"--login=user --registration.accessToken=*****"},
  };
  for (const auto& row : cases) EXPECT_EQ(MaskCommandLine(row.text), row.logged) << Common::WideToUtf8(row.text);
  EXPECT_EQ(MaskCommandLine(L"--secret-word=abc --other=x", {"secret-word"}), L"--secret-word=***** --other=x");
}

}  // namespace
}  // namespace HalbrinInstaller
