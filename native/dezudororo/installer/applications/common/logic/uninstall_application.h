// The uninstaller's application: each front end gets a fresh uninstall logic over the application's parsed
// command line, with the uninstaller's product texts.
//
//   HalbrinInstaller::UninstallApplication application(L"--quiet --status=C:\\status.json");
//   std::uint32_t code = application.Run();
#pragma once

#include <memory>
#include <string>

#include "dezudororo/installer/applications/common/logic/application.h"

namespace HalbrinInstaller {

class UninstallLogic;

class UninstallApplication : public Application {
 public:
  using Application::Application;

  // An UninstallWizardBase.
  std::unique_ptr<WizardBase> CreateWizard() override;
  // An UninstallConsoleWizard.
  std::unique_ptr<ConsoleWizardBase> CreateConsoleWizard() override;

 private:
  std::shared_ptr<UninstallLogic> MakeLogic() const;
};

}  // namespace HalbrinInstaller
