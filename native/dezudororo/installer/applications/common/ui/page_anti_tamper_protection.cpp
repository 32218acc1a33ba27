#include "dezudororo/installer/applications/common/ui/page_anti_tamper_protection.h"

#include <memory>

#include "common/text_format.h"
#include "common/translate.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/anti_tamper_protection.h"
#include "dezudororo/installer/applications/common/ui/decorations.h"
#include "dezudororo/installer/applications/common/ui/infinite_progress.h"
#include "dezudororo/installer/applications/common/ui/text_measure.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

using WTLUtils::ScaleX;
using WTLUtils::ScaleY;

namespace {

constexpr int kWidth = 512;
constexpr int kMargin = 24;
constexpr int kBoxWidth = 272;

WTLWidgets::ObjectVerticalPacker* Section(WTLWidgets::Object* parent, int left, int right, int top) {
  auto* section = new WTLWidgets::ObjectVerticalPacker(parent);
  section->SetInsets(left, right, top, 0);
  section->Show();
  return section;
}

}  // namespace

std::wstring MakeDocumentationUrl(const std::wstring& topic) {
  static const char pattern[] = RUSKEL_DOCUMENTATION_PATTERN;
  return Common::Format(std::wstring(pattern, pattern + sizeof pattern - 1), {topic});
}

PageAntiTamperProtection::PageAntiTamperProtection(WTLWidgets::Object* parent, std::shared_ptr<UninstallLogic> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic)) {
  PrependTypeName(L"::PageAntiTamperProtection");
  BuildHeader(Common::TranslateText(Ruskel::Msg::PasswordRequired));
  const int text_width = ScaleX(kWidth - 2 * kMargin);

  auto* intro = Section(GetContentArea(), ScaleX(kMargin), ScaleX(kMargin), ScaleY(kMargin));
  const std::wstring explanation = Common::TranslateText(Ruskel::Msg::AntiTamperPageText);
  const std::unique_ptr<Gdiplus::Font> font = WTLWidgets::MakeFont(Styles().regular_font, 10);
  auto* markup = MakeMarkupText(intro, text_width, WTLWidgets::MeasureTextHeight(*font, explanation, text_width));
  markup->SetText(explanation);
  markup->Show();

  auto* field = Section(GetContentArea(), ScaleX(kMargin), ScaleX(kWidth - kBoxWidth - kMargin), ScaleY(16));
  password_ = MakeHintEditBox(Common::TranslateText(Ruskel::Msg::PasswordHint), field, kPasswordBoxId,
                              ScaleX(kBoxWidth), ScaleY(32), Styles().light_font, 13, true);
  controls_[static_cast<std::uint16_t>(kPasswordBoxId)] = password_;

  auto* status = Section(GetContentArea(), ScaleX(kMargin), ScaleX(kMargin), ScaleY(16));
  error_ = new WTLWidgets::Label(status, L"");
  error_->SetTextColor(kPasswordErrorText);
  error_->SetFontSize(9);
  error_->SetWidth(text_width);
  error_->SetFixedWidth(text_width);
  error_->Hide();
  progress_row_ = new WTLWidgets::ObjectHorizontalPacker(status);
  InfiniteProgress* spinner = MakePasswordCheckIndicator(progress_row_);
  spinner->Show();
  auto* connecting = new WTLWidgets::Label(progress_row_, Common::TranslateText(Ruskel::Msg::Connecting));
  const int connecting_width = text_width - spinner->GetAnimation()->GetFixedWidth();
  connecting->SetWidth(connecting_width);
  connecting->SetFixedWidth(connecting_width);
  connecting->SetInsets(ScaleX(16), 0, 0, 0);
  connecting->SetFontFamily(Styles().regular_font);
  connecting->SetFontSize(11);
  connecting->SetTextColor(kBodyText);
  connecting->Show();

  BuildIssuePanel(false, Common::Format(std::wstring(Common::TranslateText(Ruskel::Msg::AntiTamperNote)),
                                        {MakeDocumentationUrl(Common::TranslateText(Ruskel::Msg::AntiTamperTopic))}));
  AddButton(kNextCommand, Common::TranslateText(Ruskel::Msg::ButtonNext), kPrimaryButton);
  BuildNavigationBar();
  progress_row_->Hide();
  EnableButtons(true);
}

AntiTamperProtectionManagement& PageAntiTamperProtection::Manager() const {
  return *logic_->GetAntiTamperProtectionManagement();
}

void PageAntiTamperProtection::Show() {
  std::wstring password;
  try {
    password = Manager().GetPassword();
  } catch (const Common::Error&) {
    // No such property: nothing given beforehand.
  }
  password_->SetControlText(password);
  if (HWND box = password_->GetNativeWindow()) SetFocus(box);
  saved_password_ = password;
  saved_error_ = Manager().GetError();
  NavigationWizardPage::Show();
  // The wizard tells the page it is shown before it shows it: a given password enables Next here.
  EnableNext();
}

void PageAntiTamperProtection::Hide() {
  error_->Hide();
  NavigationWizardPage::Hide();
}

bool PageAntiTamperProtection::OnCommand(std::uint32_t id, int) {
  if (id == static_cast<std::uint32_t>(kBackCommand)) {
    Manager().SetPassword(saved_password_);
    Manager().SetError(saved_error_);
    return false;
  }
  if (id != static_cast<std::uint32_t>(kNextCommand)) return false;
  Manager().SetPassword(password_->GetControlText());
  Manager().SetError(Common::Error());
  EnableButtons(false);
  error_->Hide();
  progress_row_->Show();
  launcher_.reset();
  launcher_ = std::make_unique<OperationLauncher>(this);
  launcher_->Add(std::make_unique<CheckAntiTamperProtectionOperation>(logic_, true));
  launcher_->Start();
  return true;
}

void PageAntiTamperProtection::OnFailed(const Common::Error& error) {
  progress_row_->Hide();
  if (Common::Error::GetCode(error) != 0) {
    error_->SetText(Common::Error::ToString(error));
    error_->Show();
  }
  EnableButtons(true);
}

void PageAntiTamperProtection::OnCompleted() {
  Manager().SetPassword(password_->GetControlText());
  progress_row_->Hide();
  EnableButtons(true);
  RaiseCommand(kPasswordAcceptedCommand, 0);
}

void PageAntiTamperProtection::EnableNext() {
  EnableButton(kNextCommand, !password_->GetControlText().empty());
}

void PageAntiTamperProtection::OnPageShown() {
  for (auto& [id, box] : controls_) box->RefreshDisplay();
  error_->Hide();
  EnableNext();
}

void PageAntiTamperProtection::OnEditSetFocus(std::uint32_t control_id) {
  const auto found = controls_.find(static_cast<std::uint16_t>(control_id));
  if (found != controls_.end()) found->second->OnEditFocusGained();
}

void PageAntiTamperProtection::OnEditKillFocus(std::uint32_t control_id) {
  const auto found = controls_.find(static_cast<std::uint16_t>(control_id));
  if (found != controls_.end()) found->second->OnEditFocusLost();
}

void PageAntiTamperProtection::OnEditChange(std::uint32_t) {
  error_->Hide();
  EnableNext();
}

void PageAntiTamperProtection::OnEditColor(std::uint32_t control_id, HDC dc) {
  const auto found = controls_.find(static_cast<std::uint16_t>(control_id));
  if (found != controls_.end()) found->second->ApplyTextColor(dc);
}

}  // namespace HalbrinInstaller
