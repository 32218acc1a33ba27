// The component status file: which components of the specification are installed, as one JSON document
// written to the path of the option "status", nothing removed.
//
//   {"components": [{"installed": true, "name": "agentCore"}, ...]}  (styled, members in byte order)
//   null                                                              (no record with msi.feature)
#pragma once

#include <string>

#include "dezudororo/installer/applications/common/logic/uninstaller/logic_operation.h"

namespace HalbrinInstaller {

class StatusOperation final : public LogicOperation {
 public:
  using LogicOperation::LogicOperation;
  std::string GetName() override { return "StatusOperation"; }
  // The document is built before the file is opened, so a failure reading the state leaves it untouched.
  // The file holds exactly the document afterwards; 0x00040031 with the file's error as cause for a failed
  // write, 0x025E000A from opening passes on.
  void Execute(DezudororoInstaller::OperationHandler& handler) override;
};

}  // namespace HalbrinInstaller
