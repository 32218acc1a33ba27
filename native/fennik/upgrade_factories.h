// The factories of the upgrade-tool and post-install script exports. They sit in the DLL itself, over the
// upgrade and script action libraries.
#pragma once

#include <memory>

namespace CustomActionFramework {
class Command;
}  // namespace CustomActionFramework

namespace Fennik {

std::unique_ptr<CustomActionFramework::Command> MakeDetectUpgradedServices();
std::unique_ptr<CustomActionFramework::Command> MakeExecuteUpgradeTool();
std::unique_ptr<CustomActionFramework::Command> MakeExecuteUpgradeToolAfterStart();
std::unique_ptr<CustomActionFramework::Command> MakePrepareToRunPostInstallScript();
std::unique_ptr<CustomActionFramework::Command> MakeRunPostInstallScript();

}  // namespace Fennik
