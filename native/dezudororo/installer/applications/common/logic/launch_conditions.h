// The launch-condition check as an operation, and the collector of its findings that the wizard lists.
//
//   auto issues = std::make_shared<HalbrinInstaller::InspectionIssuesConsumer>();
//   launcher.Add(std::make_unique<HalbrinInstaller::CheckLaunchConditionsOperation>(issues));
//   ...  // after the run, on the window thread
//   if (issues->HasIssues()) ShowIssues(issues->GetIssues());
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/domain/installer/inspection.h"
#include "dezudororo/installer/impl/operations/operation.h"

namespace HalbrinInstaller {

// Runs the five launch-condition inspectors, stopping at the first error, into the consumer. Messages are
// findings, never failures: only an inspector's own Common::Error fails Execute.
class CheckLaunchConditionsOperation final : public DezudororoInstaller::Operation {
 public:
  explicit CheckLaunchConditionsOperation(std::shared_ptr<DezudororoInstaller::MessageConsumer> consumer)
      : consumer_(std::move(consumer)) {}

  std::string GetName() override { return "CheckLaunchConditionsOperation"; }
  void Execute(DezudororoInstaller::OperationHandler& handler) override;
  void Cancel() override {}

 private:
  std::shared_ptr<DezudororoInstaller::MessageConsumer> consumer_;
};

// "The issue: (<kind>) <text>" at level 2; a line that cannot be written is passed over.
void LogInspectionIssue(const DezudororoInstaller::Message& message);

// Logs each message ("The issue: (<kind>) <text>") and keeps a copy, in the order received. Filled on the
// batch's worker, read on the window thread once the batch has ended.
class InspectionIssuesConsumer final : public DezudororoInstaller::CollectingConsumer<DezudororoInstaller::Message> {
 public:
  void Consume(const DezudororoInstaller::Message& message) override;
};

}  // namespace HalbrinInstaller
