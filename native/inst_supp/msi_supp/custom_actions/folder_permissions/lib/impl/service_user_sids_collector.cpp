#include "inst_supp/msi_supp/custom_actions/folder_permissions/lib/impl/service_user_sids_collector.h"

#include <cstddef>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/sid_holder.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "inst_supp/service_supp/windows_service.h"
#include "winex/security.h"

namespace FolderPermissions {
namespace {

constexpr std::size_t kSidTextCharacters = 256;

[[noreturn]] void ThrowWithLastError(const Common::ErrorLocation& site, std::uint32_t message,
                                     const std::wstring& account) {
  const DWORD windows_error = ::GetLastError();
  Common::Error error =
      CustomAction::MakeLayerError(site, CustomActionFramework::kInternalErrorCode, message, {account});
  throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

}  // namespace

ServiceUserSidsCollector::ServiceUserSidsCollector()
    : sids_{Windows::WellKnownSids::kAdministrators, Windows::WellKnownSids::kLocalSystem,
            Windows::WellKnownSids::kNetworkService} {}

void ServiceUserSidsCollector::OnData(const std::wstring& service_name) {
  ServiceSupp::WindowsService service(service_name, L"");
  if (!service.IsExist()) return;
  const std::wstring start_name = service.GetConfig().ServiceStartName;
  // The manager's empty start name is LocalSystem.
  if (start_name.empty()) return;
  const std::wstring account = ConvertDotToComputerName(start_name);
  if (IsLocalSystemAccount(account) || IsNetworkServiceAccount(account)) return;
  const UsersAndGroups::SidHolder sid(Windows::GetSidByAccountName(account.c_str(), nullptr));
  if (!sid) ThrowWithLastError(COMMON_ERROR_SITE, CustomActionFramework::Msg::FolderPermissionsUserSidFailed, account);
  wchar_t text[kSidTextCharacters] = {};
  if (!Windows::SidToString(text, kSidTextCharacters, sid.Get())) {
    ThrowWithLastError(COMMON_ERROR_SITE, CustomActionFramework::Msg::FolderPermissionsUserSidTextFailed, account);
  }
  sids_.insert(text);
}

std::wstring ServiceUserSidsCollector::GetServiceUserSids() const {
  return CustomActionFramework::JoinList(sids_, L";", L"");
}

}  // namespace FolderPermissions
