/*
 * Gives a wizard page its scaled square size and the default answers: it is not skipped on the way
 * back, asks the translated quit question before closing, and ignores Back button changes.
 */
#include "dezudororo/installer/applications/common/ui/wizard_page.h"

#include "common/translate.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

WizardPage::WizardPage(WTLWidgets::Object* parent) : ObjectVerticalPacker(parent) {
  SetFixedHeight(WTLUtils::ScaleY(512));
  SetFixedWidth(WTLUtils::ScaleX(512));
}

bool WizardPage::IsSkippedOnBack() const {
  return false;
}

bool WizardPage::AsksBeforeClose() const {
  return true;
}

std::wstring WizardPage::GetQuitQuestion() const {
  return Common::TranslateText(Ruskel::Msg::QuitQuestion);
}

void WizardPage::SetBackEnabled(bool) {}

}  // namespace HalbrinInstaller
