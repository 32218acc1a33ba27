#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/group_name_utils.h"

#include <windows.h>

#include <vector>

#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/action_utils.h"
#include "winex/computer_name.h"
#include "winex/utils.h"

namespace UsersAndGroups {
namespace {

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_actions\\users_and_groups\\lib\\impl\\group_name_utils";

[[noreturn]] void ThrowHostNameFailed(DWORD windows_error) {
  detail::ThrowActionError(COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::GetGroupName", __LINE__),
                           CustomActionFramework::Msg::GroupsComputerNameFailed, {}, windows_error);
}

}  // namespace

std::wstring GetGroupName(const std::wstring& id) {
  if (!Windows::IsDomainController()) return id;
  DWORD length = 0;
  if (Windows::GetMachineComputerName(ComputerNameDnsHostname, nullptr, &length) ||
      GetLastError() != ERROR_MORE_DATA || length == 0) {
    ThrowHostNameFailed(GetLastError());
  }
  std::vector<wchar_t> host(length + 1, L'\0');
  DWORD size = static_cast<DWORD>(host.size());
  if (!Windows::GetMachineComputerName(ComputerNameDnsHostname, host.data(), &size))
    ThrowHostNameFailed(GetLastError());
  // The answer's length, bounded by the buffer the call was given.
  return std::wstring(host.data(), size < host.size() ? size : host.size() - 1) + L" $ " + id;
}

}  // namespace UsersAndGroups
