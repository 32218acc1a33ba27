/*
 * Passes state between the actions through CustomActionData: the preparation writes what the
 * install and the uninstall read, so it has to run before them. Their steps run inside
 * RunComponentBody, where a thrown Common::Error skips the remaining steps and becomes 1603. The
 * install prepares the account, then records the installation time, then deals with the old
 * database. The uninstall clears the settings on request and afterwards restores the identifiers
 * from the copies that the preparation took out of the registry.
 */
#include "dezudororo/brimwald/install/component/custom_dll/main/component.h"

#include <ctime>
#include <memory>

#include "common/messages.h"
#include "common/module_resources.h"
#include "common/product_registry.h"
#include "common/registry/helpers.h"
#include "common/registry/tools.h"
#include "dezudororo/brimwald/install/component/custom_dll/lib/directory_utils.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/account_steps.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/database_location.h"
#include "dezudororo/brimwald/install/component/custom_dll/permissions_dll/main.h"
#include "inst_supp/msi_supp/custom_action_framework/export_guard.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "winex/registry.h"

namespace Brimwald {
namespace {

namespace Msg = CustomActionFramework::Msg;

// Doubles as a marker: RemoveAgentInformationKey deletes a key only when it holds this value, so
// the writer and the check must use the same name.
constexpr wchar_t kInstallationTime[] = L"product_installation_time";

std::wstring Message(std::uint32_t key) {
  return Common::GetMessageText(key);
}

void Log(CustomAction::Tracer& tracer, const std::wstring& text) {
  CustomAction::TraceLine(tracer, text);
}

// A resource the actions need; error 25 naming it when missing.
std::wstring Resource(const char* name) {
  return Common::GetStringResource(name);
}

// The text goes in under code 1 and the Windows error is added to it, so the chain that
// RunComponentBody logs shows both.
Common::Error TextError(const Common::ErrorLocation& site, const std::wstring& text, DWORD windows_error) {
  Common::Error error = Common::MakeErrorWithMessage(site, 1, text.c_str());
  return Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
}

}  // namespace

// The readers and WritePropertyFromCaDataToRegistry all take the key from here, so an identifier
// written back by an uninstall lies where the next preparation looks for it.
std::wstring GetIdentifierKey() {
  return Resource("registry_settings") + L"\\" + Common::kIdentifiersSubkey;
}

std::wstring GetMachineIdValueName() {
  return Message(Msg::BrimwaldShortName) + L"CurrentMachineID";
}

// Neither this function nor the writer rejects another name, so callers must pass one of these
// two.
std::wstring GetIdentifierValueName(const std::wstring& property) {
  if (property == L"MACHINE_ID") return GetMachineIdValueName();
  if (property == L"INSTANCE_ID") return L"InstanceID";
  return {};
}

std::wstring ReadMachineId() {
  return ReadIdentifier(GetIdentifierKey(), GetMachineIdValueName());
}

std::wstring ReadInstanceId() {
  return ReadIdentifier(GetIdentifierKey(), L"InstanceID");
}

// Puts one identifier from the CustomActionData back into the registry. The key is created even
// when the property turns out to be empty; a failed creation or write throws and so ends the
// calling body with 1603.
void WritePropertyFromCaDataToRegistry(CustomAction::CADataOutput& reader, CustomAction::Tracer& tracer,
                                       const std::wstring& property) {
  Log(tracer, L"WritePropertyFromCaDataToRegistry: started with propertyID = " + property);
  const std::wstring value = reader.GetProperty(property);
  Log(tracer, L"Property successfully readed from ca_data. property = " + value);
  const std::wstring key = GetIdentifierKey();
  const Windows::Registry registry(HKEY_LOCAL_MACHINE, 1);
  if (!registry.CreateKey(key, 0, nullptr)) {
    throw TextError(COMMON_ERROR_SITE, L"Failed to create registry key '" + key + L"'.", ::GetLastError());
  }
  Log(tracer, L"Registry key successfully created. registryKey = " + key);
  const std::wstring name = GetIdentifierValueName(property);
  Log(tracer, L"keyName = " + name);
  // An empty property means the preparation found no identifier; skipping it keeps an empty string
  // from replacing whatever the registry holds now.
  if (!value.empty() && !registry.SetString(key, name, value, REG_SZ)) {
    throw TextError(COMMON_ERROR_SITE,
                    L"Failed to set registry value '" + name + L"' of '" + key + L"' registry key.",
                    ::GetLastError());
  }
}

// Failures are only logged, so the uninstall still reaches the step that writes the identifiers
// back. The second key goes only when it is empty, which spares anything else stored below it.
void DeleteSettingsRegistryKeys(CustomAction::Tracer& tracer) {
  const std::wstring settings = Resource("common_registry_settings");
  if (Common::Error error = Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, settings)) {
    Log(tracer,
        L"Failed to delete registry key '" + settings + L" with error: " + Common::FormatErrorChain(error));
  }
  const std::wstring common = Resource("common_registry");
  if (Common::Error error = Common::DeleteRegKeyIfEmpty(HKEY_LOCAL_MACHINE, common)) {
    Log(tracer,
        L"Failed to delete registry key '" + common + L" with error: " + Common::FormatErrorChain(error));
  }
}

void SaveProductInstallationTime(std::uint64_t seconds, const std::wstring& key) {
  if (Common::Error error = Common::WriteRegValue(HKEY_LOCAL_MACHINE, key, kInstallationTime,
                                                  Common::RegValueData(seconds), false)) {
    throw error;
  }
}

void RemoveAgentInformationKey(const std::wstring& key) {
  bool exists = false;
  // A failed query counts like a missing value: the key stays and nothing is thrown. Only a failed
  // deletion reaches the caller.
  if (Common::IsRegValueExists(HKEY_LOCAL_MACHINE, key, kInstallationTime, exists) || !exists) return;
  if (Common::Error error = Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, key)) throw error;
}

// Reader and writer work on the same data object, and the later steps depend on it: the user name
// that is remembered or looked up here is read again to decide ADD_USER_TO_ADMINS. Both hold a
// borrowed tracer, so they must not outlive this body.
UINT MsiManagedMachineServicePrepn(MSIHANDLE install, bool update) {
  return RunComponentBody(install, L"MsiManagedMachineServicePrepn:", [&](CustomAction::Tracer& tracer) {
    const std::shared_ptr<CustomActionData> data = OpenCustomActionData(install);
    // GetHiddenProperties returns only the common list, so each body that opens the data has to
    // add the password's name itself before it creates a traced reader or writer.
    const std::wstring hidden = GetHiddenProperties(install) + L";BRIMWALD_SERVICE_PASSWORD";
    const auto shared = Borrow(tracer);
    CustomAction::CADataInputTraced writer(shared, data,
                                           std::make_shared<CustomAction::CMDProperties>(install), hidden);
    CustomAction::CADataOutputTraced reader(shared, data, hidden);
    writer.SetProperty(L"GSS_FILE_ID", GetServiceBinaryPath(install));
    // The later bodies take the user name and DELETE_ALL_SETTINGS from the data and not from the
    // installer session, so they must be copied now.
    for (const wchar_t* name : {L"BRIMWALD_SERVICE_USERNAME", L"BRIMWALD_SERVICE_PASSWORD", L"REINSTALL",
                                L"DELETE_ALL_SETTINGS", L"TARGETDIR"}) {
      writer.RememberInputProperty(name);
    }
    writer.SetProperty(L"NEW_DML_BASE_FOLDER", GetNewDmlBaseFolder(install));
    writer.SetProperty(L"OLD_DML_BASE_PATH", GetBrimwaldDmlDatabasePath(tracer));
    // Both identifiers are read while the registry still has them; the uninstall may delete the
    // settings keys and then has only these copies to restore.
    writer.SetProperty(L"MACHINE_ID", ReadMachineId());
    writer.SetProperty(L"INSTANCE_ID", ReadInstanceId());
    // An update without a given account keeps the one the installed service runs under. The
    // password is emptied with it, so one entered for another account is not paired with this
    // name. On a first installation there is no service to ask, and GetServiceUserName would
    // throw, so the empty name stays.
    if (update && reader.GetProperty(L"BRIMWALD_SERVICE_USERNAME").empty()) {
      writer.SetProperty(L"BRIMWALD_SERVICE_USERNAME", GetServiceUserName());
      writer.SetProperty(L"BRIMWALD_SERVICE_PASSWORD", L"");
    }
    // Must follow the look-up above. For example, an update with an empty name whose service runs
    // under the default account gets "1"; had this been computed first, it would have judged the
    // empty name.
    writer.SetProperty(
        L"ADD_USER_TO_ADMINS",
        IsDefaultServiceAccount(reader.GetProperty(L"BRIMWALD_SERVICE_USERNAME")) ? L"1" : L"0");
  });
}

UINT MsiManagedMachineServiceInstall(MSIHANDLE install) {
  return RunComponentBody(install, L"MsiManagedMachineServiceInstall:", [&](CustomAction::Tracer& tracer) {
    const std::shared_ptr<CustomActionData> data = OpenCustomActionData(install);
    const auto shared = Borrow(tracer);
    CustomAction::CADataOutputTraced reader(shared, data,
                                            GetHiddenProperties(install) + L";BRIMWALD_SERVICE_PASSWORD");
    reader.GetProperty(L"BRIMWALD_SERVICE_PASSWORD");
    const std::wstring user = reader.GetProperty(L"BRIMWALD_SERVICE_USERNAME");
    // Converting to the computer name and back brings both spellings of a local account to the
    // same pair of forms: the full name for the account steps, the dotted one for the built-in
    // account test below.
    const std::wstring full_name = ConvertDotToComputerName(user);
    Log(tracer, L"MsiManagementServerServiceInstall: Full user name '" + full_name + L"'");
    const std::wstring dotted_name = ConvertComputerNameToDot(full_name);
    Log(tracer, L"MsiManagementServerServiceInstall: DottedName '" + dotted_name + L"'");
    if (!IsLocalSystemOrNetworkService(dotted_name)) {
      PrepareServiceAccount(install, tracer, reader, full_name, dotted_name);
    }
    // Reached only when the account steps did not throw, so a failed preparation of the account
    // leaves no new time stamp and does not touch the database.
    SaveProductInstallationTime(static_cast<std::uint64_t>(std::time(nullptr)),
                                Resource("agent_information_key"));
    const std::wstring old_path = reader.GetProperty(L"OLD_DML_BASE_PATH");
    const std::wstring new_folder = reader.GetProperty(L"NEW_DML_BASE_FOLDER");
    MoveOldDatabaseIfNeed(tracer, new_folder, old_path);
  });
}

UINT MsiManagedMachineServiceInstallRollback(MSIHANDLE install, bool upgrade) noexcept {
  try {
    const TracerPtr tracer = CreateActionTracer(install, L"MsiManagedMachineServiceInstallRollback:");
    Log(*tracer, L"started.");
    // On an upgrade the earlier installation's data is still needed, and the uninstall below could
    // delete it when DELETE_ALL_SETTINGS is "1".
    if (upgrade) {
      Log(*tracer, L": skip on upgrade");
      return ERROR_SUCCESS;
    }
    // The uninstall turns its own errors into 1603; that code is only logged here and does not
    // change the answer.
    const UINT result = MsiManagedMachineServiceUninstall(install);
    Log(*tracer, L": MsiManagedMachineService::Uninstall done with code " + std::to_wstring(result));
  } catch (...) {
    // A rollback answers 0 whatever happened; what it caught is still logged.
    CustomActionFramework::LogUnexpectedException(install, L"MsiManagedMachineServiceInstallRollback");
  }
  return ERROR_SUCCESS;
}

UINT MsiManagedMachineServiceUninstall(MSIHANDLE install) {
  return RunComponentBody(install, L"MsiManagedMachineServiceUninstall:", [&](CustomAction::Tracer& tracer) {
    const std::shared_ptr<CustomActionData> data = OpenCustomActionData(install);
    const auto shared = Borrow(tracer);
    CustomAction::CADataOutputTraced reader(shared, data,
                                            GetHiddenProperties(install) + L";BRIMWALD_SERVICE_PASSWORD");
    // Only the exact value "1" deletes; an empty property or any other text keeps the database,
    // folders and keys.
    if (IsPropertyOn(reader.GetProperty(L"DELETE_ALL_SETTINGS"))) {
      // The database is removed by its recorded path, because one in a custom place lies outside
      // the data folder that the next step removes.
      RemoveDmlObjects(tracer, reader.GetProperty(L"OLD_DML_BASE_PATH"));
      RemoveBrimwaldDataFolder(tracer);
      RemoveAgentInformationKey(Resource("agent_information_key"));
      RemoveCommonAppDataFolder(Message(Common::Msg::VendorName), Message(Msg::ProductFamilyName),
                                Message(Msg::BrimwaldShortName), tracer);
      DeleteSettingsRegistryKeys(tracer);
    }
    // Has to come after the deletion of the settings keys, which could otherwise take the restored
    // identifiers with them. It also runs when the settings were kept.
    WritePropertyFromCaDataToRegistry(reader, tracer, L"INSTANCE_ID");
    WritePropertyFromCaDataToRegistry(reader, tracer, L"MACHINE_ID");
    BrimwaldPermissions::DeleteTaskResultStorage(install);
  });
}

}  // namespace Brimwald
