/*
 * Installs and removes a real test package through InstallationControlImpl and the system's
 * installer, then checks the percentages, the callbacks, the product state and the result code.
 * Runs::Run builds a runner, slips a Recorder in front of the current handler, installs, and takes
 * it out again; the Page and the messages object of the test receive what the handler passes on.
 * The fixture's cancel event is shared by runner and page, so a test can cancel from inside a
 * progress report. The tests change the machine's installed products, and TearDown uninstalls a
 * product that a run left behind.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <msi.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/sync.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/installation/installation_control.h"

namespace DezudororoInstaller::Msi {
namespace {

// Has to be the product code of the package below, or the state checks and the clean-up would look
// at another product.
constexpr wchar_t kProduct[] = INFORMER_PRODUCT_CODE;

std::wstring Package() { return frame_test::ProgramFolder() + L"\\inst_supp_informer.msi"; }
std::wstring LogPath() { return frame_test::ProgramFolder() + L"\\ruskel_package_runner.log"; }

// The percentages and stages; sets the cancel event once the named action reports.
struct Page final : ProgressCallback {
  void OnStage(int stage, const std::wstring& title, int) override { stages.push_back(std::to_wstring(stage) + title); }
  void OnProgress(unsigned percent, const std::wstring& action) override {
    percents.push_back(percent);
    // Happens in the middle of the installation, on a progress report. With a null cancel the page
    // only records.
    if (cancel != nullptr && action.find(cancel_at) != std::wstring::npos) cancel->Set();
  }
  std::vector<std::wstring> stages;
  std::vector<unsigned> percents;
  Common::Event* cancel = nullptr;
  std::wstring cancel_at;
};

// The answers differ where it matters: ignore, continue and retry for three of the questions, so
// the action's own trace shows which reply reached which report.
struct Answers final : MessagesCallback {
  int OutOfDiskSpace(const std::wstring& text) override { return Note(L"OutOfDiskSpace " + text, kAnswerOk); }
  int Warning(const std::wstring& text, unsigned) override { return Note(L"Warning " + text, IDOK); }
  int FilesInUse(const std::wstring& text) override { return Note(L"FilesInUse " + text, kAnswerIgnore); }
  int Error(const std::wstring& text, unsigned type) override {
    return Note(L"Error " + text + L" " + std::to_wstring(type), kAnswerOk);
  }
  void ErrorReported(const Common::Error& error) override { Note(L"ErrorReported " + Codes(error), 0); }
  int RequireServices(const std::wstring& text) override { return Note(L"RequireServices " + text, kAnswerContinue); }
  void FatalError(const Common::Error& error) override { Note(L"FatalError " + Codes(error), 0); }
  int NeedInteraction(const std::wstring& first, const std::wstring& second, std::uint32_t number) override {
    return Note(L"NeedInteraction " + first + L"|" + second + L"|" + std::to_wstring(number), kAnswerRetry);
  }
  // Lists the codes in hexadecimal and in record order, so 0x450006 followed by 0x450001 reads
  // 450006,450001.
  static std::wstring Codes(const Common::Error& error) {
    std::wstring codes;
    for (const Common::ErrorRecord* record = error.Record(); record != nullptr; record = record->next) {
      wchar_t code[16];
      swprintf(code, 16, L"%X", record->code);
      codes += (codes.empty() ? L"" : L",") + std::wstring(code);
    }
    return codes;
  }
  int Note(const std::wstring& call, int answer) {
    calls.push_back(call);
    return answer;
  }
  std::vector<std::wstring> calls;
};

// Put in front of a run's handler: records the texts of the messages and passes every one on.
class Recorder final : public InstallHandler {
 public:
  // Keeps only a reference, so the wrapped handler must outlive the recorder.
  explicit Recorder(InstallHandler& inner) : inner_(inner) {}
  // Note returns the text it was given, which lets one expression record and forward the same
  // pointer.
  int OnFatalExit(const MessageFlags& f, const wchar_t* t) override { return inner_.OnFatalExit(f, Note(L"FATAL", t)); }
  int OnError(const MessageFlags& f, const wchar_t* t) override { return inner_.OnError(f, Note(L"ERROR", t)); }
  int OnWarning(const MessageFlags& f, const wchar_t* t) override { return inner_.OnWarning(f, Note(L"WARNING", t)); }
  int OnOutOfDiskSpace(const MessageFlags& f, const wchar_t* t) override {
    return inner_.OnOutOfDiskSpace(f, Note(L"DISK", t));
  }
  int OnFilesInUse(const MessageFlags& f, const wchar_t* t) override { return inner_.OnFilesInUse(f, Note(L"FILES", t)); }
  int OnUser(const MessageFlags& f, const wchar_t* t) override { return inner_.OnUser(f, Note(L"USER", t)); }
  int OnInfo(const MessageFlags& f, const wchar_t* t) override { return inner_.OnInfo(f, Note(L"INFO", t)); }
  int OnActionStart(const MessageFlags& f, const wchar_t* t) override {
    return inner_.OnActionStart(f, Note(L"ACTIONSTART", t));
  }
  // Forwarded without a record, like the other calls below that do not go through Note.
  int OnInitialize(const MessageFlags& f) override { return inner_.OnInitialize(f); }
  int OnTerminate(const MessageFlags& f) override { return inner_.OnTerminate(f); }
  int OnShowDialog(const MessageFlags& f) override { return inner_.OnShowDialog(f); }
  int OnResolveSource(const MessageFlags& f, const wchar_t* t) override { return inner_.OnResolveSource(f, t); }
  int OnActionData(const MessageFlags& f, const wchar_t* t) override {
    return inner_.OnActionData(f, Note(L"ACTIONDATA", t));
  }
  int OnLanguage(std::int32_t l, std::int32_t c) override { return inner_.OnLanguage(l, c); }
  int OnCaption(const wchar_t* t) override { return inner_.OnCaption(t); }
  int OnCancelShow(bool s) override { return inner_.OnCancelShow(s); }
  int OnProgressReset(std::int32_t total, bool forward, bool script) override {
    Note(L"RESET", std::to_wstring(total).c_str());
    return inner_.OnProgressReset(total, forward, script);
  }
  int OnProgressReport(std::int32_t ticks) override {
    Note(L"REPORT", std::to_wstring(ticks).c_str());
    return inner_.OnProgressReport(ticks);
  }
  int OnProgressActionInfo(std::int32_t ticks) override {
    Note(L"ACTIONINFO", std::to_wstring(ticks).c_str());
    return inner_.OnProgressActionInfo(ticks);
  }
  int OnProgressStep() override {
    Note(L"STEP", L"");
    return inner_.OnProgressStep();
  }
  std::vector<std::wstring> texts;
  InstallHandler& inner() { return inner_; }

 private:
  const wchar_t* Note(const wchar_t* kind, const wchar_t* text) {
    texts.push_back(std::wstring(kind) + L": " + text);
    return text;
  }
  InstallHandler& inner_;
};

class Runs : public testing::Test {
 protected:
  void TearDown() override {
    // After a failed assertion the product may still be installed, and it would then be there when
    // the next test starts. /qn keeps msiexec from showing a window.
    if (MsiQueryProductStateW(kProduct) == INSTALLSTATE_DEFAULT) {
      frame_test::Run(L"msiexec.exe /x " + std::wstring(kProduct) + L" /qn");
    }
    DeleteFileW(LogPath().c_str());
  }

  // One run through a runner of its own; the runner is gone afterwards.
  UINT Run(const std::wstring& command_line, Page& page, std::shared_ptr<MessagesCallback> messages) {
    InstallationControlImpl runner;
    runner.Initialize(page, std::move(messages), std::make_shared<NullCancelHandler>(), &cancel_);
    EXPECT_EQ(runner.EnableLog(LogPath()), 0u);
    // SetCurrentInstallHandler returns the handler it replaces. The pointer is dereferenced at
    // once, so a handler must already be current here, after Initialize and before Install.
    Recorder recorder(*SetCurrentInstallHandler(nullptr));
    SetCurrentInstallHandler(&recorder);
    const UINT result = runner.Install(Package(), command_line);
    // Must happen before the function returns: recorder is destroyed before runner, and the
    // current handler would otherwise point to a dead object while runner is taken down.
    SetCurrentInstallHandler(&recorder.inner());
    texts_ = recorder.texts;
    return result;
  }
  std::vector<std::wstring> texts_;

  static bool NoCallbackLeft() {
    // MsiSetExternalUIW returns the callback it replaces, so null means that no callback outlived
    // the runner. Asking also clears one that was left.
    INSTALLUI_HANDLERW previous = MsiSetExternalUIW(nullptr, 0, nullptr);
    return previous == nullptr;
  }

  // A new fixture is made for each test, so a signal from one test cannot cancel another.
  Common::Event cancel_{false, false};
};

TEST_F(Runs, NullCallbacksInstallAndRemoveInARow) {
  Page install;
  ASSERT_EQ(Run(L"SCENARIO=progress TEST_TOTAL=100 TEST_UPDATES=30", install, std::make_shared<NullMessagesCallback>()),
            0u);
  EXPECT_EQ(MsiQueryProductStateW(kProduct), INSTALLSTATE_DEFAULT);
  EXPECT_EQ(install.stages.front(), L"3");
  // Wine resets the ticks once per run where Windows does twice (script, then execution): its runs end with the
  // second stage full, at 29.
  ASSERT_FALSE(install.percents.empty());
  EXPECT_TRUE(std::is_sorted(install.percents.begin(), install.percents.end()));
  EXPECT_EQ(install.percents.back(), 29u) << testing::PrintToString(install.percents);
  EXPECT_NE(GetFileAttributesW(LogPath().c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(NoCallbackLeft());

  Page removal;
  // Removal uses the same Install call and the same package; the property on the command line
  // turns it into an uninstall.
  ASSERT_EQ(Run(L"REMOVE=ALL", removal, std::make_shared<NullMessagesCallback>()), 0u);
  EXPECT_NE(MsiQueryProductStateW(kProduct), INSTALLSTATE_DEFAULT);
  ASSERT_FALSE(removal.percents.empty());
  EXPECT_TRUE(std::is_sorted(removal.percents.begin(), removal.percents.end()));
  EXPECT_EQ(removal.percents.back(), 29u) << testing::PrintToString(removal.percents);
  EXPECT_TRUE(NoCallbackLeft());
}

TEST_F(Runs, ReportsReachTheCallbacksAndTheAnswersTheAction) {
  Page page;
  const auto answers = std::make_shared<Answers>();
  ASSERT_EQ(Run(L"SCENARIO=informer CURRENT_LANGUAGE=en ENABLE_COMMON_ERRORS=1 TEST_REPORTS=eusafm TEST_FLAGS=-1",
                page, answers),
            0u);
  // Texts with the installer's formatting characters arrive as written.
  EXPECT_EQ(answers->calls, (std::vector<std::wstring>{L"ErrorReported 450006,450001,FFF0", L"FilesInUse [locked].dll",
                                                       L"RequireServices Spooler {[ProductName]}",
                                                       L"NeedInteraction Question|Go on?|4294967295",
                                                       L"FatalError 450006,450001,FFF0",
                                                       L"Error a notice [ProductCode] 0"}));
  // The action's own trace of what each report was answered, in its information messages.
  std::vector<std::wstring> lasts;
  for (const std::wstring& text : texts_) {
    const std::size_t at = text.find(L"last = ");
    // The 7 is the length of "last = "; the value runs to the next space. Without a space the
    // computed length is huge and substr stops at the end of the text. For "last = 11 x" this
    // gives 11.
    if (text.starts_with(L"INFO: ") && at != std::wstring::npos) lasts.push_back(text.substr(at + 7, text.find(L' ', at + 7) - at - 7));
  }
  // The -1 stands before the first answer. Then follow, in the order of the calls above, 1 for the
  // reported error, IDIGNORE 5, IDCONTINUE 11, IDRETRY 4, and IDOK 1 for the fatal error and for
  // the notice.
  EXPECT_EQ(lasts, (std::vector<std::wstring>{L"-1", L"1", L"5", L"11", L"4", L"1", L"1"}));
}

TEST_F(Runs, CancelEndsTheRunThroughTheAction) {
  Page page;
  // The page signals the same event that was given to the runner, once an action name containing
  // TestProgress is reported. A later message is then answered with Cancel, and the install call
  // returns the user-exit code.
  page.cancel = &cancel_;
  page.cancel_at = L"TestProgress";
  EXPECT_EQ(Run(L"SCENARIO=progress TEST_TOTAL=100 TEST_UPDATES=30", page, std::make_shared<NullMessagesCallback>()),
            static_cast<UINT>(ERROR_INSTALL_USEREXIT));
  EXPECT_NE(MsiQueryProductStateW(kProduct), INSTALLSTATE_DEFAULT);  // rolled back
  EXPECT_TRUE(NoCallbackLeft());
}

}  // namespace
}  // namespace DezudororoInstaller::Msi
