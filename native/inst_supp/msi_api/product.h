// The installed-product wrapper: products' information, feature states and component paths, and the running
// installation's properties, each failure thrown as a Common::Error of the module block 0x256 with the
// installer's result nested.
//
//   std::shared_ptr<MsiApi::Product> product = MsiApi::CreateProduct(MsiApi::CreateWinApi());
//   std::wstring code = product->GetProperty(install, L"ProductCode");
#pragma once

#include <map>
#include <memory>
#include <string>

#include "inst_supp/msi_api/win_api.h"

namespace MsiApi {

inline constexpr std::uint32_t kGetInfoErrorCode = 0x2560001;
inline constexpr std::uint32_t kGetFeatureErrorCode = 0x2560002;
inline constexpr std::uint32_t kGetPropertyErrorCode = 0x2560006;
inline constexpr std::uint32_t kSetPropertyErrorCode = 0x2560007;

// Feature name to installation state, ordered by UTF-16 code units.
using FeatureStates = std::map<std::wstring, INSTALLSTATE>;

class Product : Common::NonCopyable {
 public:
  virtual ~Product() = default;
  virtual std::unique_ptr<FeatureStates> GetFeatureStates(const std::wstring& product) = 0;
  virtual std::wstring GetInfo(const std::wstring& product, const std::wstring& property) = 0;
  // The installer's state; never throws.
  virtual INSTALLSTATE GetProductState(const std::wstring& product) = 0;
  // The installer's state; path empty for -1; never throws.
  virtual INSTALLSTATE GetComponentPath(const std::wstring& product, const std::wstring& component,
                                        std::wstring& path) = 0;
  // Empty when the property is not set.
  virtual std::wstring GetProperty(MSIHANDLE install, const std::wstring& name) = 0;
  virtual void SetProperty(MSIHANDLE install, const std::wstring& name, const std::wstring& value) = 0;
};

class ProductImpl final : public Product {
 public:
  explicit ProductImpl(std::shared_ptr<WinApi> api) : api_(std::move(api)) {}
  std::unique_ptr<FeatureStates> GetFeatureStates(const std::wstring& product) override;
  std::wstring GetInfo(const std::wstring& product, const std::wstring& property) override;
  INSTALLSTATE GetProductState(const std::wstring& product) override;
  INSTALLSTATE GetComponentPath(const std::wstring& product, const std::wstring& component,
                                std::wstring& path) override;
  std::wstring GetProperty(MSIHANDLE install, const std::wstring& name) override;
  void SetProperty(MSIHANDLE install, const std::wstring& name, const std::wstring& value) override;

 private:
  std::shared_ptr<WinApi> api_;
};

std::shared_ptr<Product> CreateProduct(std::shared_ptr<WinApi> api);
// Over its own CreateWinApi().
std::shared_ptr<Product> CreateProduct();

}  // namespace MsiApi
