#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/domain/system/windows/machine.h"
#include "dezudororo/installer/domain/system/windows/tests/fake_installer.h"
#include "dezudororo/installer/include/installer/common.h"
#include "testing/thrown.h"

namespace DezudororoInstaller::System {
namespace {

using Codes = std::vector<std::wstring>;
using ruskel_test::FakeInformation;
using ruskel_test::FakeInstaller;

Codes Walk(std::unique_ptr<ProductIterator> it) {
  Codes codes;
  for (; it->IsValid(); it->Next()) codes.push_back(it->Value()->GetCode());
  return codes;
}

struct Fakes {
  Fakes() {
    // Installed, advertised, installed, another user's.
    installer->products = {L"A", L"B", L"C", L"D"};
    information->states = {{L"A", INSTALLSTATE_DEFAULT}, {L"B", INSTALLSTATE_ADVERTISED},
                           {L"C", INSTALLSTATE_DEFAULT}, {L"D", INSTALLSTATE_ABSENT},
                           {L"E", INSTALLSTATE_DEFAULT}, {L"R1", INSTALLSTATE_DEFAULT},
                           {L"R2", INSTALLSTATE_DEFAULT}};
    installer->related[L"{UP}"] = {L"R1", L"B", L"R2"};
    installer->related[L"{up}"] = {L"R2"};
  }
  std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
  std::shared_ptr<FakeInformation> information = std::make_shared<FakeInformation>();
};

class RefuseAll final : public ProductFilter {
 public:
  bool Accept(const ProductRef&) const override { return false; }
};

class CodeFilter final : public ProductFilter {
 public:
  explicit CodeFilter(std::wstring code) : code_(std::move(code)) {}
  bool Accept(const ProductRef& product) const override { return product->GetCode() == code_; }

 private:
  std::wstring code_;
};

TEST(MachineImpl, InstalledAndRelatedProductsThroughFilters) {
  Fakes fakes;
  fakes.installer->products.insert(fakes.installer->products.end(), {L"X", L"E"});  // X has no state
  fakes.installer->fail_at = 5;  // A B C D X, then a failure before E
  MachineImpl machine(fakes.installer, fakes.information);

  EXPECT_EQ(Walk(machine.GetInstalledProducts(std::make_shared<EmptyFilter<ProductRef>>())),
            (Codes{L"A", L"C"}));
  EXPECT_EQ(Walk(machine.GetInstalledProducts(std::make_shared<CodeFilter>(L"C"))), Codes{L"C"});
  EXPECT_EQ(Walk(machine.GetRelatedProducts(L"{UP}", std::make_shared<EmptyFilter<ProductRef>>())),
            (Codes{L"R1", L"R2"}));

  // Refusing every product: invalid at once.
  EXPECT_FALSE(machine.GetInstalledProducts(std::make_shared<RefuseAll>())->IsValid());
  // Past the end the last product stays; before any, none.
  auto it = machine.GetInstalledProducts(std::make_shared<EmptyFilter<ProductRef>>());
  it->Next();
  it->Next();
  EXPECT_FALSE(it->IsValid());
  EXPECT_EQ(it->Value()->GetCode(), L"C");
  fakes.installer->products.clear();
  auto none = machine.GetInstalledProducts(std::make_shared<EmptyFilter<ProductRef>>());
  EXPECT_FALSE(none->IsValid());
  EXPECT_EQ(none->Value(), nullptr);

  EXPECT_TRUE(machine.IsProductInstalled(L"A"));
  for (const wchar_t* code : {L"B", L"D", L"X", L"{unknown}"})
    EXPECT_FALSE(machine.IsProductInstalled(code)) << code;

  // A product object for any code, without a question to the installer.
  const int states = fakes.information->state_reads;
  const std::unique_ptr<Product> unknown = machine.GetProduct(L"{unknown}");
  EXPECT_EQ(unknown->GetCode(), L"{unknown}");
  EXPECT_EQ(fakes.information->state_reads, states);
  EXPECT_TRUE(fakes.information->info_reads.empty());
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { unknown->GetName(); })),
            MsiApi::kGetInfoErrorCode);
}

TEST(CachedMachine, FetchesEachListOnce) {
  Fakes fakes;
  auto inner = std::make_shared<MachineImpl>(fakes.installer, fakes.information);
  CachedMachine machine(inner);
  const auto all = std::make_shared<EmptyFilter<ProductRef>>();

  auto first = machine.GetInstalledProducts(all);
  const ProductRef product = first->Value();
  EXPECT_EQ(Walk(std::move(first)), (Codes{L"A", L"C"}));
  EXPECT_EQ(Walk(machine.GetInstalledProducts(std::make_shared<CodeFilter>(L"C"))), Codes{L"C"});
  EXPECT_EQ(fakes.installer->enumerations, 1);
  EXPECT_EQ(machine.GetInstalledProducts(all)->Value(), product);  // the same object each time

  EXPECT_EQ(Walk(machine.GetRelatedProducts(L"{UP}", all)), (Codes{L"R1", L"R2"}));
  EXPECT_EQ(Walk(machine.GetRelatedProducts(L"{UP}", std::make_shared<CodeFilter>(L"R2"))), Codes{L"R2"});
  EXPECT_EQ(Walk(machine.GetRelatedProducts(L"{up}", all)), Codes{L"R2"});
  EXPECT_EQ(Walk(machine.GetRelatedProducts(L"{none}", all)), Codes{});
  EXPECT_EQ(Walk(machine.GetRelatedProducts(L"{none}", all)), Codes{});
  EXPECT_EQ(fakes.installer->related_enumerations,
            (std::map<std::wstring, int>{{L"{UP}", 1}, {L"{up}", 1}, {L"{none}", 1}}));

  EXPECT_TRUE(machine.IsProductInstalled(L"A"));
  EXPECT_EQ(machine.GetProduct(L"C")->GetCode(), L"C");

  // Nothing installed counts as not fetched yet: the inner machine is asked every time.
  Fakes empty;
  empty.installer->products.clear();
  CachedMachine bare(std::make_shared<MachineImpl>(empty.installer, empty.information));
  EXPECT_FALSE(bare.GetInstalledProducts(all)->IsValid());
  EXPECT_FALSE(bare.GetInstalledProducts(all)->IsValid());
  EXPECT_EQ(empty.installer->enumerations, 2);
}

TEST(Iterators, StlIteratorAndNullCollaborators) {
  const std::vector<ProductRef> none;
  StlIterator<ProductRef> empty(none.begin(), none.end());
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { empty.Value(); })), kInternalErrorCode);
  empty.Next();
  EXPECT_FALSE(empty.IsValid());

  Fakes fakes;
  const std::vector<std::function<void()>> refused = {
      [&] { MachineImpl(nullptr, fakes.information); },
      [&] { MachineImpl(fakes.installer, nullptr); },
      [&] { CachedMachine(nullptr); },
      [&] { ProductImpl(L"A", nullptr); },
      [&] { CachingProductFilter(nullptr); },
      [&] {
        FilteredIterator<ProductRef>(std::make_shared<StlIterator<ProductRef>>(none.begin(), none.end()),
                                     nullptr);
      },
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown(refused[i])), kInternalErrorCode) << i;
  }
}

TEST(ProductImpl, PropertiesReadOnceUnlessEmpty) {
  auto information = std::make_shared<FakeInformation>();
  information->infos = {{{L"P", L"InstalledProductName"}, L""},
                        {{L"P", L"LocalPackage"}, L"C:\\Windows\\Installer\\1.msi"},
                        {{L"P", L"Language"}, L"1033"},
                        {{L"P", L"VersionString"}, L"1.2.3"}};
  information->features[L"P"] = {{L"Pellandor", INSTALLSTATE_LOCAL},
                                 {L"Extra", INSTALLSTATE_ABSENT},
                                 {L"Source", INSTALLSTATE_SOURCE},
                                 {L"Ad", INSTALLSTATE_ADVERTISED}};
  ProductImpl product(L"P", information);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(product.GetName(), L"");
    EXPECT_EQ(product.GetLocalPackage(), L"C:\\Windows\\Installer\\1.msi");
    EXPECT_EQ(product.GetLanguage(), L"1033");
    EXPECT_EQ(product.GetVersion().GetText(), "1.2.3");
    EXPECT_TRUE(product.IsAvailable());
  }
  EXPECT_EQ(
      information->info_reads,
      (std::map<std::wstring, int>{
          {L"InstalledProductName", 2}, {L"LocalPackage", 1}, {L"Language", 1}, {L"VersionString", 1}}));

  const struct {
    const wchar_t* feature;
    bool listed;
    bool installed;
  } features[] = {{L"Pellandor", true, true},
                  {L"Extra", true, false},
                  {L"Source", true, false},
                  {L"Ad", true, false},
                  {L"pellandor", false, false}};
  for (const auto& f : features) {
    EXPECT_EQ(product.HasFeature(f.feature), f.listed) << testing::PrintToString(std::wstring(f.feature));
    EXPECT_EQ(product.IsFeatureInstalled(f.feature), f.installed);
  }
  EXPECT_EQ(information->feature_reads, 1);

  // Failures pass and are asked again.
  ProductImpl unknown(L"{unknown}", information);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { unknown.GetVersion(); })),
              MsiApi::kGetInfoErrorCode);
    EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { unknown.HasFeature(L"Pellandor"); })),
              MsiApi::kGetFeatureErrorCode);
  }
  EXPECT_EQ(information->info_reads[L"VersionString"], 3);
  EXPECT_EQ(information->feature_reads, 3);
}

TEST(ProductFilters, CachingAndFeatureFilters) {
  struct Counting final : ProductFilter {
    bool Accept(const ProductRef& product) const override {
      ++asked;
      if (product->GetCode() == L"bad") {
        throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, MsiApi::kGetInfoErrorCode, L"no package");
      }
      return product->GetCode() == L"A";
    }
    mutable int asked = 0;
  };
  auto information = std::make_shared<FakeInformation>();
  information->features[L"A"] = {{L"Pellandor", INSTALLSTATE_ABSENT}};
  const auto inner = std::make_shared<Counting>();
  CachingProductFilter caching(inner);
  const auto a = std::make_shared<ProductImpl>(L"A", information);
  const auto c = std::make_shared<ProductImpl>(L"C", information);
  const auto bad = std::make_shared<ProductImpl>(L"bad", information);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(caching.Accept(a));
    EXPECT_FALSE(caching.Accept(c));
    EXPECT_TRUE(caching.Accept(std::make_shared<ProductImpl>(L"A", information)));  // the same code
  }
  EXPECT_EQ(inner->asked, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { caching.Accept(bad); })),
              MsiApi::kGetInfoErrorCode);
  }
  EXPECT_EQ(inner->asked, 4);  // an error is not kept

  EXPECT_TRUE(FeatureProductFilter(L"Pellandor").Accept(a));  // listed, though absent
  EXPECT_FALSE(FeatureProductFilter(L"Extra").Accept(a));
  EXPECT_EQ(
      Common::Error::GetCode(native_testing::Thrown([&] { FeatureProductFilter(L"Pellandor").Accept(c); })),
      MsiApi::kGetFeatureErrorCode);

  EXPECT_EQ(UpperAscii(L"tollvan\u00EDs-az{}"), L"TOLLVAN\u00EDS-AZ{}");
}

}  // namespace
}  // namespace DezudororoInstaller::System
