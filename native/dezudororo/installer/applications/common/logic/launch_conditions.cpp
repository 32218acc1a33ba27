#include "dezudororo/installer/applications/common/logic/launch_conditions.h"

#include "common/text_format.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"

namespace HalbrinInstaller {

void CheckLaunchConditionsOperation::Execute(DezudororoInstaller::OperationHandler&) {
  DezudororoInstaller::InspectionOperation inspection(true);
  inspection.Add(std::make_shared<DezudororoInstaller::SystemVersionInspector>());
  inspection.Add(std::make_shared<DezudororoInstaller::CheckBitnessInspector>());
  inspection.Add(std::make_shared<DezudororoInstaller::AdminPermissionsInspector>());
  inspection.Add(std::make_shared<DezudororoInstaller::MsiVersionInspector>());
  inspection.Add(std::make_shared<DezudororoInstaller::ConcurrentInstallationInspector>());
  inspection.Run(*consumer_);
}

void LogInspectionIssue(const DezudororoInstaller::Message& message) {
  try {
    std::string text;
    Common::EncodeUtf8(text, message.text.c_str(), message.text.size());
    DezudororoInstaller::LogText(
        nullptr, Common::Format(std::string("The issue: ({0}) {1}"), {std::to_string(message.kind), text}));
  } catch (...) {
  }
}

void InspectionIssuesConsumer::Consume(const DezudororoInstaller::Message& message) {
  // The message is kept even when its line cannot be written.
  LogInspectionIssue(message);
  Keep(message);
}

}  // namespace HalbrinInstaller
