// The factories of the locked-files pair. They sit in the DLL itself: the preparing action's collector
// unregisters the catalogue browser through golvane's registration client, which the DLL links.
#pragma once

#include <memory>

#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

namespace Fennik {

std::unique_ptr<CustomActionFramework::Command> MakePrepareToDetectLockedFiles();
std::unique_ptr<CustomActionFramework::Command> MakeDetectLockedFiles();

}  // namespace Fennik
