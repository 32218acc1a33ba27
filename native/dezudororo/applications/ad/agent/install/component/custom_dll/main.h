// The directory agent component: it may only be installed on a domain controller. Its preparation checks the
// local machine's domain role through the directory discovery library and fails the installation otherwise;
// its install has nothing to do.
//
//   UINT result = AdAgent::Prepn(install);   // 0, or 1603 with "Microsoft Active Directory is not installed
//   ..."
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>

#include "dezudororo/applications/ad/discovery/win_adsi_api.h"

namespace AdAgent {

// The module string holding the component's GUID (its CustomActionData family): the core's name qualified by
// this family, since the library carries other components too.
inline constexpr char kComponentGuidResource[] = "ad_agent.app_backup_custom_action_component_guid";

AppBackup::AD::DomainInfo GetDomainInfo(AppBackup::AD::AdsiApi& api);
// Roles 4 and 5 (backup and primary domain controller).
bool IsDomainController();
// Throws 0x22B012D unless the machine is a domain controller.
void CheckADInstalled();

// MsiAdAgentPrepn: the check through the custom-DLL core's preparation runner, run only when the component
// will be installed.
UINT Prepn(MSIHANDLE install) noexcept;

namespace detail {
// Makes the binding; replaceable by tests (a domain controller cannot be had under Wine).
struct AdsiCalls {
  std::unique_ptr<AppBackup::AD::AdsiApi> (*make_api)();
};
extern AdsiCalls g_adsi_calls;
}  // namespace detail

}  // namespace AdAgent
