// The installation's own steps in installer sessions over the steps package: the upgrade properties without
// advertised products (product states scripted), the Hyper-V check on Wine's WMI and through a fake of its
// query, and the Cancel button's command.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "dezudororo/zentrova/raw/common/install_steps/install_steps.h"
#include "fennik/machine_checks.h"
#include "inst_supp/msi_supp/custom_action_framework/export_guard.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"
#include "testing/msi/forwarding_win_api.h"
#include "testing/folders.h"
#include "testing/msi/session.h"
#include "testing/override.h"

namespace {

using inst_supp_test::HasLine;
using inst_supp_test::Session;
using Lines = std::vector<std::string>;

const std::wstring kA = L"{AAAAAAAA-0000-0000-0000-000000000001}";
const std::wstring kB = L"{BBBBBBBB-0000-0000-0000-000000000002}";
const std::wstring kC = L"{CCCCCCCC-0000-0000-0000-000000000003}";

std::wstring Package() {
  return native_testing::ProgramFolder() + L"\\zentrova_steps.msi";
}

class ScriptedStates final : public inst_supp_test::ForwardingWinApi {
 public:
  explicit ScriptedStates(std::map<std::wstring, INSTALLSTATE> states) : states_(std::move(states)) {}
  INSTALLSTATE QueryProductState(const std::wstring& product) override {
    queried.push_back(product);
    const auto found = states_.find(product);
    return found != states_.end() ? found->second : INSTALLSTATE_UNKNOWN;
  }
  std::vector<std::wstring> queried;

 private:
  std::map<std::wstring, INSTALLSTATE> states_;
};

// Counts the writes of the wrapped installer properties.
class CountingProperties final : public CustomActionFramework::PropertyStorageApi {
 public:
  explicit CountingProperties(MSIHANDLE install) : real_(install) {}
  bool GetProperty(const std::wstring& name, std::wstring& value) override {
    return real_.GetProperty(name, value);
  }
  bool SetProperty(const std::wstring& name, const std::wstring& value) override {
    ++writes[name];
    return real_.SetProperty(name, value);
  }
  std::map<std::wstring, int> writes;

 private:
  CustomActionFramework::CMDProperties real_;
};

struct HideCase {
  const char* name;
  std::wstring old_products;
  std::map<std::wstring, INSTALLSTATE> states;
  std::wstring expected;
  int writes;
};

TEST(HideAdvertisedProducts, DropsOnlyAdvertisedCodesAndWritesOnlyWhatChanged) {
  const HideCase cases[] = {
      {"second advertised",
       kA + L";" + kB,
       {{kA, INSTALLSTATE_DEFAULT}, {kB, INSTALLSTATE_ADVERTISED}},
       kA,
       1},
      {"all advertised",
       kA + L";" + kB,
       {{kA, INSTALLSTATE_ADVERTISED}, {kB, INSTALLSTATE_ADVERTISED}},
       L"",
       1},
      {"none advertised",
       kA + L";" + kB,
       {{kA, INSTALLSTATE_DEFAULT}, {kB, INSTALLSTATE_ABSENT}},
       kA + L";" + kB,
       0},
  };
  for (const HideCase& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(Package(), {{L"OLD_PRODUCTS", c.old_products}, {L"OTHER_PRODUCTS", kC}});
    auto properties = std::make_shared<CountingProperties>(session.handle());
    auto api = std::make_shared<ScriptedStates>(c.states);
    HideAdvertisedProducts command(std::make_shared<CustomActionFramework::MsiTracer>(session.handle()),
                                   std::make_shared<SimpleDB::Msi::QueriesFactory>(session.handle()),
                                   properties, api);
    command.Execute();
    EXPECT_EQ(msi_api::getprop(session.handle(), L"OLD_PRODUCTS"), c.expected);
    EXPECT_EQ(msi_api::getprop(session.handle(), L"OTHER_PRODUCTS"), kC);
    // Two rows name OLD_PRODUCTS: the second pass reads what the first left and drops nothing more.
    EXPECT_EQ(properties->writes[L"OLD_PRODUCTS"], c.writes);
    EXPECT_EQ(properties->writes.count(L"OTHER_PRODUCTS"), 0u);
    const Lines lines = session.TakeLines();
    EXPECT_TRUE(HasLine(lines, "actionProperty = OLD_PRODUCTS, value = ")) << lines.size();
    EXPECT_TRUE(HasLine(lines, "code = {CCCCCCCC-0000-0000-0000-000000000003}, state = -1"));
    EXPECT_EQ(HasLine(lines, "Hide product '{BBBBBBBB-0000-0000-0000-000000000002}'."),
              c.states.at(kB) == INSTALLSTATE_ADVERTISED);
  }
}

TEST(HideAdvertisedProducts, SkipsEmptyProperties) {
  Session session(Package(), {});
  auto api = std::make_shared<ScriptedStates>(std::map<std::wstring, INSTALLSTATE>{});
  auto tracer = std::make_shared<CustomActionFramework::MsiTracer>(session.handle());
  HideAdvertisedProducts(tracer, std::make_shared<SimpleDB::Msi::QueriesFactory>(session.handle()),
                         std::make_shared<CustomActionFramework::CMDProperties>(session.handle()), api)
      .Execute();
  EXPECT_TRUE(api->queried.empty());
}

TEST(HyperVCheck, WineHasNoHyperVFeature) {
  Session session(Package(), {});
  EXPECT_EQ(MsiHyperVCheckOSBody(session.handle()), 1603u);
  const Lines lines = session.TakeLines();
  EXPECT_TRUE(HasLine(lines, "TAVRIX:HyperVCheckOS called"));
  EXPECT_TRUE(HasLine(lines, "TAVRIX:ZentrovaRaw::CheckHyperVOperatingSystem returns 'true'"));
  EXPECT_TRUE(HasLine(
      lines, "TAVRIX:ZentrovaRaw::IsHyperVFeatureEnabled returns 'false', name = 'Microsoft-Hyper-V'"))
      << lines.size();
  EXPECT_EQ(msi_api::getprop(session.handle(), L"HYPERV_ROLE_ENABLED"), L"");
}

TEST(HyperVCheck, AHostWithTheFeatureIsFlagged) {
  ZentrovaRaw::detail::MachineCalls calls = ZentrovaRaw::detail::g_machine_calls;
  calls.query_wmi_single_value = [](const std::wstring&, const std::wstring& condition, const std::wstring&,
                                    std::wstring& value) {
    value = L"Hyper-V";
    return condition == L"InstallState=1 and Name='Microsoft-Hyper-V'";
  };
  native_testing::Override fake(ZentrovaRaw::detail::g_machine_calls, calls);
  Session session(Package(), {});
  EXPECT_EQ(MsiHyperVCheckOSBody(session.handle()), 0u);
  EXPECT_EQ(msi_api::getprop(session.handle(), L"HYPERV_ROLE_ENABLED"), L"1");
  EXPECT_TRUE(
      HasLine(session.TakeLines(),
              "TAVRIX:ZentrovaRaw::IsHyperVFeatureEnabled returns 'true', name = 'Microsoft-Hyper-V'"));

  // An unsuitable Windows stops before the feature query.
  calls.is_version_or_greater = [](WORD, WORD, WORD) { return false; };
  calls.verify_version_info = [](LPOSVERSIONINFOEXW, DWORD, DWORDLONG) -> BOOL WINAPI { return TRUE; };
  native_testing::Override old(ZentrovaRaw::detail::g_machine_calls, calls);
  EXPECT_EQ(MsiHyperVCheckOSBody(session.handle()), 1603u);
  EXPECT_TRUE(HasLine(session.TakeLines(), "TAVRIX:ZentrovaRaw::CheckHyperVOperatingSystem returns 'false'"));
}

TEST(HyperVCheck, WhatTheCheckCannotHandleReachesTheExportGuard) {
  ZentrovaRaw::detail::MachineCalls calls = ZentrovaRaw::detail::g_machine_calls;
  calls.query_wmi_single_value = [](const std::wstring&, const std::wstring&, const std::wstring&,
                                    std::wstring&) -> bool { throw std::runtime_error("no memory for the query"); };
  native_testing::Override fake(ZentrovaRaw::detail::g_machine_calls, calls);
  Session session(Package(), {});
  EXPECT_EQ(CustomActionFramework::RunGuardedExport(session.handle(), L"MsiHyperVCheckOS", ERROR_INSTALL_FAILURE,
                                                    &MsiHyperVCheckOSBody),
            1603u);
  EXPECT_TRUE(HasLine(session.TakeLines(), "MsiHyperVCheckOS: unexpected exception: no memory for the query"));
}

class RecordingCancel final : public CustomActionFramework::CancelControl {
 public:
  explicit RecordingCancel(std::vector<int>& calls) : calls_(calls) {}
  void Enable(bool enable) override { calls_.push_back(enable ? 1 : 0); }

 private:
  std::vector<int>& calls_;
};

TEST(DisableCancel, HidesTheButtonWithinItsScope) {
  Session session(Package(), {});
  std::vector<int> calls;
  Cancel::DisableCancelCommand(std::make_shared<CustomActionFramework::MsiTracer>(session.handle()),
                               std::make_unique<RecordingCancel>(calls))
      .Execute();
  EXPECT_EQ(calls, std::vector<int>{0});
  const Lines lines = session.TakeLines();
  EXPECT_TRUE(HasLine(lines, "DisableCancelCommand::Execute: started.")) << lines.size();
  EXPECT_TRUE(HasLine(lines, "DisableCancelCommand::Execute: completed."));
}

}  // namespace
