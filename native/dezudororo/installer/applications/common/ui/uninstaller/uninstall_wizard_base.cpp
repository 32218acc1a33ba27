/*
 * Drives the uninstall from preparation to completion over a shared UninstallLogic. Start launches
 * the first of three executor steps, and each OnPreparedStage method either stops at a help or
 * issue page or starts the next step. ShowStartPage then picks the components, password or
 * completed page, and the uninstall command hands the removal to the executor. A language change
 * outside a removal remakes the pages and runs this chain again, so pages must not be held across
 * it.
 */
#include "dezudororo/installer/applications/common/ui/uninstaller/uninstall_wizard_base.h"

#include <windows.h>

#include "common/error.h"
#include "common/translate.h"
#include "dezudororo/installer/applications/common/logic/installation_result_handler.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/installation_messages_dialogs.h"
#include "dezudororo/installer/domain/configuration/component_state.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

namespace {

WizardInstallationServices MakeInstallationServices(WizardBase& wizard) {
  return {std::make_shared<InstallationMessagesDialogs>(wizard),
          std::make_shared<InstallationCancelController>(wizard)};
}

// Deletes the page, makes its successor on the page area and shows it when the old one was shown.
template <typename Page>
void RemakePage(Page*& page, bool shown, WizardBase& wizard, const std::shared_ptr<UninstallLogic>& logic) {
  delete page;
  page = new Page(wizard.GetPageArea(), logic);
  page->CreateWindows();
  if (shown) wizard.ShowPage(page);
}

bool IsPageShown(const WTLWidgets::Object* page) {
  return page != nullptr && page->IsShownInTree();
}

// The executor's progress, handed to the wizard's progress page of the moment: the executor never holds a page.
class ProgressForwarder final : public DezudororoInstaller::ProgressCallback {
 public:
  explicit ProgressForwarder(WizardBase& wizard) : wizard_(wizard) {}
  void OnStage(int stage, const std::wstring& title, int traits) override {
    // The page is looked up for each report, so a replaced page is picked up at once; with no page
    // the report is dropped.
    if (PageProgress* page = wizard_.GetProgressPage()) page->OnStage(stage, title, traits);
  }
  void OnProgress(unsigned percent, const std::wstring& text) override {
    if (PageProgress* page = wizard_.GetProgressPage()) page->OnProgress(percent, text);
  }

 private:
  WizardBase& wizard_;
};

}  // namespace

// The base reads the preset from logic before logic is moved into the member, so logic must not be
// null. The executor's initializer uses logic_, which works because logic_ is declared before
// executor_ in the class.
UninstallWizardBase::UninstallWizardBase(std::shared_ptr<UninstallLogic> logic)
    : WizardBase(logic->GetPreset(), &MakeInstallationServices),
      logic_(std::move(logic)),
      executor_(std::make_unique<UninstallLogicExecutor>(logic_)),
      progress_(std::make_unique<ProgressForwarder>(*this)) {
  GetTitleArea()->ShowContent();
  SetCancellableHandler(executor_.get());
  BuildPages();
}

UninstallWizardBase::~UninstallWizardBase() {
  // Cancels and joins a running batch before the pages and the logic go.
  SetCancellableHandler(nullptr);
  // The explicit reset matters: progress_ is declared after executor_ and would otherwise be
  // destroyed first, while a running batch could still report to it.
  executor_.reset();
  logic_.reset();
}

std::wstring UninstallWizardBase::GetCanceledText() {
  return Common::TranslateText(Ruskel::Msg::UninstallCanceled);
}

std::wstring UninstallWizardBase::GetFailedText() {
  return Common::TranslateText(Ruskel::Msg::UninstallFailed);
}

std::wstring UninstallWizardBase::GetCancelQuestion() {
  return Common::TranslateText(Ruskel::Msg::UninstallCancelQuestion);
}

void UninstallWizardBase::BuildPages() {
  BuildPages(IsPageShown(components_page_), IsPageShown(password_page_));
}

void UninstallWizardBase::BuildPages(bool components_shown, bool password_shown) {
  SetUpdatesFrozen(true);
  RemakePage(components_page_, components_shown, *this, logic_);
  RemakePage(password_page_, password_shown, *this, logic_);
  // The old password page was just deleted, so this pointer has to be renewed with each rebuild or
  // it would dangle.
  derived_page_ = password_page_;
  SetUpdatesFrozen(false);
  Arrange();
}

void UninstallWizardBase::UpdateTexts() {
  // A running removal keeps its pages and its launcher: nothing is rebuilt or started again.
  if (IsOperationRunning()) {
    WizardBase::UpdateTexts();
    return;
  }
  // The base's rebuild hides the shown page first.
  const bool components_shown = IsPageShown(components_page_);
  const bool password_shown = IsPageShown(password_page_);
  WizardBase::UpdateTexts();
  BuildPages(components_shown, password_shown);
  // A stage that ended before the restart must not step the new flow on.
  if (GetHandle() != nullptr) {
    MSG stale;
    // The filter takes the whole message range from stage 1 to stage 3. It has to run before
    // Start, or it could also swallow the messages of the new flow.
    while (PeekMessageW(&stale, GetHandle(), kPreparedStage1Message, kPreparedStage3Message, PM_REMOVE)) {
    }
  }
  Start();
}

void UninstallWizardBase::Start() {
  ShowPage(GetPreparingPage());
  executor_->Initialize(&GetPreparingCallback(1), GetOptionIssues());
}

// A help request ends the flow here, before the launch conditions are checked.
void UninstallWizardBase::OnPreparedStage1() {
  const std::shared_ptr<OptionsProcessor> options = logic_->GetOptions();
  if (options != nullptr && options->HasOption("help")) {
    ShowHelp(*options, {});
    return;
  }
  executor_->CheckLaunchConditions(&GetPreparingCallback(2), GetInspectionIssues());
}

void UninstallWizardBase::OnPreparedStage2() {
  if (GetInspectionIssues()->HasIssues()) {
    ShowPreparingIssues();
    return;
  }
  executor_->Prepare(&GetPreparingCallback(3));
}

// Option issues were collected from the first step on but are shown only here, so launch issues,
// which stop the flow at stage 2, take precedence.
void UninstallWizardBase::OnPreparedStage3() {
  if (GetOptionIssues()->HasIssues()) {
    const std::shared_ptr<OptionsProcessor> options = logic_->GetOptions();
    if (options != nullptr) {
      ShowHelp(*options, GetOptionIssues()->GetIssues());
      return;
    }
  }
  ShowStartPage();
}

void UninstallWizardBase::ShowStartPage() {
  GetTitleArea()->ShowContent();
  auto filter = std::make_shared<DezudororoInstaller::ComponentFilter>(logic_->GetComponentExpert());
  filter->SetActionMask(kRemovedComponentsMask);
  const std::shared_ptr<DezudororoInstaller::Specification> specification = logic_->GetSpecification();
  // A missing specification is treated like one without components to remove: both finish with the
  // nothing-to-uninstall result.
  if (specification == nullptr || !specification->Any(filter)) {
    GetCompletedPage()->SetResultKind(PageCompleted::kNothingToUninstall);
    Finish();
    return;
  }
  const std::shared_ptr<AntiTamperProtectionManagement> protection = logic_->GetAntiTamperProtectionManagement();
  // The password page appears only when a protection object exists and its error has a non-zero
  // code.
  if (protection == nullptr || Common::Error::GetCode(protection->GetError()) == 0) {
    ShowPage(components_page_);
  } else {
    ShowPage(password_page_);
  }
}

// Also reached from ShowStartPage when there is nothing to remove, so a kept reboot request takes
// precedence over that result as well.
void UninstallWizardBase::Finish() {
  if (Common::Error::GetCode(logic_->GetRebootRequired()) == kRebootRequiredCode) {
    SetResultCode(kRebootRequiredCode);
    FinishRebootRequired();
    return;
  }
  WizardBase::Finish();
}

// The base gets the command first; what it leaves is reported as handled even when neither
// comparison matches.
bool UninstallWizardBase::OnCommand(std::uint32_t id, int flag) {
  if (WizardBase::OnCommand(id, flag)) return true;
  if (id == kPasswordAcceptedCommand) ShowPage(components_page_);
  if (id == kUninstallCommand) StartUninstall();
  return true;
}

void UninstallWizardBase::StartUninstall() {
  const std::wstring link = GetPreset()->GetUninstallStartLink();
  // Opened with the interactive user's rights, like the pages' web links: no browser runs elevated.
  if (!link.empty()) detail::g_dialog_calls.open(link);
  PageProgress* progress = GetProgressPage();
  ShowPage(progress);
  // Set before the executor starts, so that a language change from here on takes the short path in
  // UpdateTexts and does not restart the flow.
  SetOperationRunning(true);
  GetCompletedPage()->SetResultKind(PageCompleted::kUninstalled);
  executor_->Uninstall(progress_.get(), GetOperationCallback().get(), GetMessageDialogs(), GetCancelController());
}

}  // namespace HalbrinInstaller
