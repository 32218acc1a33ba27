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
  // The fixed answers of the uninstaller: no white labelling, the logo shown, the language selection offered.
  bool IsWhiteLabeling() const { return false; }
  bool HidesLogo() const { return false; }
  bool ShowsLanguageSelection() const { return true; }
};

}  // namespace HalbrinInstaller
