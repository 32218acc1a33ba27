/*
 * Carries a database of an older protocol through an upgrade in two installer steps that share
 * only one stored property. The first reads the connection text from the machine registry and
 * stores it under a family identifier; the second fetches it with the same identifier and acts on
 * it. An empty text is the agreed sign for nothing to do, so the first step must run before the
 * second and stores the property even when its read fails. Failures travel as thrown Common::Error
 * values up to the shared wrapper, which traces them and turns them into an installer code.
 */
#include "dezudororo/brimwald/install/component/custom_dll/main/dml_config_preserve.h"

#include "common/module_resources.h"
#include "common/registry/helpers.h"
#include "dezudororo/common/file_utils/file_utils.h"
#include "inst_supp/msi_supp/custom_action/utilities.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace Brimwald {
namespace {

constexpr wchar_t kPrepnName[] = L"PreserveBrimwaldDmlConfigOnUpgradePrepn";
constexpr wchar_t kDeferredName[] = L"PreserveBrimwaldDmlConfigOnUpgrade";

std::wstring SettingsKey() {
  return Common::GetStringResource("brimwald_registry_settings_dml_key");
}

// The file's size; throws the copy error naming the path when it cannot be read.
ULONGLONG FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    Common::Error error = CustomAction::MakeLayerError(COMMON_ERROR_SITE, kDmlCopyIncomplete,
                                                       CustomActionFramework::Msg::DmlCopyIncomplete, {path});
    throw Common::Error::AddWindowsError(error, static_cast<std::int32_t>(GetLastError()));
  }
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // With high 1 and low 5 the size is 4294967296 + 5 = 4294967301.
  return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

// Only Common::Error becomes a return code here; an exception of another type passes through to
// the caller with no "failed" line.
UINT RunTracedAction(MSIHANDLE install, const TracedBody& body, const std::wstring& name) {
  const std::shared_ptr<CustomAction::Tracer> tracer = CustomAction::CreateMsiTracer(install);
  CustomAction::TraceLine(*tracer, name + L": started.");
  try {
    const UINT result = body(install, tracer);
    CustomAction::TraceLine(*tracer, name + L": done with result: " + std::to_wstring(result));
    return result;
  } catch (const Common::Error& error) {
    CustomAction::TraceLine(*tracer, name + L": failed: " + Common::FormatErrorChain(error));
    return ERROR_INSTALL_FAILURE;
  }
}

std::wstring ReadBrimwaldDmlConnectionString() {
  const std::wstring key = SettingsKey();
  const std::wstring name = Common::GetStringResource("brimwald_registry_settings_dml_protocol");
  std::wstring text;
  if (Common::Error error = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, name, text, false)) throw error;
  return text;
}

// The comparison is exact and case-sensitive, so a bare path or a differently cased protocol
// counts as legacy and gets moved.
bool IsCurrentDmlProtocol(const std::wstring& connection) {
  const std::wstring protocol = Common::PlaceholderTemplate::Parse(connection).kind;
  return protocol == L"sqlite-v2" || protocol == L"config";
}

std::wstring MovedDmlConnectionString(const std::wstring& connection) {
  const std::size_t scheme = connection.find(L"://");
  const std::size_t options = connection.find(L'#', scheme == std::wstring::npos ? 0 : scheme + 3);
  if (options == std::wstring::npos) return connection + L".bak";
  return connection.substr(0, options) + L".bak" + connection.substr(options);
}

void PreserveLegacyDmlDatabase(const std::wstring& connection) {
  const std::wstring location = Common::PlaceholderTemplate::Parse(connection).location;
  const std::wstring backup = location + L".bak";
  FileUtils::CopyFile(location, backup);
  // The only good copy goes only once its copy is whole.
  if (FileSize(backup) != FileSize(location)) {
    throw CustomAction::MakeLayerError(COMMON_ERROR_SITE, kDmlCopyIncomplete,
                                       CustomActionFramework::Msg::DmlCopyIncomplete, {location});
  }
  // Users may write a custom database folder: the file goes by its handle, never through a link on the way.
  FileUtils::DeleteFileUnfollowed(location);
  if (Common::Error error = Common::WriteRegValue(HKEY_LOCAL_MACHINE, SettingsKey(), kLegacyDmlProtocolValue,
                                                  Common::RegValueData(MovedDmlConnectionString(connection)), false))
    throw error;
}

void PreserveLegacyDmlIfNeeded(const std::wstring& connection) {
  if (!IsCurrentDmlProtocol(connection)) PreserveLegacyDmlDatabase(connection);
}

UINT PreserveBrimwaldDmlConfigOnUpgradePrepn(MSIHANDLE install, const std::shared_ptr<CustomAction::Tracer>& tracer) {
  CustomAction::TraceLine(*tracer, std::wstring(kPrepnName) + L" started.");
  CustomAction::MsiCADataFactory factory(tracer, install, kDmlPreserveFamily);
  const std::unique_ptr<CustomAction::CADataInput> input = factory.CreateInput();
  input->RememberInputProperty(L"DELETE_ALL_SETTINGS");
  std::wstring connection;
  // An unreadable value does not fail the upgrade: the error is traced, the text stays empty and
  // the step still returns success.
  try {
    connection = ReadBrimwaldDmlConnectionString();
  } catch (const Common::Error& error) {
    CustomAction::TraceLine(*tracer, L"Cannot read DML connection string for Brimwald due to issue: " +
                                         Common::FormatErrorChain(error));
  }
  CustomAction::TraceLine(*tracer, L"Got DML connection string for Brimwald: '" + connection + L"'.");
  input->SetProperty(kDmlSettingsProperty, connection);
  CustomAction::TraceLine(*tracer, std::wstring(kPrepnName) + L" completed successfully.");
  return ERROR_SUCCESS;
}

UINT PreserveBrimwaldDmlConfigOnUpgrade(MSIHANDLE install, const std::shared_ptr<CustomAction::Tracer>& tracer) {
  CustomAction::TraceLine(*tracer, std::wstring(kDeferredName) + L" started.");
  CustomAction::MsiCADataFactory factory(tracer, install, kDmlPreserveFamily);
  // The family identifier and property name must match those of the preparing step, or the stored
  // text is not found.
  const std::wstring connection = factory.CreateOutput()->GetProperty(kDmlSettingsProperty);
  if (connection.empty()) {
    CustomAction::TraceLine(*tracer, L"There is no DML upgrade source to use.");
  } else {
    CustomAction::TraceLine(*tracer, L"DML upgrade source to use: '" + connection + L"'.");
    PreserveLegacyDmlIfNeeded(connection);
  }
  CustomAction::TraceLine(*tracer, std::wstring(kDeferredName) + L" completed successfully.");
  return ERROR_SUCCESS;
}

UINT MsiBrimwaldDmlConfigPreserveOnUpgradePrepn(MSIHANDLE install) {
  return RunTracedAction(install, &PreserveBrimwaldDmlConfigOnUpgradePrepn, kPrepnName);
}

UINT MsiBrimwaldDmlConfigPreserveOnUpgrade(MSIHANDLE install) {
  return RunTracedAction(install, &PreserveBrimwaldDmlConfigOnUpgrade, kDeferredName);
}

}  // namespace Brimwald
