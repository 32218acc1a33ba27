// The command of CheckAntiTamperPassword: before removal, asks the local protection service whether an
// uninstall password is required and, when it is, has it validate the hash of the password the user typed
// (installer property ANTI_TAMPER_PASSWORD). A missing or wrong password fails the action. A service that
// cannot be asked is skipped only while the protection service is not installed at all; with its key present
// the check fails closed.
//
//   AntiTamperProtection::CheckAntiTamperPasswordCommand(tracer, properties).Execute();
#pragma once

#include <memory>

#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace AntiTamperProtection {

inline constexpr wchar_t kPasswordProperty[] = L"ANTI_TAMPER_PASSWORD";
inline constexpr wchar_t kProtectionServiceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\QuenlorBrakmoorService";

class CheckAntiTamperPasswordCommand final : public CustomActionFramework::Command {
 public:
  CheckAntiTamperPasswordCommand(CustomActionFramework::TracerPtr tracer,
                                 std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties)
      : tracer_(std::move(tracer)), properties_(std::move(properties)) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
};

}  // namespace AntiTamperProtection
