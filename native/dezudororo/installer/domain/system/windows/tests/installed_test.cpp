#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/domain/configuration/component_state.h"
#include "dezudororo/installer/domain/system/windows/machine.h"
#include "dezudororo/installer/domain/system/windows/tests/installed_packages.h"
#include "testing/thrown.h"

namespace DezudororoInstaller::System {
namespace {

constexpr wchar_t kUpper[] = FAMILY_UPPER_CODE;
constexpr wchar_t kLower[] = FAMILY_LOWER_CODE;
constexpr wchar_t kOther[] = FAMILY_OTHER_CODE;
constexpr wchar_t kNone[] = FAMILY_NONE_CODE;
constexpr wchar_t kSharedUpgrade[] = FAMILY_SHARED_UPGRADE_CODE;

using Codes = std::vector<std::wstring>;

// The four packages installed once for the whole program, each with "Pellandor" local and "Extra" absent.
class Installed : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    packages_ = new std::vector<std::unique_ptr<ruskel_test::InstalledPackage>>;
    const struct {
      const wchar_t* file;
      const wchar_t* code;
      const wchar_t* features;
    } packages[] = {{L"ruskel_family_upper.msi", kUpper, L"ADDLOCAL=Pellandor"},
                    {L"ruskel_family_lower.msi", kLower, L"ADDLOCAL=Pellandor"},
                    {L"ruskel_family_other.msi", kOther, L"ADDLOCAL=Pellandor,OtherOnly"},
                    {L"ruskel_family_none.msi", kNone, L"ADDLOCAL=Pellandor"}};
    for (const auto& p : packages) {
      packages_->push_back(std::make_unique<ruskel_test::InstalledPackage>(p.file, p.code, p.features));
    }
  }
  static void TearDownTestSuite() {
    delete packages_;
    packages_ = nullptr;
  }
  void SetUp() override {
    for (const auto& package : *packages_)
      ASSERT_EQ(package->result(), 0u) << testing::PrintToString(package->path());
  }

  static ProductRef Product(const std::wstring& code) { return CreateMachine()->GetProduct(code); }

  static std::vector<std::unique_ptr<ruskel_test::InstalledPackage>>* packages_;
};

std::vector<std::unique_ptr<ruskel_test::InstalledPackage>>* Installed::packages_ = nullptr;

Codes Ours(std::unique_ptr<ProductIterator> it) {
  Codes codes;
  for (; it->IsValid(); it->Next()) {
    const std::wstring code = it->Value()->GetCode();
    for (const wchar_t* ours : {kUpper, kLower, kOther, kNone}) {
      if (code == ours) codes.push_back(code);
    }
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

Codes Sorted(Codes codes) {
  std::sort(codes.begin(), codes.end());
  return codes;
}

TEST_F(Installed, MachineListsAndRelatesTheProducts) {
  const std::shared_ptr<Machine> machine = CreateMachine();
  const auto all = std::make_shared<EmptyFilter<ProductRef>>();
  EXPECT_EQ(Ours(machine->GetInstalledProducts(all)), Sorted({kUpper, kLower, kOther, kNone}));
  EXPECT_EQ(Ours(machine->GetRelatedProducts(kSharedUpgrade, all)), Sorted({kUpper, kLower}));
  for (const wchar_t* code : {kUpper, kLower, kOther, kNone}) EXPECT_TRUE(machine->IsProductInstalled(code));

  CachedMachine cached(machine);
  EXPECT_EQ(Ours(cached.GetInstalledProducts(all)), Sorted({kUpper, kLower, kOther, kNone}));
  EXPECT_EQ(Ours(cached.GetRelatedProducts(kSharedUpgrade, all)), Sorted({kUpper, kLower}));

  // An unknown code: a product object whose questions fail every time.
  constexpr wchar_t kUnknown[] = L"{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}";
  EXPECT_FALSE(machine->IsProductInstalled(kUnknown));
  const ProductRef unknown = machine->GetProduct(kUnknown);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { unknown->GetVersion(); })),
              MsiApi::kGetInfoErrorCode);
  }
}

TEST_F(Installed, ProductPropertiesAndFeatures) {
  const ProductRef product = Product(kUpper);
  EXPECT_EQ(product->GetName(), L"dirlink machine upper");
  EXPECT_EQ(product->GetVersion().GetText(), "1.2.3");
  EXPECT_EQ(product->GetLanguage(), L"1033");
  EXPECT_NE(GetFileAttributesW(product->GetLocalPackage().c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(product->HasFeature(L"Pellandor"));
  EXPECT_TRUE(product->IsFeatureInstalled(L"Pellandor"));
  EXPECT_TRUE(product->HasFeature(L"Extra"));
  EXPECT_FALSE(product->IsFeatureInstalled(L"Extra"));
  EXPECT_FALSE(product->HasFeature(L"OtherOnly"));
  EXPECT_TRUE(Product(kOther)->IsFeatureInstalled(L"OtherOnly"));
}

TEST_F(Installed, FamilyFromTheCachedPackage) {
  const struct {
    const wchar_t* family;
    Codes accepted;
  } cases[] = {{L"Tollvanis", Sorted({kUpper, kLower})},
               {L"TOLLVANIS", Sorted({kUpper, kLower})},
               {L"TOLLVAN\u00CDS", {}},         // the other family's letter differs in case: no match
               {L"tollvan\u00EDS", {kOther}}};  // the same non-ASCII letter
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.family)));
    EXPECT_EQ(Ours(CreateMachine()->GetInstalledProducts(std::make_shared<ProductFamilyFilter>(c.family))),
              c.accepted);
  }

  // One look at each package through the caching filter.
  struct Counting final : ProductFilter {
    bool Accept(const ProductRef& product) const override {
      ++asked;
      return family.Accept(product);
    }
    ProductFamilyFilter family{L"Tollvanis"};
    mutable int asked = 0;
  };
  const auto counting = std::make_shared<Counting>();
  CachedMachine machine(CreateMachine());
  const auto caching = std::make_shared<CachingProductFilter>(counting);
  const Codes first = Ours(machine.GetInstalledProducts(caching));
  const int asked = counting->asked;
  EXPECT_EQ(Ours(machine.GetInstalledProducts(caching)), first);
  EXPECT_EQ(counting->asked, asked);

  // A product whose cached package is gone is of no family.
  const ProductRef lower = Product(kLower);
  const std::wstring package = lower->GetLocalPackage();
  ASSERT_TRUE(MoveFileW(package.c_str(), (package + L".away").c_str()));
  const bool accepted = ProductFamilyFilter(L"Tollvanis").Accept(lower);
  ASSERT_TRUE(MoveFileW((package + L".away").c_str(), package.c_str()));
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(ProductFamilyFilter(L"Tollvanis").Accept(lower));
}

TEST_F(Installed, ComponentStatesOfTheFamily) {
  auto spec = std::make_shared<MemorySpecification>();
  for (const auto& [id, feature] :
       {std::pair{L"agentCore", L"Pellandor"}, std::pair{L"Pellandor", L"Pellandor"},
        std::pair{L"other", L"OtherOnly"}, std::pair{L"extra", L"Extra"}}) {
    auto unit = std::make_shared<SpecificationUnitImpl>();
    unit->SetProperty("id", id);
    unit->SetProperty("selection.state", L"0");
    unit->SetProperty("msi.feature", feature);
    unit->SetProperty("msi.package", L"Tessavin64.msi");
    spec->Add(unit);
  }
  const auto family =
      std::make_shared<CachingProductFilter>(std::make_shared<ProductFamilyFilter>(L"Tollvanis"));
  const auto mapping = std::make_shared<FilterBasedFeatureToProductMapping>(
      std::make_shared<CachedMachine>(CreateMachine()), family);
  const ProductRef holder = mapping->FindProduct(L"Pellandor");
  ASSERT_NE(holder, nullptr);
  EXPECT_TRUE(holder->GetCode() == kUpper || holder->GetCode() == kLower);
  EXPECT_EQ(mapping->FindProduct(L"OtherOnly"), nullptr);

  const auto expert =
      std::make_shared<ComponentExpertImpl>(mapping, CreateSelection(spec), nullptr, kRemoveEverything);
  const struct {
    const wchar_t* id;
    int state, action, target;
  } expected[] = {{L"agentCore", kFeaturePresent, kActionRemove, kFeatureAbsent},
                  {L"Pellandor", kFeaturePresent, kActionRemove, kFeatureAbsent},
                  {L"other", kFeatureAbsent, kActionKeep, kFeatureAbsent},
                  {L"extra", kFeatureAbsent, kActionKeep, kFeatureAbsent}};
  for (const auto& e : expected) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(e.id)));
    const Unit unit = spec->Get(e.id);
    EXPECT_EQ(expert->GetInstalledState(unit), e.state);
    EXPECT_EQ(expert->GetAction(unit), e.action);
    EXPECT_EQ(expert->GetTargetState(unit), e.target);
  }
  EXPECT_EQ(ComponentInstallationModeService(spec, expert).GetMode(L"Tessavin64.msi"), kModeRemoval);
}

}  // namespace
}  // namespace DezudororoInstaller::System
