// The batch over scripted operations and a real progress bar on this thread: states, log lines, positions,
// failures skipped or stopping the batch, cancellation, destruction and the pause gate.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/impl/operations/batch_operation.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "dezudororo/installer/impl/operations/tests/operations_test_kit.h"
#include "testing/override.h"

namespace {

using DezudororoInstaller::BatchOperationImpl;
using DezudororoInstaller::Operation;
using ruskel_test::Hex;
using ruskel_test::Journal;
using ruskel_test::PumpUntil;
using ruskel_test::RecordingOperation;
using ruskel_test::ScriptedError;

class RecordingHelper final : public DezudororoInstaller::BatchOperationHelper {
 public:
  explicit RecordingHelper(Journal& journal) : journal_(journal) {}
  ~RecordingHelper() override {
    if (worker_ != nullptr) CloseHandle(worker_);
  }

  void SetStatusText(const std::wstring&) override {}
  HWND GetProgressWindow() override { return progress; }
  const DezudororoInstaller::OperationList& GetOperations() override { return operations; }
  void OnOperationStateChanged(const std::shared_ptr<Operation>& operation, int state) override {
    journal_.Add(operation->GetName() + " " + std::to_string(state));
  }
  bool OnOperationError(const std::shared_ptr<Operation>& operation, const Common::Error& error) override {
    journal_.Add("error " + operation->GetName() + " " + Hex(Common::Error::GetCode(error)));
    return skip_failures;
  }
  void OnBatchFailed() override { End("failed"); }
  void OnBatchCancelled() override { End("cancelled"); }
  void OnBatchCompleted() override { End("completed"); }

  // The worker's exit code once it has ended; -1 before its end was announced.
  long long ExitCode() const {
    DWORD code = 0;
    if (worker_ == nullptr || !GetExitCodeThread(worker_, &code)) return -1;
    return code;
  }

  DezudororoInstaller::OperationList operations;
  HWND progress = nullptr;
  bool skip_failures = false;
  Common::Event ended{true, false};

 private:
  void End(const char* how) {
    journal_.Add(how);
    if (worker_ != nullptr) CloseHandle(worker_);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &worker_, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    ended.Set();
  }

  Journal& journal_;
  HANDLE worker_ = nullptr;
};

class BatchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(capture_.ok());
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    progress_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_POPUP, 0, 0, 100, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(progress_, nullptr);
    helper_.progress = progress_;
  }
  void TearDown() override {
    DestroyWindow(progress_);
    DezudororoInstaller::OpenPauseGate();
  }

  std::shared_ptr<RecordingOperation> Add(const std::string& name, std::uint32_t failure = 0) {
    auto operation = std::make_shared<RecordingOperation>(
        name, journal_, failure != 0 ? ScriptedError(failure) : Common::Error());
    operation->progress = helper_.progress;
    helper_.operations.push_back(operation);
    return operation;
  }

  // Everything journaled but the failure lines' error texts, which end at the first line break.
  std::vector<std::string> Entries() {
    std::vector<std::string> entries = journal_.Entries();
    for (std::string& entry : entries) {
      const std::size_t cut = entry.find(":\n");
      if (cut != std::string::npos) entry = entry.substr(0, cut + 1) + " ...";
    }
    return entries;
  }

  int Position() { return static_cast<int>(SendMessageW(progress_, PBM_GETPOS, 0, 0)); }
  int RangeHigh() {
    PBRANGE range{-1, -1};
    SendMessageW(progress_, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    return range.iHigh;
  }

  Journal journal_;
  ruskel_test::LogCapture capture_{journal_};
  RecordingHelper helper_{journal_};
  HWND progress_ = nullptr;
};

std::vector<std::string> Ran(const std::string& name) {
  return {name + " 3", "log: Operation '" + name + "' has started.", "execute " + name,
          "log: Operation '" + name + "' has been successfully completed.", name + " 0"};
}

std::vector<std::string> Failed(const std::string& name, std::uint32_t code) {
  return {name + " 3",       "log: Operation '" + name + "' has started.",
          "execute " + name, "log: Operation '" + name + "' failed with error: ...",
          name + " 1",       "error " + name + " " + Hex(code)};
}

std::vector<std::string> Cancelled(const std::string& name, bool started) {
  std::vector<std::string> entries;
  if (started) entries = {name + " 3", "log: Operation '" + name + "' has started.", "execute " + name};
  entries.push_back("log: Operation '" + name + "' cancelled.");
  entries.push_back(name + " 2");
  return entries;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct RunCase {
  const char* title;
  std::vector<std::uint32_t> failures;  // one per operation "a", "b", ...: 0 succeeds
  bool skip_failures;
  std::vector<std::string> journal;
  int position;
  long long exit_code;
};

TEST_F(BatchTest, RunsTheListReportingStatesLinesAndPositions) {
  const std::uint32_t kFailure = 0x00627536;
  const RunCase cases[] = {
      {"empty", {}, false, {"completed"}, 0, 0},
      {"normal", {0, 0, 0}, false, Concat({Ran("a"), Ran("b"), Ran("c"), {"completed"}}), 3, 0},
      {"failure stops", {0, kFailure, 0}, false, Concat({Ran("a"), Failed("b", kFailure), {"failed"}}), 1, 1},
      {"failures skipped",
       {kFailure, 0, kFailure},
       true,
       Concat({Failed("a", kFailure), Ran("b"), Failed("c", kFailure), {"completed"}}),
       3,
       0},
      {"an operation's own cancel code",
       {0, DezudororoInstaller::kOperationCanceledCode, 0},
       true,
       Concat({Ran("a"), Cancelled("b", true), {"cancelled"}}),
       1,
       0},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.title);
    journal_.Clear();
    helper_.operations.clear();
    helper_.ended.Reset();
    helper_.skip_failures = c.skip_failures;
    SendMessageW(progress_, PBM_SETRANGE, 0, MAKELPARAM(5, 9));
    SendMessageW(progress_, PBM_SETPOS, 7, 0);
    std::vector<std::shared_ptr<RecordingOperation>> operations;
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
      operations.push_back(Add(std::string(1, static_cast<char>('a' + i)), c.failures[i]));
    }
    {
      BatchOperationImpl batch(&helper_);
      ASSERT_TRUE(PumpUntil(helper_.ended.Handle()));
    }
    EXPECT_EQ(Entries(), c.journal);
    EXPECT_EQ(helper_.ExitCode(), c.exit_code);
    EXPECT_EQ(RangeHigh(), static_cast<int>(c.failures.size()));
    EXPECT_EQ(Position(), c.position);
    // Each operation saw the position of the operations before it.
    for (std::size_t i = 0; i < operations.size(); ++i) {
      if (operations[i]->position_seen >= 0) {
        EXPECT_EQ(operations[i]->position_seen, static_cast<int>(i));
      }
    }
  }
}

TEST_F(BatchTest, FailureLineCarriesTheWholeChain) {
  Common::Error failure = ScriptedError(0x00627536, "outer text");
  Common::Error::SetCause(failure, ScriptedError(0x00040011, "inner text"));
  helper_.operations.push_back(std::make_shared<RecordingOperation>("a", journal_, failure));
  {
    BatchOperationImpl batch(&helper_);
    ASSERT_TRUE(PumpUntil(helper_.ended.Handle()));
  }
  const std::string expected =
      "log: Operation 'a' failed with error:\n" + DezudororoInstaller::FullText(failure) + ".";
  const std::vector<std::string> entries = journal_.Entries();
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[3], expected);
  EXPECT_NE(expected.find("outer text"), std::string::npos);
  EXPECT_NE(expected.find("inner text"), std::string::npos);
}

TEST_F(BatchTest, CancelWhileAnOperationRunsLetsItFinishAndCancelsTheNext) {
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last ? "during the last" : "before the next");
    journal_.Clear();
    helper_.operations.clear();
    helper_.ended.Reset();
    auto a = Add("a");
    a->block = true;
    std::shared_ptr<RecordingOperation> b = last ? nullptr : Add("b");
    {
      BatchOperationImpl batch(&helper_);
      ASSERT_TRUE(PumpUntil(a->entered.Handle()));
      batch.Cancel();
      EXPECT_EQ(a->cancels, 1);
      a->release.Set();
      ASSERT_TRUE(PumpUntil(helper_.ended.Handle()));
    }
    if (last) {
      EXPECT_EQ(Entries(), Concat({Ran("a"), {"completed"}}));
      EXPECT_EQ(a->cancels, 2);  // the destruction's call
    } else {
      EXPECT_EQ(Entries(), Concat({Ran("a"), Cancelled("b", false), {"cancelled"}}));
      EXPECT_EQ(b->cancels, 1);  // the destruction's call
      EXPECT_EQ(a->cancels, 1);
    }
    EXPECT_EQ(helper_.ExitCode(), 0);
    EXPECT_EQ(Position(), 1);
  }
}

TEST_F(BatchTest, DestructionCancelsARunningBatchAndWaitsForIt) {
  helper_.progress = nullptr;  // this thread waits in the destructor and serves no window then
  auto a = Add("a");
  a->block = true;
  a->release_on_cancel = true;
  auto b = Add("b");
  {
    BatchOperationImpl batch(&helper_);
    ASSERT_TRUE(PumpUntil(a->entered.Handle()));
  }
  EXPECT_EQ(Entries(), Concat({Ran("a"), Cancelled("b", false), {"cancelled"}}));
  EXPECT_EQ(a->cancels, 1);
  EXPECT_EQ(b->cancels, 0);
  EXPECT_EQ(helper_.ExitCode(), 0);
}

TEST_F(BatchTest, DestructionAfterTheEndCancelsTheLastOperationOnce) {
  auto a = Add("a");
  auto b = Add("b");
  {
    BatchOperationImpl batch(&helper_);
    ASSERT_TRUE(PumpUntil(helper_.ended.Handle()));
    EXPECT_EQ(b->cancels, 0);
  }
  EXPECT_EQ(a->cancels, 0);
  EXPECT_EQ(b->cancels, 1);
}

// Journals each wait at a closed gate and signals it.
Journal* g_gate_journal = nullptr;
HANDLE g_gate_reached = nullptr;
DWORD WINAPI RecordingGateWait(HANDLE gate, DWORD milliseconds) {
  g_gate_journal->Add("gate");
  SetEvent(g_gate_reached);
  return WaitForSingleObject(gate, milliseconds);
}

TEST_F(BatchTest, NothingStartsWhilePausedAndCancelEndsAPausedBatch) {
  Common::Event reached(true, false);
  g_gate_journal = &journal_;
  g_gate_reached = reached.Handle();
  native_testing::Override wait(DezudororoInstaller::detail::g_batch_calls.gate_wait, &RecordingGateWait);
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled while paused" : "resumed");
    journal_.Clear();
    helper_.operations.clear();
    helper_.ended.Reset();
    reached.Reset();
    auto a = Add("a");
    a->block = true;
    Add("b");
    {
      BatchOperationImpl batch(&helper_);
      ASSERT_TRUE(PumpUntil(a->entered.Handle()));
      batch.Suspend();
      EXPECT_FALSE(DezudororoInstaller::IsPauseGateOpen());
      a->release.Set();
      ASSERT_TRUE(PumpUntil(reached.Handle()));
      EXPECT_EQ(Entries(), Concat({Ran("a"), {"gate"}}));
      journal_.Add("test");
      cancel ? batch.Cancel() : batch.Resume();
      EXPECT_TRUE(DezudororoInstaller::IsPauseGateOpen());
      ASSERT_TRUE(PumpUntil(helper_.ended.Handle()));
    }
    if (cancel) {
      EXPECT_EQ(Entries(), Concat({Ran("a"), {"gate", "test"}, Cancelled("b", false), {"cancelled"}}));
    } else {
      EXPECT_EQ(Entries(), Concat({Ran("a"), {"gate", "test"}, Ran("b"), {"completed"}}));
    }
  }
  // The destruction opens a gate that was left closed.
  DezudororoInstaller::ClosePauseGate();
  helper_.operations.clear();
  helper_.progress = nullptr;  // this thread serves no window while it waits in the destructor
  { BatchOperationImpl batch(&helper_); }
  EXPECT_TRUE(DezudororoInstaller::IsPauseGateOpen());
}

BOOL WINAPI RefusingDuplicate(HANDLE, HANDLE, HANDLE, HANDLE*, DWORD, BOOL, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST_F(BatchTest, AWorkerWithoutItsHandleFailsAndSuspendDoesNothing) {
  native_testing::Override duplicate(DezudororoInstaller::detail::g_batch_calls.duplicate_handle,
                                     &RefusingDuplicate);
  auto a = Add("a");
  {
    BatchOperationImpl batch(&helper_);  // returns although the started event is never set
    ASSERT_TRUE(PumpUntil(helper_.ended.Handle()));
    batch.Suspend();
    EXPECT_TRUE(DezudororoInstaller::IsPauseGateOpen());
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"failed"});
  EXPECT_EQ(helper_.ExitCode(), 1);
}

TEST(LogHelpers, FormatJoinAndLog) {
  EXPECT_EQ(Common::FormatA("x {0} y {0}", "a"), "x a y a");
  EXPECT_EQ(Common::FormatA("{0} {1}", "a"), "a {1}");
  EXPECT_EQ(DezudororoInstaller::FormatA("{0}={1}", std::wstring(L"\u00e9t\u00e9"), "v"),
            "\xC3\xA9t\xC3\xA9=v");
  EXPECT_EQ(DezudororoInstaller::Join({}, L','), L"");
  EXPECT_EQ(DezudororoInstaller::Join({L"a", L"{0}", L"c"}, L','), L"a,{0},c");
  Journal journal;
  ruskel_test::LogCapture capture(journal);
  DezudororoInstaller::LogText(nullptr, "");
  DezudororoInstaller::LogText(nullptr, "one line");
  EXPECT_EQ(journal.Entries(), std::vector<std::string>{"log: one line"});
}

TEST(Cancellation, AnyCodeAnywhereInTheChain) {
  for (const std::uint32_t code :
       {DezudororoInstaller::kInstallerCanceledCode, DezudororoInstaller::kOperationCanceledCode,
        DezudororoInstaller::kFileCopyCanceledCode}) {
    Common::Error head = ScriptedError(0x00627536);
    EXPECT_FALSE(DezudororoInstaller::IsCancellation(head));
    Common::Error::SetCause(head, ScriptedError(code));
    EXPECT_TRUE(DezudororoInstaller::IsCancellation(head)) << Hex(code);
    EXPECT_TRUE(DezudororoInstaller::IsCancellation(ScriptedError(code)));
  }
  EXPECT_FALSE(DezudororoInstaller::IsCancellation(Common::Error()));
}

TEST(OperationHandler, StatusTextToALiveWindowOnly) {
  HWND window = CreateWindowExW(0, L"STATIC", L"before", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  DezudororoInstaller::OperationHandlerImpl(window).SetStatusText(L"status");
  wchar_t text[32] = {};
  GetWindowTextW(window, text, 32);
  EXPECT_STREQ(text, L"status");
  DestroyWindow(window);
  DezudororoInstaller::OperationHandlerImpl(window).SetStatusText(L"gone");
  DezudororoInstaller::OperationHandlerImpl(nullptr).SetStatusText(L"none");
}

}  // namespace
