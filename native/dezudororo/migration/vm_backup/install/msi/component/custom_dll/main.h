// The virtual-machine backup component: its install puts the logon account of the managed-machine service
// "Brimwald" into the local Administrators group, and its preparation records that service's process in the
// CustomActionData for later actions. Both are older-style actions: lines behind "VMBackup::Install: " or
// "VMBackup::Prepn: ", errors reported to the installer, the installer result answered directly.
//
//   UINT result = VMBackup::Install(install);   // 0, or 1603 after a failure
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <string>

#include "common/error.h"
#include "inst_supp/msi_supp/ca_data.h"

namespace VMBackup {

inline constexpr std::uint32_t kAddToAdministratorsErrorCode = 0x728029;
inline constexpr std::uint32_t kRememberPidErrorCode = 0x72A026;
inline constexpr wchar_t kServiceName[] = L"Brimwald";
inline constexpr wchar_t kAdministratorsSid[] = L"S-1-5-0x20-0x220";
// {F52A5B51-CD14-4C11-8B7B-492CA1B5A4C3}
inline constexpr GUID kFamily = {
    0xF52A5B51, 0xCD14, 0x4C11, {0x8B, 0x7B, 0x49, 0x2C, 0xA1, 0xB5, 0xA4, 0xC3}};

struct AccountParts {
  std::wstring domain;
  std::wstring name;
};

// The named property of the first Win32_Service object of that name (root\cimv2), empty when none; WMI
// failures throw.
std::wstring GetServiceProperty(const std::wstring& service, const std::wstring& property);
std::wstring GetServiceAccount();
// "domain\name" of the local Administrators group; empty when the SID does not resolve.
std::wstring GetAdministratorsGroupName();
// At the first backslash; without one the domain is empty and the name the whole text.
AccountParts SplitAccountName(const std::wstring& text);
// The bare name for a domain of exactly ".", else the whole account.
std::wstring AccountNameForGroup(const std::wstring& account);
// The part after the first backslash, or the whole text.
std::wstring NameWithoutDomain(const std::wstring& text);

// The export bodies; what they throw passes to the export's guard.
UINT Install(MSIHANDLE install);
UINT Prepn(MSIHANDLE install);

namespace detail {
// What the install asks of the machine, replaceable by tests (Wine's WMI has no StartName).
struct Calls {
  std::wstring (*get_service_account)();
  std::wstring (*get_administrators_group_name)();
  // Adds account to the local group; an account already in it counts as success.
  Common::Error (*add_user_to_local_group)(MSIHANDLE install, const std::wstring& group,
                                           const std::wstring& account);
  bool (*remember_service_pid)(MSIHANDLE install, const std::wstring& service, CustomActionData& data);
};
extern Calls g_calls;
}  // namespace detail

}  // namespace VMBackup
