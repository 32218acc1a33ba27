// The upgrade actions' commands and the installer-log receiver of the tool's events: the events' lines and
// progress in process, the actions over the stand-in tool with the feature query, CustomActionData and the
// progress objects as fakes.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dezudororo/common/file_utils/file_utils.h"
#include "inst_supp/msi_supp/custom_actions/upgrade_tool/msi_tracer_ipc_control.h"
#include "inst_supp/msi_supp/custom_actions/upgrade_tool/upgrade_tool_actions.h"
#include "dezudororo/tools/upgrade/client/tests/action_test_support.h"
#include "dezudororo/tools/upgrade/client/tests/upgrade_test_support.h"

namespace UpgradeTool {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Lines = std::vector<std::string>;
using upgrade_test::CapturedTracer;
using upgrade_test::FakeCAData;
using upgrade_test::Narrow;

// Plays both progress roles, so one type serves the detecting and the executing action. Ticks are
// only recorded, and a test may set total directly in place of InitializeTotal.
class FakeProgress final : public CustomActionFramework::ProgressReporter,
                           public CustomActionFramework::ProgressInitializer {
 public:
  void InitializeTotal(std::int32_t ticks) override { total = ticks; }
  void Update(std::int32_t ticks) override { updates.push_back(ticks); }
  std::int32_t GetTotal() override { return total; }
  void AddExpectedTicks(std::int32_t ticks) override { expected.push_back(ticks); }
  std::int32_t total = 0;
  std::vector<std::int32_t> updates;
  std::vector<std::int32_t> expected;
};

using DezudororoUpgrade::ActionId;
using DezudororoUpgrade::Progress;

// Fifteen calls give sixteen lines, since an END with an error writes the error chain as a line of
// its own.
TEST(MsiTracerIpcControl, EventLines) {
  auto tracer = std::make_shared<CapturedTracer>();
  MsiTracerIpcControl control(tracer, std::make_shared<FakeProgress>(), 1);
  // The action comes first in ActionId and the workflow second, the reverse of the printed scope
  // [dulbrant::stop].
  const ActionId action{"stop", "dulbrant"};
  const Common::Error failure = Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x1230007, "it broke");
  const std::string chain = Narrow(Common::FormatErrorChain(failure));
  control.OnInit(action);
  control.OnBegin(action, L"stopping");
  control.OnMessage(action, L"half way");
  control.OnIssue(action, failure);
  control.OnSkip(action, Common::Error());
  control.OnSkip(action, failure);
  control.OnEnd(action, 0, Common::Error());
  control.OnEnd(action, 1, failure);
  control.OnEnd(action, 2, Common::Error());
  // 7 has no name among the action statuses, so the number itself is expected.
  control.OnEnd(action, 7, Common::Error());
  control.OnCompletion(0, Common::Error());
  control.OnCompletion(1, Common::Error());
  control.OnCompletion(2, Common::Error());
  control.OnCompletion(3, Common::Error());
  // As an unsigned 32-bit value -1 is 4294967295, which falls to the default branch of the
  // completion texts.
  control.OnCompletion(static_cast<std::uint32_t>(-1), Common::Error());
  EXPECT_THAT(tracer->Take(),
              ElementsAre("INIT: [dulbrant::stop]", "BEGIN: [dulbrant::stop] - stopping",
                          "MESSAGE: [dulbrant::stop] - half way", "ISSUE: [dulbrant::stop] - " + chain,
                          "SKIP: [dulbrant::stop] - reason: <none>", "SKIP: [dulbrant::stop] - reason: " + chain,
                          "END: [dulbrant::stop] - <success>", "END: [dulbrant::stop] - <aborted>", " - " + chain,
                          "END: [dulbrant::stop] - <interrupted>", "END: [dulbrant::stop] - 7",
                          "COMPLETION: <success>", "COMPLETION: <some actions failed>", "COMPLETION: <aborted>",
                          "COMPLETION: <interrupted>", "COMPLETION: 4294967295"));
}

// With 1000 ticks, 2 items and an event total of 10, a step is worth 1000 / (2 * 10) = 50 ticks.
// One workflow going from 0 to 10 therefore uses 500 ticks, its half of the total.
TEST(MsiTracerIpcControl, ProgressAdvancesByItsShare) {
  auto tracer = std::make_shared<CapturedTracer>();
  auto progress = std::make_shared<FakeProgress>();
  progress->total = 1000;
  MsiTracerIpcControl control(tracer, progress, 2);
  const ActionId action{"copy", "prell"};
  // Current 0 only sets the starting position: it writes no factor line and makes no update.
  control.OnProgress(action, Progress{0, 10});
  control.OnProgress(action, Progress{5, 10});
  control.OnProgress(action, Progress{10, 10});
  EXPECT_THAT(tracer->Take(), ElementsAre("PROGRESS: [prell::copy] - 0/10", "PROGRESS: [prell::copy] - 5/10",
                                          "factor = 50", "PROGRESS: [prell::copy] - 10/10", "factor = 50"));
  // Each event moves 5 steps on from the one before, so each update is 5 * 50 = 250 ticks, not a
  // running sum.
  EXPECT_THAT(progress->updates, ElementsAre(250, 250));

  // A step back and an event with nothing to divide by advance nothing, and each sets the position.
  control.OnProgress(action, Progress{4, 10});
  // A total of 0 makes the divisor 0, so the call returns before the factor line, yet position 3
  // is kept. The next event at 6 then advances (6 - 3) * 50 = 150 ticks.
  control.OnProgress(action, Progress{3, 0});
  control.OnProgress(action, Progress{6, 10});
  EXPECT_THAT(tracer->Take(), ElementsAre("PROGRESS: [prell::copy] - 4/10", "factor = 50",
                                          "PROGRESS: [prell::copy] - 3/0", "PROGRESS: [prell::copy] - 6/10",
                                          "factor = 50"));
  EXPECT_THAT(progress->updates, ElementsAre(250, 250, 150));

  // An item count of 0 also makes the divisor 0. The reporter is shared with the first control, so
  // its three earlier updates must stay the only ones.
  MsiTracerIpcControl none(tracer, progress, 0);
  none.OnProgress(action, Progress{5, 10});
  EXPECT_THAT(tracer->Take(), ElementsAre("PROGRESS: [prell::copy] - 5/10"));
  EXPECT_EQ(progress->updates.size(), 3u);
}

// One scripted answer of the feature query: the code it returns, the state the feature has now and
// the state requested for it.
struct FeatureState {
  UINT result;
  INSTALLSTATE installed;
  INSTALLSTATE action;
};

// The installer's Cancel answer to a progress step on the tool's output thread ends the action as cancelled
// (1602) once its command returns; the line is written first.
TEST(MsiTracerIpcControl, CancelAnswerToProgressCancelsTheAction) {
  // Refuses every update as a user's Cancel would. Its total of 100 only has to let OnProgress
  // compute a factor: 100 / (1 * 2) = 50.
  class CancellingProgress final : public CustomActionFramework::ProgressReporter {
   public:
    void InitializeTotal(std::int32_t) override {}
    void Update(std::int32_t) override {
      throw CustomActionFramework::MakeFrameworkError(COMMON_ERROR_SITE, CustomActionFramework::kUserCancelledErrorCode);
    }
    std::int32_t GetTotal() override { return 100; }
  };
  // OnProgress swallows the cancel error, so Execute returns normally and only the mark left by
  // MarkActionCancelled can turn the result into a cancel.
  class Step final : public CustomActionFramework::Command {
   public:
    void Execute() override {
      // Current 1 and total 2 are both nonzero, so the event gets past the early returns and
      // reaches Update.
      MsiTracerIpcControl(CustomActionFramework::GetTracer(), std::make_shared<CancellingProgress>(), 1)
          .OnProgress(ActionId{"a", "w"}, Progress{1, 2});
    }
  };
  const CustomActionFramework::CommandFactory factory = [] {
    return std::unique_ptr<CustomActionFramework::Command>(std::make_unique<Step>());
  };
  // 1602 is ERROR_INSTALL_USEREXIT, the Windows Installer code for an installation cancelled by
  // the user.
  EXPECT_EQ(CustomActionFramework::ExecuteCustomAction(0, "Step", factory), 1602u);
}

// The feature query of the running installation; every other installer call is refused.
class FakeInstaller final : public MsiApi::WinApi {
 public:
  explicit FakeInstaller(std::map<std::wstring, FeatureState> features) : features_(std::move(features)) {}
  UINT GetFeatureState(MSIHANDLE install, const std::wstring& feature, INSTALLSTATE* installed,
                       INSTALLSTATE* action) override {
    // Matches the handle that Detect passes, which shows that the command hands its install handle
    // on unchanged.
    EXPECT_EQ(install, 42u);
    const auto found = features_.find(feature);
    // Returns without touching the two states, as opposed to a listed feature with a failing
    // result.
    if (found == features_.end()) return ERROR_UNKNOWN_FEATURE;
    *installed = found->second.installed;
    *action = found->second.action;
    // The states are filled in even when the result is an error, so a test can check that the
    // command discards them after a failed query.
    return found->second.result;
  }
  UINT EnumProducts(DWORD, std::wstring&) override { return Refused(); }
  UINT EnumRelatedProducts(const std::wstring&, DWORD, DWORD, std::wstring&) override { return Refused(); }
  UINT EnumFeatures(const std::wstring&, DWORD, std::wstring&, std::wstring&) override { return Refused(); }
  // Calls that return a state, a condition, a flag or a handle give a neutral value and record no
  // test failure; those that return an error code go through Refused.
  INSTALLSTATE QueryProductState(const std::wstring&) override { return INSTALLSTATE_UNKNOWN; }
  INSTALLSTATE QueryFeatureState(const std::wstring&, const std::wstring&) override { return INSTALLSTATE_UNKNOWN; }
  INSTALLSTATE GetComponentPath(const std::wstring&, const std::wstring&, LPWSTR, LPDWORD) override {
    return INSTALLSTATE_UNKNOWN;
  }
  UINT GetProductInfo(const std::wstring&, const std::wstring&, LPWSTR, LPDWORD) override { return Refused(); }
  MSICONDITION EvaluateCondition(MSIHANDLE, const std::wstring&) override { return MSICONDITION_ERROR; }
  UINT SetFeatureState(MSIHANDLE, const std::wstring&, INSTALLSTATE) override { return Refused(); }
  UINT GetComponentState(MSIHANDLE, const std::wstring&, INSTALLSTATE*, INSTALLSTATE*) override { return Refused(); }
  bool GetMode(MSIHANDLE, MSIRUNMODE) override { return false; }
  UINT GetProperty(MSIHANDLE, const std::wstring&, LPWSTR, LPDWORD) override { return Refused(); }
  UINT SetProperty(MSIHANDLE, const std::wstring&, const std::wstring&) override { return Refused(); }
  MSIHANDLE GetActiveDatabase(MSIHANDLE) override { return 0; }
  UINT GetSummaryInformation(MSIHANDLE, LPCWSTR, MSIHANDLE*) override { return Refused(); }
  UINT SummaryInfoGetProperty(MSIHANDLE, UINT, UINT*, INT*, FILETIME*, LPWSTR, LPDWORD) override { return Refused(); }
  UINT DatabaseOpenView(MSIHANDLE, const std::wstring&, MSIHANDLE*) override { return Refused(); }
  UINT ViewExecute(MSIHANDLE, MSIHANDLE) override { return Refused(); }
  UINT ViewFetch(MSIHANDLE, MSIHANDLE*) override { return Refused(); }
  UINT ViewClose(MSIHANDLE) override { return Refused(); }
  UINT DatabaseCommit(MSIHANDLE) override { return Refused(); }
  UINT RecordReadStream(MSIHANDLE, UINT, char*, LPDWORD) override { return Refused(); }
  UINT RecordSetStream(MSIHANDLE, UINT, const std::wstring&) override { return Refused(); }

 private:
  // ADD_FAILURE does not stop the test: the command carries on with the error code, and the test
  // is reported as failed in the end.
  static UINT Refused() {
    ADD_FAILURE() << "an installer call the command should not make";
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  std::map<std::wstring, FeatureState> features_;
};

// A feature that is absent now and requested to be installed locally, the plain case of a first
// installation.
constexpr FeatureState kLocal{ERROR_SUCCESS, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL};

class Actions : public ::testing::Test {
 protected:
  // The file lies at the path that the action really uses, so one left by an earlier run would
  // make an after-start stage wait. A failed delete is ignored, since usually there is no file.
  void SetUp() override { DeleteFileW(ExecuteUpgradeTool::ProgressFilePath().c_str()); }
  void TearDown() override { DeleteFileW(ExecuteUpgradeTool::ProgressFilePath().c_str()); }

  // Features missing from the map are answered as unknown, so a test lists only those that matter
  // to it. The previous version is set as an installer property, from which the command must carry
  // it into the values.
  void Detect(std::map<std::wstring, FeatureState> features) {
    data_->properties[kPreviousVersionKey] = L"15.0.7";
    SaveUpdatedServices(tracer_, 42, data_, std::make_shared<FakeInstaller>(std::move(features)),
                        std::make_unique<FakeProgress>())
        .Execute();
  }
  // Errors of the action pass through to the test. Unless a wait is given, an existing progress
  // file would be waited for with real pauses.
  void Execute(const std::string& stage, ProgressFileWait wait = DefaultProgressFileWait()) {
    ExecuteUpgradeTool(tracer_, data_, progress_, stage, std::move(wait)).Execute();
  }
  // Creates an empty file, with its folder first. The handle must be closed, because it is opened
  // without sharing and a later DeleteFileW would fail while it is open.
  static void MakeProgressFile() {
    const std::wstring path = ExecuteUpgradeTool::ProgressFilePath();
    FileUtils::CreateDirectory(FileUtils::GetParentPath(path));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }

  std::shared_ptr<CapturedTracer> tracer_ = std::make_shared<CapturedTracer>();
  std::shared_ptr<FakeCAData> data_ = std::make_shared<FakeCAData>();
  std::shared_ptr<FakeProgress> progress_ = std::make_shared<FakeProgress>();
  upgrade_test::StandInTool tool_;
};

// The two features name brimwald, dulbrant and prell, dulbrant; the result holds dulbrant once and
// is in sorted order. StorageServer is already local and still counts, because only the requested
// state decides.
TEST_F(Actions, DetectCollectsTheServicesOfLocalFeatures) {
  Detect({{L"AgentsCoreComponents", kLocal}, {L"StorageServer", {ERROR_SUCCESS, INSTALLSTATE_LOCAL, INSTALLSTATE_LOCAL}}});
  EXPECT_EQ(data_->values[kServicesKey], L"brimwald dulbrant prell");
  EXPECT_EQ(data_->values[kProgressTotalKey], L"0");
  EXPECT_EQ(data_->values[kPreviousVersionKey], L"15.0.7");
  const Lines lines = tracer_->Take();
  // 2 is INSTALLSTATE_ABSENT and 3 is INSTALLSTATE_LOCAL, the two states of kLocal.
  EXPECT_THAT(lines, ::testing::Contains(
                         "SaveUpdatedServices::Execute: GetFeatureState: Feature 'AgentsCoreComponents'. Installed "
                         "state: '2, action state: '3'."));
  EXPECT_THAT(lines, ::testing::Contains("SaveUpdatedServices::Execute: Service(s) 'prell,dulbrant' will be upgraded."));
  // This feature is not in the map, so its query fails and both states are logged as -1,
  // INSTALLSTATE_UNKNOWN.
  EXPECT_THAT(lines, ::testing::Contains(
                         "SaveUpdatedServices::Execute: GetFeatureState: Feature 'BrimwaldMspComponents'. Installed "
                         "state: '-1, action state: '-1'."));
  EXPECT_THAT(lines, ::testing::Contains("SaveUpdatedServices::Execute: servicesToUpgrade = brimwald dulbrant prell"));
}

// Covers the ways a feature is passed over: requested to be removed, no change requested, a
// failing query, and StorageServer, which the fake does not know. The failing one carries local
// states that must not count.
TEST_F(Actions, RemovedUnchangedAndUnknownFeaturesAddNothing) {
  Detect({{L"AgentsCoreComponents", {ERROR_SUCCESS, INSTALLSTATE_LOCAL, INSTALLSTATE_ABSENT}},
          {L"BrimwaldMspComponents", {ERROR_SUCCESS, INSTALLSTATE_LOCAL, INSTALLSTATE_UNKNOWN}},
          {L"QuenlorCentralizedManagementServer", {ERROR_INVALID_HANDLE, INSTALLSTATE_LOCAL, INSTALLSTATE_LOCAL}}});
  EXPECT_EQ(data_->values[kServicesKey], L"");
  EXPECT_THAT(tracer_->Take(), ::testing::Contains(
                                   "SaveUpdatedServices::Execute: GetFeatureState: Feature "
                                   "'QuenlorCentralizedManagementServer'. Installed state: '-1, action state: '-1'."));

  MakeProgressFile();  // no wait without services
  for (const char* stage : {"", "after-start"}) {
    // The empty services value ends the action before the stage is looked at, so both stages write
    // the same three lines.
    Execute(stage);
    EXPECT_THAT(tracer_->Take(), ElementsAre("ExecuteUpgradeTool::Execute: started.",
                                             "ExecuteUpgradeTool::Execute: No services to upgrade.",
                                             "ExecuteUpgradeTool::Execute: completed."))
        << stage;
  }
  // An empty record shows that the tool was not started in either stage.
  EXPECT_EQ(tool_.Recorded(), "");
}

TEST_F(Actions, ExecuteRunsTheToolOverTheServices) {
  Detect({{L"AgentsCoreComponents", kLocal}, {L"StorageServer", kLocal}});
  // Drops the lines of the detection, so that the later checks see only those of the execution.
  tracer_->Take();
  // The scripted events come back in the log as INIT, END and COMPLETION. The action ends as
  // aborted but the completion carries no status and reads as success, so Execute must not throw.
  tool_.Script(
      "out {\"CtrlType\":5,\"Action\":\"start\",\"Workflow\":\"prell\"}\n"
      "out {\"CtrlType\":8,\"Action\":\"start\",\"Workflow\":\"prell\",\"CompletionStatus\":1}\n"
      "out {\"CtrlType\":1}\nwait 0\nexit 0\n");
  Execute("");
  const std::string recorded = tool_.Recorded();
  // One workflow argument per service, in the sorted order that the detection stored.
  EXPECT_THAT(recorded, HasSubstr("upgrade_tool_standin.exe --workflow=brimwald --workflow=dulbrant "
                                  "--workflow=prell --previous-version=15.0.7\n"));
  // An empty stage adds no argument at all.
  EXPECT_THAT(recorded, Not(HasSubstr("--stage")));
  const Lines lines = tracer_->Take();
  EXPECT_THAT(lines, ::testing::Contains("ExecuteUpgradeTool::Execute: Start upgrade tool."));
  EXPECT_THAT(lines, ::testing::Contains("INIT: [prell::start]"));
  EXPECT_THAT(lines, ::testing::Contains("END: [prell::start] - <aborted>"));
  EXPECT_THAT(lines, ::testing::Contains("COMPLETION: <success>"));
}

// The script ends with exit 0, so the failure has to come from completion status 1.
TEST_F(Actions, FailedRunIsThrown) {
  data_->values = {{kServicesKey, L"vexmor"}, {kProgressTotalKey, L"0"}, {kPreviousVersionKey, L""}};
  tool_.Script("out {\"CtrlType\":1,\"CompletionStatus\":1}\nwait 0\nexit 0\n");
  try {
    Execute("");
    ADD_FAILURE() << "succeeded";
  } catch (const Common::Error& error) {
    // The thrown error carries two codes in its chain, and both are checked in order.
    EXPECT_EQ(upgrade_test::Codes(error), (std::vector<std::uint32_t>{0x28C0004, 0x28C0002}));
  }
  // The empty previous version leaves its argument out: the line ends right after the workflow.
  EXPECT_THAT(tool_.Recorded(), HasSubstr("upgrade_tool_standin.exe --workflow=vexmor\n"));
  EXPECT_THAT(tracer_->Take(), ::testing::Contains("COMPLETION: <some actions failed>"));
}

// First runs the stage without the file, then with a file that disappears during the wait.
TEST_F(Actions, AfterStartWaitsForTheProgressFile) {
  data_->values = {{kServicesKey, L"brimwald"}, {kProgressTotalKey, L"0"}, {kPreviousVersionKey, L""}};
  tool_.Script("out {\"CtrlType\":1}\nwait 0\nexit 0\n");
  Execute("after-start");  // no file: at once
  EXPECT_THAT(tool_.Recorded(), HasSubstr("--workflow=brimwald --stage=after-start\n"));
  EXPECT_THAT(tracer_->Take(), Not(::testing::Contains(HasSubstr("waiting"))));

  MakeProgressFile();
  std::vector<long long> pauses;
  // Stands in for the other stage: it deletes the file in the third pause. The action looks for
  // the file after each pause, so exactly three are expected. Only the sleep function is replaced;
  // the step keeps its default, seen as 1000 ms.
  ProgressFileWait wait{[&](std::chrono::milliseconds pause) {
    pauses.push_back(pause.count());
    if (pauses.size() == 3) DeleteFileW(ExecuteUpgradeTool::ProgressFilePath().c_str());
  }};
  Execute("after-start", wait);
  EXPECT_THAT(pauses, ElementsAre(1000, 1000, 1000));
  const Lines lines = tracer_->Take();
  EXPECT_THAT(lines, ::testing::Contains("ExecuteUpgradeTool::Execute: Start waiting for service stage to complete "
                                         "and servicesupgrade.progress file to be deleted"));
  EXPECT_THAT(lines, ::testing::Contains("ExecuteUpgradeTool::Execute: Finish waiting for service stage to complete "
                                         "and servicesupgrade.progress file to be deleted"));
}

// The file is never deleted here, so the wait has to end at its limit.
TEST_F(Actions, StaleProgressFileEndsTheWait) {
  data_->values = {{kServicesKey, L"brimwald"}, {kProgressTotalKey, L"0"}, {kPreviousVersionKey, L""}};
  MakeProgressFile();
  int pauses = 0;
  // With a step of 1000 ms and a limit of 3000 ms the action pauses at 0, 1000 and 2000 ms waited,
  // then throws at 3000. The pauses are only counted, so the test does not take that time.
  ProgressFileWait wait{[&](std::chrono::milliseconds) { ++pauses; }, std::chrono::milliseconds(1000),
                        std::chrono::milliseconds(3000)};
  try {
    Execute("after-start", wait);
    ADD_FAILURE() << "succeeded";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), kProgressFileErrorCode);
    EXPECT_THAT(Narrow(Common::Error::ToString(error)), HasSubstr("servicesupgrade.progress"));
  }
  EXPECT_EQ(pauses, 3);
  // The wait comes before the launch, so the tool must not have been started.
  EXPECT_EQ(tool_.Recorded(), "");
}

// Needs a child process with a console of its own: a Ctrl+C sent to the test's console would reach
// the test runner as well.
TEST_F(Actions, ConsoleInterruptAsksTheToolToStop) {
  // The first event gives the INIT line on which the child sends its Ctrl+C; completion status 3
  // is the interrupted one.
  tool_.Script(
      "out {\"CtrlType\":5,\"Action\":\"a\",\"Workflow\":\"brimwald\"}\n"
      "wait 1\nout {\"CtrlType\":1,\"CompletionStatus\":3}\nwait 0\nexit 0\n");
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process = {};
  std::wstring command = L"\"" + native_testing::ProgramFolder() + L"\\upgrade_tool_interrupt_child.exe\"";
  // CreateProcessW may write to the command line, so it gets the string's own buffer. The quotes
  // around the path keep a folder name with blanks in one piece.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                             nullptr, &startup, &process))
      << GetLastError();
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  // A start value other than 0, so that a failed query of the exit code cannot pass as success.
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 0u);
  const std::string recorded = tool_.Recorded();
  // Takes the text after the last line break, or the whole record if there is none, since npos + 1
  // is 0.
  EXPECT_EQ(recorded.substr(recorded.rfind('\n') + 1), "10");
}

}  // namespace
}  // namespace UpgradeTool
