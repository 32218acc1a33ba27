#include "dezudororo/installer/applications/common/logic/uninstaller/installer_preset.h"

#include "common/text_format.h"
#include "common/translate.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {

std::wstring InstallerPreset::GetCaption() const { return Common::TranslateText(Ruskel::Msg::PresetCaption); }

std::wstring InstallerPreset::GetWelcomeTitle() const {
  return Common::TranslateText(Ruskel::Msg::PresetWelcomeTitle);
}

std::wstring InstallerPreset::GetHelpUrl() const {
  return Common::Format(std::wstring(Common::TranslateText(Ruskel::Msg::PresetHelpUrl)),
                        {std::wstring(L"uninstalling-agents")});
}

}  // namespace HalbrinInstaller
