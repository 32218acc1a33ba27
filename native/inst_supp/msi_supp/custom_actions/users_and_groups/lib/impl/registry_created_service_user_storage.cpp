#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/registry_created_service_user_storage.h"

#include <sddl.h>

#include <map>

#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "inst_supp/msi_supp/custom_action/password_utils.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/action_utils.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/sid_holder.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "winex/registry.h"
#include "winex/security.h"

namespace UsersAndGroups {
namespace {

namespace Msg = CustomActionFramework::Msg;

constexpr char kUnit[] =
    "inst_supp\\msi_supp\\custom_actions\\users_and_groups\\lib\\impl\\registry_created_service_user_storage";
constexpr int kRegistryView64 = 1;

// The record's values, name to data; none when the key is missing.
std::map<std::wstring, std::wstring> ReadRecord(const std::wstring& path) {
  const Windows::Registry registry(HKEY_LOCAL_MACHINE, kRegistryView64);
  std::map<std::wstring, std::wstring> values;
  std::wstring name;
  for (DWORD index = 0; registry.EnumValue(path, index, name); ++index) {
    values[name] = registry.GetString(path, name, L"");
  }
  return values;
}

// The record's entries, identifier to account name: the values whose data names another value (the
// account's password).
std::map<std::wstring, std::wstring> Entries(const std::map<std::wstring, std::wstring>& record) {
  std::map<std::wstring, std::wstring> entries;
  for (const auto& [value, data] : record) {
    if (data != value && record.count(data) != 0) entries[value] = data;
  }
  return entries;
}

// Whether an entry other than id records the account name.
bool IsNamedByAnotherEntry(const std::map<std::wstring, std::wstring>& entries, const std::wstring& id,
                           const std::wstring& name) {
  for (const auto& [entry, account] : entries) {
    if (entry != id && account == name) return true;
  }
  return false;
}

// Creates the key when missing and gives it the SYSTEM and Administrators access list either way: it holds
// the passwords in their reversible form.
void ProtectRecordKey(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kServiceUserRecordSddl, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    detail::ThrowActionError(COMMON_ERROR_SITE_AT(kUnit, "`anonymous-namespace'::ProtectRecordKey", __LINE__),
                             Msg::UsersRecordKeyNotProtected, {path}, ::GetLastError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HKEY key = nullptr;
  LONG status =
      ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                        KEY_WOW64_64KEY | KEY_READ | KEY_WRITE | WRITE_DAC, &attributes, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    status =
        ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, descriptor);
    ::RegCloseKey(key);
  }
  ::LocalFree(descriptor);
  if (status != ERROR_SUCCESS) {
    detail::ThrowActionError(COMMON_ERROR_SITE_AT(kUnit, "`anonymous-namespace'::ProtectRecordKey", __LINE__),
                             Msg::UsersRecordKeyNotProtected, {path}, static_cast<DWORD>(status));
  }
}

}  // namespace

std::wstring CreatedServiceUsersKeyPath() {
  return detail::RecordKeyPath(kCreatedServiceUsersResource);
}

std::unique_ptr<CustomAction::RegistryStringStorage>
RegistryCreatedServiceUserStorage::CreateServiceUserNameStorage() const {
  const std::wstring path = CreatedServiceUsersKeyPath();
  std::unique_ptr<Common::RegKey> root;
  if (Common::Error error = Common::OpenWinRegKey(root, HKEY_LOCAL_MACHINE, nullptr, false, 0)) {
    Common::Error wrapper = CustomAction::MakeLayerError(
        COMMON_ERROR_SITE_AT(
            kUnit, "UsersAndGroups::RegistryCreatedServiceUserStorage::CreateServiceUserNameStorage",
            __LINE__),
        kServiceUserStorageErrorCode, Msg::UsersRecordNotOpened);
    Common::Error::SetCause(wrapper, error);
    throw wrapper;
  }
  return std::make_unique<CustomAction::RegistryStringStorage>(tracer_, std::move(root), path);
}

void RegistryCreatedServiceUserStorage::Save(const std::wstring& id,
                                             const ServiceUserCredentials& credentials) {
  std::unique_ptr<CustomAction::RegistryStringStorage> storage = CreateServiceUserNameStorage();
  const std::wstring path = CreatedServiceUsersKeyPath();
  // The identifier's value and the account's password value would overwrite another entry's.
  const std::map<std::wstring, std::wstring> entries = Entries(ReadRecord(path));
  if (id == credentials.Name || entries.count(credentials.Name) != 0 ||
      IsNamedByAnotherEntry(entries, id, id) || IsNamedByAnotherEntry(entries, id, credentials.Name)) {
    detail::ThrowActionError(
        COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::RegistryCreatedServiceUserStorage::Save", __LINE__),
        Msg::UsersRecordCollision, {credentials.Name, id});
  }
  ProtectRecordKey(path);
  storage->Store(id, credentials.Name);
  storage->Store(credentials.Name, CustomAction::EncodePassword(credentials.Password));
}

ServiceUserCredentials RegistryCreatedServiceUserStorage::Find(const std::wstring& id) {
  std::unique_ptr<CustomAction::RegistryStringStorage> storage = CreateServiceUserNameStorage();
  const std::wstring name = storage->Retrieve(id);
  if (name.empty()) {
    CustomAction::TraceLine(*tracer_, L"No created service user with Id = '") << id << L"' found in registry";
    return {};
  }
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(ConvertDotToComputerName(name), full_name, user, domain);
  const SidHolder sid(Windows::GetAccountSid(domain.c_str(), user.c_str()));
  if (!sid) {
    CustomAction::TraceLine(*tracer_, L"Failed to find user '") << full_name << L"' on the system";
    storage->Delete(id);
    storage->Delete(name);
    return {};
  }
  ServiceUserCredentials credentials{name, L""};
  const std::wstring stored = storage->Retrieve(name);
  if (!stored.empty()) {
    try {
      credentials.Password = CustomAction::DecodePassword(stored);
    } catch (const Common::Error& error) {
      CustomAction::TraceLine(*tracer_, Common::FormatErrorChain(error));
    }
  }
  return credentials;
}

void RegistryCreatedServiceUserStorage::Remove(const std::wstring& id) {
  std::unique_ptr<CustomAction::RegistryStringStorage> storage = CreateServiceUserNameStorage();
  const std::wstring path = CreatedServiceUsersKeyPath();
  const std::wstring name = storage->Retrieve(id);
  const bool shared = IsNamedByAnotherEntry(Entries(ReadRecord(path)), id, name);
  storage->Delete(id);
  if (!shared) storage->Delete(name);
  if (Common::Error error = Common::DeleteRegKeyIfEmpty(HKEY_LOCAL_MACHINE, CreatedServiceUsersKeyPath()))
    throw error;
}

}  // namespace UsersAndGroups
