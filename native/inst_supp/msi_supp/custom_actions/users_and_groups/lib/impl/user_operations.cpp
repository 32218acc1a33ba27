#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/user_operations.h"

#include <vector>

#include "common/tokens.h"
#include "inst_supp/msi_supp/custom_action_framework/component_utils.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/action_utils.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/msi_properties.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "inst_supp/msi_supp/user/local_users.h"
#include "inst_supp/msi_supp/user/service_users.h"
#include "inst_supp/service_supp/windows_service.h"
#include "winex/security.h"
#include "winex/user_iterator.h"
#include "winex/utils.h"

namespace UsersAndGroups {
namespace {

namespace Msg = CustomActionFramework::Msg;
using CustomActionFramework::Trace;

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_actions\\users_and_groups\\lib\\impl\\user_operations";
constexpr std::uint32_t kPasswordLength = 14;

std::wstring CreatePassword(MSIHANDLE install, const std::wstring& name) {
  std::wstring password;
  if (!GeneratePassword(install, password, kPasswordLength, true, name)) {
    detail::ThrowActionError(COMMON_ERROR_SITE_AT(kUnit, "`anonymous-namespace'::CreatePassword", __LINE__),
                             Msg::UsersPasswordNotGenerated);
  }
  return password;
}

std::wstring FirstOf(const std::vector<std::wstring>& names) {
  return names.empty() ? std::wstring() : names.front();
}

}  // namespace

void HideInstallerProperty(CustomActionFramework::PropertyStorageApi& properties, const std::wstring& name) {
  const std::wstring hidden = GetMsiProperty(properties, CustomActionFramework::kHiddenPropertiesName);
  for (const std::wstring& listed : Common::Split(hidden, L";")) {
    if (listed == name) return;
  }
  SetMsiProperty(properties, CustomActionFramework::kHiddenPropertiesName,
                 hidden.empty() ? name : hidden + L";" + name);
}

void PrepareUser::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"UsersAndGroups::PrepareUser::Execute");
  Trace(*tracer_, L"Id = ") << id_;
  const UserData data = data_->GetUserData(id_);
  storage_->AddUser(id_);
  if (!GetMsiProperty(*properties_, data.UserNameProperty).empty()) {
    Trace(*tracer_, L"User for this service already specified. Nothing to do.");
    return;
  }
  if (CustomActionFramework::IsAnyComponentInstalling(install_, data.Components)) {
    if (Windows::IsDomainController()) {
      detail::ThrowActionError(COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::PrepareUser::Execute", __LINE__),
                               Msg::UsersNotSpecifiedOnDc,
                               {id_, data.UserNameProperty, data.PasswordProperty});
    }
    if (IsAnyPropertySet(*properties_, data.BuiltinAccountProperties)) {
      Publish(data, data.BuiltinAccount, L"");
      return;
    }
    if (!IsAnyPropertySet(*properties_, data.NewUserProperties)) {
      detail::ThrowActionError(COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::PrepareUser::Execute", __LINE__),
                               Msg::UsersNotSpecified,
                               {id_, data.UserNameProperty, data.PasswordProperty,
                                FirstOf(data.NewUserProperties), FirstOf(data.BuiltinAccountProperties)});
    }
    storage_->SetUserName(id_, data.UserName);
    storage_->SetPrivileges(id_, data.Privileges);
    storage_->SetGroups(id_, data.Groups);
    // The recorded account gets a new password in the deferred step, which can undo it: this step neither
    // reads the recorded password nor changes the account.
    const std::wstring recorded = record_->FindName(id_);
    if (!recorded.empty()) {
      Trace(*tracer_, L"The password of the recorded user '") << recorded << L"' will be renewed.";
      const std::wstring password = CreatePassword(install_, recorded);
      storage_->SetWillBeRenewed(id_);
      storage_->SetPassword(id_, password);
      Publish(data, recorded, password);
      return;
    }
    const std::wstring name = GenerateUniqueUsername(install_, data.UserName);
    const std::wstring password = CreatePassword(install_, name);
    storage_->SetWillBeInstalled(id_);
    storage_->SetPassword(id_, password);
    Publish(data, name, password);
  } else if (CustomActionFramework::AreAllComponentsRemoved(install_, data.Components) &&
             GetMsiProperty(*properties_, L"DELETE_ALL_SETTINGS") == L"1") {
    storage_->SetWillBeRemoved(id_);
  }
}

void PrepareUser::Publish(const UserData& data, const std::wstring& name, const std::wstring& password) {
  HideInstallerProperty(*properties_, data.PasswordProperty);
  Trace(*tracer_, L"The property '") << data.PasswordProperty << L"' is listed in MsiHiddenProperties.";
  SetMsiProperty(*properties_, data.UserNameProperty, name);
  SetMsiProperty(*properties_, data.PasswordProperty, password);
}

Common::Error DeferredUserCommand::SetServicesPassword(const std::wstring& account,
                                                       const std::wstring& password) {
  std::vector<std::wstring> services;
  try {
    services = ServiceSupp::ListServices(L"");
  } catch (const Common::Error& error) {
    Trace(*tracer_, L"Can't list the services of the machine.");
    CustomActionFramework::TraceLine(*tracer_) << error;
    return error;
  }
  const std::wstring wanted = ConvertDotToComputerName(account);
  ServiceSupp::ServiceParameters password_only;
  password_only.Password = password;
  Common::Error first;
  const std::wstring user = StripDomainPrefix(wanted);
  for (const std::wstring& name : services) {
    ServiceSupp::WindowsService service(name, L"");
    std::wstring start_name;
    try {
      start_name = service.GetConfig().ServiceStartName;
    } catch (const Common::Error& error) {
      // A service whose configuration cannot be read is not one of ours: ours were made by this installation.
      Trace(*tracer_, L"Can't read the configuration of service '") << name << L"'; it is left as it is.";
      CustomActionFramework::TraceLine(*tracer_) << error;
      continue;
    }
    // The user part first: the full form asks for the computer's (or domain's) name.
    if (_wcsicmp(StripDomainPrefix(start_name).c_str(), user.c_str()) != 0) continue;
    if (ConvertDotToComputerName(start_name) != wanted) continue;
    try {
      Trace(*tracer_, L"Setting the password of service '") << name << L"'.";
      service.SetConfig(password_only);
    } catch (const Common::Error& error) {
      Trace(*tracer_, L"Can't set the password of service '") << name << L"'";
      CustomActionFramework::TraceLine(*tracer_) << error;
      if (!first) first = error;
    }
  }
  return first;
}

void InstallUser::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"UsersAndGroups::InstallUser::Execute");
  Trace(*tracer_, L"Id = ") << id_;
  const bool rollback = detail::IsRollbackMode(*tracer_, *api_, install_);
  if (!rollback && storage_->WillBeRenewed(id_)) {
    Renew();
    return;
  }
  if (!(rollback ? storage_->WillBeRemoved(id_) : storage_->WillBeInstalled(id_))) {
    Trace(*tracer_, L"The user will not be installed.");
    return;
  }
  Trace(*tracer_, L"Creating user.");
  std::wstring base;
  try {
    base = storage_->GetUserName(id_);
  } catch (const Common::Error& error) {
    // A removed account cannot come back with its SID, and the removal kept no data to make another.
    if (!rollback || Common::Error::GetCode(error) != CustomActionFramework::kGetPropertyErrorCode) throw;
    Trace(*tracer_, L"The removed user has no data to be created again from: skipped.");
    return;
  }
  const std::wstring password = storage_->GetPassword(id_);
  const std::vector<std::wstring> groups = detail::SplitEntries(storage_->GetGroups(id_));
  const std::vector<std::wstring> privileges = detail::SplitEntries(storage_->GetPrivileges(id_));
  std::wstring created;
  detail::ThrowIfError(CreateServiceUser(install_, base, password, groups, privileges, created));
  Trace(*tracer_, L"Saving created service user.");
  record_->Save(id_, {created, password});
}

void InstallUser::Renew() {
  const ServiceUserCredentials recorded = record_->Find(id_);
  if (recorded.Name.empty()) {
    detail::ThrowActionError(COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::InstallUser::Renew", __LINE__),
                             Msg::UsersRenewedNotRecorded, {id_});
  }
  Trace(*tracer_, L"Renewing the password of user '") << recorded.Name << L"'.";
  const std::wstring password = storage_->GetPassword(id_);
  // Recorded first: the rollback finds the new password recorded, and the replaced one kept, before the
  // account changes.
  record_->Renew(id_, {recorded.Name, password});
  detail::ThrowIfError(SetServiceUserPassword(install_, recorded.Name, password));
  detail::ThrowIfError(SetServicesPassword(recorded.Name, password));
}

void UninstallUser::Execute() {
  CustomActionFramework::ScopeTrace scope(tracer_, L"UsersAndGroups::UninstallUser::Execute");
  Trace(*tracer_, L"Id = ") << id_;
  const bool rollback = detail::IsRollbackMode(*tracer_, *api_, install_);
  if (rollback && storage_->WillBeRenewed(id_)) {
    RestorePassword();
    return;
  }
  if (!(rollback ? storage_->WillBeInstalled(id_) : storage_->WillBeRemoved(id_))) {
    Trace(*tracer_, L"The user will not be removed.");
    return;
  }
  const ServiceUserCredentials recorded = record_->Find(id_);
  try {
    DeleteUser(recorded.Name);
    record_->Remove(id_);
  } catch (const Common::Error& error) {
    Trace(*tracer_, L"Can't delete user '") << recorded.Name << L"'";
    CustomActionFramework::TraceLine(*tracer_) << error;
  } catch (...) {
    Trace(*tracer_, L"Can't delete user '") << recorded.Name << L"'";
  }
}

void UninstallUser::RestorePassword() {
  const ServiceUserCredentials recorded = record_->Find(id_);
  // Only a record that holds this installation's password was renewed by it; else the account is untouched.
  if (recorded.Name.empty() || recorded.Password != storage_->GetPassword(id_)) {
    Trace(*tracer_, L"The password of the user was not renewed: nothing to restore.");
    return;
  }
  const std::wstring replaced = record_->FindReplaced(id_);
  if (replaced.empty()) {
    Trace(*tracer_, L"No earlier password of user '")
        << recorded.Name << L"' is kept: the renewed one stays.";
    return;
  }
  Trace(*tracer_, L"Restoring the earlier password of user '") << recorded.Name << L"'.";
  if (Common::Error error = SetServiceUserPassword(install_, recorded.Name, replaced)) {
    Trace(*tracer_, L"Can't restore the password of user '") << recorded.Name << L"'";
    CustomActionFramework::TraceLine(*tracer_) << error;
    return;
  }
  // A service that keeps the new password is traced: the account and its record go back either way.
  SetServicesPassword(recorded.Name, replaced);
  record_->Restore(id_);
}

void UninstallUser::DeleteUser(const std::wstring& name) {
  Trace(*tracer_, L"DeleteUser: started for user '") << name << L"'";
  std::wstring sid;
  detail::ThrowIfError(GetUserSid(name, sid));
  Trace(*tracer_, L"DeleteUser: User SID is '") << sid << L"'";
  if (!Windows::detail::g_profile_calls.DeleteProfileW(sid.c_str(), nullptr, nullptr)) {
    const DWORD windows_error = ::GetLastError();
    Common::Error error = CustomAction::MakeLayerError(
        COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::UninstallUser::DeleteUser", __LINE__),
        CustomActionFramework::kInternalErrorCode, Msg::UsersProfileNotDeleted, {name, sid});
    Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
    Trace(*tracer_, L"Do not throw next error because there is no user profile if no logon were performed.");
    CustomActionFramework::TraceLine(*tracer_) << error;
  }
  std::wstring full_name, user, domain;
  GetUserNameAndDomain(ConvertDotToComputerName(name), full_name, user, domain);
  Common::Error missing;
  const auto remove = Windows::NetApiEntry(
      Windows::detail::g_net_api_calls.NetUserDel, "NetUserDel",
      COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::UninstallUser::DeleteUser", __LINE__), missing);
  detail::ThrowIfError(missing);
  if (const NET_API_STATUS status = remove(nullptr, user.c_str()); status != 0) {
    detail::ThrowActionError(
        COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::UninstallUser::DeleteUser", __LINE__),
        Msg::UsersNotDeleted, {user}, status);
  }
  Trace(*tracer_, L"DeleteUser: completed.");
}

}  // namespace UsersAndGroups
