#include "dezudororo/storage_server/install/component/custom_dll/permissions_dll/main.h"

#include <memory>

#include "common/messages.h"
#include "inst_supp/msi_supp/custom_action/service.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/msi_api.h"

namespace PrellPermissions {

namespace {

std::wstring Message(std::uint32_t key) {
  return Common::GetMessageText(key);
}

// The encryption settings text without "Software\<maker>\".
std::wstring EncryptionKeyName() {
  const std::wstring key = Message(CustomActionFramework::Msg::EncryptionSettingsKey);
  const std::size_t prefix = std::wstring(L"Software\\").size() + Message(Common::Msg::VendorName).size() + 1;
  return prefix < key.size() ? key.substr(prefix) : std::wstring();
}

}  // namespace

Common::Error SetRegistryPermissions(MSIHANDLE install, const std::wstring& user, const std::wstring& domain) {
  msi_api::logf(install, L"TAVRIX:SetRegistryPermissions: operation started with user name '%s' and domain '%s'.",
                user.c_str(), domain.c_str());
  const std::wstring short_name = Message(CustomActionFramework::Msg::PrellShortName);
  std::unique_ptr<CustomAction::ServiceImpl> service = CustomAction::MakeService({install, {}, L"", short_name});
  auto write = [&](const std::wstring& key) {
    msi_api::logf(install, L"TAVRIX:SetRegistryPermissions: setting write permissions on '%s'.", key.c_str());
    if (service->SetWritePermissionsOnRegistry(user, domain, key, false)) return true;
    msi_api::logf(install, L"TAVRIX:SetRegistryPermissions: fail set write permissions on '%s'.", key.c_str());
    return false;
  };
  if (!write(L"Prell")) return Common::MakeError(COMMON_ERROR_SITE, kWriteAccessFailed);
  write(short_name);  // tolerated: the service also runs without it
  if (!service->SetReadPermissionsOnRegistry(user, domain, EncryptionKeyName(), false)) {
    msi_api::log(install,
                 L"TAVRIX:SetRegistryPermissions: failed to set read permissions on encryption settings key.");
    return Common::MakeError(COMMON_ERROR_SITE, kReadAccessFailed);
  }
  msi_api::log(install, L"TAVRIX:SetRegistryPermissions: setting write permissions on Tollvanis.");
  if (!service->SetWritePermissionsOnRegistry(user, domain, L"Tollvanis", false)) {
    msi_api::log(install, L"TAVRIX:SetRegistryPermissions: failed to set write permissions on brand registry key.");
    return Common::MakeError(COMMON_ERROR_SITE, kWriteAccessFailed);
  }
  msi_api::log(install, L"TAVRIX:SetRegistryPermissions: operation completed successfully.");
  return {};
}

}  // namespace PrellPermissions
