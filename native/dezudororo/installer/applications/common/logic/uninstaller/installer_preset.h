// The product texts of the uninstall wizard, translated at each call.
//
//   auto preset = std::make_shared<HalbrinInstaller::InstallerPreset>();
//   SetWindowTextW(window, preset->GetCaption().c_str());
#pragma once

#include <string>

#include "common/noncopyable.h"

namespace HalbrinInstaller {

class InstallerPreset : Common::NonCopyable {
 public:
  std::wstring GetCaption() const;
  std::wstring GetWelcomeTitle() const;
  // The documentation address with the topic "uninstalling-agents".
  std::wstring GetHelpUrl() const;
  // Opened with the shell when the removal starts, when not empty; the uninstaller's is empty.
  std::wstring GetUninstallStartLink() const { return std::wstring(); }
  // The two fixed answers the wizard's title corner asks for.
  bool ShowsTitleLogo() const { return true; }
  bool ShowsTitleLanguage() const { return false; }
};

}  // namespace HalbrinInstaller
