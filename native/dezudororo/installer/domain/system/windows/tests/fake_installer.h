// Fakes of the installer wrappers for the machine model's tests: an enumeration of product codes (and of
// related codes per upgrade code) that ends with a chosen result, and product information from tables, each
// question counted.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "inst_supp/msi_api/product.h"
#include "testing/msi/forwarding_win_api.h"

namespace ruskel_test {

class FakeInstaller final : public inst_supp_test::ForwardingWinApi {
 public:
  UINT EnumProducts(DWORD index, std::wstring& product) override {
    if (index == 0) ++enumerations;
    if (index == fail_at) {
      product.clear();
      return failure;
    }
    return Answer(products, ERROR_NO_MORE_ITEMS, index, product);
  }
  UINT EnumRelatedProducts(const std::wstring& upgrade_code, DWORD, DWORD index,
                           std::wstring& product) override {
    if (index == 0) ++related_enumerations[upgrade_code];
    return Answer(related[upgrade_code], ERROR_NO_MORE_ITEMS, index, product);
  }

  std::vector<std::wstring> products;
  DWORD fail_at = 0xFFFFFFFF;  // the index whose enumeration fails with failure
  UINT failure = ERROR_BAD_CONFIGURATION;
  std::map<std::wstring, std::vector<std::wstring>> related;
  int enumerations = 0;
  std::map<std::wstring, int> related_enumerations;

 private:
  static UINT Answer(const std::vector<std::wstring>& codes, UINT end, DWORD index, std::wstring& product) {
    product.clear();
    if (index >= codes.size()) return end;
    product = codes[index];
    return ERROR_SUCCESS;
  }
};

class FakeInformation final : public MsiApi::Product {
 public:
  std::unique_ptr<MsiApi::FeatureStates> GetFeatureStates(const std::wstring& product) override {
    ++feature_reads;
    const auto found = features.find(product);
    if (found == features.end()) {
      throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, MsiApi::kGetFeatureErrorCode, L"no features");
    }
    return std::make_unique<MsiApi::FeatureStates>(found->second);
  }
  std::wstring GetInfo(const std::wstring& product, const std::wstring& property) override {
    ++info_reads[property];
    const auto found = infos.find({product, property});
    if (found == infos.end()) {
      throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, MsiApi::kGetInfoErrorCode, L"unknown product");
    }
    return found->second;
  }
  INSTALLSTATE GetProductState(const std::wstring& product) override {
    ++state_reads;
    const auto found = states.find(product);
    return found != states.end() ? found->second : INSTALLSTATE_UNKNOWN;
  }
  INSTALLSTATE GetComponentPath(const std::wstring&, const std::wstring&, std::wstring& path) override {
    path.clear();
    return INSTALLSTATE_UNKNOWN;
  }
  std::wstring GetProperty(MSIHANDLE, const std::wstring&) override { return {}; }
  void SetProperty(MSIHANDLE, const std::wstring&, const std::wstring&) override {}

  std::map<std::wstring, INSTALLSTATE> states;
  std::map<std::pair<std::wstring, std::wstring>, std::wstring> infos;
  std::map<std::wstring, MsiApi::FeatureStates> features;
  std::map<std::wstring, int> info_reads;
  int feature_reads = 0;
  int state_reads = 0;
};

}  // namespace ruskel_test
