#include "dezudororo/installer/applications/common/logic/operation_wizard_callback.h"

#include "dezudororo/installer/applications/common/logic/installation_result_handler.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "dezudororo/installer/impl/operations/operation.h"

namespace HalbrinInstaller {

void MsiOperationWizardCallback::OnFailed(const Common::Error& error) {
  wizard_.ClearBusy();
  DezudororoInstaller::LogText(nullptr, DezudororoInstaller::FullText(error));
  const std::uint32_t code = Common::Error::GetCode(error);
  // A failure without a code must not read as success.
  wizard_.SetResultCode(code != 0 ? code : DezudororoInstaller::kOperationInternalErrorCode);
  if (code == kRebootRequiredCode) {
    wizard_.FinishRebootRequired();
  } else if (DezudororoInstaller::IsCancellation(error)) {
    wizard_.ShowErrorPage(wizard_.GetCancelledText());
  } else {
    wizard_.ShowErrorPage(wizard_.GetFailureText());
  }
}

void MsiOperationWizardCallback::OnCancelled() {
  wizard_.ClearBusy();
  wizard_.SetResultCode(DezudororoInstaller::kOperationCanceledCode);
  wizard_.ShowErrorPage(wizard_.GetCancelledText());
}

void MsiOperationWizardCallback::OnCompleted() {
  wizard_.ClearBusy();
  wizard_.SetResultCode(0);
  wizard_.Finish();
}

}  // namespace HalbrinInstaller
