#include "inst_supp/Tavrix/source/customactions/detect_required_products/detect_required_products.h"

namespace DetectRequiredProducts {
namespace {

// The installer's related-product enumeration ends well before this index.
constexpr DWORD kMaxRelatedProducts = 260;

}  // namespace

NotInstalledProductsDetector::NotInstalledProductsDetector(
    std::shared_ptr<MsiRestrictions::Consumer<std::wstring>> collector, std::shared_ptr<ProductInfoSourceWrap> source,
    std::wstring property)
    : collector_(std::move(collector)), source_(std::move(source)), property_(std::move(property)) {
  if (collector_ == nullptr || source_ == nullptr || property_.empty()) {
    throw Common::MakeError(COMMON_ERROR_SITE, kInternalError);
  }
}

void NotInstalledProductsDetector::OnData(const ProductInformation& product) {
  try {
    if (!IsProductInstalled(product)) collector_->OnData(product.GetInformationProperty());
  } catch (const Common::Error& cause) {
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE, kDetectorError);
    throw Common::Error::SetCause(error, cause);
  }
}

bool NotInstalledProductsDetector::IsProductInstalled(const ProductInformation& product) {
  const std::wstring upgrade_code = product.GetUpgradeCode();
  if (upgrade_code.empty()) throw Common::MakeError(COMMON_ERROR_SITE, kUpgradeCodeError);
  // Every related product: one upgrade code may stand for several products (languages, say).
  for (DWORD index = 0; index < kMaxRelatedProducts; ++index) {
    const std::wstring product_code = source_->FindInstalledProduct(upgrade_code, index);
    if (product_code.empty()) return false;
    const std::wstring language = source_->GetPropertyForProduct(product_code, property_);
    if (!language.empty() && language == product.GetLanguage()) return true;
  }
  return false;
}

}  // namespace DetectRequiredProducts
