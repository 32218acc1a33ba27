#include "inst_supp/Tavrix/source/customactions/upgrade/non_msi_upgradables.h"

#include <msiquery.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "inst_supp/msi_supp/fetch.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/msi_supp/msi_db.h"
#include "winex/layer_nt.h"

namespace Tavrix {
namespace {

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr wchar_t kFoundProperty[] = L"NonMsiUpgradables";

// The Uninstall entry opens for reading (no view flag: the library's own view).
bool IsPresent(const std::wstring& product) {
  Common::RegistryKey key;
  return Windows::LayerNT::Instance->RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kUninstallKey + product).c_str(), 0,
                                                   KEY_READ, key.put()) == ERROR_SUCCESS;
}

struct SavedFeature {
  std::wstring name;
  std::wstring parent;
  bool saved = false;
  INSTALLSTATE requested = INSTALLSTATE_UNKNOWN;
};

// restore(parent): each saved feature of that parent, in index order, then its own children.
void Restore(MSIHANDLE install, const std::vector<SavedFeature>& features, const std::wstring& parent) {
  for (const SavedFeature& feature : features) {
    if (feature.parent != parent || !feature.saved) continue;
    MsiSetFeatureStateW(install, feature.name.c_str(), feature.requested);
    Restore(install, features, feature.name);
  }
}

}  // namespace

UINT DetectNonMsiUpgradables(MSIHANDLE install) {
  msiread reader(install);
  TQueryVec rows;
  try {
    reader.Query(L"SELECT * FROM `UpgradeNonMsi`", {}, rows);
  } catch (const msier::query& failure) {
    return static_cast<UINT>(failure.code());
  }
  bool created = false;
  for (const TRecVec& row : rows) {
    if (row.empty() || !IsPresent(row[0])) continue;
    TQueryVec ignored;
    if (!created) {
      try {
        reader.Query(L"CREATE TABLE `NonMsiUpgradables` (`Product` CHAR NOT NULL TEMPORARY PRIMARY KEY `Product`) HOLD",
                     {}, ignored);
      } catch (const msier::query& failure) {
        return static_cast<UINT>(failure.code());
      }
      created = true;
    }
    try {
      reader.Query(L"INSERT INTO `NonMsiUpgradables` (`Product`) VALUES (?)", {{row[0]}}, ignored);
    } catch (const msier::query&) {
      // Listed twice: the key is there already.
    }
    msi_api::setprop(install, kFoundProperty, L"1");
  }
  return ERROR_SUCCESS;
}

UINT UninstallNonMsiUpgradables(MSIHANDLE install) {
  msiread reader(install);
  TQueryVec rows;
  UINT failed = ERROR_SUCCESS;
  try {
    reader.Query(L"SELECT `UpgradeNonMsi`.`Action` FROM `UpgradeNonMsi`,`NonMsiUpgradables` WHERE "
                 L"`UpgradeNonMsi`.`Product`=`NonMsiUpgradables`.`Product`",
                 {}, rows);
  } catch (const msier::query& failure) {
    failed = static_cast<UINT>(failure.code());
  }
  try {
    TQueryVec ignored;
    reader.Query(L"ALTER TABLE `NonMsiUpgradables` FREE", {}, ignored);
  } catch (const msier::query&) {
  }
  if (failed != ERROR_SUCCESS) return failed;

  FeaturesFetch fetch;
  fetch.Select(reader);
  std::vector<SavedFeature> features;
  for (std::size_t i = 0; i < fetch.Count(); ++i) {
    const std::span<std::wstring> row = fetch.Row(i);
    SavedFeature feature{row[0], row[1]};
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
    feature.saved = MsiGetFeatureStateW(install, feature.name.c_str(), &installed, &feature.requested) == ERROR_SUCCESS;
    features.push_back(std::move(feature));
  }
  for (const SavedFeature& feature : features) MsiSetFeatureStateW(install, feature.name.c_str(), INSTALLSTATE_ABSENT);

  UINT result = ERROR_SUCCESS;
  for (const TRecVec& row : rows) {
    if (row.empty() || row[0].empty()) continue;
    const UINT done = MsiDoActionW(install, row[0].c_str());
    if (done == ERROR_INSTALL_USEREXIT) {
      result = done;
      break;
    }
    if (done != ERROR_SUCCESS && result == ERROR_SUCCESS) result = done;
  }
  msi_api::setprop(install, kFoundProperty, L"");
  Restore(install, features, L"");
  return result;
}

}  // namespace Tavrix
