// The custom-DLL core's user interaction over the framework's informer: questions, notices and fatal errors
// reach the installer as marker messages while "ENABLE_COMMON_ERRORS" is "1".
#pragma once

#include <memory>

#include "inst_supp/msi_supp/custom_action_framework/informer.h"
#include "dezudororo/applications/include/install/custom_dll_core/property.h"

class DezudororoInstallerUI final : public AppBackupInstall::UserInteraction {
 public:
  // The informer reads its settings from the common branch of the handle's CustomActionData.
  explicit DezudororoInstallerUI(MSIHANDLE install);
  // Over a given informer.
  DezudororoInstallerUI(MSIHANDLE install, std::unique_ptr<CustomActionFramework::Informer> informer);
  DezudororoInstallerUI(const DezudororoInstallerUI&) = delete;
  DezudororoInstallerUI& operator=(const DezudororoInstallerUI&) = delete;

  // The default while the informer is disabled, else the installer's answer to the question.
  int Ask(const std::wstring& text, std::int32_t flags, int default_answer) override;
  void Notify(const std::wstring& text) override;
  void ReportFatalError(const Common::Error& error) override;

 private:
  std::unique_ptr<CustomActionFramework::Informer> informer_;
  MSIHANDLE install_;
};
