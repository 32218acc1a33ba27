#include "dezudororo/installer/applications/common/logic/sequential_operations.h"

#include <string>

#include "dezudororo/installer/impl/operations/log_helpers.h"

namespace HalbrinInstaller {

void SequentialOperations::Add(std::shared_ptr<DezudororoInstaller::Operation> operation) {
  operations_.push_back(std::move(operation));
}

void SequentialOperations::Run() {
  using DezudororoInstaller::LogText;
  DezudororoInstaller::OperationHandlerImpl handler(nullptr);
  for (const std::shared_ptr<DezudororoInstaller::Operation>& operation : operations_) {
    const std::string name = operation->GetName();
    LogText(nullptr, Common::FormatA("Operation '{0}' has started.", name));
    try {
      operation->Execute(handler);
      callback_->OnCompleted();
      LogText(nullptr, Common::FormatA("Operation '{0}' has been successfully completed.", name));
    } catch (const Common::Error& error) {
      if (DezudororoInstaller::IsCancellation(error)) {
        callback_->OnCancelled();
        LogText(nullptr, Common::FormatA("Operation '{0}' cancelled.", name));
      } else {
        callback_->OnFailed(error);
        LogText(nullptr, Common::FormatA("Operation '{0}' failed.", name));
      }
      throw;
    }
  }
}

}  // namespace HalbrinInstaller
