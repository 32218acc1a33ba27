#include "inst_supp/msi_supp/custom_action/security_descriptor.h"

#include "common/module_resources.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "winex/layer_nt.h"
#include "winex/registry.h"

namespace CustomAction {
namespace {

constexpr DWORD kComputerNameCapacity = MAX_COMPUTERNAME_LENGTH + 1;
constexpr DWORD kSidBufferCapacity = 256;

// The SID text of a full account name on this machine; empty when it is unknown.
std::wstring SidTextOf(const std::wstring& account) {
  PSID sid = Windows::GetSidByAccountName(account.c_str());
  if (sid == nullptr) return {};
  wchar_t text[kSidBufferCapacity] = {};
  const bool converted = Windows::SidToString(text, sid);
  const DWORD error = ::GetLastError();
  Windows::DeleteSid(sid);
  ::SetLastError(error);
  return converted ? text : std::wstring();
}

std::wstring LastError() {
  return std::to_wstring(::GetLastError());
}

}  // namespace

std::wstring CreateFullUserName(const std::wstring& user, const std::wstring& domain) {
  std::wstring resolved = domain;
  if (domain.empty() || domain == L".") {
    wchar_t name[kComputerNameCapacity] = {};
    DWORD size = kComputerNameCapacity;
    if (Windows::LayerNT::Instance->GetComputerNameW(name, &size)) resolved = name;
  }
  if (resolved.empty()) return {};
  return resolved + L"\\" + user;
}

std::wstring GetUserSid(MSIHANDLE install, const std::wstring& user, const std::wstring& domain) {
  const std::wstring full = CreateFullUserName(user, domain);
  if (full.empty()) {
    msi_api::log(install, L"GetUserSid failed: CreateFullUserName returned empty string, user: " + user +
                              L", domain: " + domain + L", winError: " + LastError());
    return {};
  }
  return SidTextOf(full);
}

std::unique_ptr<Windows::SecurityAttributes> CreateSecurityDescriptor(MSIHANDLE install,
                                                                      const std::wstring& user,
                                                                      const std::wstring& domain,
                                                                      DWORD mask) {
  const std::wstring full = CreateFullUserName(user, domain);
  if (full.empty()) {
    msi_api::log(install,
                 L"CreateSecurityDescriptor failed: CreateFullUserName returned empty string, user: " + user +
                     L", domain: " + domain + L", winError: " + LastError());
    return nullptr;
  }
  const std::wstring sid = SidTextOf(full);
  if (sid.empty()) {
    msi_api::log(install, L"CreateSecurityDescriptor failed: sidStr is empty, winError: " + LastError());
    return nullptr;
  }
  auto security = std::make_unique<Windows::SecurityAttributes>(sid.c_str(), mask, kObjectAndContainerInherit,
                                                                static_cast<const wchar_t*>(nullptr));
  if (security->status != 0) {
    msi_api::log(install, L"CreateSecurityDescriptor failed: new security descriptor created with error: " +
                              std::to_wstring(security->status));
    return nullptr;
  }
  return security;
}

std::unique_ptr<Windows::SecurityAttributes> CreateSecurityDescriptorWithReadAccess(MSIHANDLE install) {
  auto security = std::make_unique<Windows::SecurityAttributes>(
      Windows::WellKnownSids::kBackupOperators, static_cast<DWORD>(KEY_READ), kObjectAndContainerInherit,
      static_cast<const wchar_t*>(nullptr));
  if (security->status != 0) {
    msi_api::logf(install,
                  L"TAVRIX:CreateSecurityDescriptor failed: new security descriptor created with error: '%d'",
                  static_cast<int>(security->status));
    return nullptr;
  }
  return security;
}

bool SetRegistryPermissions(MSIHANDLE install) {
  const wchar_t* key = Common::FindStringResource("builder_registry_key");
  if (key == nullptr) {
    msi_api::logf(install, L"TAVRIX:SetRegistryPermissions: Failed to load data from string resources.");
    return false;
  }
  msi_api::logf(install, L"TAVRIX:SetRegistryPermissions setting permissions on registry key '%s'", key);
  const Windows::Registry registry(HKEY_LOCAL_MACHINE, 1);
  std::unique_ptr<Windows::SecurityAttributes> current;
  if (Common::Error error = registry.GetSecurityInformation(key, current)) {
    msi_api::logf(install, L"TAVRIX:SetRegistryPermissions failed: GetSecurityInformation error '%d'",
                  static_cast<int>(Common::Error::GetCode(error)));
    return false;
  }
  msi_api::logf(install, L"TAVRIX:SetRegistryPermissions: Executing CreateSecurityDescriptorWithReadAccess");
  std::unique_ptr<Windows::SecurityAttributes> added = CreateSecurityDescriptorWithReadAccess(install);
  if (added == nullptr) {
    msi_api::logf(install, L"TAVRIX:SetRegistryPermissions: Failed to create new security descriptor.");
    return false;
  }
  msi_api::logf(install, L"TAVRIX:SetRegistryPermissions: Executing Merge");
  if (const DWORD merged = current->MergeAcl(*added)) {
    msi_api::logf(install, L"TAVRIX:SetRegistryPermissions failed: merge ACL error '%d'",
                  static_cast<int>(merged));
    return false;
  }
  msi_api::logf(install, L"TAVRIX:SetRegistryPermissions: Executing SetSecurityInformation");
  if (Common::Error error = registry.SetSecurityInformation(key, *current, true)) {
    msi_api::logf(install, L"TAVRIX:SetRegistryPermissions failed: SetSecurityInformation error '%d'",
                  static_cast<int>(Common::Error::GetCode(error)));
    return false;
  }
  return true;
}

UINT MsiSetDirevAvazeriUserPermissionsInstall(MSIHANDLE install) {
  msi_api::logf(install, L"TAVRIX:MsiSetDirevAvazeriUserPermissionsInstall: operation started.");
  if (SetRegistryPermissions(install)) {
    msi_api::logf(install,
                  L"TAVRIX:MsiSetDirevAvazeriUserPermissionsInstall: operation completed successfully.");
    return ERROR_SUCCESS;
  }
  msi_api::logf(install,
                L"TAVRIX:MsiSetDirevAvazeriUserPermissionsInstall: setting registry permissions failed.");
  return ERROR_INSTALL_FAILURE;
}

}  // namespace CustomAction
