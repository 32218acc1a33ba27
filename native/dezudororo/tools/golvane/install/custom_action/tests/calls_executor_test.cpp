// The calls executor over bound calls of a test object whose calls fail, throw or end at will.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>

#include "common/sync.h"
#include "dezudororo/tools/golvane/install/custom_action/calls_executor.h"

namespace Registration {
namespace {

// Failing names fail until their count of failures is used up; "throw" throws a standard exception.
class Target {
 public:
  void Call(const std::wstring& name, int value) const {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++runs_[name];
      total_ += value;
    }
    if (name == L"throw") throw std::runtime_error("not a Common::Error");
    std::lock_guard<std::mutex> guard(mutex_);
    auto failing = failures_.find(name);
    if (failing != failures_.end() && failing->second > 0) {
      --failing->second;
      throw Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x1C90006, "failed");
    }
  }
  int Runs(const std::wstring& name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = runs_.find(name);
    return found == runs_.end() ? 0 : found->second;
  }
  // Ends only once released.
  void Blocked(const std::wstring&) const { release_.Wait(); }

  mutable std::mutex mutex_;
  mutable std::map<std::wstring, int> runs_;
  mutable std::map<std::wstring, int> failures_;
  mutable int total_ = 0;
  mutable Common::Event release_{true, false};
};

TEST(CallsExecutor, NothingQueuedReturnsAtOnce) {
  CallsExecutor executor;
  EXPECT_TRUE(executor.IsEmpty());
  executor.Run();
  EXPECT_TRUE(executor.GetResults().empty());
}

TEST(CallsExecutor, RetryRunsOnlyTheFailedCallAndResultsKeepAll) {
  Target target;
  target.failures_[L"b"] = 1;
  CallsExecutor executor;
  for (const wchar_t* name : {L"a", L"b", L"c"}) {
    executor.Add(name, DezudororoInstaller::MakeCall(&target, &Target::Call, std::wstring(name), 1));
  }
  EXPECT_FALSE(executor.IsEmpty());
  executor.Run();
  auto results = executor.GetResults();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[L"a"]);
  EXPECT_EQ(Common::Error::GetCode(results[L"b"]), 0x1C90006u);
  EXPECT_FALSE(results[L"c"]);

  executor.Run();
  EXPECT_EQ(target.Runs(L"a"), 1);
  EXPECT_EQ(target.Runs(L"b"), 2);
  EXPECT_EQ(target.Runs(L"c"), 1);
  results = executor.GetResults();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[L"b"]);
  // Nothing failed: a third run starts nothing.
  executor.Run();
  EXPECT_EQ(target.Runs(L"b"), 2);
}

TEST(CallsExecutor, AnotherExceptionIsTheInternalError) {
  Target target;
  CallsExecutor executor;
  executor.Add(L"throw", DezudororoInstaller::MakeCall(&target, &Target::Call, std::wstring(L"throw"), 0));
  executor.Run();
  const Common::Error error = executor.GetResults()[L"throw"];
  EXPECT_EQ(Common::Error::GetCode(error), 0x624E20u);
  EXPECT_EQ(Common::Error::ToString(error), L"An internal error.");
}

TEST(CallsExecutor, ACallEndingEarlyDoesNotEndTheWait) {
  Target target;
  CallsExecutor executor;
  executor.Add(L"fast", DezudororoInstaller::MakeCall(&target, &Target::Call, std::wstring(L"fast"), 0));
  executor.Add(L"slow", DezudororoInstaller::MakeCall(&target, &Target::Blocked, std::wstring(L"slow")));
  std::atomic<bool> returned{false};
  std::pair<CallsExecutor*, std::atomic<bool>*> context{&executor, &returned};
  Common::Thread runner(
      [](void* argument) -> DWORD {
        auto* pair = static_cast<std::pair<CallsExecutor*, std::atomic<bool>*>*>(argument);
        pair->first->Run();
        pair->second->store(true);
        return 0;
      },
      &context);
  // The fast call has reported long before the slow one is released.
  for (int i = 0; i < 200 && target.Runs(L"fast") == 0; ++i) Sleep(5);
  Sleep(50);
  EXPECT_FALSE(returned.load());
  target.release_.Set();
  runner.Wait();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(executor.GetResults().size(), 2u);
}

TEST(CallsExecutor, ManyRunsLoseNoWakeUp) {
  Target target;
  CallsExecutor executor;
  for (const wchar_t* name : {L"a", L"b", L"c", L"d"}) {
    target.failures_[name] = 1000;
    executor.Add(name, DezudororoInstaller::MakeCall(&target, &Target::Call, std::wstring(name), 1));
  }
  for (int run = 0; run < 300; ++run) executor.Run();
  EXPECT_EQ(target.total_, 4 * 300);
}

}  // namespace
}  // namespace Registration
