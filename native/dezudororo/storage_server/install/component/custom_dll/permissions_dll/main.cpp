#include "dezudororo/storage_server/install/component/custom_dll/permissions_dll/main.h"

#include <memory>

#include "common/messages.h"
#include "inst_supp/msi_supp/custom_action/service.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/informer.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "winex/utils.h"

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
  const std::wstring short_name = Message(CustomActionFramework::Msg::PrellServiceShortName);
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

Common::Error GetPrellUserNameAndDomain(MSIHANDLE install, std::wstring& user, std::wstring& domain) {
  msi_api::log(install, L"TAVRIX:GetPrellUserNameAndDomain: operation started.");
  user.clear();
  domain.clear();
  const std::wstring short_name = Message(CustomActionFramework::Msg::PrellServiceShortName);
  msi_api::logf(install, L"TAVRIX:GetPrellUserNameAndDomain: getting service logon for short name '%s'.",
                short_name.c_str());
  std::wstring account;
  const DWORD result = Windows::GetServiceStartName(short_name.c_str(), account, nullptr);
  if (result == ERROR_SERVICE_DOES_NOT_EXIST) {
    msi_api::log(install, L"TAVRIX:GetPrellUserNameAndDomain: prell service is not installed.");
    return {};
  }
  if (result != 0) {
    msi_api::log(install, L"TAVRIX:GetPrellUserNameAndDomain: cannot get service logon.");
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE, kServiceLogonFailed);
    return Common::Error::AddWindowsError(error, static_cast<std::int32_t>(result));
  }
  std::wstring full_name;
  GetUserNameAndDomain(account, full_name, user, domain);
  msi_api::log(install, L"TAVRIX:GetPrellUserNameAndDomain: operation completed successfully.");
  return {};
}

namespace {

UINT Failed(MSIHANDLE install, CustomActionFramework::Informer& informer, const wchar_t* what,
            const Common::Error& error) {
  informer.ReportError(error);
  msi_api::logf(install, L"TAVRIX:MsiSetPrellUserPermissionsInstall: %s failed with common::error:\n%s", what,
                Common::FormatErrorChain(error).c_str());
  return ERROR_INSTALL_FAILURE;
}

UINT Run(MSIHANDLE install) {
  msi_api::log(install, L"TAVRIX:MsiSetPrellUserPermissionsInstall: operation started.");
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, GUID{}));
  if (!data && ca_data::Refused()) throw CustomActionFramework::MakeStoreRefusedError(COMMON_ERROR_SITE);
  if (!data) throw Common::MakeError(COMMON_ERROR_SITE, Common::kNoMemoryErrorCode);
  CustomActionFramework::InformerImpl informer(install, *data);
  std::wstring user, domain;
  if (Common::Error error = GetPrellUserNameAndDomain(install, user, domain)) {
    return Failed(install, informer, L"GetPrellUserNameAndDomain", error);
  }
  msi_api::logf(install, L"TAVRIX:MsiSetPrellUserPermissionsInstall: service username is '%s' and domain is '%s'",
                user.c_str(), domain.c_str());
  if (user.empty()) {
    msi_api::log(install, L"TAVRIX:MsiSetPrellUserPermissionsInstall: prell service is not installed.");
    return 0;
  }
  if (IsLocalSystemAccount(user)) {
    msi_api::logf(install,
                  L"TAVRIX:MsiSetPrellUserPermissionsInstall: '%s' is a Local System account. User permissions "
                  L"will not be modified.",
                  user.c_str());
    return 0;
  }
  if (Common::Error error = SetRegistryPermissions(install, user, domain)) {
    return Failed(install, informer, L"setting registry permissions", error);
  }
  msi_api::log(install, L"TAVRIX:MsiSetPrellUserPermissionsInstall: operation completed succesfully.");
  return 0;
}

}  // namespace

// Guarded as the managed-machine action is: nothing may leave a custom action.
UINT MsiSetPrellUserPermissionsInstall(MSIHANDLE install) {
  try {
    return Run(install);
  } catch (const Common::Error& error) {
    msi_api::logf(install, L"TAVRIX:MsiSetPrellUserPermissionsInstall: an error has been thrown:\n%s",
                  Common::FormatErrorChain(error).c_str());
  } catch (...) {
    msi_api::log(install, L"TAVRIX:MsiSetPrellUserPermissionsInstall: unknown error has been thrown.\n");
  }
  return ERROR_INSTALL_FAILURE;
}

}  // namespace PrellPermissions
