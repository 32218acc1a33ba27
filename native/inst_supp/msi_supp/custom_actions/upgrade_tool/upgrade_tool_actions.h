// The upgrade actions. SaveUpdatedServices (DetectUpgradedServices, immediate) turns the features being
// installed locally into the services the upgrade tool is to upgrade and stores them, with the version of the
// product being upgraded, in the family's CustomActionData; ExecuteUpgradeTool (ExecuteUpgradeTool and, with
// the stage "after-start", ExecuteUpgradeToolAfterStart, deferred) runs the tool once over those services and
// throws the run's error.
//
//   SaveUpdatedServices(tracer, install, input, MsiApi::CreateWinApi(), std::move(initializer)).Execute();
//   ExecuteUpgradeTool(tracer, output, std::move(reporter), "after-start").Execute();
#pragma once

#include <windows.h>

#include <msi.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/progress.h"

namespace UpgradeTool {

inline constexpr wchar_t kServicesKey[] = L"SERVICES_TO_UPGRADE_TOOL";
inline constexpr wchar_t kProgressTotalKey[] = L"PROGRESS_TOTAL";
inline constexpr wchar_t kPreviousVersionKey[] = L"UPGRADED_PRODUCT_VERSION";
inline constexpr char kAfterStartStage[] = "after-start";
// The service stage's progress file outlived the wait.
inline constexpr std::uint32_t kProgressFileErrorCode = 0x28C0007;

class SaveUpdatedServices final : public CustomActionFramework::Command {
 public:
  SaveUpdatedServices(CustomActionFramework::TracerPtr tracer, MSIHANDLE install,
                      std::shared_ptr<CustomActionFramework::CADataInput> input, std::shared_ptr<MsiApi::WinApi> api,
                      std::unique_ptr<CustomActionFramework::ProgressInitializer> progress)
      : tracer_(std::move(tracer)),
        install_(install),
        input_(std::move(input)),
        api_(std::move(api)),
        progress_(std::move(progress)) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  MSIHANDLE install_;
  std::shared_ptr<CustomActionFramework::CADataInput> input_;
  std::shared_ptr<MsiApi::WinApi> api_;
  std::unique_ptr<CustomActionFramework::ProgressInitializer> progress_;
};

// How the after-start stage waits for the progress file to go: one pause per step, up to the limit.
struct ProgressFileWait {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds step{1000};
  std::chrono::milliseconds limit{std::chrono::minutes(30)};
};
ProgressFileWait DefaultProgressFileWait();

class ExecuteUpgradeTool final : public CustomActionFramework::Command {
 public:
  ExecuteUpgradeTool(CustomActionFramework::TracerPtr tracer,
                     std::shared_ptr<CustomActionFramework::CADataOutput> output,
                     std::shared_ptr<CustomActionFramework::ProgressReporter> progress, std::string stage,
                     ProgressFileWait wait = DefaultProgressFileWait())
      : tracer_(std::move(tracer)),
        output_(std::move(output)),
        progress_(std::move(progress)),
        stage_(std::move(stage)),
        wait_(std::move(wait)) {}
  void Execute() override;

  // The service stage's file: ...\<maker>\ServiceManager\servicesupgrade.progress of the common application data.
  static std::wstring ProgressFilePath();

 private:
  void WaitForServiceStage();

  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<CustomActionFramework::CADataOutput> output_;
  std::shared_ptr<CustomActionFramework::ProgressReporter> progress_;
  std::string stage_;
  ProgressFileWait wait_;
};

}  // namespace UpgradeTool
