// What the group and the service-user commands share: the installer's rollback mode (each deferred action is
// the other's rollback), comma-separated lists of rights and groups, and the running action's handle.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/error.h"
#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace UsersAndGroups::detail {

// MsiGetMode(MSIRUNMODE_ROLLBACK); true is traced as "We are in rollback mode.".
bool IsRollbackMode(CustomActionFramework::Tracer& tracer, MsiApi::WinApi& api, MSIHANDLE install);
// The entries of a comma-separated list in order; empty entries are skipped.
std::vector<std::wstring> SplitEntries(const std::wstring& text);
// The installer handle of the running action.
MSIHANDLE RunningInstall();
// The text of the module's string resource that names a record's key below HKEY_LOCAL_MACHINE; throws
// 0x450001 when the module lacks it.
std::wstring RecordKeyPath(const char* resource);
// Throws the error unless it is empty.
void ThrowIfError(const Common::Error& error);
// Throws 0x450001 with the catalogue text of message and, unless 0, the Windows error nested.
[[noreturn]] void ThrowActionError(const Common::ErrorLocation& site, std::uint32_t message,
                                   std::initializer_list<std::wstring> arguments = {},
                                   std::uint32_t windows_error = 0);

}  // namespace UsersAndGroups::detail
