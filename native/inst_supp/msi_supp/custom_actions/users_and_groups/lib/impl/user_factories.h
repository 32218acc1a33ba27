// The commands of the exports PrepareUsers, InstallUsers and UninstallUsers: one command per entry in a
// MultiCommand that stops at the first error. PrepareUsers takes the entries of the table "ServiceUsers" (an
// absent table: none); the other two those of the family's list "Users". Each entry's command gets its own
// hidden-property list, CustomActionData input and output of the family over it, and record of created
// accounts. The installer functions come from the caller, so that a test can answer the rollback mode.
//
//   std::unique_ptr<CustomActionFramework::Command> MakeInstallUsers() {
//     return UsersAndGroups::MakeInstallUsers(kUsersAndGroupsFamily, MsiApi::CreateWinApi());
//   }
#pragma once

#include <windows.h>

#include <memory>

#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

namespace UsersAndGroups {

std::unique_ptr<CustomActionFramework::Command> MakePrepareUsers(const GUID& family);
std::unique_ptr<CustomActionFramework::Command> MakeInstallUsers(const GUID& family,
                                                                 std::shared_ptr<MsiApi::WinApi> api);
std::unique_ptr<CustomActionFramework::Command> MakeUninstallUsers(const GUID& family,
                                                                   std::shared_ptr<MsiApi::WinApi> api);

}  // namespace UsersAndGroups
