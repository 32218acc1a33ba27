#include "inst_supp/Tavrix/source/customactions/detect_required_products/detect_required_products.h"

namespace DetectRequiredProducts {

RequiredProduct::RequiredProduct(std::wstring upgrade_code, std::wstring information_property, std::wstring language)
    : upgrade_code_(std::move(upgrade_code)),
      information_property_(std::move(information_property)),
      language_(std::move(language)) {
  if (upgrade_code_.empty() || information_property_.empty() || language_.empty()) {
    throw Common::MakeError(COMMON_ERROR_SITE, kInternalError);
  }
}

std::unique_ptr<ProductInformation> RequiredProductsFactory::Create(const std::wstring& upgrade_code,
                                                                    const std::wstring& information_property,
                                                                    const std::wstring& language) {
  return std::make_unique<RequiredProduct>(upgrade_code, information_property, language);
}

}  // namespace DetectRequiredProducts
