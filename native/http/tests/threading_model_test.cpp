// The threading model on real libevent loops: worker pools, heart beats, the watchdog's count, the main
// loop's command channel and Stop waiting for the jobs of a loop.
#include <gtest/gtest.h>

#include <event2/event.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "http/include/http/request_job.h"
#include "http/include/http/threading_model.h"
#include "loop_support.h"

namespace {

using Http::ThreadingModel;

// Runs ThreadingModel and EventLoopControl on real libevent loops and judges them by log lines,
// heart beats and counted watchdog cycles. A test of a running model builds a Model from Settings,
// starts it, waits for a condition with a time limit and stops it. The observer's count is atomic
// because the test thread polls it while the model is running. Shutdown is tested with a job that
// finishes late, and the hang of all workers in a child process, since it ends the process it
// happens in.
struct Observer final : Http::MonitorCallback {
  void OnWatchdogCycle() override { ++cycles; }
  std::atomic<int> cycles{0};
};

struct Model {
  explicit Model(const Http::ThreadingSettings& settings) {
    http_test::InitializeLoops();
    base = event_base_new();
    model = ThreadingModel::Create(base, &observer, settings, nullptr);
  }
  ~Model() {
    // The model was created on this base and holds a pointer to the observer, so it is destroyed
    // before the base is freed and while the observer still exists.
    model.reset();
    event_base_free(base);
  }
  event_base* base;
  Observer observer;
  std::unique_ptr<ThreadingModel> model;
};

// The last three parameters share a type, so swapped values compile silently. Their order is
// watchdog period, heart beat period, then the age at which a beat is too old.
Http::ThreadingSettings Settings(std::uint16_t threads, std::int32_t awakening, std::int32_t heart_beat,
                                 std::int32_t limit) {
  Http::ThreadingSettings settings;
  settings.threads = threads;
  settings.monitor_awakening_period = awakening;
  settings.heart_beat_period = heart_beat;
  settings.no_heart_beat_time_limit = limit;
  return settings;
}

// A beat of 0 means that none has happened yet and counts as alive at any time. Otherwise the age
// must be strictly below the limit: 999999 - 100000 = 899999 is alive, 1000000 - 100000 = 900000
// is not.
TEST(ThreadingModel, AWorkerIsAliveBeforeItsFirstBeatAndUntilItsBeatIsAsOldAsTheLimit) {
  const struct {
    std::uint64_t beat, now;
    bool alive;
  } cases[] = {
      {0, 5000000, true},
      {100000, 999999, true},
      {100000, 1000000, false},
      {100000, 100000, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ThreadingModel::IsAlive(c.beat, c.now, 900000), c.alive) << c.beat << " " << c.now;
}

TEST(ThreadingModel, WithoutThreadsTheWatchdogCountsNoneAndNeverReportsAHang) {
  http_test::LineLog log;
  Model m(Settings(0, 100, 15000, 900000));
  ASSERT_NE(m.model, nullptr);
  EXPECT_TRUE(m.model->Workers().empty());
  m.model->Start();
  ASSERT_TRUE(http_test::WaitUntil([&] { return m.observer.cycles >= 3; }, 10000));
  m.model->Stop();
  // None alive is a hang only when there are workers: 0 of 0 is logged as an ordinary cycle, while
  // 0 of 2 ends the child process in the last test.
  EXPECT_GE(log.Count("Watch-dog cycle: 0 of 0 threads from libevent pool are alive.", 1), 3);
  EXPECT_EQ(log.Count("hang"), 0);
}

TEST(ThreadingModel, TwoWorkersOnLoopsOfTheirOwnBothBeat) {
  http_test::LineLog log;
  Model m(Settings(2, 100, 20, 60000));
  ASSERT_NE(m.model, nullptr);
  ASSERT_EQ(m.model->Workers().size(), 2u);
  for (const auto& [base, context] : m.model->Workers()) {
    EXPECT_NE(base, m.base);
    EXPECT_EQ(context->base, base);
  }
  m.model->Start();
  // The beats are checked by themselves because the log line below does not prove them: a worker
  // that has not beaten yet is also counted as alive.
  for (const auto& [base, context] : m.model->Workers())
    EXPECT_TRUE(http_test::WaitUntil([&] { return context->monitor->GetLastHeartBeat() != 0; }, 10000));
  EXPECT_TRUE(log.WaitFor("Watch-dog cycle: 2 of 2 threads", 10000));
  m.model->Stop();
}

struct Blocker {
  Common::Event release{true, false};
  Http::EvTaskQueue::TaskRecord record;
  Http::EvTaskQueue* queue = nullptr;
  static void Run(std::intptr_t, short, void* argument) {
    auto* blocker = static_cast<Blocker*>(argument);
    // Emptied before blocking, on the loop's own thread, so the record holds no event by the time
    // the test destroys the Blocker.
    blocker->queue->Cancel({&blocker->record});
    // While this waits, the worker's loop dispatches nothing, its heart beat included, so its last
    // beat grows old.
    blocker->release.Wait();
  }
};

TEST(ThreadingModel, OneBlockedWorkerOfTwoIsCountedAndNothingElseHappens) {
  http_test::LineLog log;
  // With a beat every 20 and a limit of 1500, the blocked worker drops out of the count about 1500
  // after its last beat, at the next cycle of 50. The other worker keeps beating far inside the
  // limit.
  Model m(Settings(2, 50, 20, 1500));
  ASSERT_NE(m.model, nullptr);
  Blocker blocker;
  Http::ThreadContext& blocked = *m.model->Workers().begin()->second;
  blocker.queue = blocked.queue.get();
  // The delay matters: a worker blocked before its first beat would keep a last beat of 0 and be
  // counted as alive for good, so the awaited line would never come.
  blocked.queue->PostTask(blocker.record, &Blocker::Run, &blocker, 200, false);  // after a few beats
  m.model->Start();
  EXPECT_TRUE(log.WaitFor("Watch-dog cycle: 1 of 2 threads", 20000));
  // Released before Stop, because a worker still inside Wait cannot return to its loop to be
  // stopped.
  blocker.release.Set();
  m.model->Stop();
  // Level 4 is the level of the hang line, so this shows that one worker alive is enough to
  // prevent the abort.
  EXPECT_EQ(log.Count("", 4), 0);
  EXPECT_GT(m.observer.cycles, 0);
}

void SetEvent(void* argument) {
  static_cast<Common::Event*>(argument)->Set();
}

TEST(EventLoopControl, OnlyAWholeCommandActsAndItsStopFlagEndsTheLoop) {
  http_test::InitializeLoops();
  event_base* base = event_base_new();
  auto control = Http::EventLoopControl::Create(base);
  ASSERT_NE(control, nullptr);
  control->Start();
  // Shorter than a Command, but its first byte equals that of the stop flag in a real stop
  // command. A reader that acted on partial input would end the loop here.
  const unsigned char cut[5] = {1, 0, 0, 0, 0};
  ASSERT_TRUE(control->Send(cut, sizeof cut));
  Sleep(300);  // the cut command is read on its own
  EXPECT_FALSE(control->LoopThread()->Wait(0));

  Common::Event called(true, false);
  // The function and its argument travel as integers. The event is on this stack, so the test must
  // wait for the call before it leaves the scope.
  Http::EventLoopControl::Command call = {0, reinterpret_cast<std::uintptr_t>(&SetEvent),
                                          reinterpret_cast<std::uintptr_t>(&called)};
  ASSERT_TRUE(control->Send(&call, sizeof call));
  ASSERT_TRUE(called.Wait(5000));
  // A timed-out wait means that the thread is still running: a command with flag 0 makes its call
  // and leaves the loop going.
  EXPECT_FALSE(control->LoopThread()->Wait(100));

  const Http::EventLoopControl::Command stop = {1, 0, 0};
  ASSERT_TRUE(control->Send(&stop, sizeof stop));
  EXPECT_TRUE(control->LoopThread()->Wait(5000));
  EXPECT_EQ(control->LoopThread()->GetExitCode(), 0u);  // dispatch's result after a loop break
  control.reset();
  event_base_free(base);
}

// A job that ends 300 ms after it is asked to cancel, on its loop.
struct LateJob final : Http::RequestJob, std::enable_shared_from_this<LateJob> {
  LateJob(Http::EvTaskQueue& queue, Http::RequestJobCompletion& completion)
      : queue(queue), completion(completion) {}
  // The timer carries a raw pointer to this job, so it is cancelled before the job's memory goes.
  ~LateJob() override { queue.Cancel({&record}); }
  Common::Error LastError() override { return {}; }
  void Start() override {}
  // Only arms the timer and returns. The completion comes from End on the loop, which is the gap
  // that Stop has to wait out.
  void CancelRequest() override { queue.PostTask(record, &End, this, 300, false); }
  static void End(std::intptr_t, short, void* argument) {
    auto* job = static_cast<LateJob*>(argument);
    job->queue.Cancel({&job->record});
    // Passing a shared pointer keeps the job alive through the callback even if the receiver drops
    // its own reference. This requires a job owned by a shared_ptr, as LateFactory makes it.
    job->completion.OnJobCompleted(job->shared_from_this());
  }
  Http::EvTaskQueue& queue;
  Http::RequestJobCompletion& completion;
  Http::EvTaskQueue::TaskRecord record;
};

struct LateFactory final : Http::RequestJobFactory {
  Http::RequestJobPtr Create(Http::EvTaskQueue& queue, const std::shared_ptr<Http::RequestContext>&,
                             Http::RequestJobCompletion& completion) override {
    return std::make_shared<LateJob>(queue, completion);
  }
};

struct Done final : Http::Async::ActionHandler {
  void OnComplete(const Common::Error&) override { done = true; }
  std::atomic<bool> done{false};
};

TEST(ThreadingModel, StopWaitsForAJobThatEndsAfterItWasCancelled) {
  Model m(Settings(1, 30000, 15000, 900000));
  ASSERT_NE(m.model, nullptr);
  m.model->Start();
  Http::ThreadContext& worker = *m.model->Workers().begin()->second;
  LateFactory factory;
  auto done = std::make_shared<Done>();
  // The request context may be null here because LateFactory ignores it.
  ASSERT_NE(worker.registry->CreateJob(*worker.queue, nullptr, factory, done), nullptr);
  m.model->Stop();
  // Checked without any wait: Stop may return only after the job's completion, some 300 ms after
  // the cancel.
  EXPECT_TRUE(done->done);
  // After Stop the registry refuses new jobs with null. The worker reference is still valid
  // because the model has not been destroyed.
  EXPECT_EQ(worker.registry->CreateJob(*worker.queue, nullptr, factory, done), nullptr);
}

// The child's full exit status and its log.
struct ChildRun {
  DWORD status = 0;
  std::string log;

  // The offset of the first line at the level whose text contains the text; npos when none.
  std::size_t Find(int level, const std::string& text) const {
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find('\n', at);
      // A last line without a newline runs to the end of the log. The next offset is then past the
      // size, which ends the loop.
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(at, end - at);
      // atoi reads the level from the digits at the start of the line and stops at the first other
      // character. A line without a leading number counts as level 0.
      if (std::atoi(line.c_str()) == level && line.find(text) != std::string::npos) return at;
      at = end + 1;
    }
    return std::string::npos;
  }
};

ChildRun RunHangChild() {
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring path(program, length);
  // Keeps the trailing separator. Without any separator, npos + 1 wraps to 0 and the path becomes
  // empty, leaving just the child's file name.
  path = path.substr(0, path.find_last_of(L"\\/") + 1);
  wchar_t temp[MAX_PATH];
  const DWORD temp_length = GetTempPathW(MAX_PATH, temp);
  const std::wstring log_path = std::wstring(temp, temp_length) + L"http_hang_child_" +
                                std::to_wstring(GetCurrentProcessId()) + L".log";
  // Both paths are quoted because they may contain spaces. The string is not const, since
  // CreateProcessW may write to its command line buffer.
  std::wstring command = L"\"" + path + L"http_hang_child.exe\" \"" + log_path + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ChildRun run;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return run;
  // A child that is still running after 60 seconds is ended with 99, which cannot be mistaken for
  // the expected status 3.
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (FILE* file = _wfopen(log_path.c_str(), L"rb")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      run.log.append(buffer, got);
    std::fclose(file);
  }
  DeleteFileW(log_path.c_str());
  return run;
}

TEST(ThreadingModel, WhenEveryWorkerHangsTheWatchdogLogsAndEndsTheProcessAbnormally) {
  const ChildRun run = RunHangChild();
  std::printf("child exit status 0x%08lX\n", static_cast<unsigned long>(run.status));
  EXPECT_EQ(run.status, 3u);  // the C runtime's abort
  EXPECT_NE(run.Find(1, "Watch-dog cycle: 2 of 2 threads from libevent pool are alive."), std::string::npos)
      << run.log;
  const auto none_alive = run.Find(1, "Watch-dog cycle: 0 of 2 threads from libevent pool are alive.");
  const auto hang = run.Find(4, "Watch-dog cycle: hang detected: aborting...");
  ASSERT_NE(hang, std::string::npos) << run.log;
  // This also covers a missing first line: Find then returns npos, the largest value, which is not
  // less than the real offset asserted above.
  EXPECT_LT(none_alive, hang);
  EXPECT_EQ(run.log.find("still running"), std::string::npos);
}

}  // namespace
