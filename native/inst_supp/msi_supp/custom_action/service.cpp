#include "inst_supp/msi_supp/custom_action/service.h"

#include "common/messages.h"
#include "inst_supp/msi_supp/custom_action/security_descriptor.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "winex/registry.h"
#include "winex/wmi.h"

namespace CustomAction {
namespace {

std::wstring Text(const Common::Error& error) {
  return Common::FormatErrorChain(error);
}

}  // namespace

std::unique_ptr<ServiceImpl> MakeService(const ServiceDescription& description) {
  return std::make_unique<ServiceImpl>(description);
}

void ServiceImpl::Log(const std::wstring& message) {
  msi_api::log(description_.install, description_.name + L", msg: " + message);
}

std::wstring ServiceImpl::KeyPath(const std::wstring& key_name, bool full_path) {
  if (full_path) return key_name;
  if (key_name.empty()) {
    Log(L"SetPermissionsOnRegistry failed: keyName is empty");
    return {};
  }
  return L"SOFTWARE\\" + std::wstring(Common::GetMessageText(Common::Msg::VendorName)) + L"\\" + key_name;
}

bool ServiceImpl::SetWritePermissionsOnRegistry(const std::wstring& user, const std::wstring& domain,
                                                const std::wstring& key_name, bool full_path) {
  return SetPermissionsOnRegistry(user, domain, key_name, full_path, kFullAccessMask);
}

bool ServiceImpl::SetReadPermissionsOnRegistry(const std::wstring& user, const std::wstring& domain,
                                               const std::wstring& key_name, bool full_path) {
  return SetPermissionsOnRegistry(user, domain, key_name, full_path, kReadAccessMask);
}

bool ServiceImpl::SetPermissionsOnRegistry(const std::wstring& user, const std::wstring& domain,
                                           const std::wstring& key_name, bool full_path, DWORD mask) {
  const std::wstring path = KeyPath(key_name, full_path);
  if (path.empty()) return false;
  Log(L"SetPermissionsOnRegistry setting permissions on registry key: " + path);
  const Windows::Registry registry(HKEY_LOCAL_MACHINE, 1);
  std::unique_ptr<Windows::SecurityAttributes> current;
  if (Common::Error error = registry.GetSecurityInformation(path, current)) {
    Log(L"SetPermissionsOnRegistry failed: GetSecurityInformation error: " + Text(error));
    return false;
  }
  std::unique_ptr<Windows::SecurityAttributes> added =
      CreateSecurityDescriptor(description_.install, user, domain, mask);
  if (added == nullptr) {
    Log(L"AssignUserPermissionsOnSettingsFolder: Failed to create new security descriptor.");
    return false;
  }
  if (const DWORD merged = current->MergeAcl(*added)) {
    Log(L"SetPermissionsOnRegistry failed: merge ACL error: " + std::to_wstring(merged));
    return false;
  }
  if (Common::Error error = registry.SetSecurityInformation(path, *current, true)) {
    Log(L"SetPermissionsOnRegistry failed: SetSecurityInformation error: " + Text(error));
    return false;
  }
  return true;
}

bool ServiceImpl::SetExclusiveAccessOnRegistryKey(const Windows::SecurityAttributes& security,
                                                  const std::wstring& key_name, bool full_path) {
  const std::wstring path = KeyPath(key_name, full_path);
  if (path.empty()) return false;
  Log(L"SetExclusiveAccessOnRegistryKey setting permissions on registry key: " + path);
  const Windows::Registry registry(HKEY_LOCAL_MACHINE, 1);
  if (Common::Error error = registry.SetSecurityInformation(path, security, true)) {
    Log(L"SetExclusiveAccessOnRegistryKey failed: SetSecurityInformation error: " + Text(error));
    return false;
  }
  return true;
}

bool ServiceImpl::SetExclusiveAccessOnFolder(const Windows::SecurityAttributes& security,
                                             const std::wstring& folder) {
  Log(L"SetExclusiveAccessOnFolder: Set permissions on folder " + folder);
  // The folder may have been made beforehand by the installing user: a link there is refused, never followed,
  // and Administrators become its owner.
  const DWORD result = Windows::ProtectFolderUnfollowed(folder, security.acl);
  if (result != 0) {
    Log(L"SetExclusiveAccessOnFolder failed: SetNamedSecurityInfoW error: " + std::to_wstring(result));
    return false;
  }
  Log(L"SetExclusiveAccessOnFolder: operation finished.");
  return true;
}

std::wstring ServiceImpl::GetProperty(const std::wstring& name) {
  Windows::ComRef<IWbemServices> services;
  if (Common::Error error =
          Windows::InitializeWMIServiceProvider(L"", L"", L"", L"root\\cimv2", services, 3, 3)) {
    Log(L"ServiceImpl::GetProperty failed to init WMI service provider: " + Text(error));
    return {};
  }
  std::unique_ptr<Windows::WmiIterator> objects =
      Windows::WMIClass(services.get(), L"Win32_Service").Select(L"Name='" + description_.name + L"'");
  Windows::WmiInstance object;
  if (!objects->Next(object)) {
    Log(L"ServiceImpl::GetProperty: no records were found.");
    return {};
  }
  std::wstring value;
  if (Common::Error error = object.GetProperty(name, value)) {
    Log(L"ServiceImpl::GetProperty failed: " + Text(error));
    return {};
  }
  Log(L"ServiceImpl::GetProperty: return found value.");
  return value;
}

}  // namespace CustomAction
