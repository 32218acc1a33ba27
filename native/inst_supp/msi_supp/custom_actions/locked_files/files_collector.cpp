#include "inst_supp/msi_supp/custom_actions/locked_files/files_collector.h"

#include <msiquery.h>

#include <array>
#include <cwchar>
#include <utility>

#include "common/format.h"
#include "common/tokens.h"
#include "inst_supp/msi_api/product.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"
#include "winex/utils.h"

namespace LockedFiles {
namespace {

using CustomActionFramework::ScopeTrace;
using CustomActionFramework::Trace;

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_actions\\locked_files\\files_collector";
constexpr std::size_t kComponentIdLength = 36;
constexpr std::array<const wchar_t*, 12> kExcludedComponents = {
    L"05F0B5F5_44A8_3793_976B_A4F17AECF92C", L"194841A2_D0F2_3B96_9F71_05BA91BEA0FA",
    L"DD7E30AD_4555_3131_8F48_1849E9DBC229", L"F88F7F82_F6E0_309C_981C_800644564D24",
    L"C8AE193F_7C6D_330A_93C7_EBBC23C30DBF", L"ED5CDF42_FC23_3F0F_80FC_C138299ADCC4",
    L"AA2EBBCC_4E3B_3442_865E_7BB3E9F45F0C", L"EB5BA578_FF7F_3863_8E53_7A003222B7FC",
    L"844EFBA7_1C24_93B2_FF1F_C8B3B9A1E18E", L"98CB24AD_52FB_DB5F_FF1F_C8B3B9A1E18E",
    L"4F6D20F0_CCE5_1492_FF1F_C8B3B9A1E18E", L"63E949F6_03BC_5C40_FF1F_C8B3B9A1E18E"};
constexpr std::array<const wchar_t*, 1> kExcludedFiles = {L"quistel.dll"};
// msidbComponentAttributesRegistryKeyPath, ...ODBCDataSource and ...NeverOverwrite.
constexpr std::int32_t kExcludedAttributes = 0x00A4;
constexpr wchar_t kCatalogueBrowserFile[] = L"zazavir_izodoro.exe";

// A component whose files can be checked: no excluded attribute, a key path, and the given location field.
bool IsCheckable(const MsiDB::ComponentData& data, const std::wstring& location) {
  return (data.Attributes & kExcludedAttributes) == 0 && !data.KeyPath.empty() && !location.empty();
}

}  // namespace

MsiDB::MsiDB(CustomActionFramework::TracerPtr tracer, MSIHANDLE install)
    : tracer_(std::move(tracer)), queries_(std::make_shared<SimpleDB::Msi::QueriesFactory>(install)) {}

MsiDB::MsiDB(CustomActionFramework::TracerPtr tracer, const std::wstring& package)
    : tracer_(std::move(tracer)), queries_(std::make_shared<SimpleDB::Msi::QueriesFactory>(package, true)) {}

std::vector<std::wstring> MsiDB::ReadColumn(SimpleDB::SelectQueryBuilder& select) {
  std::vector<std::wstring> values;
  for (auto cursor = select.GetQuery()->Select(); cursor->HasRow(); cursor->Next()) {
    values.push_back(cursor->GetTextValue(0));
  }
  return values;
}

std::vector<std::wstring> MsiDB::GetFeatures() {
  auto select = queries_->CreateSelectQueryBuilder(L"Feature");
  select->AddColumn(L"Feature");
  return ReadColumn(*select);
}

std::vector<std::wstring> MsiDB::GetFeatureComponents(const std::wstring& feature) {
  auto select = queries_->CreateSelectQueryBuilder(L"FeatureComponents");
  select->AddColumn(L"Component_");
  select->AddCondition(L"Feature_", feature);
  return ReadColumn(*select);
}

MsiDB::ComponentData MsiDB::GetComponentData(const std::wstring& component) {
  auto select = queries_->CreateSelectQueryBuilder(L"Component");
  for (const wchar_t* column : {L"ComponentId", L"Directory_", L"Attributes", L"KeyPath"}) select->AddColumn(column);
  select->AddCondition(L"Component", component);
  auto cursor = select->GetQuery()->Select();
  if (!cursor->HasRow()) {
    throw CustomAction::MakeLayerError(COMMON_ERROR_SITE_AT(kUnit, "LockedFiles::MsiDB::GetComponentData", __LINE__),
                                       kReadPackageErrorCode, CustomActionFramework::Msg::LockedFilesReadFailed,
                                       {select->GetSqlQuery()});
  }
  return {cursor->GetTextValue(0), cursor->GetTextValue(1), cursor->GetIntegerValue(2), cursor->GetTextValue(3)};
}

std::vector<MsiDB::FileData> MsiDB::GetComponentFiles(const std::wstring& component) {
  auto select = queries_->CreateSelectQueryBuilder(L"File");
  select->AddColumn(L"FileName");
  select->AddColumn(L"Version");
  select->AddCondition(L"Component_", component);
  std::vector<FileData> files;
  for (auto cursor = select->GetQuery()->Select(); cursor->HasRow(); cursor->Next()) {
    files.push_back({LongFileName(cursor->GetTextValue(0)), cursor->GetTextValue(1)});
  }
  return files;
}

std::vector<std::wstring> MsiDB::GetUpgradeActionProperties() {
  auto select = queries_->CreateSelectQueryBuilder(L"Upgrade");
  select->AddColumn(L"ActionProperty");
  return ReadColumn(*select);
}

std::wstring LongFileName(const std::wstring& file_name) {
  const std::size_t bar = file_name.find(L'|');
  if (bar == std::wstring::npos || bar + 1 == file_name.size()) return file_name;
  return file_name.substr(bar + 1);
}

std::uint64_t ParseVersion(const std::wstring& version) {
  std::uint64_t packed = 0;
  const wchar_t* cursor = version.c_str();
  for (int field = 0; field < 4; ++field) {
    std::uint64_t value = 0;
    while (*cursor >= L'0' && *cursor <= L'9') value = value * 10 + static_cast<std::uint64_t>(*cursor++ - L'0');
    packed |= (value & 0xFFFF) << (48 - 16 * field);
    if (*cursor != L'.') break;
    ++cursor;
  }
  return packed;
}

bool IsExcludedComponent(const std::wstring& name) {
  if (name.size() < kComponentIdLength) return false;
  const std::wstring tail = name.substr(name.size() - kComponentIdLength);
  for (const wchar_t* id : kExcludedComponents) {
    if (tail == id) return true;
  }
  return false;
}

bool IsExcludedFile(const std::wstring& lowered_path) {
  for (const wchar_t* text : kExcludedFiles) {
    if (lowered_path.find(Common::ToLower(std::wstring(text))) != std::wstring::npos) return true;
  }
  return false;
}

bool WillReplaceFile(const std::wstring& path, const std::wstring& version, const std::wstring& reinstall_mode) {
  DWORD high = 0;
  DWORD low = 0;
  const DWORD read = Windows::GetFileVersion(path.c_str(), &high, &low);
  if (read == ERROR_FILE_NOT_FOUND) return false;
  if (read != 0) return true;
  const std::uint64_t disk = (static_cast<std::uint64_t>(high) << 32) | low;
  const std::uint64_t package = ParseVersion(version);
  const std::wstring mode = reinstall_mode.empty() ? std::wstring(L"omus") : Common::ToLower(reinstall_mode);
  const auto holds = [&mode](const wchar_t* letters) { return mode.find_first_of(letters) != std::wstring::npos; };
  if (disk < package) return holds(L"oeda");
  if (disk == package) return holds(L"ea");
  return holds(L"da");
}

void FilesCollectorImpl::GetFilesOfActiveInstallation(const std::wstring& reinstall_mode, FileSet& files_to_check,
                                                      FileSet& files_added) {
  ScopeTrace scope(tracer_, L"LockedFiles::FilesCollectorImpl::GetFilesOfActiveInstallation");
  MsiDB database(tracer_, install_);
  const std::vector<std::wstring> features = database.GetFeatures();
  Trace(*tracer_, L"totalFeaturesCount") << L" = " << features.size();
  Trace(*tracer_, L"Features involved in the installation:");
  ComponentMap components;
  for (const std::wstring& feature : features) {
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
    INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
    api_->GetFeatureState(install_, feature, &installed, &action);
    ComponentAction kind;
    const wchar_t* suffix;
    if (installed == INSTALLSTATE_ABSENT && action == INSTALLSTATE_LOCAL) {
      kind = ComponentAction::Add, suffix = L" (Add)";
    } else if (installed == INSTALLSTATE_LOCAL && action == INSTALLSTATE_ABSENT) {
      kind = ComponentAction::Remove, suffix = L" (Remove)";
    } else if (installed == INSTALLSTATE_LOCAL && action == INSTALLSTATE_UNKNOWN) {
      kind = ComponentAction::StayInstalled, suffix = L" (Stay installed)";
    } else {
      continue;
    }
    Trace(*tracer_, L"  - ") << feature << suffix;
    CollectFeatureComponents(database, feature, kind, components);
  }
  Trace(*tracer_, L"componentsCount") << L" = " << components.size();
  for (const auto& [component, action] : components) {
    const MsiDB::ComponentData data = database.GetComponentData(component);
    if (!IsCheckable(data, data.Directory_)) continue;
    const std::wstring directory = GetDirectoryPath(data.Directory_);
    if (directory.empty() || action == ComponentAction::StayInstalled) continue;
    for (const MsiDB::FileData& file : database.GetComponentFiles(component)) {
      const std::wstring path = directory + file.name;
      const std::wstring lowered = Common::ToLower(path);
      if (action == ComponentAction::Add) {
        files_added.insert(lowered);
        if (!file.Version.empty() && !WillReplaceFile(path, file.Version, reinstall_mode)) continue;
      }
      if (!IsExcludedFile(lowered)) files_to_check.insert(lowered);
    }
  }
  Trace(*tracer_, L"checkedFilesCount") << L" = " << files_to_check.size();
}

void FilesCollectorImpl::CollectFeatureComponents(MsiDB& database, const std::wstring& feature,
                                                  ComponentAction action, ComponentMap& components) {
  for (const std::wstring& component : database.GetFeatureComponents(feature)) {
    if (IsExcludedComponent(component)) continue;
    const auto [place, inserted] = components.emplace(component, action);
    if (!inserted && place->second != action) place->second = ComponentAction::StayInstalled;
  }
}

std::wstring FilesCollectorImpl::GetDirectoryPath(const std::wstring& directory) {
  // The buffer grows to the length the installer reports, so that a path of any length is read whole.
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD count = static_cast<DWORD>(buffer.size());
    const UINT result = ::MsiGetTargetPathW(install_, directory.c_str(), buffer.data(), &count);
    if (result != ERROR_MORE_DATA) break;
    buffer.assign(static_cast<std::size_t>(count) + 1, L'\0');
  }
  return std::wstring(buffer.c_str());
}

std::vector<std::wstring> FilesCollectorImpl::GetUpgradableProductCodes(MsiDB& database) {
  std::vector<std::wstring> codes;
  for (const std::wstring& name : database.GetUpgradeActionProperties()) {
    std::wstring value;
    if (!properties_->GetProperty(name, value) || value.empty()) continue;
    Core::ExpressionWriter<std::vector<std::wstring>> writer(codes);
    Common::SplitTokens(value, {{L";"}, L""}, writer);
  }
  return codes;
}

void FilesCollectorImpl::GetFilesOfUpgradableProducts(FileSet& files_to_check, const FileSet& files_added) {
  ScopeTrace scope(tracer_, L"LockedFiles::FilesCollectorImpl::GetFilesOfUpgradableProducts");
  MsiDB database(tracer_, install_);
  for (const std::wstring& code : GetUpgradableProductCodes(database)) {
    Trace(*tracer_, L"productCode") << L" = " << code;
    try {
      CollectProductFiles(code, files_to_check, files_added);
    } catch (const Common::Error& error) {
      Trace(*tracer_, L"Something is wrong. This upgraded product is skipped.");
      Trace(*tracer_, error);
    }
  }
  Trace(*tracer_, L"checkedFilesCount") << L" = " << files_to_check.size();
}

void FilesCollectorImpl::CollectProductFiles(const std::wstring& product_code, FileSet& files_to_check,
                                             const FileSet& files_added) {
  const std::shared_ptr<MsiApi::Product> product = MsiApi::CreateProduct(api_);
  const std::wstring package = product->GetInfo(product_code, L"LocalPackage");
  Trace(*tracer_, L"localPackagePath") << L" = " << package;
  MsiDB database(tracer_, package);
  const std::unique_ptr<MsiApi::FeatureStates> states = product->GetFeatureStates(product_code);
  Trace(*tracer_, L"totalFeaturesCount") << L" = " << states->size();
  ComponentMap components;
  for (const auto& [feature, state] : *states) {
    if (state == INSTALLSTATE_LOCAL) CollectFeatureComponents(database, feature, ComponentAction::Remove, components);
  }
  Trace(*tracer_, L"installedComponentsCount") << L" = " << components.size();
  for (const auto& entry : components) {
    const MsiDB::ComponentData data = database.GetComponentData(entry.first);
    if (!IsCheckable(data, data.ComponentId)) continue;
    std::wstring path;
    if (product->GetComponentPath(product_code, data.ComponentId, path) != INSTALLSTATE_LOCAL || path.empty()) {
      continue;
    }
    const std::wstring lowered = Common::ToLower(std::as_const(path));
    if (!files_added.contains(lowered) && !IsExcludedFile(lowered)) files_to_check.insert(lowered);
    if (lowered.find(kCatalogueBrowserFile) != std::wstring::npos) UnregisterCatalogBrowser();
  }
}

void FilesCollectorImpl::UnregisterCatalogBrowser() {
  try {
    const std::int32_t status = unregister_catalogue_browser_();
    Trace(*tracer_, L"Unregister of zazavir_izodoro was finished with result: ") << status;
  } catch (const Common::Error& error) {
    Trace(*tracer_, L"Unregister of zazavir_izodoro was skipped due to:");
    Trace(*tracer_, error);
  }
}

}  // namespace LockedFiles
