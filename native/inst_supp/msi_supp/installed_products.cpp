#include "inst_supp/msi_supp/installed_products.h"

#include <memory>

#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/msi_api.h"

void DetectInstalledProduct(MSIHANDLE install, const std::wstring& upgrade_code, DWORD index,
                            std::wstring& product_code) {
  msi_api::logf(install, L"TAVRIX:DetectInstalledProduct: operation started with upgrade code '%s'",
                upgrade_code.c_str());
  product_code.clear();
  wchar_t product[39] = {};
  const UINT result = MsiEnumRelatedProductsW(upgrade_code.c_str(), 0, index, product);
  if (result != ERROR_SUCCESS) {
    msi_api::logf(install, L"TAVRIX:DetectInstalledProduct: MsiEnumRelatedProductsW return error code '%u'", result);
    return;
  }
  product_code = product;
  msi_api::logf(install, L"TAVRIX:DetectInstalledProduct: completed with product code '%s'", product_code.c_str());
}

namespace dorvik {

bool IsUpgradeMode(MSIHANDLE install) {
  msi_api::logf(install, L"TAVRIX:dorvik::IsUpgradeMode: open custom action...");
  std::unique_ptr<CustomActionData> store(CustomActionData::Open(install, GUID{}));
  if (!store) {
    msi_api::logf(install, L"TAVRIX:dorvik::IsUpgradeMode: open custom action...failed");
    return false;
  }
  msi_api::logf(install, L"TAVRIX:dorvik::IsUpgradeMode: open custom action... ok");
  std::wstring mode;
  if (!store->GetProperty(L"UPGRADE_MODE", mode)) mode.clear();
  msi_api::logf(install, L"TAVRIX:dorvik::IsUpgradeMode: UPGRADE_MODE = '%s'", mode.c_str());
  store.reset();
  return mode == L"1";
}

}  // namespace dorvik
