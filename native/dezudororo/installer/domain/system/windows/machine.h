// What Windows Installer has installed on this computer: the installed products, those of an upgrade code,
// whether a product is installed, and a product object for a code. MachineImpl asks the installer every time;
// CachedMachine keeps the lists another machine gave it for as long as it lives.
//
//   auto machine = std::make_shared<System::CachedMachine>(System::CreateMachine());
//   for (auto it = machine->GetInstalledProducts(family); it->IsValid(); it->Next()) Use(it->Value());
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/noncopyable.h"
#include "dezudororo/installer/domain/system/windows/product.h"
#include "inst_supp/msi_api/product.h"
#include "inst_supp/msi_api/win_api.h"

namespace DezudororoInstaller::System {

class Machine : Common::NonCopyable {
 public:
  virtual ~Machine() = default;
  // A product object for the code, which is not checked.
  virtual std::unique_ptr<Product> GetProduct(const std::wstring& code) = 0;
  virtual bool IsProductInstalled(const std::wstring& code) = 0;
  // The installed products of the upgrade code that the filter accepts; on the first one.
  virtual std::unique_ptr<ProductIterator> GetRelatedProducts(const std::wstring& upgrade_code,
                                                              std::shared_ptr<ProductFilter> filter) = 0;
  // The installed products that the filter accepts, in the installer's order; on the first one.
  virtual std::unique_ptr<ProductIterator> GetInstalledProducts(std::shared_ptr<ProductFilter> filter) = 0;
};

class MachineImpl final : public Machine {
 public:
  // Raises 0x00624E20 for a null wrapper.
  MachineImpl(std::shared_ptr<MsiApi::WinApi> installer, std::shared_ptr<MsiApi::Product> information);

  std::unique_ptr<Product> GetProduct(const std::wstring& code) override;
  // State 5 (INSTALLSTATE_DEFAULT) only.
  bool IsProductInstalled(const std::wstring& code) override;
  std::unique_ptr<ProductIterator> GetRelatedProducts(const std::wstring& upgrade_code,
                                                      std::shared_ptr<ProductFilter> filter) override;
  std::unique_ptr<ProductIterator> GetInstalledProducts(std::shared_ptr<ProductFilter> filter) override;

 private:
  std::shared_ptr<MsiApi::WinApi> installer_;
  std::shared_ptr<MsiApi::Product> information_;
};

// Over a new installer wrapper and a new product wrapper of its own.
std::shared_ptr<Machine> CreateMachine();

// The installed list is fetched while it is empty (so again on a computer without products), each upgrade
// code's list once (codes compared exactly); GetProduct and IsProductInstalled go to the inner machine. The
// iterators point into the lists: they must not outlive the machine.
class CachedMachine final : public Machine {
 public:
  // Raises 0x00624E20 for a null machine.
  explicit CachedMachine(std::shared_ptr<Machine> inner);

  std::unique_ptr<Product> GetProduct(const std::wstring& code) override { return inner_->GetProduct(code); }
  bool IsProductInstalled(const std::wstring& code) override { return inner_->IsProductInstalled(code); }
  std::unique_ptr<ProductIterator> GetRelatedProducts(const std::wstring& upgrade_code,
                                                      std::shared_ptr<ProductFilter> filter) override;
  std::unique_ptr<ProductIterator> GetInstalledProducts(std::shared_ptr<ProductFilter> filter) override;

 private:
  using Products = std::vector<ProductRef>;
  // Fills the code's entry; raises 0x00624E20 when the code has one already.
  std::map<std::wstring, Products>::iterator CacheProduct(const std::wstring& upgrade_code);

  std::shared_ptr<Machine> inner_;
  std::map<std::wstring, Products> related_;
  Products installed_;
};

// The products of an enumeration that are installed (state 5) and can be made, in its order; already on the
// first. An enumeration result other than 0 ends the walk; Value then stays the last product (null when
// none).
class BaseProductIterator : public ProductIterator {
 public:
  void Next() override { Advance(); }
  ProductRef Value() const override { return current_; }
  bool IsValid() const override { return valid_; }
  // The enumeration's next code; the installer's result (0 when a code was given).
  virtual std::uint32_t FetchNextCode(std::wstring& code) = 0;

 protected:
  explicit BaseProductIterator(std::shared_ptr<MsiApi::Product> information);
  void Advance();

 private:
  std::shared_ptr<MsiApi::Product> information_;
  bool valid_ = true;
  ProductRef current_;
};

class InstalledProductIterator final : public BaseProductIterator {
 public:
  InstalledProductIterator(std::shared_ptr<MsiApi::WinApi> installer,
                           std::shared_ptr<MsiApi::Product> information);
  std::uint32_t FetchNextCode(std::wstring& code) override;

 private:
  std::shared_ptr<MsiApi::WinApi> installer_;
  std::uint32_t index_ = 0;
};

class RelatedProductIterator final : public BaseProductIterator {
 public:
  RelatedProductIterator(std::shared_ptr<MsiApi::WinApi> installer,
                         std::shared_ptr<MsiApi::Product> information, std::wstring upgrade_code);
  std::uint32_t FetchNextCode(std::wstring& code) override;

 private:
  std::shared_ptr<MsiApi::WinApi> installer_;
  std::uint32_t index_ = 0;
  std::wstring upgrade_code_;
};

}  // namespace DezudororoInstaller::System
