// The launcher on this thread's message loop over scripted operations, installer results, and the wizard
// callback over a recording wizard.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/logic/installation_result_handler.h"
#include "dezudororo/installer/applications/common/logic/launch_conditions.h"
#include "dezudororo/installer/applications/common/logic/operation_launcher.h"
#include "dezudororo/installer/applications/common/logic/operation_wizard_callback.h"
#include "dezudororo/installer/applications/common/logic/sequential_operations.h"
#include "dezudororo/installer/domain/installer/inspection.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "dezudororo/installer/impl/operations/tests/operations_test_kit.h"
#include "testing/layer_scope.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace {

using HalbrinInstaller::OperationLauncher;
using ruskel_test::Hex;
using ruskel_test::Journal;
using ruskel_test::PumpUntil;
using ruskel_test::RecordingOperation;
using ruskel_test::ScriptedError;

std::string Narrow(const std::wstring& text) {
  std::string out;
  Common::EncodeUtf8(out, text.c_str(), text.size());
  return out;
}

// Each outcome journaled with whether it came on the creating thread.
class RecordingCallback final : public HalbrinInstaller::OperationCallback {
 public:
  explicit RecordingCallback(Journal& journal) : journal_(journal) {}
  void OnFailed(const Common::Error& error) override {
    failure = error;
    if (failed_failure.Record() != nullptr) throw failed_failure;
    Note("failed " + Hex(Common::Error::GetCode(error)) + " " + Narrow(Common::GetErrorText(error)));
  }
  void OnCancelled() override { Note("cancelled"); }
  void OnCompleted() override {
    Note("completed");
    if (completion_failure.Record() != nullptr) throw completion_failure;
  }

  Common::Error failure;
  Common::Error completion_failure;
  Common::Error failed_failure;
  Common::Event called{true, false};

 private:
  void Note(const std::string& what) {
    journal_.Add(what + (GetCurrentThreadId() == thread_ ? "" : " (other thread)"));
    called.Set();
  }

  Journal& journal_;
  DWORD thread_ = GetCurrentThreadId();
};

// Messages already queued for this thread are handled; nothing is waited for.
void DrainMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

class LauncherTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(capture_.ok()); }

  RecordingOperation* Add(OperationLauncher& launcher, const std::string& name, Common::Error failure = {}) {
    auto operation = std::make_unique<RecordingOperation>(name, journal_, std::move(failure));
    RecordingOperation* raw = operation.get();
    launcher.Add(std::move(operation));
    return raw;
  }

  // The journal without the batch's log lines.
  std::vector<std::string> Outcome() {
    std::vector<std::string> kept;
    for (const std::string& entry : journal_.Entries()) {
      if (entry.rfind("log", 0) != 0) kept.push_back(entry);
    }
    return kept;
  }

  Journal journal_;
  ruskel_test::LogCapture capture_{journal_};
  RecordingCallback callback_{journal_};
};

TEST_F(LauncherTest, HiddenWindowOfItsClassOnTheCreatingThread) {
  OperationLauncher launcher(&callback_);
  OperationLauncher second(&callback_);  // registers the class again, without effect
  for (HWND window : {launcher.GetWindow(), second.GetWindow()}) {
    ASSERT_NE(window, nullptr);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    EXPECT_STREQ(name, L"QueueHelper");
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_POPUP, WS_POPUP);
  }
}

TEST_F(LauncherTest, EmptyListCompletesOnTheWindowThread) {
  OperationLauncher launcher(&callback_);
  launcher.Start();
  ASSERT_TRUE(PumpUntil(callback_.called.Handle()));
  EXPECT_EQ(Outcome(), std::vector<std::string>{"completed"});
}

TEST_F(LauncherTest, TheFirstFailureStopsTheRunAndTravelsAsAnEqualError) {
  Common::Error failure = ScriptedError(0x00627536, "Failed to uninstall the Agent. Result code is '1603'.");
  for (const bool second_launcher : {false, true}) {
    SCOPED_TRACE(second_launcher ? "second launcher" : "first launcher");
    journal_.Clear();
    callback_.called.Reset();
    OperationLauncher launcher(&callback_);
    Add(launcher, "a");
    Add(launcher, "b", failure);
    Add(launcher, "c");
    launcher.Start();
    ASSERT_TRUE(PumpUntil(callback_.called.Handle()));
    EXPECT_EQ(Outcome(),
              (std::vector<std::string>{"execute a", "execute b",
                                        "failed 0x00627536 Failed to uninstall the Agent. Result code is "
                                        "'1603'."}));
    EXPECT_NE(callback_.failure.Record(), failure.Record());
    EXPECT_EQ(callback_.failure.Record()->location.line, failure.Record()->location.line);
  }
}

TEST_F(LauncherTest, CancelBeforeStartDoesNothingAndDuringARunCancels) {
  OperationLauncher launcher(&callback_);
  RecordingOperation* a = Add(launcher, "a");
  a->block = true;
  Add(launcher, "b");
  launcher.Cancel();
  launcher.Suspend();
  launcher.Resume();
  DrainMessages();
  EXPECT_EQ(Outcome(), std::vector<std::string>{});
  launcher.Start();
  ASSERT_TRUE(PumpUntil(a->entered.Handle()));
  launcher.Suspend();
  EXPECT_FALSE(DezudororoInstaller::IsPauseGateOpen());
  launcher.Resume();
  EXPECT_TRUE(DezudororoInstaller::IsPauseGateOpen());
  launcher.Cancel();
  EXPECT_EQ(a->cancels, 1);
  a->release.Set();
  ASSERT_TRUE(PumpUntil(callback_.called.Handle()));
  EXPECT_EQ(Outcome(), (std::vector<std::string>{"execute a", "cancelled"}));
}

TEST_F(LauncherTest, DestructionWhileRunningCallsNoCallback) {
  {
    OperationLauncher launcher(&callback_);
    RecordingOperation* a = Add(launcher, "a");
    a->block = true;
    a->release_on_cancel = true;
    Add(launcher, "b");
    launcher.Start();
    ASSERT_TRUE(PumpUntil(a->entered.Handle()));
  }
  DrainMessages();
  EXPECT_EQ(Outcome(), std::vector<std::string>{"execute a"});
}

// The launcher's posts, each with its window, passed on to the system.
class PostLog : public Windows::LayerNT {
 public:
  BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
    posted.push_back({window, message});
    return Windows::LayerNT::PostMessageW(window, message, wparam, lparam);
  }
  std::vector<std::pair<HWND, UINT>> posted;
};

TEST_F(LauncherTest, DestructionJoinsAFailingWorkerBeforeItsWindowGoes) {
  native_testing::LayerScope<PostLog> posts;
  HWND window = nullptr;
  {
    OperationLauncher launcher(&callback_);
    RecordingOperation* a = Add(launcher, "a", ScriptedError(0x00627536, "failed on its way out"));
    a->block = true;
    a->release_on_cancel = true;
    launcher.Start();
    ASSERT_TRUE(PumpUntil(a->entered.Handle()));
    window = launcher.GetWindow();
  }
  // The failure went to the launcher's window, whose queue the destructor dropped with its block.
  EXPECT_EQ(posts.layer.posted, (std::vector<std::pair<HWND, UINT>>{{window, HalbrinInstaller::kLauncherFailedMessage}}));
  EXPECT_FALSE(IsWindow(window));
  DrainMessages();
  EXPECT_EQ(Outcome(), std::vector<std::string>{"execute a"});
}

TEST_F(LauncherTest, StartReplacesARunningBatch) {
  OperationLauncher launcher(&callback_);
  RecordingOperation* a = Add(launcher, "a");
  a->block = true;
  a->release_on_cancel = true;
  launcher.Start();
  ASSERT_TRUE(PumpUntil(a->entered.Handle()));
  a->block = false;
  launcher.Start();  // the new batch runs the list again; the old one is cancelled and joined
  EXPECT_EQ(a->cancels, 1);
  // Callbacks come only from this thread's loop, so no outcome is missed between the reset and the wait.
  const auto completions = [&] {
    const std::vector<std::string> outcome = Outcome();
    return std::count(outcome.begin(), outcome.end(), "completed");
  };
  while (completions() < 2) {
    callback_.called.Reset();
    ASSERT_TRUE(PumpUntil(callback_.called.Handle()));
  }
  // The new batch may run before or after the old one's outcome is handled.
  std::vector<std::string> outcome = Outcome();
  std::sort(outcome.begin(), outcome.end());
  EXPECT_EQ(outcome, (std::vector<std::string>{"completed", "completed", "execute a", "execute a"}));
}

TEST_F(LauncherTest, AFailingCompletionBecomesAFailure) {
  callback_.completion_failure = ScriptedError(0x00624E20, "page refused");
  OperationLauncher launcher(&callback_);
  Add(launcher, "a");
  launcher.Start();
  ASSERT_TRUE(PumpUntil(callback_.called.Handle()));
  DrainMessages();
  EXPECT_EQ(Outcome(),
            (std::vector<std::string>{"execute a", "completed", "failed 0x00624E20 page refused"}));
  EXPECT_EQ(callback_.failure.Record(), callback_.completion_failure.Record());
}

struct ResultCase {
  std::uint32_t result;
  std::uint32_t code;
  const wchar_t* text;
};

TEST(MsiInstallationResultHandler, ResultsBecomeCodesWithTheirTexts) {
  HalbrinInstaller::MsiInstallationResultHandler handler(
      L"Failed to uninstall the {0}. Result code is '{1}'.");
  const ResultCase cases[] = {
      {0, 0, L""},
      {1602, 0x00627539, L"Canceled"},
      {3010, 0x0062753D, L"Reboot required"},
      {1603, 0x00627536, L"Failed to uninstall the Agent. Result code is '1603'."},
      {0x80070005, 0x00627536, L"Failed to uninstall the Agent. Result code is '2147942405'."},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.result);
    const Common::Error error =
        native_testing::Thrown([&] { handler.OnOperationFinished(L"Agent", c.result); });
    EXPECT_EQ(Common::Error::GetCode(error), c.code);
    EXPECT_EQ(Common::GetErrorText(error), c.text);
    if (c.code != 0) {
      EXPECT_STREQ(error.Record()->location.function,
                   "HalbrinInstaller::MsiInstallationResultHandler::OnOperationFinished");
      EXPECT_EQ(Common::Error::GetInner(error).Record(), nullptr);
    }
  }
  EXPECT_EQ(Common::GetErrorText(Common::Error()), L"");
}

class RecordingWizard final : public HalbrinInstaller::OperationWizard {
 public:
  explicit RecordingWizard(Journal& journal) : journal_(journal) {}
  void ClearBusy() override { journal_.Add("busy cleared"); }
  void Finish() override { journal_.Add("finish"); }
  void FinishRebootRequired() override { journal_.Add("finish reboot"); }
  void ShowErrorPage(const std::wstring& text) override { journal_.Add("error page: " + Narrow(text)); }
  std::wstring GetFailureText() override {
    return L"The uninstallation has failed. For details, see the log.";
  }
  std::wstring GetCancelledText() override { return L"The uninstallation has been canceled."; }
  void SetResultCode(std::uint32_t code) override { journal_.Add("code " + Hex(code)); }

 private:
  Journal& journal_;
};

Common::Error WithCause(std::uint32_t head, std::uint32_t cause) {
  Common::Error error = ScriptedError(head, "outer");
  Common::Error::SetCause(error, ScriptedError(cause, "inner"));
  return error;
}

TEST(MsiOperationWizardCallback, OutcomesToPagesAndResultCodes) {
  const std::string failed = "error page: The uninstallation has failed. For details, see the log.";
  const std::string cancelled = "error page: The uninstallation has been canceled.";
  struct Case {
    const char* title;
    int kind;  // 0 failed with the error, 1 cancelled, 2 completed
    Common::Error error;
    std::vector<std::string> journal;
  };
  HalbrinInstaller::MsiInstallationResultHandler handler(
      L"Failed to uninstall the {0}. Result code is '{1}'.");
  const auto result = [&](std::uint32_t code) {
    return native_testing::Thrown([&] { handler.OnOperationFinished(L"Agent", code); });
  };
  const Case cases[] = {
      {"reboot required", 0, result(3010), {"busy cleared", "code 0x0062753D", "finish reboot"}},
      {"installer failure", 0, result(1603), {"busy cleared", "code 0x00627536", failed}},
      {"installer cancel", 0, result(1602), {"busy cleared", "code 0x00627539", cancelled}},
      {"batch cancel in a cause",
       0,
       WithCause(0x00627536, 0x00624E25),
       {"busy cleared", "code 0x00627536", cancelled}},
      {"file copy cancel in a cause",
       0,
       WithCause(0x02470001, 0x01760006),
       {"busy cleared", "code 0x02470001", cancelled}},
      {"no error at all", 0, Common::Error(), {"busy cleared", "code 0x00624E20", failed}},
      {"cancelled", 1, {}, {"busy cleared", "code 0x00624E25", cancelled}},
      {"completed", 2, {}, {"busy cleared", "code 0x00000000", "finish"}},
  };
  Journal journal;
  ruskel_test::LogCapture capture(journal);
  ASSERT_TRUE(capture.ok());
  RecordingWizard wizard(journal);
  HalbrinInstaller::MsiOperationWizardCallback callback(wizard);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    journal.Clear();
    if (c.kind == 0) callback.OnFailed(c.error);
    if (c.kind == 1) callback.OnCancelled();
    if (c.kind == 2) callback.OnCompleted();
    std::vector<std::string> entries = journal.Entries();
    // OnFailed logs the error's full text second, after the busy flag.
    if (c.kind == 0) {
      ASSERT_GE(entries.size(), 2u);
      EXPECT_EQ(entries[1], "log: " + DezudororoInstaller::FullText(c.error));
      entries.erase(entries.begin() + 1);
    }
    EXPECT_EQ(entries, c.journal);
  }
  // The log holds the filled pattern of a failed run.
  journal.Clear();
  callback.OnFailed(result(1603));
  EXPECT_NE(journal.Entries()[1].find("Failed to uninstall the Agent. Result code is '1603'."),
            std::string::npos);
}

// An installer operation whose result the handler judges, through the launcher to the wizard.
class ResultOperation final : public DezudororoInstaller::Operation {
 public:
  explicit ResultOperation(std::uint32_t result) : result_(result) {}
  std::string GetName() override { return "InstallMsiOperation"; }
  void Execute(DezudororoInstaller::OperationHandler&) override {
    HalbrinInstaller::MsiInstallationResultHandler(L"Failed to uninstall the {0}. Result code is '{1}'.")
        .OnOperationFinished(L"Agent", result_);
  }
  void Cancel() override {}

 private:
  std::uint32_t result_;
};

class SignallingWizard final : public HalbrinInstaller::OperationWizard {
 public:
  void ClearBusy() override {}
  void Finish() override { Note("finish"); }
  void FinishRebootRequired() override { Note("finish reboot"); }
  void ShowErrorPage(const std::wstring& text) override { Note(Narrow(text)); }
  std::wstring GetFailureText() override { return L"failure"; }
  std::wstring GetCancelledText() override { return L"cancelled"; }
  void SetResultCode(std::uint32_t value) override { code = value; }

  std::string shown;
  std::uint32_t code = 1;
  Common::Event done{true, false};

 private:
  void Note(const std::string& what) {
    shown = what;
    done.Set();
  }
};

TEST(WizardThroughLauncher, PackageResultsReachTheWizardsPages) {
  struct Case {
    std::vector<std::uint32_t> results;
    const char* shown;
    std::uint32_t code;
  };
  const Case cases[] = {
      {{0, 3010}, "finish reboot", 0x0062753D},
      {{0, 1602, 0}, "cancelled", 0x00627539},
      {{1603}, "failure", 0x00627536},
      {{0, 0}, "finish", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    SignallingWizard wizard;
    HalbrinInstaller::MsiOperationWizardCallback callback(wizard);
    OperationLauncher launcher(&callback);
    for (const std::uint32_t result : c.results) launcher.Add(std::make_unique<ResultOperation>(result));
    launcher.Start();
    ASSERT_TRUE(PumpUntil(wizard.done.Handle()));
    EXPECT_EQ(wizard.shown, c.shown);
    EXPECT_EQ(wizard.code, c.code);
  }
}

// The machine of the launch-condition check: an administrator or not, and whether the later inspectors ran.
bool g_admin = true;
int g_later_calls = 0;

UINT WINAPI CountedSystemDirectory(LPWSTR buffer, UINT size) {
  ++g_later_calls;
  return GetSystemDirectoryW(buffer, size);
}

struct CountedSystemFolder : Windows::LayerNT {
  UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) override { return CountedSystemDirectory(buffer, size); }
};

bool CountedStopped(const std::wstring&) {
  ++g_later_calls;
  return true;
}

TEST(CheckLaunchConditions, MessagesAreFindingsCollectedInOrder) {
  Journal journal;
  ruskel_test::LogCapture capture(journal);
  ASSERT_TRUE(capture.ok());
  g_later_calls = 0;
  auto issues = std::make_shared<HalbrinInstaller::InspectionIssuesConsumer>();
  HalbrinInstaller::CheckLaunchConditionsOperation check(issues);
  EXPECT_EQ(check.GetName(), "CheckLaunchConditionsOperation");
  DezudororoInstaller::OperationHandlerImpl handler(nullptr);
  check.Execute(handler);  // the prefix: nothing to report
  EXPECT_FALSE(issues->HasIssues());

  auto calls = DezudororoInstaller::detail::g_inspection_calls;
  calls.is_user_admin = [] { return g_admin; };
  calls.is_service_stopped = &CountedStopped;
  native_testing::Override table(DezudororoInstaller::detail::g_inspection_calls, calls);
  native_testing::LayerScope<CountedSystemFolder> layer;
  g_admin = false;
  check.Execute(handler);  // an error message, and Execute still succeeds
  check.Execute(handler);
  EXPECT_EQ(g_later_calls, 0);  // stopped at the first error
  ASSERT_EQ(issues->GetIssues().size(), 2u);
  for (const DezudororoInstaller::Message& message : issues->GetIssues()) {
    EXPECT_EQ(message.kind, DezudororoInstaller::kMessageError);
    EXPECT_EQ(message.text, L"Only administrators can install the product.");
  }
  EXPECT_EQ(journal.Entries(), std::vector<std::string>(2,
                                                        "log: The issue: (1) Only administrators can install "
                                                        "the product."));
  g_admin = true;
  check.Execute(handler);
  EXPECT_EQ(g_later_calls, 2);
  EXPECT_EQ(issues->GetIssues().size(), 2u);  // the earlier checks' messages stay
  issues->Clear();
  EXPECT_FALSE(issues->HasIssues());

  // An inspector's own failure fails the operation.
  struct FailingSystemFolder : Windows::LayerNT {
    UINT GetSystemDirectoryW(LPWSTR, UINT) override { return 0; }
  };
  native_testing::LayerScope<FailingSystemFolder> failing;
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { check.Execute(handler); })),
            DezudororoInstaller::kMsiVersionErrorCode);
}

// Journals "handled by a plain handler" when the status text reaches no window.
class HandlerProbe final : public DezudororoInstaller::Operation {
 public:
  std::string GetName() override { return "HandlerProbe"; }
  void Execute(DezudororoInstaller::OperationHandler& handler) override { handler.SetStatusText(L"text"); }
  void Cancel() override {}
};

TEST(SequentialOperations, RunsInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    const char* title;
    std::vector<Common::Error> failures;  // one per operation "a", "b", ...
    bool callback_throws;
    std::vector<std::string> journal;
    std::uint32_t thrown;
  };
  Common::Error cancelled = ScriptedError(0x00627536);
  Common::Error::SetCause(cancelled, ScriptedError(0x00627539));
  const Common::Error plain = ScriptedError(0x00627536);
  const std::vector<std::string> ran_a = {"log: Operation 'a' has started.", "execute a", "completed",
                                          "log: Operation 'a' has been successfully completed."};
  const auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = ran_a;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const Case cases[] = {
      {"empty", {}, false, {}, 0},
      {"all complete",
       {{}, {}},
       false,
       with({"log: Operation 'b' has started.", "execute b", "completed",
             "log: Operation 'b' has been successfully completed."}),
       0},
      {"the second fails",
       {{}, plain, {}},
       false,
       with({"log: Operation 'b' has started.", "execute b", "failed 0x00627536 scripted failure",
             "log: Operation 'b' failed."}),
       0x00627536},
      {"a cancellation in the cause",
       {{}, cancelled, {}},
       false,
       with({"log: Operation 'b' has started.", "execute b", "cancelled", "log: Operation 'b' cancelled."}),
       0x00627536},
      {"the callback's error leaves Run",
       {{}, plain},
       true,
       with({"log: Operation 'b' has started.", "execute b"}),
       0x00624E20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Journal journal;
    ruskel_test::LogCapture capture(journal);
    RecordingCallback callback(journal);
    if (c.callback_throws) callback.failed_failure = ScriptedError(0x00624E20, "callback refused");
    HalbrinInstaller::SequentialOperations run(&callback);
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
      run.Add(std::make_shared<RecordingOperation>(std::string(1, static_cast<char>('a' + i)), journal,
                                                   c.failures[i]));
    }
    const Common::Error thrown = native_testing::Thrown([&] { run.Run(); });
    EXPECT_EQ(Common::Error::GetCode(thrown), c.thrown);
    if (c.thrown == 0x00627536) {
      EXPECT_EQ(thrown.Record(), c.failures[1].Record());  // the same error
    }
    EXPECT_EQ(journal.Entries(), c.journal);
  }
  // The plain handler takes status texts without a window.
  HalbrinInstaller::NullOperationCallback quiet;
  HalbrinInstaller::SequentialOperations run(&quiet);
  run.Add(std::make_shared<HandlerProbe>());
  EXPECT_EQ(native_testing::Thrown([&] { run.Run(); }).Record(), nullptr);
}

}  // namespace
