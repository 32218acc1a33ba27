#include "fennik/upgrade_factories.h"

#include <string>

#include "fennik/families.h"
#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/progress.h"
#include "inst_supp/msi_supp/custom_actions/post_install_script/post_install_script.h"
#include "inst_supp/msi_supp/custom_actions/upgrade_tool/upgrade_tool_actions.h"

namespace Fennik {
namespace {

using CustomActionFramework::Command;

std::unique_ptr<Command> MakeExecuteUpgradeToolFor(std::string stage) {
  return std::make_unique<UpgradeTool::ExecuteUpgradeTool>(
      CustomActionFramework::GetTracer(), CustomActionFramework::CreateCADataOutput(kServicesUpgradeFamily),
      std::shared_ptr<CustomActionFramework::ProgressReporter>(CustomActionFramework::CreateProgressReporter(0)),
      std::move(stage));
}

}  // namespace

std::unique_ptr<Command> MakeDetectUpgradedServices() {
  return std::make_unique<UpgradeTool::SaveUpdatedServices>(
      CustomActionFramework::GetTracer(), CustomActionFramework::CreateContextForReading()->GetHandle(),
      CustomActionFramework::CreateCADataInput(kServicesUpgradeFamily), MsiApi::CreateWinApi(),
      CustomActionFramework::CreateProgressInitializer());
}

std::unique_ptr<Command> MakeExecuteUpgradeTool() {
  return MakeExecuteUpgradeToolFor("");
}

std::unique_ptr<Command> MakeExecuteUpgradeToolAfterStart() {
  return MakeExecuteUpgradeToolFor(UpgradeTool::kAfterStartStage);
}

std::unique_ptr<Command> MakePrepareToRunPostInstallScript() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  return std::make_unique<PostInstallScript::Prepare>(
      tracer, std::make_shared<PostInstallScript::MsiProperties>(CustomActionFramework::CreateCMDProperties()),
      std::make_shared<PostInstallScript::CadStorage>(
          CustomActionFramework::CreateCADataInput(kPostInstallScriptFamily), nullptr),
      std::make_shared<PostInstallScript::MsiExtractor>(
          tracer, MsiApi::CreateWinApi(), CustomActionFramework::CreateContextForReading()->GetHandle()));
}

std::unique_ptr<Command> MakeRunPostInstallScript() {
  CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
  return std::make_unique<PostInstallScript::Run>(
      tracer,
      std::make_shared<PostInstallScript::CadStorage>(nullptr,
                                                      CustomActionFramework::CreateCADataOutput(kPostInstallScriptFamily)),
      std::make_shared<PostInstallScript::ScriptLauncher>(tracer));
}

}  // namespace Fennik
