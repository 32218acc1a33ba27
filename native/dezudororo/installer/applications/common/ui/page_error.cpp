#include "dezudororo/installer/applications/common/ui/page_error.h"

#include "common/translate.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

using WTLUtils::ScaleX;

PageError::PageError(WTLWidgets::Object* parent) : WizardPage(parent) {
  SetInsets(ScaleX(16), 0, 0, 0);
  (new WindowButtons(this))->Show();
  message_ = MakeMarkupText(this, ScaleX(512 - 2 * 16), 0);
  AddSpacer(0, WTLUtils::ScaleY(16), WTLWidgets::StretchNone);
  lower_ = new WTLWidgets::ObjectVerticalPacker(this);
  log_link_ = MakeLinkButton(lower_, Common::TranslateText(Ruskel::Msg::ViewLog), kViewLogCommand);
  log_link_->SetTextAlignment(0);
  log_link_->SetFixedWidth(ScaleX(256 - 2 * 16));
  lower_->Show();
}

void PageError::SetErrorText(const std::wstring& text) {
  message_->SetText(text);
  message_->Show();
  FitMessage();
}

void PageError::OnWindowsShown() {
  WizardPage::OnWindowsShown();
  FitMessage();
}

void PageError::FitMessage() {
  if (message_ == nullptr || !message_->IsShownInTree()) return;
  const int height = message_->GetLayoutHeight(ScaleX(512 - 2 * 16));
  message_->SetHeight(height);
  message_->SetFixedHeight(height);
}

}  // namespace HalbrinInstaller
