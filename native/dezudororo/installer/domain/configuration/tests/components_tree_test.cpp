#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dezudororo/installer/domain/configuration/specification.h"
#include "dezudororo/installer/impl/components_tree.h"
#include "dezudororo/installer/include/installer/common.h"
#include "testing/thrown.h"

namespace DezudororoInstaller {
namespace {

using Walk = std::vector<std::pair<std::wstring, std::size_t>>;

Unit GuiTree(const std::wstring& adjacency, const std::wstring& groups = L"") {
  auto unit = std::make_shared<SpecificationUnitImpl>();
  unit->SetProperty("id", L"guiTree");
  unit->SetProperty("adjacencyList", adjacency);
  unit->SetProperty("groups", groups);
  return unit;
}

Walk WalkOf(const ComponentsTree& tree) {
  Walk walk;
  for (auto it = tree.GetIterator(); it->IsValid(); it->Next()) walk.push_back(it->Value());
  return walk;
}

TEST(ComponentsTree, AdjacencyGrammarAndPreOrderWalk) {
  const struct {
    const char* name;
    std::wstring adjacency;
    Walk walk;
  } cases[] = {
      {"delivered", L"\n      root: Pellandor\n    ", {{L"root", 0}, {L"Pellandor", 1}}},
      {"empty", L"", {{L"root", 0}}},
      {"pre-order with depths",
       L"root: a, b; a: a1, a2; b: b1",
       {{L"root", 0}, {L"a", 1}, {L"a1", 2}, {L"a2", 2}, {L"b", 1}, {L"b1", 2}}},
      {"unreachable parent", L"root: a; x: y", {{L"root", 0}, {L"a", 1}}},
      {"first entry of a parent wins", L"root: a; root: b", {{L"root", 0}, {L"a", 1}}},
      {"no colon or two colons ignored", L"root: a; a b; a: b: c", {{L"root", 0}, {L"a", 1}}},
      {"trimming keeps inner blanks",
       L" \t root \r\n: first one ,\n second ",
       {{L"root", 0}, {L"first one", 1}, {L"second", 1}}},
      {"a trailing comma gives an empty child", L"root: a,", {{L"root", 0}, {L"a", 1}, {L"", 1}}},
      {"a node under two parents",
       L"root: a, b; a: shared; b: c; c: shared",
       {{L"root", 0}, {L"a", 1}, {L"shared", 2}, {L"b", 1}, {L"c", 2}, {L"shared", 3}}},
      {"a cycle ends",
       L"root: a; a: b; b: a, root",
       {{L"root", 0}, {L"a", 1}, {L"b", 2}, {L"a", 3}, {L"root", 3}}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(WalkOf(ComponentsTree(GuiTree(test.adjacency))), test.walk) << test.name;
  }
}

TEST(ComponentsTree, GroupsMissingKeysAndTheEndOfTheWalk) {
  ComponentsTree tree(GuiTree(L"root: a", L" one , two,one"));
  EXPECT_EQ(tree.GetGroups(), (std::set<std::wstring>{L"one", L"two"}));

  auto it = tree.GetIterator();
  it->Next();
  it->Next();
  EXPECT_FALSE(it->IsValid());
  const Common::Error after = native_testing::Thrown([&] { it->Value(); });
  EXPECT_EQ(Common::Error::GetCode(after), kInternalErrorCode);
  EXPECT_EQ(Common::Error::ToString(after), L"An internal error.");

  for (const char* key : {"adjacencyList", "groups"}) {
    auto unit = std::make_shared<SpecificationUnitImpl>();
    unit->SetProperty(key, L"root: a");
    const Common::Error missing = native_testing::Thrown([&] { ComponentsTree lacking(unit); });
    EXPECT_EQ(Common::Error::GetCode(missing), kPropertyNotFoundCode) << key;
  }
}

}  // namespace
}  // namespace DezudororoInstaller
