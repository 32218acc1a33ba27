// The commands of the exports PrepareGroups, InstallGroups and UninstallGroups: one command per group in a
// MultiCommand that stops at the first error. PrepareGroups takes the groups of the table "UserGroups" (an
// absent table: none); the other two those of the family's list "UserGroups". Each group's command gets its
// own CustomActionData input and output of the family. The installer functions come from the caller, so that
// a test can answer the rollback mode.
//
//   std::unique_ptr<CustomActionFramework::Command> MakeInstallGroups() {
//     return UsersAndGroups::MakeInstallGroups(kUsersAndGroupsFamily, MsiApi::CreateWinApi());
//   }
#pragma once

#include <windows.h>

#include <memory>

#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"

namespace UsersAndGroups {

std::unique_ptr<CustomActionFramework::Command> MakePrepareGroups(const GUID& family);
std::unique_ptr<CustomActionFramework::Command> MakeInstallGroups(const GUID& family,
                                                                  std::shared_ptr<MsiApi::WinApi> api);
std::unique_ptr<CustomActionFramework::Command> MakeUninstallGroups(const GUID& family,
                                                                    std::shared_ptr<MsiApi::WinApi> api);

}  // namespace UsersAndGroups
