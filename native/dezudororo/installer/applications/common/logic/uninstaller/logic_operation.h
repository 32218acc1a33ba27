// The base of the operations over the shared uninstall logic that cannot be interrupted.
#pragma once

#include <memory>

#include "dezudororo/installer/impl/operations/operation.h"

namespace HalbrinInstaller {

class UninstallLogic;

class LogicOperation : public DezudororoInstaller::Operation {
 public:
  explicit LogicOperation(std::shared_ptr<UninstallLogic> logic) : logic_(std::move(logic)) {}
  void Cancel() override {}

 protected:
  std::shared_ptr<UninstallLogic> logic_;
};

}  // namespace HalbrinInstaller
