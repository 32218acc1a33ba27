#include "inst_supp/Tavrix/source/customactions/detect_required_products/detect_required_products.h"

namespace DetectRequiredProducts {

ProductsDescriptionCollector::ProductsDescriptionCollector(std::shared_ptr<CustomAction::PropertySource> properties,
                                                           std::wstring separator)
    : properties_(std::move(properties)), separator_(std::move(separator)) {
  if (properties_ == nullptr) throw Common::MakeError(COMMON_ERROR_SITE, kInternalError);
}

void ProductsDescriptionCollector::OnData(const std::wstring& property) {
  try {
    const std::unique_ptr<CustomAction::Property> description = properties_->GetProperty(property);
    // The installer answers a property it does not have with the empty text: that description is missing.
    if (description == nullptr || description->GetValue().empty()) {
      throw Common::MakeError(COMMON_ERROR_SITE, kInternalError);
    }
    collected_ += separator_ + description->GetValue();
  } catch (const Common::Error& cause) {
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE, kCollectorError);
    throw Common::Error::SetCause(error, cause);
  }
}

}  // namespace DetectRequiredProducts
