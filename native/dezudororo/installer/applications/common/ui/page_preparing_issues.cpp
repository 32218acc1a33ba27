#include "dezudororo/installer/applications/common/ui/page_preparing_issues.h"

#include "common/translate.h"
#include "dezudororo/installer/applications/common/ui/images.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/interaction_dialog.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

using WTLUtils::ScaleX;
using WTLUtils::ScaleY;

PagePreparingIssues::PagePreparingIssues(WTLWidgets::Object* parent) : NavigationWizardPage(parent) {
  BuildHeader(Common::TranslateText(Ruskel::Msg::ImportantNotes));
  list_area_ = new SolidBarScrollArea(GetContentArea());
  list_area_->Show();
  issue_list_ = new WTLWidgets::ObjectVerticalPacker(list_area_);
  issue_list_->SetBackgroundColor(kPageContent);
  issue_list_->SetInsets(ScaleX(8), ScaleX(24), ScaleY(8), ScaleY(8));
  issue_list_->Show();
  AddButton(kBackCommand, Common::TranslateText(Ruskel::Msg::ButtonBack), kSecondaryButton);
  AddButton(kStartCommand, Common::TranslateText(Ruskel::Msg::StartInstallation), kPrimaryButton);
  AddButton(kGenerateMstCommand, Common::TranslateText(Ruskel::Msg::GenerateMst), kSecondaryButton);
  BuildNavigationBar();
}

void PagePreparingIssues::SetUpgradeMode(bool upgrade) {
  SetButtonText(kStartCommand,
                Common::TranslateText(upgrade ? Ruskel::Msg::ButtonUpgrade : Ruskel::Msg::StartInstallation));
}

void PagePreparingIssues::SetStartEnabled(bool enabled) {
  EnableButton(kStartCommand, enabled);
}

void PagePreparingIssues::SetBackVisible(bool visible) {
  ShowButton(kBackCommand, visible);
}

void PagePreparingIssues::SetGenerateMstVisible(bool visible) {
  ShowButton(kGenerateMstCommand, visible);
}

void PagePreparingIssues::SetIssues(const std::vector<DezudororoInstaller::Message>& issues) {
  for (WTLWidgets::Object* row : issue_list_->GetChildren()) delete row;
  bool first = true;
  for (const DezudororoInstaller::Message& issue : issues) {
    if (!first) issue_list_->AddSpacer(0, ScaleY(16), WTLWidgets::StretchNone);
    first = false;
    auto* row = new WTLWidgets::ObjectHorizontalPacker(issue_list_);
    WTLWidgets::Object* picture = WTLWidgets::MakeImageObject(row, kWarningIcon);
    row->AddSpacer(ScaleX(8), 0, WTLWidgets::StretchNone);
    WTLWidgets::ObjectCStaticEx* text =
        MakeMarkupText(row, ScaleX(512 - 2 * 8 - 24) - picture->GetFixedWidth(), 0);
    text->SetBackgroundColor(kPageContent);
    text->SetText(issue.text);
    text->SetClipObject(list_area_);
    text->Show();
    row->Show();
  }
}

void PagePreparingIssues::Show() {
  const int height = ScaleY(512) - GetChromeHeight();
  list_area_->SetHeight(height);
  list_area_->SetFixedHeight(height);
  NavigationWizardPage::Show();
}

}  // namespace HalbrinInstaller
