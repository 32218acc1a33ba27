// An installed Windows Installer product as the uninstaller sees it, with its properties and feature states
// read on first use, and the filters that choose products: of a product family (by the cached package's
// "TavrixProductFamily" property), holding a feature, and a per-product cache of another filter's verdicts.
//
//   auto family = std::make_shared<System::CachingProductFilter>(
//       std::make_shared<System::ProductFamilyFilter>(L"Tollvanis"));
//   if (family->Accept(product) && product->IsFeatureInstalled(L"Pellandor")) Remove(product->GetCode());
#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/noncopyable.h"
#include "common/utilities.h"
#include "dezudororo/installer/common/iterator.h"
#include "dezudororo/installer/domain/configuration/specification.h"
#include "inst_supp/msi_api/product.h"

namespace DezudororoInstaller::System {

class Product : Common::NonCopyable {
 public:
  virtual ~Product() = default;
  virtual std::wstring GetCode() const = 0;
  // "InstalledProductName".
  virtual std::wstring GetName() = 0;
  // "LocalPackage": the package Windows Installer keeps for the product.
  virtual std::wstring GetLocalPackage() = 0;
  virtual bool IsAvailable() = 0;
  // "Language", a decimal language identifier.
  virtual std::wstring GetLanguage() = 0;
  // "VersionString".
  virtual Common::Version GetVersion() = 0;
  // Whether the product lists the feature, whatever its state.
  virtual bool HasFeature(const std::wstring& feature) = 0;
  // Whether the feature is installed locally (state 3).
  virtual bool IsFeatureInstalled(const std::wstring& feature) = 0;
};

using ProductRef = std::shared_ptr<Product>;
using ProductFilter = Filter<ProductRef>;
using ProductIterator = Iterator<ProductRef>;

// Each property read at its first use and kept; an empty answer is asked again next time, and a failure
// (0x02560001, 0x02560002 of the wrapper) passes to the caller with nothing kept.
class ProductImpl final : public Product {
 public:
  // Raises 0x00624E20 for a null wrapper; reads nothing.
  ProductImpl(std::wstring code, std::shared_ptr<MsiApi::Product> information);

  std::wstring GetCode() const override { return code_; }
  std::wstring GetName() override;
  std::wstring GetLocalPackage() override;
  bool IsAvailable() override { return true; }
  std::wstring GetLanguage() override;
  Common::Version GetVersion() override;
  bool HasFeature(const std::wstring& feature) override;
  bool IsFeatureInstalled(const std::wstring& feature) override;

 private:
  std::wstring Read(std::wstring& cache, const wchar_t* property);
  const MsiApi::FeatureStates& Features();

  std::shared_ptr<MsiApi::Product> information_;
  std::wstring code_;
  std::wstring name_;
  std::wstring local_package_;
  Common::Version version_;
  std::wstring language_;
  std::unique_ptr<MsiApi::FeatureStates> features_;
};

// The value of the package file's Property row; empty without the row. Raises the database's errors.
std::wstring GetPackageProperty(const std::wstring& package, const std::wstring& property);

// The products whose cached package's "TavrixProductFamily" equals the family name, the ASCII letters of both
// compared without case. Any error (the package's path, its opening, the query) gives false.
class ProductFamilyFilter final : public ProductFilter {
 public:
  explicit ProductFamilyFilter(const std::wstring& family);
  bool Accept(const ProductRef& product) const override;

 private:
  std::wstring family_;  // upper-cased
};

// The inner filter's verdict, asked once per product code; an error of the inner filter passes and is not
// kept.
class CachingProductFilter final : public ProductFilter {
 public:
  explicit CachingProductFilter(std::shared_ptr<ProductFilter> inner);
  bool Accept(const ProductRef& product) const override;

 private:
  std::shared_ptr<ProductFilter> inner_;
  mutable std::map<std::wstring, bool> verdicts_;
};

// The products that list the feature; their errors pass.
class FeatureProductFilter final : public ProductFilter {
 public:
  explicit FeatureProductFilter(std::wstring feature) : feature_(std::move(feature)) {}
  bool Accept(const ProductRef& product) const override { return product->HasFeature(feature_); }

 private:
  std::wstring feature_;
};

// The ASCII letters a to z upper-cased, every other code unit kept.
std::wstring UpperAscii(std::wstring text);

}  // namespace DezudororoInstaller::System
