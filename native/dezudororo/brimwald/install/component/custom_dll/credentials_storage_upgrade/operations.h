// The saved credentials of the managed-machine service brought to the new key naming on upgrade: below
// HKEY_USERS\<service account's SID>\Software\Quenlor\CredStorage, each key "Quenlor_Brimwald_<KIND><rest>" is
// copied, values and subkeys, to "Quenlor_Brimwald_<kind>_<rest>" beside it. Old keys stay; a new key that
// exists already is left alone. Every failure is traced and none fails the installation.
//
//   CUSTOM_ACTION_FRAMEWORK_EXPORT(UpdateCredentialsStorage, CredentialsStorageUpgrade::MakeUpgrade)
//   CredentialsStorageUpgrade::ConvertCredentialKeyName(L"Quenlor_Brimwald_SHARE1");   // Quenlor_Brimwald_share_1
#pragma once

#include <map>
#include <memory>
#include <string>

#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace CredentialsStorageUpgrade {

inline constexpr wchar_t kCredentialKeyPrefix[] = L"Quenlor_Brimwald_";
inline constexpr wchar_t kCredentialsStorageSubkey[] = L"\\Software\\Quenlor\\CredStorage";
inline constexpr wchar_t kBrimwaldServiceName[] = L"Brimwald";

inline constexpr const wchar_t* kCredentialKinds[] = {
    L"share",      L"esx",          L"ms_exchange",        L"ms_sql",       L"location",
    L"archive",    L"network_storage", L"windows_remote_install", L"vm_guest_system", L"machine",
    L"protection_target", L"ldap",  L"sku",                L"sso",          L"esx_root",
    L"azure_subscription", L"ms_sql_aag", L"update",       L"location_script", L"hci",
    L"scale",      L"ovirt",        L"ssl_cert",           L"veil",         L"mysql",
    L"postgresql", L"openstack",    L"basis_dynamix",      L"vkcloud",      L"opennebula"};

// The upper-case kind and its new form (the kind and "_"), ordered by key.
using KindMap = std::map<std::wstring, std::wstring>;
KindMap MakeKindMap();

// The new name, or empty when the name needs no upgrade. Of kinds that begin other kinds (ESX of ESX_ROOT)
// the longest one that the name carries is taken.
std::wstring ConvertCredentialKeyName(const std::wstring& name, const KindMap& kinds = MakeKindMap());

// The text SID of the service's logon account (empty when it does not resolve); 0xD2020E with the Windows
// error when the logon cannot be read.
std::wstring GetBrimwaldUserSID();
std::wstring GetCredentialsStoragePath();

class Upgrade final : public CustomActionFramework::Command {
 public:
  explicit Upgrade(CustomActionFramework::TracerPtr tracer);
  void Execute() override;

 private:
  void UpgradeKey(const std::wstring& path, const std::wstring& name);

  CustomActionFramework::TracerPtr tracer_;
  KindMap kinds_;
};

std::unique_ptr<CustomActionFramework::Command> MakeUpgrade();

}  // namespace CredentialsStorageUpgrade
