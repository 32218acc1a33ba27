// The uninstaller's main window: a borderless 768 by 512 wizard (at 96 DPI) with the dark title column and a
// 512 by 512 page area that shows one page at a time. It owns the standard pages and the stack of shown pages,
// asks before quitting or cancelling, runs message dialogs over the dimmed window (also for worker threads,
// which send 1035 or 1036 with a dialog maker and wait for the answer), rebuilds its pages after a language
// change and ends on a completion, error or help page. A derived wizard supplies the texts and the flow.
//
//   class UninstallWizard : public HalbrinInstaller::WizardBase { ... };  // Start, ShowStartPage, texts
//   INT_PTR code = wizard.Run();  // modal, from template 221; 0 or the code the callbacks recorded
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "dezudororo/installer/applications/common/logic/launch_conditions.h"
#include "dezudororo/installer/applications/common/logic/operation_launcher.h"
#include "dezudororo/installer/applications/common/logic/operation_wizard_callback.h"
#include "dezudororo/installer/applications/common/logic/options_checks_factory.h"
#include "dezudororo/installer/applications/common/logic/options_processor.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/installer_preset.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/applications/common/ui/base_dialog.h"
#include "dezudororo/installer/applications/common/ui/decorations.h"
#include "dezudororo/installer/applications/common/ui/modal_overlay.h"
#include "dezudororo/installer/applications/common/ui/page_completed.h"
#include "dezudororo/installer/applications/common/ui/page_error.h"
#include "dezudororo/installer/applications/common/ui/page_help.h"
#include "dezudororo/installer/applications/common/ui/page_language.h"
#include "dezudororo/installer/applications/common/ui/page_preparing_issues.h"
#include "dezudororo/installer/applications/common/ui/page_progress.h"
#include "dezudororo/installer/applications/common/ui/pages_walker.h"
#include "inst_supp/msi_supp/installation/messages.h"

namespace HalbrinInstaller {

// The wizard's empty dialog template.
inline constexpr WORD kWizardTemplate = 221;

// Window messages of the wizard.
inline constexpr UINT kPreparedStage1Message = WM_USER + 2;  // 1026
inline constexpr UINT kPreparedStage2Message = WM_USER + 3;  // 1027
inline constexpr UINT kPreparedStage3Message = WM_USER + 4;  // 1028
inline constexpr UINT kLanguageChangedMessage = WM_USER + 7;  // 1031
// Sent (not posted) from another thread, lparam a DialogMaker*: the answer is the button's command.
inline constexpr UINT kRunDialogMessage = WM_USER + 11;       // 1035
inline constexpr UINT kRunOtherDialogMessage = WM_USER + 12;  // 1036

// Commands the wizard takes from its pages and decorations.
inline constexpr std::uint32_t kMinimizeCommand = 2;
inline constexpr std::uint32_t kLanguageButtonCommand = 139;
inline constexpr std::uint32_t kHelpButtonCommand = 177;

// Builds a message dialog on the window thread.
using DialogMaker = std::function<InteractionDialogPtr()>;

class WizardBase;

// The receiver of a preparing stage: its end posts the stage's message to the wizard; a failure or a
// cancellation ends on the error page with the failure's code recorded.
class WizardPreparingCallback final : public OperationCallback {
 public:
  WizardPreparingCallback(WizardBase& wizard, UINT message) : wizard_(wizard), message_(message) {}
  void OnFailed(const Common::Error& error) override;
  void OnCancelled() override;
  void OnCompleted() override;
  UINT GetMessage() const { return message_; }

 private:
  WizardBase& wizard_;
  UINT message_;
};

// The installer message dialogs and the cancel controller that the installation operations get; the derived
// wizard gives the maker of its own (each made with the wizard), the null ones stand in without it.
struct WizardInstallationServices {
  std::shared_ptr<DezudororoInstaller::Msi::MessagesCallback> messages;
  std::shared_ptr<DezudororoInstaller::Msi::CancelHandler> cancel_controller;
};
using WizardServicesMaker = std::function<WizardInstallationServices(WizardBase&)>;

class WizardBase : public BaseDialog<WizardBase>,
                   public DezudororoInstaller::Msi::CancelHandler,
                   public OperationWizard,
                   public DialogRunner {
 public:
  explicit WizardBase(std::shared_ptr<InstallerPreset> preset, const WizardServicesMaker& make_services = {});
  ~WizardBase() override;

  // Modal runs from template 221 owned by the active window; the code passed to the dialog's end.
  INT_PTR Run();
  INT_PTR RunWithErrorText(const std::wstring& text);
  INT_PTR RunWithError(const Common::Error& error);

  virtual std::wstring GetCanceledText() = 0;
  virtual std::wstring GetFailedText() = 0;
  virtual std::wstring GetCancelQuestion() = 0;
  // Begins the work once the window is up.
  virtual void Start() = 0;
  virtual void ShowStartPage() = 0;
  virtual void ShowPreparingIssues();
  virtual void OnPreparedStage1() {}
  virtual void OnPreparedStage2() {}
  virtual void OnPreparedStage3() {}
  virtual void ShowCompleted();
  // The completed page of that result kind in its "not registered" form, with the restart notice when asked.
  virtual void ShowCompletedUnregistered(std::int32_t kind, bool restart_required);
  virtual void ShowCompletedRestartRequired();
  virtual void OnInstallerError(const Common::Error&) {}
  // Shows the page (null ignored) over the page area; the language page gives way first.
  virtual void ShowPage(WizardPage* page);

  // Final pages: after them, closing asks nothing.
  void ShowError(const std::wstring& text);
  void ShowCanceled();
  void ShowHelp(const OptionsProcessor& options, const std::vector<DezudororoInstaller::Issue>& issues);
  // Replaces the title corner and every standard page; pages that were visible are shown again.
  void RebuildPages();
  // Runs the dialog over the dimmed window; the button's command.
  INT_PTR RunModal(const InteractionDialogPtr& dialog);
  INT_PTR RunDialog(const InteractionDialogPtr& dialog) override { return RunModal(dialog); }
  // Closes at once, or asks first (the cancel question while an operation runs, else the page's question).
  void RequestClose();
  // From any thread: the progress page's close and cancel controls follow the flag on the window thread.
  void SetCancellable(bool cancellable);
  void EnableCancel(bool enable) override { SetCancellable(enable); }
  // Every close hides the window and ends the run with the recorded result code (0 without one).
  void Close(INT_PTR result) override;

  bool OnCommand(std::uint32_t id, int flag) override;
  // Every widget reads its texts again, then the pages are rebuilt. Not while an operation runs: its pages
  // stay as they are (a line in the log says so).
  void UpdateTexts() override;

  // OperationWizard, for the operation callback.
  void ClearBusy() override { operation_running_ = false; }
  void Finish() override { ShowCompleted(); }
  void FinishRebootRequired() override { ShowCompletedRestartRequired(); }
  void ShowErrorPage(const std::wstring& text) override { ShowError(text); }
  std::wstring GetFailureText() override { return GetFailedText(); }
  std::wstring GetCancelledText() override { return GetCanceledText(); }
  void SetResultCode(std::uint32_t code) override { result_code_ = code; }

  // A running operation hides the language row: its progress page must outlive the run.
  void SetOperationRunning(bool running);
  bool IsOperationRunning() const { return operation_running_; }
  // The running sequence that the cancel question suspends, resumes and cancels (the executor).
  void SetCancellableHandler(CancellableOperationHandler* handler) { cancellable_ = handler; }
  bool IsFinished() const { return finished_; }
  std::uint32_t GetResultCode() const { return result_code_; }

  TitleArea* GetTitleArea() const { return title_area_; }
  TitleCorner* GetTitleCorner() const { return title_corner_; }
  WTLWidgets::ObjectVerticalPacker* GetPageArea() const { return page_area_; }
  PageLanguage* GetLanguagePage() const { return language_page_; }
  PageInfiniteProgress* GetPreparingPage() const { return preparing_page_; }
  PageError* GetErrorPage() const { return error_page_; }
  PageHelp* GetHelpPage() const { return help_page_; }
  PagePreparingIssues* GetPreparingIssuesPage() const { return preparing_issues_page_; }
  PageProgress* GetProgressPage() const { return progress_page_; }
  PageCompleted* GetCompletedPage() const { return completed_page_; }
  PagesWalker& GetWalker() const { return *walker_; }
  const std::shared_ptr<InstallerPreset>& GetPreset() const { return preset_; }
  WizardPreparingCallback& GetPreparingCallback(int stage) { return *preparing_callbacks_[stage - 1]; }
  const std::shared_ptr<MsiOperationWizardCallback>& GetOperationCallback() const { return operation_callback_; }
  const std::shared_ptr<InspectionIssuesConsumer>& GetInspectionIssues() const { return inspection_issues_; }
  const std::shared_ptr<OptionsIssuesConsumer>& GetOptionIssues() const { return option_issues_; }
  const std::shared_ptr<DezudororoInstaller::Msi::MessagesCallback>& GetMessageDialogs() const {
    return services_.messages;
  }
  const std::shared_ptr<DezudororoInstaller::Msi::CancelHandler>& GetCancelController() const {
    return services_.cancel_controller;
  }
  HWND GetOverlay() const { return overlay_ != nullptr ? overlay_->GetOverlay() : nullptr; }
  HWND GetShadeWindow() const { return shade_.GetWindow(); }

  // The handles of the open wizard windows.
  static std::vector<HWND> OpenWizardWindows();

 protected:
  bool HandleDialogMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
  // WM_INITDIALOG: size, position, then StartUp.
  void OnOpen() override;
  // WM_SHOWWINDOW: focus, caption, shade.
  void OnShown() override;

  // The derived wizard's own page (the uninstall-password page).
  WizardPage* derived_page_ = nullptr;

 private:
  void StartUp();
  void ToggleLanguagePage();
  void OpenHelp();
  void CloseWizard();
  void HandleNotify(const NMHDR& header, LRESULT& result);
  ControlEventsHandler* CurrentEventsHandler() const;
  static void OnLanguageEvent();

  bool operation_running_ = false;
  WindowShade shade_;
  bool hide_on_first_show_ = true;
  TitleArea* title_area_ = nullptr;
  TitleCorner* title_corner_ = nullptr;
  WTLWidgets::ObjectVerticalPacker* page_area_ = nullptr;
  PageLanguage* language_page_ = nullptr;
  PageInfiniteProgress* preparing_page_ = nullptr;
  PageError* error_page_ = nullptr;
  PageHelp* help_page_ = nullptr;
  PagePreparingIssues* preparing_issues_page_ = nullptr;
  PageProgress* progress_page_ = nullptr;
  PageCompleted* completed_page_ = nullptr;
  ProgramVersion version_;
  bool finished_ = false;
  Common::Error startup_error_;
  std::wstring startup_error_text_;
  std::unique_ptr<WizardPreparingCallback> preparing_callbacks_[3];
  std::shared_ptr<MsiOperationWizardCallback> operation_callback_;
  std::shared_ptr<InspectionIssuesConsumer> inspection_issues_;
  std::shared_ptr<OptionsIssuesConsumer> option_issues_;
  WizardInstallationServices services_;
  std::unique_ptr<PagesWalker> walker_;
  CancellableOperationHandler* cancellable_ = nullptr;
  std::shared_ptr<InstallerPreset> preset_;
  std::unique_ptr<ModalOverlayRunner> overlay_;
  std::uint32_t result_code_ = 0;
  bool subscribed_ = false;
};

// The program's version text, three numbers separated by points.
std::wstring GetProgramVersion();

}  // namespace HalbrinInstaller
