#include "dezudororo/installer/domain/system/windows/machine.h"

#include <utility>

#include "dezudororo/installer/include/installer/common.h"

namespace DezudororoInstaller::System {
namespace {

std::unique_ptr<ProductIterator> Filtered(std::shared_ptr<ProductIterator> inner,
                                          std::shared_ptr<ProductFilter> filter) {
  return std::make_unique<FilteredIterator<ProductRef>>(std::move(inner), std::move(filter));
}

}  // namespace

MachineImpl::MachineImpl(std::shared_ptr<MsiApi::WinApi> installer,
                         std::shared_ptr<MsiApi::Product> information)
    : installer_(std::move(installer)), information_(std::move(information)) {
  if (installer_ == nullptr || information_ == nullptr) throw MakeInternalError(COMMON_ERROR_SITE);
}

std::unique_ptr<Product> MachineImpl::GetProduct(const std::wstring& code) {
  return std::make_unique<ProductImpl>(code, information_);
}

bool MachineImpl::IsProductInstalled(const std::wstring& code) {
  return information_->GetProductState(code) == INSTALLSTATE_DEFAULT;
}

std::unique_ptr<ProductIterator> MachineImpl::GetRelatedProducts(const std::wstring& upgrade_code,
                                                                 std::shared_ptr<ProductFilter> filter) {
  return Filtered(std::make_shared<RelatedProductIterator>(installer_, information_, upgrade_code),
                  std::move(filter));
}

std::unique_ptr<ProductIterator> MachineImpl::GetInstalledProducts(std::shared_ptr<ProductFilter> filter) {
  return Filtered(std::make_shared<InstalledProductIterator>(installer_, information_), std::move(filter));
}

std::shared_ptr<Machine> CreateMachine() {
  return std::make_shared<MachineImpl>(MsiApi::CreateWinApi(), MsiApi::CreateProduct());
}

CachedMachine::CachedMachine(std::shared_ptr<Machine> inner) : inner_(std::move(inner)) {
  if (inner_ == nullptr) throw MakeInternalError(COMMON_ERROR_SITE);
}

std::unique_ptr<ProductIterator> CachedMachine::GetInstalledProducts(std::shared_ptr<ProductFilter> filter) {
  if (installed_.empty()) {
    for (auto it = inner_->GetInstalledProducts(std::make_shared<EmptyFilter<ProductRef>>()); it->IsValid();
         it->Next()) {
      installed_.push_back(it->Value());
    }
  }
  return Filtered(std::make_shared<StlIterator<ProductRef>>(installed_.begin(), installed_.end()),
                  std::move(filter));
}

std::unique_ptr<ProductIterator> CachedMachine::GetRelatedProducts(const std::wstring& upgrade_code,
                                                                   std::shared_ptr<ProductFilter> filter) {
  auto entry = related_.find(upgrade_code);
  if (entry == related_.end()) entry = CacheProduct(upgrade_code);
  return Filtered(std::make_shared<StlIterator<ProductRef>>(entry->second.begin(), entry->second.end()),
                  std::move(filter));
}

std::map<std::wstring, CachedMachine::Products>::iterator CachedMachine::CacheProduct(
    const std::wstring& upgrade_code) {
  const auto [entry, inserted] = related_.emplace(upgrade_code, Products());
  if (!inserted) throw MakeInternalError(COMMON_ERROR_SITE);
  for (auto it = inner_->GetRelatedProducts(upgrade_code, std::make_shared<EmptyFilter<ProductRef>>());
       it->IsValid(); it->Next()) {
    entry->second.push_back(it->Value());
  }
  return entry;
}

BaseProductIterator::BaseProductIterator(std::shared_ptr<MsiApi::Product> information)
    : information_(std::move(information)) {}

void BaseProductIterator::Advance() {
  for (;;) {
    std::wstring code;
    if (FetchNextCode(code) != ERROR_SUCCESS) {
      valid_ = false;
      return;
    }
    if (information_->GetProductState(code) != INSTALLSTATE_DEFAULT) continue;
    try {
      current_ = std::make_shared<ProductImpl>(code, information_);
      return;
    } catch (const Common::Error&) {
      // A product that cannot be made is passed over like one that is not installed.
    }
  }
}

InstalledProductIterator::InstalledProductIterator(std::shared_ptr<MsiApi::WinApi> installer,
                                                   std::shared_ptr<MsiApi::Product> information)
    : BaseProductIterator(std::move(information)), installer_(std::move(installer)) {
  Advance();
}

std::uint32_t InstalledProductIterator::FetchNextCode(std::wstring& code) {
  return installer_->EnumProducts(index_++, code);
}

RelatedProductIterator::RelatedProductIterator(std::shared_ptr<MsiApi::WinApi> installer,
                                               std::shared_ptr<MsiApi::Product> information,
                                               std::wstring upgrade_code)
    : BaseProductIterator(std::move(information)),
      installer_(std::move(installer)),
      upgrade_code_(std::move(upgrade_code)) {
  Advance();
}

std::uint32_t RelatedProductIterator::FetchNextCode(std::wstring& code) {
  return installer_->EnumRelatedProducts(upgrade_code_, 0, index_++, code);
}

}  // namespace DezudororoInstaller::System
