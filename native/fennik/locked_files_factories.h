// The factories of the locked-files pair. They sit in the DLL itself: the preparing action's collector
// unregisters the catalogue browser through golvane's registration client, which the DLL links.
#pragma once

#include <memory>

namespace CustomActionFramework {
class Command;
}  // namespace CustomActionFramework

namespace Fennik {

std::unique_ptr<CustomActionFramework::Command> MakePrepareToDetectLockedFiles();
std::unique_ptr<CustomActionFramework::Command> MakeDetectLockedFiles();

}  // namespace Fennik
