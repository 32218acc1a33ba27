// The factories of the upgrade-tool and post-install script exports.
#pragma once

#include <memory>

#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

namespace Fennik {

std::unique_ptr<CustomActionFramework::Command> MakeDetectUpgradedServices();
std::unique_ptr<CustomActionFramework::Command> MakeExecuteUpgradeTool();
std::unique_ptr<CustomActionFramework::Command> MakeExecuteUpgradeToolAfterStart();
std::unique_ptr<CustomActionFramework::Command> MakePrepareToRunPostInstallScript();
std::unique_ptr<CustomActionFramework::Command> MakeRunPostInstallScript();

}  // namespace Fennik
