#include <windows.h>

#include <memory>
#include <vector>

#include "common/text_format.h"
#include "inst_supp/msi_api/impl/errors.h"
#include "inst_supp/msi_api/product.h"

namespace MsiApi {
namespace {

constexpr char kUnit[] = "inst_supp\\msi_api\\impl\\product_impl";
constexpr DWORD kPathBufferSize = 261;
constexpr wchar_t kMask[] = L"******";

using detail::Throw;

std::int32_t Signed(UINT result) {
  return static_cast<std::int32_t>(result);
}

// The installer names hidden properties in MsiHiddenProperties, separated by ";".
bool IsHidden(const std::wstring& list, const std::wstring& name) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(L';', start), list.size());
    if (list.compare(start, end - start, name) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::unique_ptr<FeatureStates> ProductImpl::GetFeatureStates(const std::wstring& product) {
  auto states = std::make_unique<FeatureStates>();
  for (DWORD index = 0;; ++index) {
    std::wstring feature;
    std::wstring parent;
    const UINT result = api_->EnumFeatures(product, index, feature, parent);
    if (result == ERROR_NO_MORE_ITEMS) return states;
    if (result != ERROR_SUCCESS) {
      Throw(
          COMMON_ERROR_SITE_AT(kUnit, "MsiApi::ProductImpl::GetFeatureStates", 36), kGetFeatureErrorCode,
          Common::Format(std::wstring(L"Failed to get the feature with index '{1}' of the installed product "
                                      L"with code '{0}' from Windows Installer."),
                         {product, std::to_wstring(static_cast<std::int32_t>(index))}),
          Signed(result));
    }
    (*states)[feature] = api_->QueryFeatureState(product, feature);
  }
}

std::wstring ProductImpl::GetInfo(const std::wstring& product, const std::wstring& property) {
  const auto& site = COMMON_ERROR_SITE_AT(kUnit, "MsiApi::ProductImpl::GetInfo", 52);
  auto fail = [&](UINT result) {
    Throw(
        site, kGetInfoErrorCode,
        Common::Format(std::wstring(L"Failed to get property '{1}' of the installed product with code '{0}' "
                                    L"from Windows Installer."),
                       {product, property}),
        Signed(result));
  };
  DWORD count = 0;
  UINT result = api_->GetProductInfo(product, property, nullptr, &count);
  if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) fail(result);
  std::vector<wchar_t> text(static_cast<std::size_t>(count) + 1, 0);
  count += 1;
  result = api_->GetProductInfo(product, property, text.data(), &count);
  if (result != ERROR_SUCCESS) fail(result);
  return std::wstring(text.data());
}

INSTALLSTATE ProductImpl::GetProductState(const std::wstring& product) {
  return api_->QueryProductState(product);
}

INSTALLSTATE ProductImpl::GetComponentPath(const std::wstring& product, const std::wstring& component,
                                           std::wstring& path) {
  std::vector<wchar_t> buffer(kPathBufferSize, 0);
  DWORD count = kPathBufferSize;
  INSTALLSTATE state = api_->GetComponentPath(product, component, buffer.data(), &count);
  if (state == INSTALLSTATE_UNKNOWN) {
    path.clear();
    return state;
  }
  if (buffer.size() < static_cast<std::size_t>(count) + 1) {
    buffer.assign(static_cast<std::size_t>(count) + 1, 0);
    count += 1;
    state = api_->GetComponentPath(product, component, buffer.data(), &count);
  }
  buffer.back() = 0;
  path = buffer.data();
  return state;
}

std::wstring ProductImpl::GetProperty(MSIHANDLE install, const std::wstring& name) {
  wchar_t empty[1] = {0};
  DWORD count = 0;
  UINT result = api_->GetProperty(install, name, empty, &count);
  if (result == ERROR_SUCCESS) return std::wstring();
  std::vector<wchar_t> text;
  if (result == ERROR_MORE_DATA) {
    text.assign(static_cast<std::size_t>(count) + 1, 0);
    count += 1;
    result = api_->GetProperty(install, name, text.data(), &count);
  }
  if (result != ERROR_SUCCESS) {
    Throw(COMMON_ERROR_SITE_AT(kUnit, "MsiApi::ProductImpl::GetProperty", 95), kGetPropertyErrorCode,
          Common::Format(std::wstring(L"Failed to get property '{0}'."), {name}), Signed(result));
  }
  text.back() = 0;
  return std::wstring(text.data());
}

void ProductImpl::SetProperty(MSIHANDLE install, const std::wstring& name, const std::wstring& value) {
  const UINT result = api_->SetProperty(install, name, value);
  if (result == ERROR_SUCCESS) return;
  // The value of a hidden property, or of any when the list cannot be read, stays out of the message.
  bool hidden = true;
  try {
    hidden = IsHidden(GetProperty(install, L"MsiHiddenProperties"), name);
  } catch (const Common::Error&) {
  }
  Throw(
      COMMON_ERROR_SITE_AT(kUnit, "MsiApi::ProductImpl::SetProperty", 112), kSetPropertyErrorCode,
      Common::Format(std::wstring(L"Failed to set property '{0}' to '{1}'."), {name, hidden ? kMask : value}),
      Signed(result));
}

std::shared_ptr<Product> CreateProduct(std::shared_ptr<WinApi> api) {
  return std::make_shared<ProductImpl>(std::move(api));
}

std::shared_ptr<Product> CreateProduct() {
  return CreateProduct(CreateWinApi());
}

}  // namespace MsiApi
