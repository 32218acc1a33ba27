#include "dezudororo/installer/applications/common/ui/page_language.h"

#include "common/messages.h"
#include "common/resource/resource_api.h"
#include "common/translate.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

using WTLUtils::ScaleX;
using WTLUtils::ScaleY;

LanguageObject::LanguageObject(WTLWidgets::Object* list, PageLanguage* page, const std::string& tag,
                               const std::wstring& name, bool selected)
    : Object(list), page_(page), tag_(tag) {
  SetCommandId(kLanguageRowCommand);
  SetFocusMode(WTLWidgets::TabStop);
  SetInsets(ScaleX(16), ScaleX(16), ScaleY(16), ScaleY(16));
  SetBackgroundColor(selected ? kLanguageSelected : kLanguageUnselected);
  SetHoverBackgroundColor(kLanguageSelected);
  SetHeight(ScaleY(29));
  SetFixedHeight(ScaleY(29));
  SetStretch(WTLWidgets::StretchVertical);
  SetTextColor(kBodyText);
  SetText(name);
  Show();
}

bool LanguageObject::OnCommand(std::uint32_t id, int) {
  if (id != kLanguageRowCommand) return false;
  for (Object* row : GetParent()->GetChildren()) row->SetBackgroundColor(kLanguageUnselected);
  page_->Choose(tag_);
  SetBackgroundColor(kLanguageSelected);
  Invalidate();
  return false;
}

PageLanguage::PageLanguage(WTLWidgets::Object* parent)
    : NavigationWizardPage(parent), chosen_(Common::GetCurrentLanguage()) {
  BuildHeader(Common::TranslateText(Ruskel::Msg::SetupLanguage));
  GetContentArea()->SetStretch(WTLWidgets::StretchHorizontal | WTLWidgets::StretchVertical);
  list_area_ = new SolidBarScrollArea(GetContentArea());
  list_area_->SetWidth(ScaleX(512));
  list_area_->SetFixedWidth(ScaleX(512));
  list_area_->Show();
  for (const std::string& tag : Common::GetAvailableLocales()) {
    new LanguageObject(list_area_, this, tag, Common::TranslateTextTo(Common::Msg::LanguageName, tag.c_str()),
                       tag == chosen_);
  }
  AddButton(kBackCommand, Common::TranslateText(Ruskel::Msg::ButtonBack), kSecondaryButton);
  AddButton(kDoneCommand, Common::TranslateText(Ruskel::Msg::ButtonDone), kPrimaryButton);
  BuildNavigationBar();
  const int height = ScaleY(512) - GetChromeHeight();
  list_area_->SetHeight(height);
  list_area_->SetFixedHeight(height);
}

void PageLanguage::Choose(const std::string& tag) {
  if (tag == chosen_) return;
  chosen_ = tag;
  changed_ = true;
}

bool PageLanguage::OnCommand(std::uint32_t id, int) {
  if (id == kLanguageRowCommand) return true;
  if (id != static_cast<std::uint32_t>(kDoneCommand) || !changed_) return false;
  changed_ = false;
  ResourceApi::SwitchLanguage(chosen_.c_str());
  return true;
}

}  // namespace HalbrinInstaller
