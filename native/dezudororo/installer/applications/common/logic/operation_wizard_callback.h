// The wizard's receiver of an operation launcher's outcome: it moves the wizard to its final page and records
// the outcome as the wizard's result code (0 completed, else the error's code) for the wizard's modal run.
//
//   HalbrinInstaller::MsiOperationWizardCallback callback(wizard);  // wizard: an OperationWizard
//   HalbrinInstaller::OperationLauncher launcher(&callback);
#pragma once

#include <cstdint>
#include <string>

#include "dezudororo/installer/applications/common/logic/operation_launcher.h"

namespace HalbrinInstaller {

// What the callback asks of the wizard; the wizard base implements it. Called on the window thread.
class OperationWizard {
 public:
  virtual ~OperationWizard() = default;
  virtual void ClearBusy() = 0;
  // The completed page.
  virtual void Finish() = 0;
  // The completed page for a run that asks for a restart.
  virtual void FinishRebootRequired() = 0;
  virtual void ShowErrorPage(const std::wstring& text) = 0;
  virtual std::wstring GetFailureText() = 0;
  virtual std::wstring GetCancelledText() = 0;
  // The code the wizard's modal run returns.
  virtual void SetResultCode(std::uint32_t code) = 0;
};

class MsiOperationWizardCallback final : public OperationCallback {
 public:
  // The wizard, not owned, must outlive the callback.
  explicit MsiOperationWizardCallback(OperationWizard& wizard) : wizard_(wizard) {}

  // Logs the error's full text; a reboot request finishes the wizard, a cancellation anywhere in the chain
  // shows the cancelled text, anything else the failure text.
  void OnFailed(const Common::Error& error) override;
  void OnCancelled() override;
  void OnCompleted() override;

 private:
  OperationWizard& wizard_;
};

}  // namespace HalbrinInstaller
