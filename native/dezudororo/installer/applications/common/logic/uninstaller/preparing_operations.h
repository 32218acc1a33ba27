// The preparing stages' last steps: the option checks of the options given, and white labelling recorded in
// the specification for the package runs.
//
//   HalbrinInstaller::VerifyCmdOperation(logic, issues).Execute(handler);  // findings land in issues
//   HalbrinInstaller::ResolveWhiteLabelingOperation(logic).Execute(handler);
#pragma once

#include <memory>
#include <string>

#include "dezudororo/installer/applications/common/logic/option_checks.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/logic_operation.h"

namespace HalbrinInstaller {

// "UNRECOGNIZED_OPTIONS", then each distinct check of the options given, once, in ascending byte order;
// identifiers the factory does not know are passed over. Errors of a check leave Execute.
class VerifyCmdOperation final : public LogicOperation {
 public:
  VerifyCmdOperation(std::shared_ptr<UninstallLogic> logic, std::shared_ptr<DezudororoInstaller::IssueConsumer> issues)
      : LogicOperation(std::move(logic)), issues_(std::move(issues)) {}
  std::string GetName() override { return "VerifyCmdOperation"; }
  void Execute(DezudororoInstaller::OperationHandler& handler) override;

 private:
  std::shared_ptr<DezudororoInstaller::IssueConsumer> issues_;
};

// The preset's answer as the "product" record's "settings.whiteLabeling" ("1" or "0"), logged.
class ResolveWhiteLabelingOperation final : public LogicOperation {
 public:
  using LogicOperation::LogicOperation;
  std::string GetName() override { return "ResolveWhiteLabelingOperation"; }
  void Execute(DezudororoInstaller::OperationHandler& handler) override;
};

}  // namespace HalbrinInstaller
