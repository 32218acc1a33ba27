#include "dezudororo/storage_server/install/component/custom_dll/main/component.h"

#include <memory>

#include "common/messages.h"
#include "common/module_resources.h"
#include "common/product_registry.h"
#include "dezudororo/brimwald/install/component/custom_dll/lib/directory_utils.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/account_steps.h"
#include "inst_supp/msi_supp/custom_action_framework/export_guard.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "inst_supp/msi_supp/user/dcom_permissions.h"
#include "winex/registry.h"
#include "winex/utils.h"

namespace StorageServer {
namespace {

namespace Msg = CustomActionFramework::Msg;
using Brimwald::Borrow;
using Brimwald::RunComponentBody;

constexpr wchar_t kUserName[] = L"VOSTEL_SERVICE_USERNAME";
constexpr wchar_t kPassword[] = L"VOSTEL_SERVICE_PASSWORD";

const Brimwald::ComponentValues& Values() {
  static const Brimwald::ComponentValues values{Msg::PrellServiceShortName,
                                                Msg::StorageServiceName,
                                                kAddToAdministratorsError,
                                                kComLaunchError,
                                                1,
                                                false};
  return values;
}

std::wstring Message(std::uint32_t key) {
  return Common::GetMessageText(key);
}

void Log(CustomAction::Tracer& tracer, const std::wstring& text) {
  CustomAction::TraceLine(tracer, text);
}

Common::Error RegistryError(const Common::ErrorLocation& site, const std::wstring& text) {
  Common::Error error = Common::MakeErrorWithMessage(site, kRegistryError, text.c_str());
  return Common::Error::AddWindowsError(error, static_cast<std::int32_t>(::GetLastError()));
}

std::wstring Hidden(MSIHANDLE install) {
  return Brimwald::GetHiddenProperties(install) + L";" + kPassword;
}

}  // namespace

std::wstring GetIdentifierKey() {
  return Common::GetStringResource("common_registry_settings") + L"\\" + Common::kIdentifiersSubkey;
}

std::wstring GetMachineIdValueName() {
  return Message(Msg::PrellServiceShortName) + L"CurrentMachineID";
}

std::wstring ReadMachineId() {
  return Brimwald::ReadIdentifier(GetIdentifierKey(), GetMachineIdValueName());
}

bool IsDefaultServiceAccount(const std::wstring& name) {
  return Brimwald::IsDefaultAccountOf(name, kDefaultAccount, true);
}

void SaveMachineIdToRegistry(const std::wstring& machine_id) {
  const std::wstring key = GetIdentifierKey();
  const std::wstring name = GetMachineIdValueName();
  const Windows::Registry registry(HKEY_LOCAL_MACHINE, 1);
  if (!registry.CreateKey(key, 0, nullptr)) {
    throw RegistryError(COMMON_ERROR_SITE, L"Failed to create registry key '" + key + L"'.");
  }
  if (!machine_id.empty() && !registry.SetString(key, name, machine_id, REG_SZ)) {
    throw RegistryError(COMMON_ERROR_SITE,
                        L"Failed to set registry value '" + name + L"' to registry key '" + key + L"'.");
  }
}

UINT MsiStorageServicePrepn(MSIHANDLE install, bool update) {
  return RunComponentBody(install, L"MsiStorageServicePrepn:", [&](CustomAction::Tracer& tracer) {
    const std::shared_ptr<CustomActionData> data = Brimwald::OpenCustomActionData(install, kFamily);
    const std::wstring hidden = Hidden(install);
    CustomAction::CADataInputTraced writer(Borrow(tracer), data,
                                           std::make_shared<CustomAction::CMDProperties>(install), hidden);
    CustomAction::CADataOutputTraced reader(Borrow(tracer), data, hidden);
    for (const wchar_t* name : {kUserName, kPassword, L"DELETE_ALL_SETTINGS"})
      writer.RememberInputProperty(name);
    writer.SetProperty(L"MACHINE_ID", ReadMachineId());
    writer.RememberInputProperty(L"REINSTALL");
    if (update && reader.GetProperty(kUserName).empty()) {
      writer.SetProperty(kUserName, Brimwald::GetServiceUserName(Values()));
      writer.SetProperty(kPassword, L"");
    }
    writer.SetProperty(L"ADD_USER_TO_ADMINS",
                       IsDefaultServiceAccount(reader.GetProperty(kUserName)) ? L"1" : L"0");
  });
}

UINT MsiStorageServiceInstall(MSIHANDLE install) {
  return RunComponentBody(install, L"MsiStorageServiceInstall:", [&](CustomAction::Tracer& tracer) {
    const std::shared_ptr<CustomActionData> data = Brimwald::OpenCustomActionData(install, kFamily);
    CustomAction::CADataOutputTraced reader(Borrow(tracer), data, Hidden(install));
    SaveMachineIdToRegistry(reader.GetProperty(L"MACHINE_ID"));
    reader.GetProperty(kPassword);
    const std::wstring full_name = ConvertDotToComputerName(reader.GetProperty(kUserName));
    Log(tracer, L"Full user name '" + full_name + L"'");
    const std::wstring dotted_name = ConvertComputerNameToDot(full_name);
    Log(tracer, L"DottedName '" + dotted_name + L"'");
    if (IsLocalSystemOrNetworkService(dotted_name)) return;
    Log(tracer, L"User '" + dotted_name + L"' is not a Service User account.");
    if (!Windows::IsRODC()) {
      Brimwald::PrepareExistingServiceUser(install, dotted_name);
      if (Brimwald::IsPropertyOn(reader.GetProperty(L"ADD_USER_TO_ADMINS"))) {
        Brimwald::AddUserToAdmins(install, tracer, full_name, Values());
      }
    }
    AddDcomLaunchPermissions(install, full_name, Brimwald::GetDcomApplicationIds());
    Brimwald::AdjustStorageFolderSecurity(install, full_name, Values());
    Brimwald::SetComLaunchPermission(full_name, Values());
    Brimwald::SetUserSidIntoRegistry(full_name, Values());
  });
}

UINT MsiStorageServiceInstallRollback(MSIHANDLE install, bool upgrade) noexcept {
  try {
    const Brimwald::TracerPtr tracer =
        Brimwald::CreateActionTracer(install, L"MsiStorageServiceInstallRollback:");
    Log(*tracer, L"started.");
    if (upgrade) {
      Log(*tracer, L"MsiSSInstallRollback: skip on upgrade");
      return ERROR_SUCCESS;
    }
    const UINT result = MsiStorageServiceUninstall(install);
    Log(*tracer, L": MsiStorageService::Uninstall done with code " + std::to_wstring(result));
  } catch (...) {
    // A rollback answers 0 whatever happened; what it caught is still logged.
    CustomActionFramework::LogUnexpectedException(install, L"MsiStorageServiceInstallRollback");
  }
  return ERROR_SUCCESS;
}

UINT MsiStorageServiceUninstall(MSIHANDLE install) {
  return RunComponentBody(install, L"MsiStorageServiceUninstall:", [&](CustomAction::Tracer& tracer) {
    const std::shared_ptr<CustomActionData> data = Brimwald::OpenCustomActionData(install, kFamily);
    CustomAction::CADataOutputTraced reader(Borrow(tracer), data, Hidden(install));
    if (Brimwald::IsPropertyOn(reader.GetProperty(L"DELETE_ALL_SETTINGS"))) {
      RemoveCommonAppDataFolder(Message(Common::Msg::VendorName), Message(Msg::ProductFamilyName),
                                Message(Msg::PrellServiceShortName), tracer);
    }
    SaveMachineIdToRegistry(reader.GetProperty(L"MACHINE_ID"));
  });
}

}  // namespace StorageServer
