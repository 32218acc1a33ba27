// The product-checking framework of brovin's upgrade actions in this process: the version rule and the range
// test as one table, the run-once operations, the checking runner and the installation context (the
// administrators and power-user tests through the token-membership seam, since Wine's token is always an
// administrator's), over sessions of the test package.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "inst_supp/Tavrix/source/customactions/upgrade/product_checks.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/custom_action/impl/action_logic.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "testing/folders.h"
#include "testing/msi/session.h"
#include "testing/override.h"
#include "testing/thrown.h"
#include "winex/security.h"

namespace Tavrix::Upgrade {
namespace {

using Lines = std::vector<std::string>;

std::unique_ptr<inst_supp_test::Session> OpenSession() {
  return std::make_unique<inst_supp_test::Session>(
      native_testing::ProgramFolder() + L"\\brovin_session.msi",
      std::vector<std::pair<std::wstring, std::wstring>>{{ca_data::kAnnouncedProperty, inst_supp_test::ProcessStore()}},
      false);
}

TEST(Versions, RuleAndRangeAsOneTable) {
  struct Case {
    const wchar_t* version;
    const wchar_t* low;
    const wchar_t* high;
    unsigned attributes;
    bool in;
  } cases[] = {
      {L"18.1.41198", L"18.0.0", L"19.0.0", 0, true},
      {L"18.1.0.41198", L"18.1.41198", L"19.0.0", 0x100, true},    // four numbers: the third skipped
      {L"18.1.5.41198", L"18.1.41198", L"19.0.0", 0x100, true},    // ... whatever it is
      {L"18.1.41198", L"18.1.41198", L"19.0.0", 0, false},         // equal to the minimum, not inclusive
      {L"19.0.0", L"18.0.0", L"19.0.0", 0x200, true},
      {L"19.0.0", L"18.0.0", L"19.0.0", 0x100, false},             // equal to the maximum, not inclusive
      {L"18.5", L"0.0.0", L"19.0.0", 0x100, true},                 // one dot: 0.0.0
      {L"18.5", L"0.0.1", L"19.0.0", 0x300, false},
      {L"18.1.41198", L"18.0.0", L"19.0.0", 0x302, false},         // only detect
      {L"18.1.41198", L"18.0.0", L"", 0x300, false},               // an empty maximum admits nothing above 0.0.0
      {L"18.1.41198", L"", L"19.0.0", 0x400, true},                // other bits ignored
      {L"0.0.0", L"", L"", 0x100, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsVersionInRange(c.version, c.low, c.high, std::to_wstring(c.attributes)), c.in)
        << Common::WideToUtf8(c.version) << " " << Common::WideToUtf8(c.low) << " " << Common::WideToUtf8(c.high)
        << " " << c.attributes;
  }
  const ParsedVersion four = ParseVersion(L"18.1.0.41198");
  EXPECT_TRUE(four.valid);
  EXPECT_EQ(four, (ParsedVersion{true, 18, 1, 41198}));
  EXPECT_FALSE(ParseVersion(L"18.5").valid);
}

class CountingOperation final : public Operation {
 public:
  explicit CountingOperation(int& runs, bool fail = false) : runs_(runs), fail_(fail) {}
  void Execute() override {
    ++runs_;
    if (fail_) throw InternalError(COMMON_ERROR_SITE);
  }

 private:
  int& runs_;
  bool fail_;
};

class FixedResult final : public ResultHolder {
 public:
  explicit FixedResult(std::wstring text) : text_(std::move(text)) {}
  std::wstring GetResult() override { return text_; }

 private:
  std::wstring text_;
};

std::wstring Property(MSIHANDLE install, const wchar_t* name) { return msi_api::getprop(install, name); }

TEST(Operations, RunOnceBehindTheirDoneProperty) {
  auto session = OpenSession();
  const MSIHANDLE install = session->handle();
  const TracerPtr tracer = CustomAction::MakeActionTracer(install, L"Check");
  int runs = 0;
  OperationPtr wrapped = std::make_unique<OperationWrap>(
      std::make_unique<OperationSwitch>(std::make_unique<CountingOperation>(runs), std::make_unique<InvalidOperation>()),
      L"CHECK_DONE", tracer, install);
  wrapped->Execute();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Property(install, L"CHECK_DONE"), L"1");
  wrapped->Execute();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(session->TakeLines(), (Lines{"Check: `anonymous-namespace'::OperationWrap::Execute: already done 'CHECK_DONE'."}));

  // A second run of the switch itself raises; a failed run keeps the done property.
  OperationSwitch once(std::make_unique<CountingOperation>(runs), std::make_unique<InvalidOperation>());
  once.Execute();
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { once.Execute(); })), kInternalError);
  int failed_runs = 0;
  OperationWrap failing(std::make_unique<CountingOperation>(failed_runs, true), L"FAILING_DONE", tracer, install);
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { failing.Execute(); })), kInternalError);
  EXPECT_EQ(Property(install, L"FAILING_DONE"), L"1");
  failing.Execute();
  EXPECT_EQ(failed_runs, 1);

  // Missing parts are refused.
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown(
                [&] { OperationWrap(nullptr, L"X", tracer, install); })),
            kInternalError);
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { CheckingOperations(install, nullptr, tracer); })),
            kInternalError);
}

TEST(Operations, CheckingOperationsTurnAReportIntoTheFatalError) {
  auto session = OpenSession();
  const MSIHANDLE install = session->handle();
  const TracerPtr tracer = CustomAction::MakeActionTracer(install, L"Check");
  MsiSetPropertyW(install, L"FatalErrorDetails", L"before");
  CheckingOperations empty(install, std::make_shared<StringCollector>(), tracer);
  empty.Execute();
  EXPECT_EQ(session->TakeLines(), (Lines{"Check: `anonymous-namespace'::CheckingOperations::Execute: Done."}));
  EXPECT_EQ(Property(install, L"FatalErrorDetails"), L"before");

  int runs = 0;
  CheckingOperations reporting(install, std::make_shared<FixedResult>(L"Products found\n list\n"), tracer);
  reporting.Add(std::make_unique<CountingOperation>(runs));
  reporting.Add(std::make_unique<CountingOperation>(runs));
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { reporting.Execute(); })), kInternalError);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(Property(install, L"FatalErrorDetails"), L"Products found\n list\n");
  EXPECT_EQ(session->TakeLines(), (Lines{"Check: `anonymous-namespace'::CheckingOperations::Execute: Restrictions are "
                                         "not met: Products found\n list\n"}));
}

// The token checks answered by the test: members of the groups whose RIDs are listed.
std::vector<DWORD> g_member_of;
bool AnswerMembership(PSID sid) {
  const DWORD rid = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
  for (DWORD member : g_member_of) {
    if (member == rid) return true;
  }
  return false;
}

TEST(Context, ByAllUsers) {
  auto session = OpenSession();
  const MSIHANDLE install = session->handle();
  const TracerPtr tracer = CustomAction::MakeActionTracer(install, L"Check");
  native_testing::Override<bool (*)(PSID)> membership(Windows::detail::g_token_membership_calls.check,
                                                      &AnswerMembership);
  struct Case {
    const wchar_t* all_users;
    std::vector<DWORD> groups;
    const char* line;  // null: refused
  } cases[] = {
      {L"", {}, "PerUserChecker created"},
      {L"1", {}, "PerMachineChecker created"},
      {L"2", {DOMAIN_ALIAS_RID_ADMINS}, "PerMachineChecker created"},
      {L"2", {DOMAIN_ALIAS_RID_POWER_USERS}, "PerMachineChecker created"},
      {L"2", {}, "AdminPerUserChecker created"},
      {L"3", {}, nullptr},
  };
  for (const Case& c : cases) {
    g_member_of = c.groups;
    MsiSetPropertyW(install, L"ALLUSERS", c.all_users);
    session->TakeLines();
    const Common::Error error = native_testing::Thrown([&] { CreateCheckingContext(install, *tracer); });
    const std::string expected = c.line != nullptr ? c.line : "property 'ALLUSERS' contains unsupported value.";
    EXPECT_EQ(session->TakeLines(), (Lines{"Check: `anonymous-namespace'::CreateCheckingContext: " + expected}))
        << Common::WideToUtf8(c.all_users);
    EXPECT_EQ(static_cast<bool>(error), c.line == nullptr) << Common::WideToUtf8(c.all_users);
  }
}

}  // namespace
}  // namespace Tavrix::Upgrade
