/*
 * Supplies the graphical and the console wizard with their model. Both factory methods go through
 * MakeLogic, so the front ends start from the same options and preset and differ in the wizard
 * alone. The logic is handed over without a specification, which InitializeUninstallerOperation
 * has to load later.
 */
#include "dezudororo/installer/applications/common/logic/uninstall_application.h"

#include "dezudororo/installer/applications/common/logic/uninstaller/console_wizard.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/installer_preset.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/uninstall_wizard_base.h"

namespace HalbrinInstaller {

std::shared_ptr<UninstallLogic> UninstallApplication::MakeLogic() const {
  auto logic = std::make_shared<UninstallLogic>();
  logic->SetOptions(GetOptions());
  logic->SetPreset(std::make_shared<InstallerPreset>());
  return logic;
}

std::unique_ptr<WizardBase> UninstallApplication::CreateWizard() {
  return std::make_unique<UninstallWizardBase>(MakeLogic());
}

std::unique_ptr<ConsoleWizardBase> UninstallApplication::CreateConsoleWizard() {
  return std::make_unique<UninstallConsoleWizard>(MakeLogic());
}

}  // namespace HalbrinInstaller
