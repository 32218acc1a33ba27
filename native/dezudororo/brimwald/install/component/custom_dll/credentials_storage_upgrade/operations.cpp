#include "dezudororo/brimwald/install/component/custom_dll/credentials_storage_upgrade/operations.h"

#include <cwctype>
#include <vector>

#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "dezudororo/brimwald/install/component/custom_dll/permissions_dll/main.h"
#include "inst_supp/msi_supp/custom_action/security_descriptor.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "winex/utils.h"

namespace CredentialsStorageUpgrade {

using CustomActionFramework::Trace;

KindMap MakeKindMap() {
  KindMap kinds;
  for (const wchar_t* kind : kCredentialKinds) {
    std::wstring upper = kind;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    kinds.emplace(std::move(upper), std::wstring(kind) + L"_");
  }
  return kinds;
}

std::wstring ConvertCredentialKeyName(const std::wstring& name, const KindMap& kinds) {
  const std::size_t prefix = std::char_traits<wchar_t>::length(kCredentialKeyPrefix);
  if (name.size() <= prefix || name.compare(0, prefix, kCredentialKeyPrefix) != 0) return {};
  const KindMap::value_type* match = nullptr;
  for (const KindMap::value_type& entry : kinds) {
    if (name.compare(prefix, entry.first.size(), entry.first) == 0 &&
        (match == nullptr || entry.first.size() > match->first.size()))
      match = &entry;
  }
  if (match == nullptr) return {};
  return name.substr(0, prefix) + match->second + name.substr(prefix + match->first.size());
}

std::wstring GetBrimwaldUserSID() {
  std::wstring account;
  if (const DWORD result = Windows::GetServiceStartName(kBrimwaldServiceName, account, nullptr)) {
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE, BrimwaldPermissions::kServiceLogonFailed);
    throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(result));
  }
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(account, full_name, user, domain);
  return CustomAction::GetUserSid(CustomActionFramework::CreateContextForReading()->GetHandle(), user, domain);
}

std::wstring GetCredentialsStoragePath() {
  return GetBrimwaldUserSID() + kCredentialsStorageSubkey;
}

Upgrade::Upgrade(CustomActionFramework::TracerPtr tracer) : tracer_(std::move(tracer)), kinds_(MakeKindMap()) {}

void Upgrade::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"CredentialsStorageUpgrade::Upgrade::Execute", false);
  std::wstring path;
  try {
    path = GetCredentialsStoragePath();
  } catch (const Common::Error& error) {
    Trace(*tracer_, error);
    return;
  }
  Trace(*tracer_, L"credentialsStoragePath") << L" = " << path;
  std::unique_ptr<Common::RegKey> storage;
  if (Common::Error error = Common::OpenRegKey(HKEY_USERS, path, storage, true)) {
    Trace(*tracer_, error);
    return;
  }
  // The names first: the keys made below join the same listing.
  std::vector<std::wstring> names;
  for (std::unique_ptr<Common::RegKey::KeyIterator> keys = storage->EnumSubkeys(); keys && keys->IsValid();
       keys->Next()) {
    std::wstring name;
    const std::unique_ptr<Common::RegKey> key = keys->CurrentKey();
    if (!key) {
      Trace(*tracer_, L"Cannot open a key of ") << path;
      continue;
    }
    if (Common::Error error = key->GetName(name)) {
      Trace(*tracer_, error);
      continue;
    }
    names.push_back(std::move(name));
  }
  for (const std::wstring& name : names) UpgradeKey(path, name);
}

void Upgrade::UpgradeKey(const std::wstring& path, const std::wstring& name) {
  const std::wstring new_name = ConvertCredentialKeyName(name, kinds_);
  if (new_name.empty()) {
    Trace(*tracer_, L"Key ") << name << L" doesn't need upgrade.";
    return;
  }
  const std::wstring new_path = path + L"\\" + new_name;
  bool exists = false;
  if (Common::Error error = Common::IsRegKeyExists(HKEY_USERS, new_path, exists)) {
    Trace(*tracer_, error);
    return;
  }
  if (exists) {
    Trace(*tracer_, L"Key ") << name << L" is already in new format.";
    return;
  }
  std::unique_ptr<Common::RegKey> old_key, new_key;
  if (Common::Error error = Common::CreateRegKey(HKEY_USERS, new_path, new_key)) {
    Trace(*tracer_, error);
    return;
  }
  Common::Error error = Common::OpenRegKey(HKEY_USERS, path + L"\\" + name, old_key, true);
  if (!error) error = Common::CopyRegKeyTree(*old_key, *new_key, true);
  if (error) {
    Trace(*tracer_, error);
    return;
  }
  Trace(*tracer_, L"Key ") << name << L" has been copied to key " << new_name;
}

std::unique_ptr<CustomActionFramework::Command> MakeUpgrade() {
  return std::make_unique<Upgrade>(CustomActionFramework::GetTracer());
}

}  // namespace CredentialsStorageUpgrade
