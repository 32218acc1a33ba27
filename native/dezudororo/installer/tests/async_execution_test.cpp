#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "dezudororo/installer/include/installer/common.h"

namespace DezudororoInstaller {
namespace {

class Recorder : public AsyncCompletionHandler {
 public:
  Recorder() : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Recorder() override { CloseHandle(done_); }
  void OnCompleted(const std::wstring& name, const Common::Error& error) override {
    name_ = name;
    error_ = error;
    ++calls_;
    thread_ = GetCurrentThreadId();
    keep_.reset();  // the last reference, when a test hands it over
    SetEvent(done_);
  }
  bool WaitDone() { return WaitForSingleObject(done_, 10000) == WAIT_OBJECT_0; }

  std::wstring name_;
  Common::Error error_;
  int calls_ = 0;
  DWORD thread_ = 0;
  std::shared_ptr<AsyncExecution> keep_;

 private:
  HANDLE done_;
};

template <typename Body>
class LambdaJob : public AsyncJob {
 public:
  explicit LambdaJob(Body body) : body_(body) {}
  void Execute() override { body_(); }

 private:
  Body body_;
};

template <typename Body>
std::unique_ptr<AsyncJob> Job(Body body) {
  return std::make_unique<LambdaJob<Body>>(body);
}

TEST(AsyncExecution, ReportsEachWayAJobEnds) {
  struct Case {
    const char* label;
    std::unique_ptr<AsyncJob> job;
    std::uint32_t code;
  };
  Case cases[] = {
      {"returns", Job([] {}), 0},
      {"throws an error", Job([] { throw Common::MakeError(COMMON_ERROR_SITE, 0x1234); }), 0x1234},
      {"throws an integer", Job([] { throw 5; }), kInternalErrorCode},
      {"throws std::exception", Job([] { throw std::runtime_error("x"); }), kInternalErrorCode},
  };
  for (Case& c : cases) {
    Recorder recorder;
    {
      auto execution = AsyncExecution::Create(std::move(c.job), &recorder, L"job");
      execution->Run();
    }  // the destructor waits for the thread
    EXPECT_EQ(recorder.calls_, 1) << c.label;
    EXPECT_EQ(recorder.name_, L"job") << c.label;
    EXPECT_EQ(Common::Error::GetCode(recorder.error_), c.code) << c.label;
    EXPECT_NE(recorder.thread_, GetCurrentThreadId()) << c.label;
  }
}

TEST(AsyncExecution, ForeignThrowGetsTheRoutinesSite) {
  Recorder recorder;
  {
    auto execution = AsyncExecution::Create(Job([] { throw 5; }), &recorder, L"n");
    execution->Run();
  }
  const Common::ErrorRecord* record = recorder.error_.Record();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Common::Error::ToString(recorder.error_), L"An internal error.");
  EXPECT_STREQ(record->location.function, "DezudororoInstaller::AsyncExecution::Routine");
  EXPECT_EQ(record->location.line, 49u);
}

TEST(AsyncExecution, WithoutHandlerAThrowingJobEndsQuietly) {
  bool ran = false;
  {
    auto execution = AsyncExecution::Create(Job([&ran] {
                                              ran = true;
                                              throw 1;
                                            }),
                                            nullptr, L"n");
    execution->Run();
  }
  EXPECT_TRUE(ran);
}

TEST(AsyncExecution, LastReferenceReleasedInsideOnCompletedDoesNotWaitForItself) {
  Recorder recorder;
  bool job_deleted = false;
  struct Flagging : AsyncJob {
    bool* deleted;
    explicit Flagging(bool* d) : deleted(d) {}
    ~Flagging() override { *deleted = true; }
    void Execute() override {}
  };
  auto execution = AsyncExecution::Create(std::make_unique<Flagging>(&job_deleted), &recorder, L"n");
  recorder.keep_ = execution;
  execution->Run();
  execution.reset();
  ASSERT_TRUE(recorder.WaitDone());  // a self-wait would hang here
  EXPECT_TRUE(job_deleted);
}

TEST(AsyncExecution, RunAgainWaitsForTheEarlierThread) {
  Recorder recorder;
  int runs = 0;
  auto execution = AsyncExecution::Create(Job([&runs] {
                                            Sleep(50);
                                            ++runs;
                                          }),
                                          &recorder, L"n");
  execution->Run();
  execution->Run();
  execution.reset();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(recorder.calls_, 2);
}

TEST(ReturnCodeError, MakesAndRecognises) {
  EXPECT_FALSE(MakeReturnCodeError(COMMON_ERROR_SITE, 0, L"nothing"));
  EXPECT_FALSE(IsReturnCodeError(Common::Error()));

  Common::Error error = MakeReturnCodeError(COMMON_ERROR_SITE, 1602, L"stop here");
  ASSERT_TRUE(error);
  EXPECT_EQ(Common::Error::GetCode(error), 1602u);
  EXPECT_EQ(Common::Error::ToString(error), L"stop here");
  const Common::ErrorRecord* record = error.Record();
  EXPECT_EQ(record->kind->GetNumberField(record, "IsReturnCode"), 1u);
  EXPECT_EQ(record->kind->GetNumberField(record, "Other"), 0u);
  EXPECT_STREQ(record->kind->GetFieldNames(record), "IsReturnCode,$module");
  EXPECT_TRUE(IsReturnCodeError(error));

  Common::Error plain = Common::MakeError(COMMON_ERROR_SITE, 1602);
  struct Case {
    const char* label;
    Common::Error error;
    bool expected;
  };
  const Case cases[] = {
      {"plain error", plain, false},
      {"level 1 over a return code", MakeTraceLevelError(COMMON_ERROR_SITE, 1, error), true},
      {"level 2 over a return code", MakeTraceLevelError(COMMON_ERROR_SITE, 2, error), false},
      {"level 1 over a plain error", MakeTraceLevelError(COMMON_ERROR_SITE, 1, plain), false},
      {"two trace levels", MakeTraceLevelError(COMMON_ERROR_SITE, 1, MakeTraceLevelError(COMMON_ERROR_SITE, 1, error)),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsReturnCodeError(c.error), c.expected) << c.label;
}

TEST(ReturnCodeError, CopiesItsText) {
  std::wstring text = L"temporary";
  Common::Error error = MakeReturnCodeError(COMMON_ERROR_SITE, 5, text.c_str());
  text.assign(L"changed!!");
  EXPECT_EQ(Common::Error::ToString(error), L"temporary");
}

}  // namespace
}  // namespace DezudororoInstaller
