#include "inst_supp/Tavrix/source/customactions/detect_required_products/detect_required_products.h"

#include "inst_supp/msi_supp/installed_products.h"

namespace DetectRequiredProducts {

std::wstring ProductInfoSourceImpl::FindInstalledProduct(MSIHANDLE install, const std::wstring& upgrade_code,
                                                         DWORD index) {
  std::wstring product_code;
  DetectInstalledProduct(install, upgrade_code, index, product_code);
  return product_code;
}

UINT ProductInfoSourceImpl::GetProductInfo(const std::wstring& product_code, const std::wstring& property,
                                           wchar_t* buffer, DWORD* length) {
  return MsiGetProductInfoW(product_code.c_str(), property.c_str(), buffer, length);
}

ProductInfoSourceWrapImpl::ProductInfoSourceWrapImpl(std::shared_ptr<ProductInfoSource> source, MSIHANDLE install)
    : source_(std::move(source)), install_(install) {
  if (source_ == nullptr) throw Common::MakeError(COMMON_ERROR_SITE, kInternalError);
}

std::wstring ProductInfoSourceWrapImpl::FindInstalledProduct(const std::wstring& upgrade_code, DWORD index) {
  return source_->FindInstalledProduct(install_, upgrade_code, index);
}

std::wstring ProductInfoSourceWrapImpl::GetPropertyForProduct(const std::wstring& product_code,
                                                              const std::wstring& property) {
  wchar_t value[261] = {};
  DWORD length = 261;
  const UINT result = source_->GetProductInfo(product_code, property, value, &length);
  if (result != ERROR_SUCCESS) {
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE, kLanguageError);
    Common::Error::AddWindowsError(error, COMMON_ERROR_SITE, static_cast<std::int32_t>(result));
    throw error;
  }
  value[260] = 0;
  return value;
}

}  // namespace DetectRequiredProducts
