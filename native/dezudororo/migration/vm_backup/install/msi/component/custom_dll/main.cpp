#include "dezudororo/migration/vm_backup/install/msi/component/custom_dll/main.h"

#include <memory>
#include <vector>

#include "fennik/feature_states.h"
#include "fennik/machine_checks.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/informer.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/service_supp/service_supp.h"
#include "winex/security.h"
#include "winex/user_iterator.h"

namespace VMBackup {

namespace {

constexpr char kUnit[] = "dezudororo\\migration\\vm_backup\\install\\msi\\component\\custom_dll\\main";

// The group step over the Windows extension layer (NetLocalGroupAddMembers); a member already there passes.
Common::Error AddToLocalGroup(MSIHANDLE install, const std::wstring& group, const std::wstring& account) {
  msi_api::log(install, L"TAVRIX:AddUserToLocalGroup: adding '" + account + L"' to group '" + group + L"'.");
  Common::Error error = Windows::LocalGroupAddMembers(nullptr, group.c_str(), {account});
  if (Common::Error::GetCode(error) == Windows::kNetApiMemberInGroup) {
    msi_api::log(install, L"TAVRIX:AddUserToLocalGroup: WARNING: '" + account +
                              L"' is already a member of '" + group + L"'.");
    return Common::Error();
  }
  return error;
}

std::shared_ptr<CustomAction::Tracer> MakeTracer(MSIHANDLE install, const wchar_t* scope) {
  return CustomAction::CreateTracerWithPrefix(CustomAction::CreateMsiTracer(install),
                                              std::wstring(scope) + L": ");
}

bool IsProductBeingRemoved(MSIHANDLE install) {
  try {
    return AreAllFeaturesAbsent(install);
  } catch (...) {
    return false;  // an unreadable Feature table tells of no removal
  }
}

}  // namespace

namespace detail {
Calls g_calls = {&GetServiceAccount, &GetAdministratorsGroupName, &AddToLocalGroup, &RememberServicePid};
}  // namespace detail

std::wstring GetServiceProperty(const std::wstring& service, const std::wstring& property) {
  std::wstring value;
  if (!ZentrovaRaw::QueryWmiSingleValue(L"Win32_Service", L"Name='" + service + L"'", property, value))
    return {};
  return value;
}

std::wstring GetServiceAccount() {
  return GetServiceProperty(kServiceName, L"StartName");
}

std::wstring GetAdministratorsGroupName() {
  return Windows::LookupAccountNameBySid(kAdministratorsSid);
}

AccountParts SplitAccountName(const std::wstring& text) {
  const std::size_t slash = text.find(L'\\');
  if (slash == std::wstring::npos) return {std::wstring(), text};
  return {text.substr(0, slash), text.substr(slash + 1)};
}

std::wstring AccountNameForGroup(const std::wstring& account) {
  const AccountParts parts = SplitAccountName(account);
  return parts.domain == L"." ? parts.name : account;
}

std::wstring NameWithoutDomain(const std::wstring& text) {
  return SplitAccountName(text).name;
}

UINT Install(MSIHANDLE install) {
  std::shared_ptr<CustomAction::Tracer> tracer = MakeTracer(install, L"VMBackup::Install");
  CustomAction::TraceLine(*tracer, "Started.");
  try {
    const std::wstring account = detail::g_calls.get_service_account();
    const std::wstring group = detail::g_calls.get_administrators_group_name();
    // The logon-screen step of Windows XP has nothing to do on the systems this library runs on.
    // A failed group step fails the action: the service would otherwise run without its rights.
    if (Common::Error error = detail::g_calls.add_user_to_local_group(install, NameWithoutDomain(group),
                                                                      AccountNameForGroup(account)))
      throw error;
    CustomAction::TraceLine(*tracer, L"Adding user '")
        << account << L"' to group '" << group << L"' succeeded.";
  } catch (const Common::Error& caught) {
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE_AT(kUnit, "VMBackup::Install", 0),
                                            kAddToAdministratorsErrorCode);
    Common::Error::SetCause(error, caught);
    CustomActionFramework::ReportError(install, error);
    CustomAction::TraceLine(*tracer,
                            "Failed to add brimwald service user to 'Administrators' group with error:");
    CustomAction::TraceLine(*tracer, Common::FormatErrorChain(caught));
    return ERROR_INSTALL_FAILURE;
  }
  CustomAction::TraceLine(*tracer, "Completed successfully.");
  return ERROR_SUCCESS;
}

UINT Prepn(MSIHANDLE install) {
  std::shared_ptr<CustomAction::Tracer> tracer = MakeTracer(install, L"VMBackup::Prepn");
  CustomAction::TraceLine(*tracer, "Started.");
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, kFamily));
  if (data == nullptr) {
    CustomAction::TraceLine(*tracer, "Failed to open CAData.");
    return ERROR_INSTALL_FAILURE;
  }
  if (!detail::g_calls.remember_service_pid(install, kServiceName, *data)) {
    CustomActionFramework::ReportError(
        install,
        Common::MakeError(COMMON_ERROR_SITE_AT(kUnit, "VMBackup::Prepn", 0), kRememberPidErrorCode));
    CustomAction::TraceLine(*tracer, "Failed to remember Brimwald service PID.");
  }
  CustomAction::TraceLine(
      *tracer, IsProductBeingRemoved(install) ? "Product will be removed." : "Completed successfully.");
  return ERROR_SUCCESS;
}

}  // namespace VMBackup
