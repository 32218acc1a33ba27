#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/domain/configuration/component_state.h"
#include "dezudororo/installer/domain/system/windows/tests/fake_installer.h"
#include "dezudororo/installer/include/installer/common.h"
#include "testing/thrown.h"

namespace DezudororoInstaller {
namespace {

using ruskel_test::FakeInformation;

// One installed product, version 1.2.3, holding the features given as local (true) or absent (false).
class FakeMapping final : public FeatureToProductMapping {
 public:
  explicit FakeMapping(const std::vector<std::pair<const wchar_t*, bool>>& features) {
    information_->infos[{L"P", L"VersionString"}] = L"1.2.3";
    for (const auto& [feature, local] : features) {
      information_->features[L"P"][feature] = local ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT;
    }
    product_ = std::make_shared<System::ProductImpl>(L"P", information_);
  }
  System::ProductRef FindProduct(const std::wstring& feature) override {
    return information_->features[L"P"].contains(feature) ? product_ : nullptr;
  }

 private:
  std::shared_ptr<FakeInformation> information_ = std::make_shared<FakeInformation>();
  System::ProductRef product_;
};

class FixedSource final : public PackageSource {
 public:
  explicit FixedSource(std::wstring version) : version_(std::move(version)) {}
  std::wstring GetPackage(const std::wstring& feature) override { return feature + L".msi"; }
  Common::Version GetPackageVersion(const std::wstring&) override { return Common::Version(version_); }

 private:
  std::wstring version_;
};

struct Component {
  const wchar_t* id;
  const wchar_t* feature;  // null: none
  const wchar_t* state;    // null: not selectable
};

std::shared_ptr<MemorySpecification> Components(const std::vector<Component>& components) {
  auto spec = std::make_shared<MemorySpecification>();
  for (const Component& component : components) {
    auto unit = std::make_shared<SpecificationUnitImpl>();
    unit->SetProperty("id", component.id);
    unit->SetProperty("msi.package", L"p.msi");
    if (component.feature != nullptr) unit->SetProperty("msi.feature", component.feature);
    if (component.state != nullptr) unit->SetProperty("selection.state", component.state);
    spec->Add(unit);
  }
  return spec;
}

struct Situation {
  int mode;
  const wchar_t* source_version;  // null: no package source
  std::vector<std::pair<const wchar_t*, bool>> installed;
};

std::shared_ptr<ComponentExpertImpl> Expert(const Situation& setup,
                                            const std::shared_ptr<Specification>& spec) {
  std::shared_ptr<PackageSource> source;
  if (setup.source_version != nullptr) source = std::make_shared<FixedSource>(setup.source_version);
  return std::make_shared<ComponentExpertImpl>(std::make_shared<FakeMapping>(setup.installed),
                                               CreateSelection(spec), source, setup.mode);
}

TEST(ComponentExpertImpl, StateActionAndTarget) {
  const auto spec = Components({{L"none", nullptr, L"1"},
                                {L"installed", L"F", L"1"},
                                {L"installed-unselected", L"F", L"0"},
                                {L"listed-absent", L"Absent", L"1"},
                                {L"unknown-selected", L"G", L"1"},
                                {L"unknown-unselected", L"G", L"0"}});
  const struct {
    const char* name;
    Situation setup;
    std::vector<std::vector<int>> results;  // state, action, target per record
  } cases[] = {
      {"removing everything",
       {kRemoveEverything, L"9.0", {{L"F", true}, {L"Absent", false}}},
       {{0, 0, 0}, {2, 8, 1}, {2, 8, 1}, {1, 2, 2}, {1, 2, 2}, {1, 1, 1}}},
      {"a newer package",
       {0, L"1.2.4", {{L"F", true}}},
       {{0, 0, 0}, {2, 4, 2}, {2, 8, 1}, {1, 2, 2}, {1, 2, 2}, {1, 1, 1}}},
      {"the same package",
       {0, L"1.2.3", {{L"F", true}}},
       {{0, 0, 0}, {2, 1, 2}, {2, 8, 1}, {1, 2, 2}, {1, 2, 2}, {1, 1, 1}}},
      {"no package source",
       {0, nullptr, {{L"F", true}}},
       {{0, 0, 0}, {2, 8, 1}, {2, 8, 1}, {1, 2, 2}, {1, 2, 2}, {1, 1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expert = Expert(c.setup, spec);
    std::vector<std::vector<int>> results;
    for (const Unit& unit : spec->Select(nullptr)) {
      results.push_back(
          {expert->GetInstalledState(unit), expert->GetAction(unit), expert->GetTargetState(unit)});
    }
    EXPECT_EQ(results, c.results);
  }

  // The selection's error for a record that is not selectable, once its selection is asked.
  const auto fixed = Components({{L"fixed-absent", L"G", nullptr}, {L"fixed-installed", L"F", nullptr}});
  const auto expert = Expert({kRemoveEverything, nullptr, {{L"F", true}}}, fixed);
  EXPECT_EQ(
      Common::Error::GetCode(native_testing::Thrown([&] { expert->GetAction(fixed->Get(L"fixed-absent")); })),
      kInternalErrorCode);
  EXPECT_EQ(expert->GetAction(fixed->Get(L"fixed-installed")), kActionRemove);
}

TEST(ComponentInstallationModeService, DecisionTable) {
  const struct {
    const char* name;
    Situation setup;
    std::vector<Component> components;
    int mode;
  } cases[] = {
      {"upgrade", {0, L"2.0", {{L"F", true}}}, {{L"a", L"F", L"1"}, {L"b", L"G", L"1"}}, kModeUpgrade},
      {"added to an installed package",
       {kRemoveEverything, nullptr, {{L"F", true}}},
       {{L"a", L"F", L"1"}, {L"b", L"G", L"1"}},
       kModeModification},
      {"fresh", {kRemoveEverything, nullptr, {}}, {{L"a", L"G", L"1"}, {L"b", L"H", L"0"}}, kModeFresh},
      {"removed while another stays",
       {0, L"1.0", {{L"F", true}, {L"K", true}}},
       {{L"a", L"F", L"0"}, {L"b", L"K", L"1"}},
       kModeModification},
      {"removal",
       {kRemoveEverything, nullptr, {{L"F", true}}},
       {{L"a", L"F", L"1"}, {L"b", L"F", L"0"}, {L"no-feature", nullptr, L"1"}},
       kModeRemoval},
      {"no change", {0, L"1.0", {{L"F", true}}}, {{L"a", L"F", L"1"}, {L"b", L"G", L"0"}}, kModeNoChange},
      {"nothing", {kRemoveEverything, nullptr, {}}, {{L"a", L"G", L"0"}}, kModeNothing},
      {"only records without a feature",
       {kRemoveEverything, nullptr, {}},
       {{L"a", nullptr, L"1"}},
       kModeNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto spec = Components(c.components);
    ComponentInstallationModeService modes(spec, Expert(c.setup, spec));
    EXPECT_EQ(modes.GetMode(L"p.msi"), c.mode);
    EXPECT_EQ(modes.GetMode(L"P.msi"), kModeNothing);  // a package no record names
  }
}

TEST(ComponentFilter, ActionMask) {
  const auto spec = Components({{L"a", L"F", L"1"}, {L"b", L"G", L"0"}, {L"c", nullptr, L"1"}});
  const auto ids = [&](const Situation& setup, std::uint32_t mask) {
    auto filter = std::make_shared<ComponentFilter>(Expert(setup, spec));
    filter->SetActionMask(mask);
    std::wstring list;
    for (const Unit& unit : spec->Select(filter)) list += unit->GetProperty("id");
    return list;
  };
  const Situation nothing{kRemoveEverything, nullptr, {}};
  EXPECT_EQ(ids(nothing, kActionRemove), L"");
  EXPECT_EQ(ids(nothing, 0), L"abc");
  EXPECT_EQ(ids(nothing, kActionInstall | kActionUpgrade), L"a");
  EXPECT_EQ(ids({kRemoveEverything, nullptr, {{L"F", true}, {L"G", true}}}, kActionRemove), L"ab");
}

}  // namespace
}  // namespace DezudororoInstaller
