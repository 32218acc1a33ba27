// Yes/no questions about the machine that the component actions ask before they install or remove a
// component: whether this Windows can host Hyper-V, whether it is a server edition, whether the Hyper-V
// feature or role is installed, and single WMI values.
//
//   bool enabled = false;
//   std::wstring caption;
//   if (auto error = ZentrovaRaw::IsHyperVFeatureEnabled(enabled, caption)) report(error);
//
// Out values are written only when the call that fills them succeeds.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/error.h"

namespace ZentrovaRaw {

// Client editions from 6.2 on, server editions from 6.0 on.
bool CheckHyperVOperatingSystem();
// True unless the product type is workstation; a check that fails for another reason counts as a workstation.
bool IsWindowsServer();
// The optional feature from 6.1 on, else the server role 20; a WMI failure is the result.
Common::Error IsHyperVFeatureEnabled(bool& enabled, std::wstring& name);
// An enabled optional feature of that name, its caption into name; 10 attempts with a pause between failed
// ones, each failure traced at level 1; the last failure is raised.
bool IsOptionalFeatureEnabled(const std::wstring& feature, std::wstring& name);
// The server feature of that decimal identifier, its name into name; failures are raised.
bool IsServerFeatureEnabled(const std::wstring& identifier, std::wstring& name);
// The property of the first object of the class matching the condition (both inserted as they are) in
// root\cimv2; false when nothing matches. WMI failures are raised.
bool QueryWmiSingleValue(const std::wstring& class_name, const std::wstring& condition, const std::wstring& property,
                         std::wstring& value);
// Milliseconds drawn uniformly from seconds * 1000 plus or minus half of (seconds * 1000 / divisor); divisor > 0.
std::uint32_t GetRandomRetryDelay(std::uint32_t seconds, std::uint32_t divisor);

namespace detail {
// The calls the checks make, replaceable by tests.
struct MachineCalls {
  bool (*is_version_or_greater)(WORD major, WORD minor, WORD service_pack);
  BOOL(WINAPI* verify_version_info)(LPOSVERSIONINFOEXW version, DWORD type_mask, DWORDLONG condition_mask);
  bool (*query_wmi_single_value)(const std::wstring& class_name, const std::wstring& condition,
                                 const std::wstring& property, std::wstring& value);
  void (*sleep)(std::uint32_t milliseconds);
};
extern MachineCalls g_machine_calls;
}  // namespace detail

}  // namespace ZentrovaRaw
