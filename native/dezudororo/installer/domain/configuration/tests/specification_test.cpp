#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/domain/configuration/specification.h"
#include "dezudororo/installer/include/installer/common.h"
#include "testing/thrown.h"

namespace DezudororoInstaller {
namespace {

using Strings = std::vector<std::wstring>;

Unit Record(std::initializer_list<std::pair<std::string, std::wstring>> values) {
  auto unit = std::make_shared<SpecificationUnitImpl>();
  for (const auto& [key, value] : values) unit->SetProperty(key, value);
  return unit;
}

std::vector<std::wstring> Ids(const UnitList& units) {
  std::vector<std::wstring> ids;
  for (const Unit& unit : units) ids.push_back(unit->GetProperty("id"));
  return ids;
}

TEST(SpecificationUnitImpl, KeysInByteOrderValuesAndAttributes) {
  SpecificationUnitImpl unit;
  unit.SetProperty("name", L"first");
  unit.SetProperty("Name", L"upper");
  unit.SetProperty("na", L"short");
  unit.SetProperty("name", L"second");  // a later value replaces
  EXPECT_EQ(unit.GetPropertyNames(), (std::vector<std::string>{"Name", "na", "name"}));
  EXPECT_EQ(unit.GetProperty("name"), L"second");
  EXPECT_TRUE(unit.GetPropertyAttributes("name").empty());

  const Common::Error missing = native_testing::Thrown([&] { unit.GetProperty("absent"); });
  EXPECT_EQ(Common::Error::GetCode(missing), kPropertyNotFoundCode);
  EXPECT_EQ(Common::Error::ToString(missing), L"Property 'absent' is not found.");
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { unit.GetPropertyAttributes("absent"); })),
            kPropertyNotFoundCode);
  EXPECT_FALSE(unit.HasProperty("absent"));
  EXPECT_EQ(unit.GetPropertyNames().size(), 3u);

  unit.SetPropertyAttributes("password", {L"hidden"});
  EXPECT_EQ(unit.GetProperty("password"), L"");
  EXPECT_EQ(unit.GetPropertyAttributes("password"), Strings{L"hidden"});
  unit.SetProperty("password", L"secret");
  EXPECT_EQ(unit.GetPropertyAttributes("password"), Strings{L"hidden"});
}

TEST(MemorySpecification, RecordsInOrderFoundByExactId) {
  MemorySpecification spec;
  spec.Add(Record({{"id", L"product"}, {"type", L"product"}}));
  spec.Add(Record({{"id", L"Pellandor"}, {"type", L"component"}}));
  spec.Add(Record({{"id", L"agentCore"}, {"type", L"component"}}));

  EXPECT_EQ(Ids(spec.Select(nullptr)), (Strings{L"product", L"Pellandor", L"agentCore"}));
  EXPECT_FALSE(spec.Any(nullptr));
  EXPECT_EQ(spec.Find(L"pellandor"), nullptr);
  ASSERT_NE(spec.Find(L"Pellandor"), nullptr);
  spec.Find(L"Pellandor")->SetProperty("selected", L"1");  // shared: seen by every holder
  EXPECT_EQ(spec.Get(L"Pellandor")->GetProperty("selected"), L"1");

  const Common::Error missing = native_testing::Thrown([&] { spec.Get(L"absent"); });
  EXPECT_EQ(Common::Error::GetCode(missing), kComponentNotFoundCode);
  EXPECT_EQ(Common::Error::ToString(missing),
            L"A component with ID 'absent' is not found in the repository.");

  const Common::Error duplicate = native_testing::Thrown([&] {
    spec.Add(Record({{"id", L"Pellandor"}, {"type", L"other"}}));
  });
  EXPECT_EQ(Common::Error::GetCode(duplicate), kInternalErrorCode);
  EXPECT_EQ(spec.Select(nullptr).size(), 3u);
  EXPECT_EQ(spec.Get(L"Pellandor")->GetProperty("type"), L"component");
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] {
              spec.Add(Record({{"type", L"x"}}));
            })),
            kPropertyNotFoundCode);
  EXPECT_EQ(spec.Select(nullptr).size(), 3u);
}

TEST(PropertyFilter, ConditionsOnEveryList) {
  MemorySpecification spec;
  spec.Add(Record({{"id", L"a"}, {"type", L"component"}, {"tags", L"core;extra\\;part"}}));
  spec.Add(Record({{"id", L"b"}, {"type", L"component"}, {"tags", L"corelike"}, {"hidden", L"1"}}));
  spec.Add(Record({{"id", L"c"}, {"type", L"Component"}}));
  spec.Add(Record({{"id", L"d"}}));

  struct Case {
    const char* name;
    void (*fill)(PropertyFilter&);
    Strings ids;
  };
  const Case cases[] = {
      {"no conditions", [](PropertyFilter&) {}, {L"a", L"b", L"c", L"d"}},
      {"required key", [](PropertyFilter& f) { f.RequireProperty("type"); }, {L"a", L"b", L"c"}},
      {"exact value", [](PropertyFilter& f) { f.RequireValue("type", L"component"); }, {L"a", L"b"}},
      {"excluded value passes a record without the key",
       [](PropertyFilter& f) { f.ExcludeValue("hidden", L"1"); },
       {L"a", L"c", L"d"}},
      {"whole list element", [](PropertyFilter& f) { f.RequireListItem("tags", L"core"); }, {L"a"}},
      {"escaped element", [](PropertyFilter& f) { f.RequireListItem("tags", L"extra;part"); }, {L"a"}},
      {"prefix of an element",
       [](PropertyFilter& f) {
         f.RequireListItem("tags", L"core");
         f.RequireValue("id", L"b");
       },
       {}},
      {"all lists",
       [](PropertyFilter& f) {
         f.RequireProperty("tags");
         f.RequireValue("type", L"component");
         f.ExcludeValue("id", L"a");
       },
       {L"b"}},
  };
  for (const Case& test : cases) {
    auto filter = std::make_shared<PropertyFilter>();
    test.fill(*filter);
    EXPECT_EQ(Ids(spec.Select(filter)), test.ids) << test.name;
    EXPECT_EQ(spec.Any(filter), !test.ids.empty()) << test.name;
  }

  auto type = std::make_shared<PropertyFilter>();
  type->RequireValue("type", L"component");
  auto shown = std::make_shared<PropertyFilter>();
  shown->ExcludeValue("hidden", L"1");
  auto both = std::make_shared<AndFilter<Unit>>();
  EXPECT_EQ(spec.Select(both).size(), 4u);
  both->Add(type);
  both->Add(shown);
  EXPECT_EQ(Ids(spec.Select(both)), Strings{L"a"});
}

TEST(SplitList, EscapesAndEmptyElements) {
  const struct {
    std::wstring value;
    Strings elements;
  } cases[] = {
      {L"", {}},
      {L"hidden", {L"hidden"}},
      {L"a;b", {L"a", L"b"}},
      {L"a\\;b", {L"a;b"}},
      {L"a\\\\;b", {L"a\\", L"b"}},
      {L"a;;b;", {L"a", L"", L"b", L""}},
      {L";", {L"", L""}},
      {L" a ;\\x", {L" a ", L"\\x"}},
      {L"end\\", {L"end\\"}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(SplitList(test.value), test.elements) << std::string(test.value.begin(), test.value.end());
  }
}

}  // namespace
}  // namespace DezudororoInstaller
