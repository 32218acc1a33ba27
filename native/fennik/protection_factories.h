// The factories of the protection services' exports: the uninstall-password check, the stop control of the
// two protection services and the protection service's driver catalogue (the ...OnRollback exports run the
// same commands with the rollback flag set).
//
//   CUSTOM_ACTION_FRAMEWORK_EXPORT(AllowStopWendrixOnRollback, Fennik::MakeAllowStopWendrixOnRollback)
#pragma once

#include <memory>

namespace CustomActionFramework {
class Command;
}  // namespace CustomActionFramework

namespace Fennik {

std::unique_ptr<CustomActionFramework::Command> MakeCheckAntiTamperPassword();
std::unique_ptr<CustomActionFramework::Command> MakeAllowStopSkarth();
std::unique_ptr<CustomActionFramework::Command> MakePreventStopSkarth();
std::unique_ptr<CustomActionFramework::Command> MakePrepareWendrix();
std::unique_ptr<CustomActionFramework::Command> MakeAddWendrixCatalogToDB();
std::unique_ptr<CustomActionFramework::Command> MakeAddWendrixCatalogToDBOnRollback();
std::unique_ptr<CustomActionFramework::Command> MakeRemoveWendrixCatalogFromDB();
std::unique_ptr<CustomActionFramework::Command> MakeRemoveWendrixCatalogFromDBOnRollback();
std::unique_ptr<CustomActionFramework::Command> MakeAllowStopWendrix();
std::unique_ptr<CustomActionFramework::Command> MakeAllowStopWendrixOnRollback();
std::unique_ptr<CustomActionFramework::Command> MakePreventStopWendrix();

}  // namespace Fennik
