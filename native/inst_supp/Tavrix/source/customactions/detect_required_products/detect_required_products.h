// The required-products check of brovin: MsiDetectRequiredProducts reads the package's RequiredProducts table
// (upgrade code, the property describing the product, the language it must have) through the restriction-query
// framework and stops the installation with FatalErrorDetails = CheckRequiredProductsDetails followed by the
// descriptions of the missing products (1603). A product counts as installed when a product related to its
// upgrade code reports its Language.
//
//   UINT result = Tavrix::MsiDetectRequiredProducts(install);   // 0, or 1603
//
// Failures inside are Common::Error: 0xDC0017 (a missing part, an empty cell or description), 0xDC0042 (an
// installed product's language unreadable), 0xDC0043 (the collector), 0xDC0044 (the detectors), 0xDC0045 (an
// empty upgrade code); the action ends them with "failed with error: " and 1603.
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>

#include "inst_supp/Tavrix/source/customactions/msi_restrictions/msi_restrictions.h"
#include "inst_supp/msi_supp/custom_action/impl/properties.h"

namespace Tavrix {

UINT MsiDetectRequiredProducts(MSIHANDLE install);

}  // namespace Tavrix

namespace DetectRequiredProducts {

inline constexpr std::uint32_t kInternalError = 0xDC0017;
inline constexpr std::uint32_t kLanguageError = 0xDC0042;
inline constexpr std::uint32_t kCollectorError = 0xDC0043;
inline constexpr std::uint32_t kDetectorError = 0xDC0044;
inline constexpr std::uint32_t kUpgradeCodeError = 0xDC0045;
// Between the collected descriptions.
inline constexpr wchar_t kSeparator[] = L"\n      ";

class ProductInformation : Common::NonCopyable {
 public:
  virtual ~ProductInformation() = default;
  virtual std::wstring GetUpgradeCode() const = 0;
  virtual std::wstring GetInformationProperty() const = 0;
  virtual std::wstring GetLanguage() const = 0;
};

// All three texts non-empty (0xDC0017 otherwise).
class RequiredProduct final : public ProductInformation {
 public:
  RequiredProduct(std::wstring upgrade_code, std::wstring information_property, std::wstring language);
  std::wstring GetUpgradeCode() const override { return upgrade_code_; }
  std::wstring GetInformationProperty() const override { return information_property_; }
  std::wstring GetLanguage() const override { return language_; }

 private:
  std::wstring upgrade_code_;
  std::wstring information_property_;
  std::wstring language_;
};

class ProductInformationFactory : Common::NonCopyable {
 public:
  virtual ~ProductInformationFactory() = default;
  virtual std::unique_ptr<ProductInformation> Create(const std::wstring& upgrade_code,
                                                     const std::wstring& information_property,
                                                     const std::wstring& language) = 0;
};

class RequiredProductsFactory final : public ProductInformationFactory {
 public:
  std::unique_ptr<ProductInformation> Create(const std::wstring& upgrade_code, const std::wstring& information_property,
                                             const std::wstring& language) override;
};

// The installer's answers about installed products.
class ProductInfoSource : Common::NonCopyable {
 public:
  virtual ~ProductInfoSource() = default;
  // The related product of that index (from 0) of the upgrade code; empty when there is none.
  virtual std::wstring FindInstalledProduct(MSIHANDLE install, const std::wstring& upgrade_code, DWORD index) = 0;
  // MsiGetProductInfoW's result.
  virtual UINT GetProductInfo(const std::wstring& product_code, const std::wstring& property, wchar_t* buffer,
                              DWORD* length) = 0;
};

class ProductInfoSourceImpl final : public ProductInfoSource {
 public:
  std::wstring FindInstalledProduct(MSIHANDLE install, const std::wstring& upgrade_code, DWORD index) override;
  UINT GetProductInfo(const std::wstring& product_code, const std::wstring& property, wchar_t* buffer,
                      DWORD* length) override;
};

class ProductInfoSourceWrap : Common::NonCopyable {
 public:
  virtual ~ProductInfoSourceWrap() = default;
  virtual std::wstring FindInstalledProduct(const std::wstring& upgrade_code, DWORD index) = 0;
  // A failure is 0xDC0042 with the installer's result.
  virtual std::wstring GetPropertyForProduct(const std::wstring& product_code, const std::wstring& property) = 0;
};

class ProductInfoSourceWrapImpl final : public ProductInfoSourceWrap {
 public:
  ProductInfoSourceWrapImpl(std::shared_ptr<ProductInfoSource> source, MSIHANDLE install);
  std::wstring FindInstalledProduct(const std::wstring& upgrade_code, DWORD index) override;
  std::wstring GetPropertyForProduct(const std::wstring& product_code, const std::wstring& property) override;

 private:
  std::shared_ptr<ProductInfoSource> source_;
  MSIHANDLE install_;
};

// Each property name's value behind the separator.
class ProductsDescriptionCollector final : public MsiRestrictions::Consumer<std::wstring> {
 public:
  ProductsDescriptionCollector(std::shared_ptr<CustomAction::PropertySource> properties, std::wstring separator);
  void OnData(const std::wstring& property) override;
  const std::wstring& collected() const { return collected_; }

 private:
  std::shared_ptr<CustomAction::PropertySource> properties_;
  std::wstring separator_;
  std::wstring collected_;
};

// The description property of each product not installed, to the collector.
class NotInstalledProductsDetector final : public MsiRestrictions::Consumer<ProductInformation> {
 public:
  NotInstalledProductsDetector(std::shared_ptr<MsiRestrictions::Consumer<std::wstring>> collector,
                               std::shared_ptr<ProductInfoSourceWrap> source, std::wstring property);
  void OnData(const ProductInformation& product) override;
  // Whether a product related to its upgrade code reports its language.
  bool IsProductInstalled(const ProductInformation& product);

 private:
  std::shared_ptr<MsiRestrictions::Consumer<std::wstring>> collector_;
  std::shared_ptr<ProductInfoSourceWrap> source_;
  std::wstring property_;
};

}  // namespace DetectRequiredProducts
