// The options every setup program of the family understands, and the two operations that tie the command line
// to the installation specification: the specification's own options made known, and each given option that
// names a property ("<record id>.<key>", the first dot separating) written into it.
//
//   processor->Add(std::make_shared<HalbrinInstaller::BootstrapperOptionsProvider>());
//   HalbrinInstaller::InitializeCmdOperation(logic).Execute(handler);
//   HalbrinInstaller::ApplyCmdOperation(logic).Execute(handler);  // 0x00624E92 for a bad property
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/logic/option_description.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/logic_operation.h"
#include "dezudororo/installer/impl/operations/operation.h"

namespace HalbrinInstaller {

class UninstallLogic;

inline constexpr std::uint32_t kSettingsNotFoundCode = 0x00624E92;

// help, quiet, log-dir and language in group "#"; the language's help lists the program's languages, each
// with its own name for itself.
class BootstrapperOptionsProvider : public OptionsProvider {
 public:
  // Replaces the list's content with the four options.
  void GetOptions(std::vector<OptionDescription>& options) override;
};

// The bootstrapper's four options, then the hidden "status" with a file path: where the quiet run writes which
// components are installed.
class UninstallOptionsProvider : public BootstrapperOptionsProvider {
 public:
  void GetOptions(std::vector<OptionDescription>& options) override;
};

class InitializeCmdOperation final : public LogicOperation {
 public:
  using LogicOperation::LogicOperation;
  std::string GetName() override { return "InitializeCmdOperation"; }
  void Execute(DezudororoInstaller::OperationHandler& handler) override;
};

// A given switch writes "1", a given value option its value unchanged; the first bad property ends the run,
// what was written before it stays.
class ApplyCmdOperation final : public LogicOperation {
 public:
  using LogicOperation::LogicOperation;
  std::string GetName() override { return "ApplyCmdOperation"; }
  void Execute(DezudororoInstaller::OperationHandler& handler) override;
};

}  // namespace HalbrinInstaller
