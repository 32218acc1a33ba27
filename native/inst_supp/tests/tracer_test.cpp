// The tracer in one process: a capturing tracer in place of the installer log.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"

namespace {

using namespace CustomActionFramework;

class CapturingTracer final : public TracerImpl {
 public:
  void WriteLine(const std::wstring& line) override {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(line);
  }
  // The lines so far without their stamps, each checked to start with one; cleared.
  std::vector<std::wstring> Take() {
    static const std::wregex stamp(L"^\\[[0-2][0-9]:[0-5][0-9]:[0-5][0-9]:[0-9]{3}\\]: ");
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::wstring> texts;
    for (const std::wstring& line : lines_) {
      std::wsmatch match;
      EXPECT_TRUE(std::regex_search(line, match, stamp)) << std::string(line.begin(), line.end());
      texts.push_back(match.empty() ? line : line.substr(match.length(0)));
    }
    lines_.clear();
    return texts;
  }

 private:
  std::mutex lock_;
  std::vector<std::wstring> lines_;
};

using Lines = std::vector<std::wstring>;

TEST(TraceStamp, HoursToMillisecondsZeroPadded) {
  EXPECT_EQ(FormatTraceStamp(9, 5, 3, 7), L"[09:05:03:007]: ");
  EXPECT_EQ(FormatTraceStamp(23, 59, 59, 999), L"[23:59:59:999]: ");
  EXPECT_EQ(FormatTraceStamp(0, 0, 0, 0), L"[00:00:00:000]: ");
}

TEST(ScopeTrace, ShortNames) {
  const struct {
    const wchar_t* name;
    const wchar_t* prefix;
  } cases[] = {
      {L"CustomActionFramework::CADataOutputTraced::GetProperty", L"CADataOutputTraced::GetProperty: "},
      {L"A::B::C::D", L"C::D: "},
      {L"Agent::Execute", L"Agent::Execute: "},
      {L"AgentDisableAutoMount", L"AgentDisableAutoMount: "},
      {L"::Execute", L"::Execute: "},
      {L"", L": "},
  };
  for (const auto& c : cases) EXPECT_EQ(ScopePrefix(c.name), c.prefix) << std::string(c.name, c.name + wcslen(c.name));
}

TEST(Tracer, LinesCarryTheOpenScopesAndTheThreadPrefix) {
  auto tracer = std::make_shared<CapturingTracer>();
  tracer->Write(L"outside");
  {
    ScopeTrace action(tracer, L"StartServices", false);
    tracer->Write(L"in the action");
    {
      ScopeTrace check(tracer, L"Services::CheckServiceHealth::Execute");
      {
        ThreadMark mark(tracer, L"brimwald");
        tracer->Write(L"state 4");
      }
      tracer->Write(L"no mark\nsecond line");
    }
    tracer->Write(L"inner closed");
  }
  tracer->Write(L"all closed");
  EXPECT_EQ(tracer->Take(), (Lines{L"outside", L"StartServices: in the action",
                                   L"StartServices: CheckServiceHealth::Execute: started.",
                                   L"(brimwald) StartServices: CheckServiceHealth::Execute: state 4",
                                   L"StartServices: CheckServiceHealth::Execute: no mark\nsecond line",
                                   L"StartServices: CheckServiceHealth::Execute: completed.",
                                   L"StartServices: inner closed", L"all closed"}));
  EXPECT_EQ(tracer->GetThreadMark(), nullptr);
}

TEST(Tracer, WorkerThreadHasOnlyItsOwnPrefix) {
  auto tracer = std::make_shared<CapturingTracer>();
  ScopeTrace action(tracer, L"StartServices", false);
  ThreadMark mark(tracer, L"main");
  std::thread worker([&] {
    tracer->Write(L"plain");
    ThreadMark own(tracer, L"worker");
    tracer->Write(L"marked");
  });
  worker.join();
  tracer->Write(L"after");
  EXPECT_EQ(tracer->Take(), (Lines{L"plain", L"(worker) marked", L"(main) StartServices: after"}));
}

TEST(TraceLine, PiecesMakeOneEntryAtTheEndOfTheStatement) {
  auto tracer = std::make_shared<CapturingTracer>();
  const wchar_t* none = nullptr;
  Trace(*tracer, "caf\xC3\xA9 ") << L"wide " << none << std::wstring(L"string ") << -42 << L" " << 7u << L" "
                                 << true << false << std::string(" narrow");
  EXPECT_EQ(tracer->Take(), (Lines{L"caf\u00E9 wide string -42 7 10 narrow"}));
  {
    TraceLine kept = Trace(*tracer, L"kept");
    {
      TraceLine copy = kept;
      copy << L" and copied";
    }
    EXPECT_TRUE(tracer->Take().empty());
  }
  EXPECT_EQ(tracer->Take(), (Lines{L"kept and copied"}));
  Common::Error error = MakeFrameworkError(COMMON_ERROR_SITE, kGetPropertyErrorCode, L"INSTALLDIR");
  Trace(*tracer, L"failed: ") << error;
  const Lines lines = tracer->Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], L"failed: " + Common::FormatErrorChain(error));
}

TEST(FrameworkErrors, CodesAndTexts) {
  const struct {
    std::uint32_t code;
    const wchar_t* text;
  } cases[] = {
      {kInternalErrorCode, L"An internal error."},
      {kGetPropertyErrorCode, L"Failed to get property 'INSTALLDIR'."},
      {kSetPropertyErrorCode, L"Failed to set property 'INSTALLDIR'."},
      {kUserCancelledErrorCode, L"The installation has been canceled by user."},
  };
  for (const auto& c : cases) {
    const Common::Error error = MakeFrameworkError(COMMON_ERROR_SITE, c.code, L"INSTALLDIR");
    EXPECT_EQ(Common::Error::GetCode(error), c.code);
    EXPECT_EQ(Common::Error::ToString(error), c.text);
  }
}

}  // namespace
