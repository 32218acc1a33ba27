#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dezudororo/installer/domain/configuration/selection.h"
#include "dezudororo/installer/domain/configuration/specification.h"
#include "dezudororo/installer/include/installer/common.h"
#include "testing/thrown.h"

namespace DezudororoInstaller {
namespace {

using Fields = std::initializer_list<std::pair<const char*, const wchar_t*>>;

std::wstring Dependent(const std::wstring& name) {
  return L"The component cannot be installed because its dependent component '" + name +
         L"' cannot be installed.";
}

std::shared_ptr<MemorySpecification> Spec(std::initializer_list<Fields> records) {
  auto spec = std::make_shared<MemorySpecification>();
  for (const Fields& fields : records) {
    auto unit = std::make_shared<SpecificationUnitImpl>();
    for (const auto& [key, value] : fields) unit->SetProperty(key, value);
    spec->Add(unit);
  }
  return spec;
}

// "id:state" per selectable record in order, "!" after a disabled one.
std::wstring States(const Specification& spec) {
  std::wstring states;
  for (const Unit& unit : spec.Select(nullptr)) {
    if (!unit->HasProperty("selection.state")) continue;
    if (!states.empty()) states += L' ';
    states += unit->GetProperty("id") + L':' + unit->GetProperty("selection.state");
    if (unit->HasProperty("selection.disabled") && unit->GetProperty("selection.disabled") == L"1")
      states += L'!';
  }
  return states;
}

TEST(SelectionImpl, Cascades) {
  using Act = std::function<void(Selection&, Specification&)>;
  const auto select = [](const wchar_t* id) {
    return [=](Selection& s, Specification& spec) { s.Select(spec.Get(id)); };
  };
  const auto unselect = [](const wchar_t* id) {
    return [=](Selection& s, Specification& spec) { s.Unselect(spec.Get(id)); };
  };
  const auto disable = [](const wchar_t* id) {
    return [=](Selection& s, Specification& spec) { s.Disable(spec.Get(id), L"own reason"); };
  };
  const struct {
    const char* name;
    std::shared_ptr<MemorySpecification> spec;
    std::vector<Act> acts;
    const wchar_t* states;
  } cases[] = {
      {"dependencies pulled in",
       Spec({{{"id", L"a"}, {"selection.state", L"0"}, {"selection.depends", L"b"}},
             {{"id", L"b"}, {"selection.state", L"0"}, {"selection.depends", L"c"}},
             {{"id", L"c"}, {"selection.state", L""}}}),
       {select(L"a")},
       L"a:1 b:1 c:1"},
      {"a selected record left alone, its unselected dependency too",
       Spec({{{"id", L"a"}, {"selection.state", L"1"}, {"selection.depends", L"b"}},
             {{"id", L"b"}, {"selection.state", L"0"}}}),
       {select(L"a")},
       L"a:1 b:0"},
      {"a disabled record is not selected",
       Spec({{{"id", L"a"}, {"selection.state", L"0"}, {"selection.disabled", L"1"}}}),
       {select(L"a")},
       L"a:0!"},
      {"disabling unselects and disables the dependents",
       Spec({{{"id", L"a"}, {"selection.state", L"1"}, {"displayName", L"Alpha"}},
             {{"id", L"b"}, {"selection.state", L"1"}, {"selection.depends", L"a"}, {"displayName", L"Beta"}},
             {{"id", L"c"}, {"selection.state", L"1"}, {"selection.depends", L"b"}},
             {{"id", L"d"}, {"selection.state", L"1"}}}),
       {disable(L"a")},
       L"a:0! b:0! c:0! d:1"},
      {"supportive dependencies dropped when nothing needs them",
       Spec({{{"id", L"s"}, {"selection.state", L"1"}, {"selection.supportive", L""}},
             {{"id", L"n"}, {"selection.state", L"1"}},
             {{"id", L"kept"}, {"selection.state", L"1"}, {"selection.supportive", L""}},
             {{"id", L"a"}, {"selection.state", L"1"}, {"selection.depends", L"s;n;kept"}},
             {{"id", L"b"}, {"selection.state", L"1"}, {"selection.depends", L"kept"}}}),
       {unselect(L"a")},
       L"s:0 n:1 kept:1 a:0 b:1"},
      {"supportive extensions selected with their base",
       Spec({{{"id", L"base"}, {"selection.state", L"0"}},
             {{"id", L"x"},
              {"selection.state", L"0"},
              {"selection.supportive", L""},
              {"selection.extends", L"base"}},
             {{"id", L"y"}, {"selection.state", L"0"}, {"selection.extends", L"base"}}}),
       {select(L"base")},
       L"base:1 x:1 y:0"},
      {"an extension kept by another base",
       Spec({{{"id", L"b1"}, {"selection.state", L"1"}},
             {{"id", L"b2"}, {"selection.state", L"1"}},
             {{"id", L"e"}, {"selection.state", L"1"}, {"selection.extends", L"b1;b2;missing"}}}),
       {unselect(L"b1")},
       L"b1:0 b2:1 e:1"},
      {"an extension kept by a selected dependent",
       Spec({{{"id", L"b"}, {"selection.state", L"1"}},
             {{"id", L"e"}, {"selection.state", L"1"}, {"selection.extends", L"b"}},
             {{"id", L"d"},
              {"selection.state", L"1"},
              {"selection.depends", L"e"},
              {"selection.extends", L"other"}},
             {{"id", L"other"}, {"selection.state", L"1"}}}),
       {unselect(L"b")},
       L"b:0 e:1 d:1 other:1"},
      {"an extension with no base left is unselected",
       Spec({{{"id", L"b1"}, {"selection.state", L"1"}},
             {{"id", L"b2"}, {"selection.state", L"1"}},
             {{"id", L"e"}, {"selection.state", L"1"}, {"selection.extends", L"b1;b2"}}}),
       {unselect(L"b1"), unselect(L"b2")},
       L"b1:0 b2:0 e:0"},
      {"unknown ids ignored",
       Spec({{{"id", L"a"}, {"selection.state", L"0"}, {"selection.depends", L"missing;b"}},
             {{"id", L"b"}, {"selection.state", L"0"}, {"selection.supportive", L""}}}),
       {select(L"a"), unselect(L"a")},
       L"a:0 b:0"},
      {"mutual dependencies selected together",
       Spec({{{"id", L"a"}, {"selection.state", L"0"}, {"selection.depends", L"b"}},
             {{"id", L"b"}, {"selection.state", L"0"}, {"selection.depends", L"a"}}}),
       {select(L"a")},
       L"a:1 b:1"},
      {"mutual dependencies unselected together",
       Spec({{{"id", L"a"}, {"selection.state", L"1"}, {"selection.depends", L"b"}},
             {{"id", L"b"}, {"selection.state", L"1"}, {"selection.depends", L"a"}}}),
       {unselect(L"b")},
       L"a:0 b:0"},
      {"mutual dependencies disabled together",
       Spec({{{"id", L"a"}, {"selection.state", L"1"}, {"selection.depends", L"b"}, {"displayName", L"A"}},
             {{"id", L"b"}, {"selection.state", L"1"}, {"selection.depends", L"a"}, {"displayName", L"B"}}}),
       {disable(L"b")},
       L"a:0! b:0!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelectionImpl selection(c.spec);
    for (const Act& act : c.acts) act(selection, *c.spec);
    EXPECT_EQ(States(*c.spec), c.states);
  }
}

TEST(SelectionImpl, DisableReasonsNameTheFailedComponent) {
  const auto spec = Spec(
      {{{"id", L"a"}, {"selection.state", L"1"}, {"displayName", L"Alpha"}},
       {{"id", L"b"}, {"selection.state", L"0"}, {"selection.depends", L"a"}, {"displayName", L"Beta"}},
       {{"id", L"c"}, {"selection.state", L"0"}, {"selection.depends", L"b"}},
       {{"id", L"only"}, {"selection.state", L"1"}, {"selection.extends", L"a"}, {"displayName", L"Only"}},
       {{"id", L"other"}, {"selection.state", L"1"}},
       {{"id", L"kept"}, {"selection.state", L"1"}, {"selection.extends", L"a;other"}}});
  const std::shared_ptr<Selection> selection = CreateSelection(spec);
  selection->Disable(spec->Get(L"a"), L"Not supported here.");
  EXPECT_EQ(States(*spec), L"a:0! b:0! c:0! only:0! other:1 kept:1");

  const struct {
    const wchar_t* id;
    std::wstring reason;
  } reasons[] = {{L"a", L"Not supported here."},
                 {L"b", Dependent(L"Alpha")},
                 {L"c", Dependent(L"Beta")},
                 {L"only", Dependent(L"Alpha")}};
  for (const auto& r : reasons) {
    std::wstring reason = L"untouched";
    EXPECT_TRUE(selection->IsDisabled(spec->Get(r.id), &reason));
    EXPECT_EQ(reason, r.reason);
  }
  std::wstring reason = L"untouched";
  EXPECT_FALSE(selection->IsDisabled(spec->Get(L"kept"), &reason));
  EXPECT_EQ(reason, L"untouched");

  // Disabling again changes nothing; neither does selecting a disabled record.
  selection->Disable(spec->Get(L"a"), L"second");
  selection->Select(spec->Get(L"b"));
  EXPECT_TRUE(selection->IsDisabled(spec->Get(L"a"), &reason));
  EXPECT_EQ(reason, L"Not supported here.");
  EXPECT_EQ(States(*spec), L"a:0! b:0! c:0! only:0! other:1 kept:1");

  // A disabled record without a reason reads "", and one without a display name fails only when it has
  // dependents to mark.
  const auto bare = Spec({{{"id", L"x"}, {"selection.state", L"1"}, {"selection.disabled", L"1"}},
                          {{"id", L"lone"}, {"selection.state", L"1"}},
                          {{"id", L"named"}, {"selection.state", L"1"}},
                          {{"id", L"user"}, {"selection.state", L"1"}, {"selection.depends", L"named"}}});
  SelectionImpl plain(bare);
  EXPECT_TRUE(plain.IsDisabled(bare->Get(L"x"), &reason));
  EXPECT_EQ(reason, L"");
  plain.Disable(bare->Get(L"lone"), L"gone");
  EXPECT_TRUE(plain.IsDisabled(bare->Get(L"lone")));
  const Common::Error missing = native_testing::Thrown([&] { plain.Disable(bare->Get(L"named"), L"gone"); });
  EXPECT_EQ(Common::Error::GetCode(missing), kPropertyNotFoundCode);
  EXPECT_EQ(Common::Error::ToString(missing), L"Property 'displayName' is not found.");
}

TEST(SelectionImpl, FlagsAndTheirErrors) {
  const auto spec = Spec({{{"id", L"flags"},
                           {"selection.state", L"x"},
                           {"selection.supportive", L"0"},
                           {"selection.noLongerUsed", L"0"},
                           {"selection.disabled", L"0"}},
                          {{"id", L"fixed"}},
                          {{"id", L"a"}, {"selection.state", L"0"}, {"selection.depends", L"fixed"}}});
  SelectionImpl selection(spec);
  const Unit flags = spec->Get(L"flags");
  EXPECT_TRUE(selection.IsSelectable(flags));
  EXPECT_FALSE(selection.IsSelected(flags));
  EXPECT_TRUE(selection.IsSupportive(flags));
  EXPECT_TRUE(selection.IsNoLongerUsed(flags));
  EXPECT_FALSE(selection.IsDisabled(flags));

  const Unit fixed = spec->Get(L"fixed");
  EXPECT_FALSE(selection.IsSelectable(fixed));
  const std::vector<std::function<void()>> refused = {
      [&] { selection.IsSelectable(nullptr); },   [&] { selection.IsSelected(fixed); },
      [&] { selection.IsDisabled(fixed); },       [&] { selection.IsSupportive(fixed); },
      [&] { selection.IsNoLongerUsed(fixed); },   [&] { selection.Select(fixed); },
      [&] { selection.Select(spec->Get(L"a")); },  // through a dependency without selection.state
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown(refused[i])), kInternalErrorCode);
  }
  // The cascade stops at the error and keeps what it did.
  EXPECT_EQ(spec->Get(L"a")->GetProperty("selection.state"), L"1");
}

TEST(SelectionFilter, SelectableRecordsByTheirFlags) {
  const auto spec = Spec({{{"id", L"on"}, {"selection.state", L"1"}},
                          {{"id", L"off"}, {"selection.state", L"0"}},
                          {{"id", L"helper"}, {"selection.state", L"1"}, {"selection.supportive", L""}},
                          {{"id", L"old"}, {"selection.state", L"0"}, {"selection.noLongerUsed", L""}},
                          {{"id", L"fixed"}}});
  const std::shared_ptr<Selection> selection = CreateSelection(spec);
  const auto ids = [&](const std::shared_ptr<SelectionFilter>& filter) {
    std::wstring list;
    for (const Unit& unit : spec->Select(filter)) list += unit->GetProperty("id") + L' ';
    return list;
  };
  auto none = std::make_shared<SelectionFilter>(selection);
  EXPECT_EQ(ids(none), L"on off helper old ");
  auto selected = std::make_shared<SelectionFilter>(selection);
  selected->RequireSelected(true);
  selected->RequireSupportive(false);
  EXPECT_EQ(ids(selected), L"on ");
  auto unused = std::make_shared<SelectionFilter>(selection);
  unused->RequireSelected(false);
  unused->RequireNoLongerUsed(true);
  EXPECT_EQ(ids(unused), L"old ");
  auto supportive = std::make_shared<SelectionFilter>(selection);
  supportive->RequireSupportive(true);
  EXPECT_EQ(ids(supportive), L"helper ");
}

}  // namespace
}  // namespace DezudororoInstaller
