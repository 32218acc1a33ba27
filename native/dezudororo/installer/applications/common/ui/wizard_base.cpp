#include "dezudororo/installer/applications/common/ui/wizard_base.h"

#include <richedit.h>

#include <set>

#include "common/resource/resource_api.h"
#include "common/translate.h"
#include "common/utilities.h"
#include "dezudororo/installer/applications/common/logic/log_directory.h"
#include "dezudororo/installer/applications/common/ui/control_widget.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "dezudororo/installer/impl/operations/operation.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

using WTLUtils::ScaleX;
using WTLUtils::ScaleY;

namespace {

// The open wizard windows, used on the window thread only.
std::set<HWND>& WizardWindows() {
  static std::set<HWND> windows;
  return windows;
}

// Subscribing calls the handler at once: that call is no change of language.
bool g_subscribing = false;

HBRUSH WhiteBrush() {
  struct Brush {
    HBRUSH handle = CreateSolidBrush(RGB(255, 255, 255));
    ~Brush() { DeleteObject(handle); }
  };
  static const Brush brush;
  return brush.handle;
}

SIZE WindowSize() {
  static const SIZE size{ScaleX(768), ScaleY(512)};
  return size;
}

std::wstring Text(std::uint32_t key) {
  return Common::TranslateText(key);
}

bool IsShown(const WTLWidgets::Object* object) {
  return object != nullptr && object->IsShownInTree();
}

// Deletes the page and makes its successor; true when the old one was visible.
template <typename Page, typename Make>
bool Replace(Page*& page, Make make) {
  const bool shown = IsShown(page);
  delete page;
  page = make();
  return shown;
}

// The longest link text read from a rich edit.
constexpr LONG kMaxLinkLength = 32 * 1024;

}  // namespace

std::wstring GetProgramVersion() {
  static const char text[] = RUSKEL_PROGRAM_VERSION;
  return std::wstring(text, text + sizeof text - 1);
}

// WizardPreparingCallback.

void WizardPreparingCallback::OnFailed(const Common::Error& error) {
  const std::uint32_t code = Common::Error::GetCode(error);
  wizard_.SetResultCode(code != 0 ? code : DezudororoInstaller::kOperationInternalErrorCode);
  if (DezudororoInstaller::IsCancellation(error)) {
    wizard_.ShowError(Text(Ruskel::Msg::PreparationCanceled));
    return;
  }
  DezudororoInstaller::LogText(nullptr, DezudororoInstaller::FullText(error));
  wizard_.ShowError(Common::Error::ToString(error));
}

void WizardPreparingCallback::OnCancelled() {
  wizard_.SetResultCode(DezudororoInstaller::kOperationCanceledCode);
  wizard_.ShowError(Text(Ruskel::Msg::PreparationCanceled));
}

void WizardPreparingCallback::OnCompleted() {
  if (wizard_.GetHandle() != nullptr) PostMessageW(wizard_.GetHandle(), message_, 0, 0);
}

// WizardBase.

WizardBase::WizardBase(std::shared_ptr<InstallerPreset> preset, const WizardServicesMaker& make_services)
    : preset_(std::move(preset)) {
  const Common::Version version(GetProgramVersion());
  version_ = ProgramVersion{version.Major(), version.Minor(), version.Build()};
  for (int stage = 0; stage < 3; ++stage) {
    preparing_callbacks_[stage] =
        std::make_unique<WizardPreparingCallback>(*this, kPreparedStage1Message + static_cast<UINT>(stage));
  }
  operation_callback_ = std::make_shared<MsiOperationWizardCallback>(*this);
  inspection_issues_ = std::make_shared<InspectionIssuesConsumer>();
  option_issues_ = std::make_shared<OptionsIssuesConsumer>();
  if (make_services) services_ = make_services(*this);
  if (services_.messages == nullptr) {
    services_.messages = std::make_shared<DezudororoInstaller::Msi::NullMessagesCallback>();
  }
  if (services_.cancel_controller == nullptr) {
    services_.cancel_controller = std::make_shared<DezudororoInstaller::Msi::NullCancelHandler>();
  }
  walker_ = std::make_unique<PagesWalker>();

  SetFixedWidth(ScaleX(768));
  SetFixedHeight(ScaleY(512));
  SetUpdatesFrozen(true);
  Show();
  title_area_ = new TitleArea(this);
  title_area_->Show();
  page_area_ = new WTLWidgets::ObjectVerticalPacker(title_area_);
  page_area_->SetWidth(ScaleX(512));
  page_area_->SetFixedWidth(ScaleX(512));
  page_area_->SetFixedHeight(ScaleY(512));
  page_area_->Show();
  RebuildPages();
}

WizardBase::~WizardBase() {
  if (WizardWindows().empty() && subscribed_) ResourceApi::UnsubscribeLanguageEvents(&WizardBase::OnLanguageEvent);
}

std::vector<HWND> WizardBase::OpenWizardWindows() {
  return std::vector<HWND>(WizardWindows().begin(), WizardWindows().end());
}

void WizardBase::OnLanguageEvent() {
  if (g_subscribing) return;
  for (HWND window : WizardWindows()) PostMessageW(window, kLanguageChangedMessage, 0, 0);
}

INT_PTR WizardBase::Run() {
  return DialogFrame::RunModal(GetActiveWindow(), kWizardTemplate);
}

INT_PTR WizardBase::RunWithErrorText(const std::wstring& text) {
  startup_error_text_ = text;
  return Run();
}

INT_PTR WizardBase::RunWithError(const Common::Error& error) {
  startup_error_ = error;
  return Run();
}

void WizardBase::Close(INT_PTR) {
  DialogFrame::Close(static_cast<INT_PTR>(result_code_));
}

void WizardBase::OnOpen() {
  DialogFrame::OnOpen();
  shade_.SetOwner(GetHandle());
  overlay_ = std::make_unique<ModalOverlayRunner>(GetHandle());
  const SIZE size = WindowSize();
  RECT desktop{};
  GetWindowRect(GetDesktopWindow(), &desktop);
  const int x = (desktop.left + desktop.right - size.cx) / 2;
  const int y = (desktop.top + desktop.bottom - size.cy) / 2;
  MoveWindow(GetHandle(), x, y, size.cx, size.cy, FALSE);
  SetWidth(size.cx);
  SetHeight(size.cy);
  StartUp();
  if (IsEnded()) return;
  ShowWindow(GetHandle(), SW_SHOW);
  SwitchToThisWindow(GetHandle(), TRUE);
  MoveWindow(GetHandle(), x, y, size.cx, size.cy, FALSE);
  shade_.Update(false);
}

void WizardBase::StartUp() {
  WizardWindows().insert(GetHandle());
  g_subscribing = true;
  ResourceApi::SubscribeLanguageEvents(&WizardBase::OnLanguageEvent);
  g_subscribing = false;
  subscribed_ = true;
  if (Common::Error::GetCode(startup_error_) != 0) {
    RunModal(CreateOkDialog(Text(Ruskel::Msg::FatalErrorTitle), Common::Error::ToString(startup_error_)));
    Close(0);
  } else if (!startup_error_text_.empty()) {
    ShowError(startup_error_text_);
  } else {
    Start();
  }
}

void WizardBase::OnShown() {
  DialogFrame::OnShown();
  SetWindowTextW(GetHandle(), preset_->GetCaption().c_str());
  shade_.Update(false);
}

void WizardBase::ShowPage(WizardPage* page) {
  if (page == nullptr) return;
  if (IsShown(language_page_)) {
    language_page_->Hide();
    page_area_->Show();
  }
  if (auto* handler = dynamic_cast<ControlEventsHandler*>(page)) handler->OnPageShown();
  walker_->Show(page);
  Invalidate();
}

void WizardBase::ShowError(const std::wstring& text) {
  title_area_->ShowErrorCaption();
  error_page_->SetErrorText(text);
  finished_ = true;
  ShowPage(error_page_);
  if (GetHandle() != nullptr) ShowWindow(GetHandle(), SW_SHOW);
}

void WizardBase::ShowCanceled() {
  ShowError(GetCanceledText());
}

void WizardBase::ShowHelp(const OptionsProcessor& options, const std::vector<DezudororoInstaller::Issue>& issues) {
  help_page_->BuildHelp(options, issues);
  finished_ = true;
  ShowPage(help_page_);
  title_corner_->ShowLanguageButton();
  if (GetHandle() != nullptr) ShowWindow(GetHandle(), SW_SHOW);
}

void WizardBase::ShowCompleted() {
  completed_page_->CheckServiceErrors();
  ShowPage(completed_page_);
  finished_ = true;
}

void WizardBase::ShowCompletedUnregistered(std::int32_t kind, bool restart_required) {
  completed_page_->SetResultKind(kind);
  completed_page_->SetNotRegistered();
  if (restart_required) completed_page_->SetRestartRequired();
  ShowCompleted();
}

void WizardBase::ShowCompletedRestartRequired() {
  completed_page_->SetRestartRequired();
  ShowCompleted();
}

void WizardBase::ShowPreparingIssues() {
  preparing_issues_page_->SetUpgradeMode(false);
  preparing_issues_page_->SetStartEnabled(false);
  preparing_issues_page_->SetBackVisible(false);
  preparing_issues_page_->SetGenerateMstVisible(false);
  preparing_issues_page_->SetIssues(inspection_issues_->GetIssues());
  ShowPage(preparing_issues_page_);
  title_corner_->ShowLanguageButton();
}

void WizardBase::RebuildPages() {
  SetUpdatesFrozen(true);
  // What is visible now, before the walker hides its page.
  const bool language_shown = IsShown(language_page_);
  const WizardPage* const shown_before = walker_->Current();
  inspection_issues_->Clear();
  option_issues_->Clear();
  walker_->Clear();

  delete title_corner_;
  title_corner_ = new TitleCorner(title_area_->GetContentRow(), preset_->GetWelcomeTitle(), &version_, true, true);
  title_corner_->Show();
  title_corner_->CreateWindows();

  const auto was_current = [shown_before](const WizardPage* page) { return page != nullptr && page == shown_before; };
  std::vector<WizardPage*> reshown;
  const auto replace = [&](auto*& page, auto make) {
    const bool current = was_current(page);
    Replace(page, make);
    page->CreateWindows();
    if (current) reshown.push_back(page);
  };
  Replace(language_page_, [this] { return new PageLanguage(title_area_); });
  language_page_->CreateWindows();
  replace(preparing_page_, [this] { return new PageInfiniteProgress(page_area_, Text(Ruskel::Msg::Preparing)); });
  replace(error_page_, [this] { return new PageError(page_area_); });
  replace(help_page_, [this] { return new PageHelp(page_area_); });
  replace(preparing_issues_page_, [this] { return new PagePreparingIssues(page_area_); });
  replace(progress_page_, [this] { return new PageProgress(page_area_); });
  replace(completed_page_, [this] { return new PageCompleted(page_area_, *this); });
  for (WizardPage* page : reshown) ShowPage(page);
  if (language_shown) {
    // The language page stands in for the page area and is never on the walker.
    language_page_->Show();
    page_area_->Hide();
  }

  SetUpdatesFrozen(false);
  Arrange();
}

void WizardBase::UpdateTexts() {
  if (operation_running_) {
    DezudororoInstaller::LogText(nullptr, "The language change leaves the pages of the running operation as they are.");
    return;
  }
  DialogFrame::UpdateTexts();
  RebuildPages();
}

void WizardBase::SetOperationRunning(bool running) {
  operation_running_ = running;
  if (running && title_corner_ != nullptr) title_corner_->HideLanguageButton();
}

INT_PTR WizardBase::RunModal(const InteractionDialogPtr& dialog) {
  if (dialog == nullptr) return 0;
  Invalidate();
  if (overlay_ == nullptr) return dialog->RunModal(GetHandle());
  return overlay_->RunDialog(dialog);
}

void WizardBase::RequestClose() {
  WizardPage* current = walker_->Current();
  if (finished_ || (current != nullptr && !current->AsksBeforeClose())) {
    Close(0);
    return;
  }
  const std::wstring title = Text(Ruskel::Msg::ConfirmationRequired);
  if (operation_running_) {
    const InteractionDialogPtr dialog = CreateYesNoDialog(title, GetCancelQuestion());
    if (cancellable_ != nullptr) cancellable_->Suspend();
    const INT_PTR answer = RunModal(dialog);
    if (cancellable_ != nullptr) {
      cancellable_->Resume();
      if (answer == kYesCommand) cancellable_->Cancel();
    }
    return;
  }
  const std::wstring question = current != nullptr ? current->GetQuitQuestion() : Text(Ruskel::Msg::QuitQuestion);
  if (RunModal(CreateQuitCancelDialog(title, question)) == kQuitCommand) Close(0);
}

void WizardBase::SetCancellable(bool cancellable) {
  WTLWidgets::RunOnWidgetThread(this, [this, cancellable] {
    if (progress_page_ != nullptr) progress_page_->SetCancellable(cancellable);
  });
}

void WizardBase::ToggleLanguagePage() {
  if (language_page_ == nullptr) return;
  if (IsShown(language_page_)) {
    language_page_->Hide();
    page_area_->Show();
    return;
  }
  SetUpdatesFrozen(true);
  language_page_->Show();
  page_area_->Hide();
  Arrange();
  SetUpdatesFrozen(false);
}

void WizardBase::OpenHelp() {
  try {
    detail::g_dialog_calls.open(preset_->GetHelpUrl());
  } catch (const Common::Error& error) {
    DezudororoInstaller::LogText(nullptr, DezudororoInstaller::FullText(error));
  }
}

bool WizardBase::OnCommand(std::uint32_t id, int) {
  switch (id) {
    case kMoveCommand:
      shade_.Update(true);
      if (GetOverlay() != nullptr && IsWindowVisible(GetOverlay())) SetForegroundWindow(GetOverlay());
      StartMove();
      return true;
    case kCloseCommand:
    case kCancelLinkCommand:
      RequestClose();
      return true;
    case kMinimizeCommand:
      if (GetHandle() != nullptr) ShowWindow(GetHandle(), SW_MINIMIZE);
      return true;
    case kViewLogCommand:
      // With the interactive user's rights, as the help: not the viewer elevated.
      try {
        detail::g_dialog_calls.open(GetLogFilePath());
      } catch (const Common::Error&) {
      }
      return true;
    case static_cast<std::uint32_t>(kBackCommand):
      if (IsShown(language_page_)) {
        ToggleLanguagePage();
      } else {
        title_corner_->ShowLanguageButton();
        walker_->Back(1);
      }
      return true;
    case kLanguageButtonCommand:
    case static_cast<std::uint32_t>(kDoneCommand):
      ToggleLanguagePage();
      return true;
    case kHelpButtonCommand:
      OpenHelp();
      return true;
    default:
      return false;
  }
}

ControlEventsHandler* WizardBase::CurrentEventsHandler() const {
  return dynamic_cast<ControlEventsHandler*>(walker_->Current());
}

void WizardBase::HandleNotify(const NMHDR& header, LRESULT& result) {
  result = 0;
  switch (header.code) {
    case 0x400:
    case 0x601:
    case 0x602:
      Invalidate();
      break;
    case EN_MSGFILTER: {
      const auto& filter = reinterpret_cast<const MSGFILTER&>(header);
      if (filter.msg == WM_HSCROLL || filter.msg == WM_VSCROLL) Invalidate();
      break;
    }
    case EN_LINK: {
      const auto& link = reinterpret_cast<const ENLINK&>(header);
      if (link.msg != WM_LBUTTONDOWN) break;
      const LONG length = link.chrg.cpMax - link.chrg.cpMin;
      if (length <= 0 || length > kMaxLinkLength) break;
      std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
      TEXTRANGEW range{link.chrg, text.data()};
      SendMessageW(header.hwndFrom, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range));
      text.resize(wcsnlen(text.c_str(), text.size()));
      auto* record = reinterpret_cast<WTLWidgets::RichEditWidget::NativeRecord*>(
          GetWindowLongPtrW(header.hwndFrom, GWLP_USERDATA));
      if (record != nullptr && record->window == header.hwndFrom && record->owner != nullptr) {
        record->owner->RaiseLinkClicked(text);
      }
      break;
    }
    default:
      break;
  }
}

bool WizardBase::HandleDialogMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  result = 0;
  switch (message) {
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_ACTIVE) {
        shade_.Update(false);
        if (IsWindowVisible(GetHandle())) SetForegroundWindow(GetHandle());
      }
      return false;
    case WM_WINDOWPOSCHANGED:
      if (hide_on_first_show_ && IsWindowVisible(GetHandle())) {
        hide_on_first_show_ = false;
        ShowWindow(GetHandle(), SW_HIDE);
      }
      shade_.Update(false);
      return false;  // the dialog manager still sends WM_SIZE and WM_MOVE
    case WM_NOTIFY:
      HandleNotify(*reinterpret_cast<const NMHDR*>(lparam), result);
      return true;
    case WM_CTLCOLOREDIT:
      if (ControlEventsHandler* handler = CurrentEventsHandler()) {
        handler->OnEditColor(static_cast<std::uint32_t>(GetDlgCtrlID(reinterpret_cast<HWND>(lparam))),
                             reinterpret_cast<HDC>(wparam));
      }
      result = reinterpret_cast<LRESULT>(WhiteBrush());
      return true;
    case WM_SETFOCUS:
      return true;
    case WM_COMMAND: {
      const UINT notification = HIWORD(wparam);
      if (notification != EN_SETFOCUS && notification != EN_KILLFOCUS && notification != EN_CHANGE) break;
      if (ControlEventsHandler* handler = CurrentEventsHandler()) {
        const std::uint32_t control = LOWORD(wparam);
        if (notification == EN_SETFOCUS) handler->OnEditSetFocus(control);
        if (notification == EN_KILLFOCUS) handler->OnEditKillFocus(control);
        if (notification == EN_CHANGE) handler->OnEditChange(control);
      }
      return true;
    }
    case kPreparedStage1Message:
      OnPreparedStage1();
      return true;
    case kPreparedStage2Message:
      OnPreparedStage2();
      return true;
    case kPreparedStage3Message:
      OnPreparedStage3();
      return true;
    case kRunDialogMessage:
    case kRunOtherDialogMessage: {
      const auto* maker = reinterpret_cast<const DialogMaker*>(lparam);
      if (maker != nullptr && *maker) result = RunModal((*maker)());
      return true;
    }
    case WM_DESTROY:
      WizardWindows().erase(GetHandle());
      if (WizardWindows().empty() && subscribed_) {
        ResourceApi::UnsubscribeLanguageEvents(&WizardBase::OnLanguageEvent);
        subscribed_ = false;
      }
      overlay_.reset();
      shade_.Destroy();
      break;
    default:
      break;
  }
  return DialogFrame::HandleDialogMessage(message, wparam, lparam, result);
}

}  // namespace HalbrinInstaller
