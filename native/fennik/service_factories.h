// The factories of the service exports and of StopApplications. Each export's factory makes the names'
// enumerator (the package's table Services for PrepareServices, the stored list of prepared services for the
// others, last to first for StopServices, the console's file name for StopApplications) and a name consumer
// that builds one command per name, with collaborators of its own, into the action's MultiCommand.
//
//   CUSTOM_ACTION_FRAMEWORK_EXPORT(StopServices, Fennik::MakeStopServices)
//
// A deferred export run without PrepareServices before it finds no stored list: its factory throws 0x450005
// and the action ends with 1603.
#pragma once

#include <memory>

namespace CustomActionFramework {
class Command;
}  // namespace CustomActionFramework

namespace Fennik {

std::unique_ptr<CustomActionFramework::Command> MakePrepareServices();
std::unique_ptr<CustomActionFramework::Command> MakeInstallServices();
std::unique_ptr<CustomActionFramework::Command> MakeUninstallServices();
// StartServices and StartServicesAfterOldProductUninstall: every service's start, then every health check.
std::unique_ptr<CustomActionFramework::Command> MakeStartServices();
std::unique_ptr<CustomActionFramework::Command> MakeStopServices();
std::unique_ptr<CustomActionFramework::Command> MakeProtectServices();
std::unique_ptr<CustomActionFramework::Command> MakeRestoreServicesAfterOldProductUninstall();
std::unique_ptr<CustomActionFramework::Command> MakeDeleteServicesOfOldProduct();
std::unique_ptr<CustomActionFramework::Command> MakeStopApplications();

}  // namespace Fennik
