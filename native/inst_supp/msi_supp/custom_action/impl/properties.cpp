#include "inst_supp/msi_supp/custom_action/impl/properties.h"

namespace CustomAction {

MsiProperties::MsiProperties(std::shared_ptr<PropertyStorageApi> storage, std::shared_ptr<PropertyFactory> factory)
    : storage_(std::move(storage)), factory_(std::move(factory)) {
  if (storage_ == nullptr || factory_ == nullptr) throw Common::MakeError(COMMON_ERROR_SITE, kInternalErrorCode);
}

std::unique_ptr<Property> MsiProperties::GetProperty(const std::wstring& name) {
  std::wstring value;
  if (!storage_->GetProperty(name, value)) throw Common::MakeError(COMMON_ERROR_SITE, kGetPropertyErrorCode);
  return factory_->CreateProperty(name, value);
}

void MsiProperties::SetProperty(const Property& property) {
  if (!storage_->SetProperty(property.GetName(), property.GetValue())) {
    throw Common::MakeError(COMMON_ERROR_SITE, kSetPropertyErrorCode);
  }
}

PropertyImpl::PropertyImpl(std::wstring name, std::wstring value) : name_(std::move(name)), value_(std::move(value)) {
  if (name_.empty()) throw Common::MakeError(COMMON_ERROR_SITE, kInternalErrorCode);
}

std::unique_ptr<Property> MsiPropertyFactory::CreateProperty(const std::wstring& name, const std::wstring& value) {
  return std::make_unique<PropertyImpl>(name, value);
}

}  // namespace CustomAction
