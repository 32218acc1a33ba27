// The upgrade tool's events in the installer log and on its progress bar: each event is one trace line
// ("INIT: [workflow::action]", "PROGRESS: ...", ...), and progress events advance the action's progress
// reporter by their share of its total: total / (workflows × event total) ticks per step of the event.
//
//   auto receiver = std::make_shared<MsiTracerIpcControl>(tracer, reporter, workflow_count);
//   DezudororoUpgrade::LaunchUpgradeTool(parameters, receiver)->Wait();
//
// Called by the one thread that reads the tool's output; holds no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dezudororo/tools/upgrade/client/upgrade_client.h"
#include "inst_supp/msi_supp/custom_action_framework/progress.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

class MsiTracerIpcControl final : public DezudororoUpgrade::IpcControl {
 public:
  MsiTracerIpcControl(CustomActionFramework::TracerPtr tracer,
                      std::shared_ptr<CustomActionFramework::ProgressReporter> progress, std::int32_t item_count)
      : tracer_(std::move(tracer)), progress_(std::move(progress)), item_count_(item_count) {}

  // "[" + Workflow + "::" + Action + "]".
  static std::wstring FormatScope(const DezudororoUpgrade::ActionId& action);
  static std::wstring ActionStatusText(std::uint32_t status);
  static std::wstring CompletionStatusText(std::uint32_t status);

  void OnCompletion(std::uint32_t status, const Common::Error& error) override;
  void OnInit(const DezudororoUpgrade::ActionId& action) override;
  void OnSkip(const DezudororoUpgrade::ActionId& action, const Common::Error& error) override;
  void OnBegin(const DezudororoUpgrade::ActionId& action, const std::wstring& details) override;
  void OnEnd(const DezudororoUpgrade::ActionId& action, std::uint32_t status, const Common::Error& error) override;
  // An event with current 0, with a zero divisor or going back advances nothing; each sets the last position.
  void OnProgress(const DezudororoUpgrade::ActionId& action, const DezudororoUpgrade::Progress& progress) override;
  void OnMessage(const DezudororoUpgrade::ActionId& action, const std::wstring& details) override;
  void OnIssue(const DezudororoUpgrade::ActionId& action, const Common::Error& error) override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CustomActionFramework::ProgressReporter> progress_;
  std::uint32_t last_position_ = 0;
  std::int32_t item_count_;
};
