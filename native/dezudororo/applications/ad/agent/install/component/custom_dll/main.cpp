#include "dezudororo/applications/ad/agent/install/component/custom_dll/main.h"

#include "common/messages.h"
#include "dezudororo/applications/include/install/custom_dll_core/property.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AdAgent {

namespace {

constexpr char kUnit[] = "dezudororo\\applications\\ad\\agent\\install\\component\\custom_dll\\main";

std::unique_ptr<AppBackup::AD::AdsiApi> MakeWinApi() {
  return std::make_unique<AppBackup::AD::WinAdsiApi>();
}

}  // namespace

namespace detail {
AdsiCalls g_adsi_calls = {&MakeWinApi};
}  // namespace detail

AppBackup::AD::DomainInfo GetDomainInfo(AppBackup::AD::AdsiApi& api) {
  AppBackup::AD::DomainInfo info;
  const DWORD result = api.GetPrimaryDomainInformation(nullptr, DsRolePrimaryDomainInfoBasic, info);
  if (result != ERROR_SUCCESS || info == nullptr) {
    Common::Error error = Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE_AT(kUnit, "`anonymous namespace'::GetDomainInfo", 31),
        AppBackup::AD::kAdsiErrorCode, Common::GetMessageText(CustomActionFramework::Msg::AdsiApiFailed));
    throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(result));
  }
  return info;
}

bool IsDomainController() {
  const std::unique_ptr<AppBackup::AD::AdsiApi> api = detail::g_adsi_calls.make_api();
  const AppBackup::AD::DomainInfo info = GetDomainInfo(*api);
  return info->MachineRole == DsRole_RoleBackupDomainController ||
         info->MachineRole == DsRole_RolePrimaryDomainController;
}

void CheckADInstalled() {
  if (IsDomainController()) return;
  throw Common::MakeErrorWithMessage(
      COMMON_ERROR_SITE_AT(kUnit, "`anonymous namespace'::CheckADInstalled", 33),
      AppBackup::AD::kNotInstalledErrorCode,
      Common::GetMessageText(CustomActionFramework::Msg::AdNotInstalled));
}

UINT Prepn(MSIHANDLE install) noexcept {
  AppBackupInstall::Detail::MsiUserHandler<void (*)()> handler(&CheckADInstalled);
  return AppBackupInstall::RunPrepnHandler(install, handler, Core::Optional<bool>(true),
                                           kComponentGuidResource);
}

}  // namespace AdAgent
