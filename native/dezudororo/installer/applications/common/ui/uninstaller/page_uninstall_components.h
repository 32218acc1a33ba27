// The last page before the removal: the display names of the installed components that will be removed (in
// the component tree's order), the choice to remove the logs and settings too (the product record's
// "settings.deleteAllSettings", "1" or "0") and the "UNINSTALL" button (command 124, left to the wizard).
#pragma once

#include <cstdint>
#include <memory>

#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/applications/common/ui/navigation_wizard_page.h"

namespace HalbrinInstaller {

inline constexpr std::uint32_t kUninstallCommand = 124;
inline constexpr std::uint32_t kRemoveSettingsCommand = 125;
inline constexpr Gdiplus::ARGB kComponentListText = 0xFF6C7075;
inline constexpr Gdiplus::ARGB kComponentsRule = 0xFFE0E4E7;

class PageUninstallComponents : public NavigationWizardPage {
 public:
  PageUninstallComponents(WTLWidgets::Object* parent, std::shared_ptr<UninstallLogic> logic);

  // Refreshes the list and the box, then shows the page.
  void Show() override;
  // 125 writes the box's state into the specification (handled); anything else is the wizard's.
  bool OnCommand(std::uint32_t id, int flag) override;

  WTLWidgets::Label* GetListLabel() const { return list_; }
  WTLWidgets::LabelledCheckBox* GetRemoveSettingsBox() const { return box_; }

 private:
  void Refresh();

  std::shared_ptr<UninstallLogic> logic_;
  WTLWidgets::Label* list_ = nullptr;
  WTLWidgets::LabelledCheckBox* box_ = nullptr;
};

}  // namespace HalbrinInstaller
