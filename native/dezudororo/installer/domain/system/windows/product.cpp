#include "dezudororo/installer/domain/system/windows/product.h"

#include "dezudororo/installer/include/installer/common.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace DezudororoInstaller::System {

ProductImpl::ProductImpl(std::wstring code, std::shared_ptr<MsiApi::Product> information)
    : information_(std::move(information)), code_(std::move(code)) {
  if (information_ == nullptr) throw MakeInternalError(COMMON_ERROR_SITE);
}

std::wstring ProductImpl::Read(std::wstring& cache, const wchar_t* property) {
  if (cache.empty()) cache = information_->GetInfo(code_, property);
  return cache;
}

std::wstring ProductImpl::GetName() {
  return Read(name_, L"InstalledProductName");
}

std::wstring ProductImpl::GetLocalPackage() {
  return Read(local_package_, L"LocalPackage");
}

std::wstring ProductImpl::GetLanguage() {
  return Read(language_, L"Language");
}

Common::Version ProductImpl::GetVersion() {
  if (version_ == Common::Version())
    version_ = Common::Version(information_->GetInfo(code_, L"VersionString"));
  return version_;
}

const MsiApi::FeatureStates& ProductImpl::Features() {
  if (features_ == nullptr) features_ = information_->GetFeatureStates(code_);
  return *features_;
}

bool ProductImpl::HasFeature(const std::wstring& feature) {
  return Features().contains(feature);
}

bool ProductImpl::IsFeatureInstalled(const std::wstring& feature) {
  const MsiApi::FeatureStates& features = Features();
  const auto found = features.find(feature);
  return found != features.end() && found->second == INSTALLSTATE_LOCAL;
}

std::wstring UpperAscii(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return text;
}

std::wstring GetPackageProperty(const std::wstring& package, const std::wstring& property) {
  SimpleDB::Msi::QueriesFactory database(package, true);
  std::unique_ptr<SimpleDB::SelectQueryBuilder> select = database.CreateSelectQueryBuilder(L"Property");
  select->AddColumn(L"Value");
  select->AddCondition(L"Property", property);
  const std::unique_ptr<SimpleDB::Cursor> row = select->GetQuery()->Select();
  return row->HasRow() ? row->GetTextValue(0) : std::wstring();
}

ProductFamilyFilter::ProductFamilyFilter(const std::wstring& family) : family_(UpperAscii(family)) {}

bool ProductFamilyFilter::Accept(const ProductRef& product) const {
  try {
    return UpperAscii(GetPackageProperty(product->GetLocalPackage(), L"TavrixProductFamily")) == family_;
  } catch (const Common::Error&) {
    return false;
  }
}

CachingProductFilter::CachingProductFilter(std::shared_ptr<ProductFilter> inner) : inner_(std::move(inner)) {
  if (inner_ == nullptr) throw MakeInternalError(COMMON_ERROR_SITE);
}

bool CachingProductFilter::Accept(const ProductRef& product) const {
  const std::wstring code = product->GetCode();
  const auto found = verdicts_.find(code);
  if (found != verdicts_.end()) return found->second;
  const bool verdict = inner_->Accept(product);
  verdicts_.emplace(code, verdict);
  return verdict;
}

}  // namespace DezudororoInstaller::System
