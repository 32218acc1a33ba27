#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/registry_created_service_user_storage.h"

#include <sddl.h>

#include <map>
#include <set>

#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "common/unique_handle.h"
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

// The earlier layout's password values in the record key: those whose name another value's data gives.
std::set<std::wstring> PasswordValues(const std::map<std::wstring, std::wstring>& record) {
  std::set<std::wstring> passwords;
  for (const auto& [value, data] : record) {
    if (data != value && record.count(data) != 0) passwords.insert(data);
  }
  return passwords;
}

// The record's entries, identifier to account name: the record key's values but the earlier layout's
// passwords.
std::map<std::wstring, std::wstring> Entries(const std::map<std::wstring, std::wstring>& record) {
  const std::set<std::wstring> passwords = PasswordValues(record);
  std::map<std::wstring, std::wstring> entries;
  for (const auto& [value, data] : record) {
    if (passwords.count(value) == 0) entries[value] = data;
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

// Creates the key when missing and gives it the access list either way.
void SecureKey(const std::wstring& path, const wchar_t* sddl) {
  Common::LocalMemory descriptor;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, descriptor.put(),
                                                              nullptr)) {
    detail::ThrowActionError(COMMON_ERROR_SITE_AT(kUnit, "`anonymous-namespace'::SecureKey", __LINE__),
                             Msg::UsersRecordKeyNotProtected, {path}, ::GetLastError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  Common::RegistryKey key;
  LONG status =
      ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                        KEY_WOW64_64KEY | KEY_READ | KEY_WRITE | WRITE_DAC, &attributes, key.put(), nullptr);
  if (status == ERROR_SUCCESS) {
    status = ::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 descriptor.get());
  }
  if (status != ERROR_SUCCESS) {
    detail::ThrowActionError(COMMON_ERROR_SITE_AT(kUnit, "`anonymous-namespace'::SecureKey", __LINE__),
                             Msg::UsersRecordKeyNotProtected, {path}, static_cast<DWORD>(status));
  }
}

std::wstring Subkey(const std::wstring& path, const wchar_t* subkey) {
  return path + L"\\" + subkey;
}

// The account name recorded under id, empty (traced) when there is none.
std::wstring RecordedName(CustomAction::Tracer& tracer, CustomAction::RegistryStringStorage& storage,
                          const std::wstring& id) {
  const std::wstring name = storage.Retrieve(id);
  if (name.empty())
    CustomAction::TraceLine(tracer, L"No created service user with Id = '") << id << L"' found in registry";
  return name;
}

// Whether the recorded account exists; one that does not is traced.
bool AccountExists(CustomAction::Tracer& tracer, const std::wstring& name) {
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(ConvertDotToComputerName(name), full_name, user, domain);
  if (SidHolder(Windows::GetAccountSid(domain.c_str(), user.c_str()))) return true;
  CustomAction::TraceLine(tracer, L"Failed to find user '") << full_name << L"' on the system";
  return false;
}

// The clear password of a stored one; empty for none and for one that does not decode (the error traced).
std::wstring Decoded(CustomAction::Tracer& tracer, const std::wstring& stored) {
  if (stored.empty()) return {};
  try {
    return CustomAction::DecodePassword(stored);
  } catch (const Common::Error& error) {
    CustomAction::TraceLine(tracer, Common::FormatErrorChain(error));
    return {};
  }
}

void DeleteIfEmpty(const std::wstring& path) {
  if (Common::Error error = Common::DeleteRegKeyIfEmpty(HKEY_LOCAL_MACHINE, path)) throw error;
}

}  // namespace

std::wstring CreatedServiceUsersKeyPath() {
  return detail::RecordKeyPath(kCreatedServiceUsersResource);
}

std::unique_ptr<CustomAction::RegistryStringStorage>
RegistryCreatedServiceUserStorage::CreateServiceUserNameStorage(const wchar_t* subkey, bool read_only) const {
  const std::wstring path = CreatedServiceUsersKeyPath();
  std::unique_ptr<Common::RegKey> root;
  if (Common::Error error = Common::OpenWinRegKey(root, HKEY_LOCAL_MACHINE, nullptr, read_only, 0)) {
    Common::Error wrapper = CustomAction::MakeLayerError(
        COMMON_ERROR_SITE_AT(
            kUnit, "UsersAndGroups::RegistryCreatedServiceUserStorage::CreateServiceUserNameStorage",
            __LINE__),
        kServiceUserStorageErrorCode, Msg::UsersRecordNotOpened);
    Common::Error::SetCause(wrapper, error);
    throw wrapper;
  }
  return std::make_unique<CustomAction::RegistryStringStorage>(
      tracer_, std::move(root), subkey == nullptr ? path : Subkey(path, subkey));
}

std::wstring RegistryCreatedServiceUserStorage::StoredPassword(const std::wstring& name) const {
  const std::wstring stored = CreateServiceUserNameStorage(kServiceUserPasswordsKey)->Retrieve(name);
  return stored.empty() ? CreateServiceUserNameStorage()->Retrieve(name) : stored;
}

void RegistryCreatedServiceUserStorage::Save(const std::wstring& id,
                                             const ServiceUserCredentials& credentials) {
  const std::wstring path = CreatedServiceUsersKeyPath();
  const std::map<std::wstring, std::wstring> record = ReadRecord(path);
  const std::map<std::wstring, std::wstring> entries = Entries(record);
  // The identifier's value and the account's password value would overwrite another entry's.
  if (id == credentials.Name || entries.count(credentials.Name) != 0 ||
      IsNamedByAnotherEntry(entries, id, id) || IsNamedByAnotherEntry(entries, id, credentials.Name)) {
    detail::ThrowActionError(
        COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::RegistryCreatedServiceUserStorage::Save", __LINE__),
        Msg::UsersRecordCollision, {credentials.Name, id});
  }
  std::unique_ptr<CustomAction::RegistryStringStorage> storage = CreateServiceUserNameStorage();
  std::unique_ptr<CustomAction::RegistryStringStorage> passwords =
      CreateServiceUserNameStorage(kServiceUserPasswordsKey);
  // The earlier layout's passwords move into their subkey before the key is opened to the users.
  SecureKey(Subkey(path, kServiceUserPasswordsKey), kServiceUserRecordSddl);
  for (const std::wstring& name : PasswordValues(record)) {
    if (passwords->Retrieve(name).empty()) passwords->Store(name, record.at(name));
    storage->Delete(name);
  }
  SecureKey(path, kServiceUserNamesSddl);
  storage->Store(id, credentials.Name);
  passwords->Store(credentials.Name, CustomAction::EncodePassword(credentials.Password));
  // The password of the account that the entry recorded before, unless another entry records it too.
  const auto before = entries.find(id);
  if (before != entries.end() && before->second != credentials.Name &&
      !IsNamedByAnotherEntry(entries, id, before->second)) {
    passwords->Delete(before->second);
    CreateServiceUserNameStorage(kServiceUserReplacedKey)->Delete(before->second);
  }
}

ServiceUserCredentials RegistryCreatedServiceUserStorage::Find(const std::wstring& id) {
  std::unique_ptr<CustomAction::RegistryStringStorage> storage = CreateServiceUserNameStorage();
  const std::wstring name = RecordedName(*tracer_, *storage, id);
  if (name.empty()) return {};
  if (!AccountExists(*tracer_, name)) {
    storage->Delete(id);
    storage->Delete(name);
    CreateServiceUserNameStorage(kServiceUserPasswordsKey)->Delete(name);
    CreateServiceUserNameStorage(kServiceUserReplacedKey)->Delete(name);
    return {};
  }
  return {name, Decoded(*tracer_, StoredPassword(name))};
}

std::wstring RegistryCreatedServiceUserStorage::FindName(const std::wstring& id) {
  const std::wstring name = RecordedName(*tracer_, *CreateServiceUserNameStorage(nullptr, true), id);
  return !name.empty() && AccountExists(*tracer_, name) ? name : std::wstring();
}

void RegistryCreatedServiceUserStorage::Renew(const std::wstring& id,
                                              const ServiceUserCredentials& credentials) {
  const std::wstring kept = StoredPassword(credentials.Name);
  std::unique_ptr<CustomAction::RegistryStringStorage> replaced =
      CreateServiceUserNameStorage(kServiceUserReplacedKey);
  if (kept.empty()) {
    replaced->Delete(credentials.Name);
  } else {
    SecureKey(Subkey(CreatedServiceUsersKeyPath(), kServiceUserReplacedKey), kServiceUserRecordSddl);
    replaced->Store(credentials.Name, kept);
  }
  Save(id, credentials);
}

std::wstring RegistryCreatedServiceUserStorage::FindReplaced(const std::wstring& id) {
  const std::wstring name = CreateServiceUserNameStorage()->Retrieve(id);
  if (name.empty()) return {};
  return Decoded(*tracer_, CreateServiceUserNameStorage(kServiceUserReplacedKey)->Retrieve(name));
}

void RegistryCreatedServiceUserStorage::Restore(const std::wstring& id) {
  const std::wstring name = CreateServiceUserNameStorage()->Retrieve(id);
  if (name.empty()) return;
  std::unique_ptr<CustomAction::RegistryStringStorage> replaced =
      CreateServiceUserNameStorage(kServiceUserReplacedKey);
  const std::wstring stored = replaced->Retrieve(name);
  if (stored.empty()) return;
  CreateServiceUserNameStorage(kServiceUserPasswordsKey)->Store(name, stored);
  replaced->Delete(name);
  DeleteIfEmpty(Subkey(CreatedServiceUsersKeyPath(), kServiceUserReplacedKey));
}

void RegistryCreatedServiceUserStorage::Remove(const std::wstring& id) {
  std::unique_ptr<CustomAction::RegistryStringStorage> storage = CreateServiceUserNameStorage();
  const std::wstring path = CreatedServiceUsersKeyPath();
  const std::wstring name = storage->Retrieve(id);
  const std::map<std::wstring, std::wstring> record = ReadRecord(path);
  const bool shared = IsNamedByAnotherEntry(Entries(record), id, name);
  storage->Delete(id);
  if (!shared) {
    storage->Delete(name);
    CreateServiceUserNameStorage(kServiceUserPasswordsKey)->Delete(name);
    CreateServiceUserNameStorage(kServiceUserReplacedKey)->Delete(name);
  }
  for (const wchar_t* subkey : {kServiceUserPasswordsKey, kServiceUserReplacedKey})
    DeleteIfEmpty(Subkey(path, subkey));
  DeleteIfEmpty(path);
}

}  // namespace UsersAndGroups
