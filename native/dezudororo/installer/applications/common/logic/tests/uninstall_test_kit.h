// Test helpers of the uninstall model: an operation handler that shows nothing, and a logic initialised from
// the test program's archive with a command line the bootstrapper's options are known to.
#pragma once

#include <memory>
#include <string>

#include "dezudororo/installer/applications/common/logic/uninstaller/cmd_operations.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"

namespace ruskel_test {

class NoHandler final : public DezudororoInstaller::OperationHandler {
 public:
  void SetStatusText(const std::wstring&) override {}
};

// A model with the program's own options over the command line and the default preset, not yet initialised.
inline std::shared_ptr<HalbrinInstaller::UninstallLogic> NewLogic(const std::wstring& command_line) {
  auto logic = std::make_shared<HalbrinInstaller::UninstallLogic>();
  auto options = std::make_shared<HalbrinInstaller::OptionsProcessor>(command_line);
  options->Add(std::make_shared<HalbrinInstaller::BootstrapperOptionsProvider>());
  logic->SetOptions(options);
  logic->SetPreset(std::make_shared<HalbrinInstaller::InstallerPreset>());
  return logic;
}

inline std::shared_ptr<HalbrinInstaller::UninstallLogic> InitializedLogic(const std::wstring& command_line) {
  auto logic = NewLogic(command_line);
  NoHandler handler;
  HalbrinInstaller::InitializeUninstallerOperation(logic).Execute(handler);
  return logic;
}

}  // namespace ruskel_test
