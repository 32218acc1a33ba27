// The wizard frame run modally from template 221: closing and its questions, the start-up error forms, the
// preparing stages' callback, a worker's dialog request, the Back command over the language page and the
// walker. The message dialogs are answered by finding them among the thread's windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <richedit.h>

#include "common/error.h"
#include "common/resource/resource_api.h"
#include "common/translate.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/installation_messages_dialogs.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/page_uninstall_components.h"
#include "dezudororo/installer/applications/common/ui/wizard_base.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "dezudororo/installer/impl/operations/tests/operations_test_kit.h"
#include "ruskel/message_keys.h"
#include "testing/folders.h"
#include "testing/override.h"
#include "widget_test_kit.h"
#include "wizard_test_kit.h"

namespace {

using HalbrinInstaller::InteractionDialog;
using HalbrinInstaller::WizardBase;

// The dialogs met while a wizard runs (title, message) and the commands that answer them, in order.
struct Asked {
  std::wstring title;
  std::wstring message;
  std::size_t buttons = 0;
};
std::vector<Asked> g_asked;
std::vector<INT_PTR> g_answers;

BOOL CALLBACK AnswerOne(HWND window, LPARAM) {
  if (!IsWindowVisible(window)) return TRUE;
  auto* dialog = dynamic_cast<InteractionDialog*>(
      reinterpret_cast<WTLUtils::Dialog*>(GetWindowLongPtrW(window, DWLP_USER)));
  if (dialog == nullptr || dialog->IsEnded() || g_answers.empty()) return TRUE;
  g_asked.push_back(
      {dialog->GetTitleBand()->GetText(), dialog->GetMessageText()->GetText(), dialog->GetButtons().size()});
  const INT_PTR answer = g_answers.front();
  g_answers.erase(g_answers.begin());
  if (answer == 0) {
    PostMessageW(window, WM_CLOSE, 0, 0);  // closed without a button
  } else {
    dialog->OnCommand(static_cast<std::uint32_t>(answer), 0);
  }
  return FALSE;
}

void CALLBACK AnswerTick(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), &AnswerOne, 0);
}

// Pages that close with or without the question.
widget_test::PlainPage* MakePage(WTLWidgets::Object* parent, bool asks) {
  return new widget_test::PlainPage(parent, false, asks);
}

struct RecordingHandler : HalbrinInstaller::CancellableOperationHandler {
  void Suspend() override { calls += "S"; }
  void Resume() override { calls += "R"; }
  void Cancel() override { calls += "C"; }
  std::string calls;
};

using widget_test::TestWizard;

std::vector<std::wstring> g_opened;

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_asked.clear();
    g_answers.clear();
    g_opened.clear();
    timer_ = SetTimer(nullptr, 0, 20, &AnswerTick);
  }
  void TearDown() override { KillTimer(nullptr, timer_); }

  UINT_PTR timer_ = 0;
  widget_test::FixedMetrics metrics_;
  native_testing::Override<HalbrinInstaller::detail::DialogCalls> calls_{
      HalbrinInstaller::detail::g_dialog_calls,
      HalbrinInstaller::detail::DialogCalls{[](const std::wstring& target) { g_opened.push_back(target); },
                                            [](HWND) {}}};
};

std::wstring Text(std::uint32_t key) {
  return Common::TranslateText(key);
}

TEST_F(WizardTest, AFailedStageEndsOnTheErrorPageAndTheRunReturnsItsCode) {
  TestWizard wizard;
  wizard.step = [](TestWizard& w) {
    EXPECT_EQ(WizardBase::OpenWizardWindows(), std::vector<HWND>{w.GetHandle()});
    w.GetPreparingCallback(2).OnFailed(
        Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x00627536, L"The package failed."));
    EXPECT_TRUE(w.IsFinished());
    EXPECT_EQ(w.GetWalker().Current(), w.GetErrorPage());
    EXPECT_EQ(w.GetErrorPage()->GetMessage()->GetText(), L"The package failed.");
    w.RequestClose();  // a final page: no question
  };
  EXPECT_EQ(wizard.Run(), 0x00627536);
  EXPECT_EQ(wizard.starts, 1);
  EXPECT_TRUE(g_asked.empty());
  EXPECT_TRUE(WizardBase::OpenWizardWindows().empty());
}

TEST_F(WizardTest, ACancellationInTheChainShowsThePreparationCanceled) {
  TestWizard wizard;
  wizard.step = [](TestWizard& w) {
    Common::Error outer = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x00624E20, L"Copy failed.");
    Common::Error::SetCause(outer, Common::MakeError(COMMON_ERROR_SITE, 0x01760006));
    w.GetPreparingCallback(1).OnFailed(outer);
    EXPECT_EQ(w.GetErrorPage()->GetMessage()->GetText(), Text(Ruskel::Msg::PreparationCanceled));
    w.GetErrorPage()->SetErrorText(L"");
    w.GetPreparingCallback(3).OnFailed(Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x00627539, L"Canceled"));
    EXPECT_EQ(w.GetErrorPage()->GetMessage()->GetText(), Text(Ruskel::Msg::PreparationCanceled));
    w.GetPreparingCallback(1).OnCompleted();  // posts 1026
    w.PostClosure([&w] { w.RequestClose(); });
  };
  wizard.Run();
  EXPECT_EQ(wizard.stage1, 1);
}

TEST_F(WizardTest, TheCompletedPageReportsTheServiceErrorsMarkerBeforeItIsShown) {
  const std::wstring marker = HalbrinInstaller::PageCompleted::ServiceErrorsMarker();
  const std::wstring folder = widget_test::PutFileWithFolders(marker);
  TestWizard wizard;
  wizard.step = [](TestWizard& w) {
    g_answers = {0};
    w.ShowCompleted();
    EXPECT_EQ(w.GetWalker().Current(), w.GetCompletedPage());
    w.ShowCompleted();  // reported once
    w.Close(0);
  };
  wizard.Run();
  ASSERT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(g_asked[0].title, Text(Ruskel::Msg::ToolUpgradeFailed));
  EXPECT_EQ(g_asked[0].message, Text(Ruskel::Msg::CollectLogs));
  EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
  RemoveDirectoryW(folder.c_str());
}

TEST_F(WizardTest, ClosingAsksQuitOrCancelOnOrdinaryPagesAndNotWherePagesDoNot) {
  TestWizard wizard;
  wizard.step = [](TestWizard& w) {
    auto* quiet = MakePage(w.GetPageArea(), false);
    auto* asking = MakePage(w.GetPageArea(), true);
    w.ShowPage(asking);
    g_answers = {HalbrinInstaller::kCancelCommand};
    w.RequestClose();
    EXPECT_FALSE(w.IsEnded());
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].title, Text(Ruskel::Msg::ConfirmationRequired));
    EXPECT_EQ(g_asked[0].message, Text(Ruskel::Msg::QuitQuestion));
    // Back walks over the preparing page below: the stack runs empty; closing then still asks.
    w.GetWalker().Back(1);
    EXPECT_EQ(w.GetWalker().Current(), nullptr);
    g_answers = {HalbrinInstaller::kCancelCommand};
    w.RequestClose();
    EXPECT_EQ(g_asked.size(), 2u);
    w.ShowPage(quiet);
    w.RequestClose();  // closes at once
    EXPECT_TRUE(w.IsEnded());
  };
  EXPECT_EQ(wizard.Run(), 0);
  EXPECT_EQ(g_asked.size(), 2u);
}

TEST_F(WizardTest, ARunningOperationIsSuspendedAskedResumedAndCancelledOnlyOnYes) {
  TestWizard wizard;
  RecordingHandler handler;
  wizard.SetCancellableHandler(&handler);
  wizard.step = [&handler](TestWizard& w) {
    w.ShowPage(w.GetProgressPage());
    w.SetOperationRunning(true);
    g_answers = {HalbrinInstaller::kNoCommand};
    w.RequestClose();
    EXPECT_EQ(handler.calls, "SR");
    g_answers = {HalbrinInstaller::kYesCommand};
    w.RequestClose();
    EXPECT_EQ(handler.calls, "SRSRC");
    EXPECT_FALSE(w.IsEnded());
    ASSERT_EQ(g_asked.size(), 2u);
    EXPECT_EQ(g_asked[1].message, L"Cancel the removal?");
    // The cancelled run's callback ends on the cancelled text; then nothing is asked.
    w.GetOperationCallback()->OnCancelled();
    EXPECT_FALSE(w.IsOperationRunning());
    EXPECT_EQ(w.GetErrorPage()->GetMessage()->GetText(), L"Canceled.");
    w.RequestClose();
  };
  EXPECT_EQ(wizard.Run(), DezudororoInstaller::kOperationCanceledCode);
  EXPECT_EQ(g_asked.size(), 2u);
}

TEST_F(WizardTest, StartUpErrors) {
  {
    TestWizard wizard;  // code 0 counts as no error
    wizard.step = [](TestWizard& w) { w.Close(0); };
    wizard.RunWithError(Common::Error());
    EXPECT_EQ(wizard.starts, 1);
  }
  {
    TestWizard wizard;
    g_answers = {HalbrinInstaller::kOkCommand};
    EXPECT_EQ(wizard.RunWithError(Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x00624E20, L"No archive.")), 0);
    EXPECT_EQ(wizard.starts, 0);
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].title, Text(Ruskel::Msg::FatalErrorTitle));
    EXPECT_EQ(g_asked[0].message, L"No archive.");
  }
  {
    TestWizard wizard;
    wizard.step = [](TestWizard&) {};
    // The error page with the text; no start. Closed by WM_CLOSE from the timer below.
    const UINT_PTR closer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
      for (HWND window : WizardBase::OpenWizardWindows()) PostMessageW(window, WM_CLOSE, 0, 0);
    });
    wizard.RunWithErrorText(L"Not supported here.");
    KillTimer(nullptr, closer);
    EXPECT_EQ(wizard.starts, 0);
    EXPECT_TRUE(wizard.IsFinished());
    EXPECT_EQ(wizard.GetErrorPage()->GetMessage()->GetText(), L"Not supported here.");
  }
}

TEST_F(WizardTest, AWorkersDialogRequestIsAnsweredWithTheButton) {
  TestWizard wizard;
  INT_PTR answer = 0;
  std::thread worker;
  wizard.step = [&](TestWizard& w) {
    g_answers = {HalbrinInstaller::kRetryCommand};
    const HWND window = w.GetHandle();
    worker = std::thread([window, &answer] {
      HalbrinInstaller::DialogMaker maker = [] {
        return HalbrinInstaller::CreateRetryCancelDialog(L"Files in use", L"Close the programs.");
      };
      answer = SendMessageW(window, HalbrinInstaller::kRunDialogMessage, 0, reinterpret_cast<LPARAM>(&maker));
      PostMessageW(window, WM_CLOSE, 0, 0);
    });
  };
  wizard.Run();
  worker.join();
  EXPECT_EQ(answer, HalbrinInstaller::kRetryCommand);
  ASSERT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(g_asked[0].title, L"Files in use");
}

TEST_F(WizardTest, BackClosesTheLanguagePageWithoutWalkingAndTheCommandsOpenWithUserRights) {
  TestWizard wizard;
  wizard.step = [](TestWizard& w) {
    auto* first = MakePage(w.GetPageArea(), true);
    w.ShowPage(first);
    w.OnCommand(HalbrinInstaller::kLanguageButtonCommand, 0);
    EXPECT_TRUE(w.GetLanguagePage()->IsShownInTree());
    EXPECT_FALSE(w.GetPageArea()->IsShownInTree());
    w.OnCommand(HalbrinInstaller::kBackCommand, 0);
    EXPECT_FALSE(w.GetLanguagePage()->IsShownInTree());
    EXPECT_TRUE(first->IsShownInTree());
    EXPECT_EQ(w.GetWalker().Current(), first);
    // Back walks: the preparing page below is skipped, the stack runs empty.
    w.OnCommand(HalbrinInstaller::kBackCommand, 0);
    EXPECT_EQ(w.GetWalker().Current(), nullptr);
    // A shown page after the language page closes it.
    w.OnCommand(HalbrinInstaller::kLanguageButtonCommand, 0);
    w.ShowPage(first);
    EXPECT_FALSE(w.GetLanguagePage()->IsShownInTree());
    EXPECT_TRUE(first->IsShownInTree());
    w.OnCommand(HalbrinInstaller::kHelpButtonCommand, 0);
    w.OnCommand(HalbrinInstaller::kViewLogCommand, 0);
    w.Close(0);
  };
  wizard.Run();
  ASSERT_EQ(g_opened.size(), 2u);
  EXPECT_EQ(g_opened[0], wizard.GetPreset()->GetHelpUrl());
  EXPECT_NE(g_opened[1].find(L"bootstrapper.log"), std::wstring::npos);
}

TEST_F(WizardTest, TheWindowIsTheScaledSizeWithTheCaption) {
  TestWizard wizard;
  RECT rect{};
  std::wstring caption(128, L'\0');
  wizard.step = [&](TestWizard& w) {
    GetWindowRect(w.GetHandle(), &rect);
    caption.resize(GetWindowTextW(w.GetHandle(), caption.data(), 128));
    w.Close(0);
  };
  wizard.Run();
  EXPECT_EQ(rect.right - rect.left, WTLUtils::ScaleX(768));
  EXPECT_EQ(rect.bottom - rect.top, WTLUtils::ScaleY(512));
  EXPECT_EQ(caption, wizard.GetPreset()->GetCaption());
  EXPECT_EQ(HalbrinInstaller::GetProgramVersion(), L"18.1.41198");
}

TEST_F(WizardTest, ALanguageChangeRebuildsEveryOpenWizardAndKeepsTheVisiblePage) {
  ASSERT_EQ(Common::GetAvailableLocales(), (std::vector<std::string>{"en", "ru"}));
  const std::wstring english_title = Text(Ruskel::Msg::PresetWelcomeTitle);
  TestWizard first;
  TestWizard second;
  HalbrinInstaller::PageProgress* old_progress = nullptr;
  second.step = [&](TestWizard& w) {
    EXPECT_EQ(WizardBase::OpenWizardWindows().size(), 2u);
    EXPECT_EQ(first.rebuilds + w.rebuilds, 0);  // subscribing is no change
    w.ShowPage(w.GetProgressPage());
    old_progress = w.GetProgressPage();
    ASSERT_TRUE(ResourceApi::SwitchLanguage("ru"));
    // Runs after the posted language messages.
    w.PostClosure([&w, &old_progress] {
      EXPECT_EQ(w.rebuilds, 1);
      EXPECT_NE(w.GetProgressPage(), old_progress);
      EXPECT_TRUE(w.GetProgressPage()->IsShownInTree());
      EXPECT_FALSE(w.GetPreparingPage()->IsShownInTree());
      EXPECT_EQ(w.GetWalker().Pages(), std::vector<HalbrinInstaller::WizardPage*>{w.GetProgressPage()});
      EXPECT_EQ(w.GetTitleCorner()->GetTitleLabel()->GetText(), L"Добро пожаловать");
      w.Close(0);
    });
  };
  first.step = [&](TestWizard& w) {
    second.Run();
    w.PostClosure([&w] {
      EXPECT_EQ(w.rebuilds, 1);
      EXPECT_EQ(w.GetTitleCorner()->GetTitleLabel()->GetText(), L"Добро пожаловать");
      // The preparing page was visible: its successor is, in Russian.
      EXPECT_TRUE(w.GetPreparingPage()->IsShownInTree());
      EXPECT_EQ(w.GetWalker().Pages().size(), 1u);
      ResourceApi::SwitchLanguage("en");
      w.PostClosure([&w] { w.Close(0); });
    });
  };
  first.Run();
  EXPECT_EQ(first.rebuilds, 2);
  EXPECT_EQ(second.rebuilds, 1);
  EXPECT_EQ(first.GetTitleCorner()->GetTitleLabel()->GetText(), english_title);
}

TEST_F(WizardTest, CancellableFromAnotherThreadReachesTheProgressPage) {
  TestWizard wizard;
  wizard.step = [](TestWizard& w) {
    w.ShowPage(w.GetProgressPage());
    std::thread([&w] { w.EnableCancel(false); }).join();
    EXPECT_TRUE(w.GetProgressPage()->GetWindowButtons()->IsEnabled());  // not yet: posted
    w.PostClosure([&w] {
      EXPECT_FALSE(w.GetProgressPage()->GetWindowButtons()->IsEnabled());
      w.SetCancellable(true);  // on the window thread: at once
      EXPECT_TRUE(w.GetProgressPage()->GetWindowButtons()->IsEnabled());
      w.Close(0);
    });
  };
  wizard.Run();
}

TEST_F(WizardTest, ARichEditLinkOpensByItsRangeAndAnEmptyRangeIsIgnored) {
  ASSERT_NE(LoadLibraryW(L"riched20.dll"), nullptr);
  TestWizard wizard;
  wizard.step = [](TestWizard& w) {
    HalbrinInstaller::OptionsProcessor processor(L"");
    w.ShowHelp(processor, {{2, L"See https://example.test/help now."}});
    const HWND edit = w.GetHelpPage()->GetRichEdit()->GetNativeWindow();
    ASSERT_NE(edit, nullptr);
    wchar_t wanted[] = L"https://example.test/help";
    FINDTEXTEXW find{{0, -1}, wanted, {0, 0}};
    ASSERT_GE(SendMessageW(edit, EM_FINDTEXTEXW, 1 /* FR_DOWN */, reinterpret_cast<LPARAM>(&find)), 0);
    ENLINK link{};
    link.nmhdr = NMHDR{edit, static_cast<UINT_PTR>(GetDlgCtrlID(edit)), EN_LINK};
    link.msg = WM_LBUTTONDOWN;
    link.chrg = CHARRANGE{find.chrgText.cpMin, find.chrgText.cpMin};
    SendMessageW(w.GetHandle(), WM_NOTIFY, link.nmhdr.idFrom, reinterpret_cast<LPARAM>(&link));
    EXPECT_TRUE(g_opened.empty());
    link.chrg = find.chrgText;
    SendMessageW(w.GetHandle(), WM_NOTIFY, link.nmhdr.idFrom, reinterpret_cast<LPARAM>(&link));
    w.Close(0);
  };
  wizard.Run();
  EXPECT_EQ(g_opened, std::vector<std::wstring>{L"https://example.test/help"});
}

Common::Error Chain(std::vector<std::pair<std::uint32_t, const wchar_t*>> records) {
  Common::Error head;
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    Common::Error next = record->second != nullptr
                             ? Common::MakeErrorWithMessage(COMMON_ERROR_SITE, record->first, record->second)
                             : Common::MakeError(COMMON_ERROR_SITE, record->first);
    if (Common::Error::GetCode(head) != 0) Common::Error::SetCause(next, head);
    head = next;
  }
  return head;
}

TEST(FormatErrorForDialog, TheInnermostCauseWithACodeOnANewLine) {
  const struct {
    std::vector<std::pair<std::uint32_t, const wchar_t*>> chain;
    std::wstring text;
  } cases[] = {
      {{{0x00627536, L"Removal failed."}}, L"Removal failed."},
      {{{0x00627536, L"Removal failed."}, {0x00620001, L"Step."}, {0x00620002, L"Access denied."}},
       L"Removal failed.\nAccess denied."},
      {{{0x00627536, L"Removal failed."}, {0x00620001, L"Removal failed."}}, L"Removal failed."},
      {{{0x00627536, L"Removal failed."}, {0x00620001, nullptr}}, L"Removal failed."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HalbrinInstaller::FormatErrorForDialog(Chain(c.chain)), c.text) << native_testing::Narrow(c.text);
  }
}

}  // namespace

// The installer's questions asked from a worker thread, each answered with a button (0: the dialog closed).
TEST_F(WizardTest, TheInstallersQuestionsBecomeDialogsAndTheirAnswers) {
  using Dialogs = HalbrinInstaller::InstallationMessagesDialogs;
  using HalbrinInstaller::kCancelCommand;
  using HalbrinInstaller::kContinueCommand;
  using HalbrinInstaller::kIgnoreCommand;
  using HalbrinInstaller::kRestartCommand;
  using HalbrinInstaller::kRetryCommand;
  const std::wstring skipped = HalbrinInstaller::FilesInUseSkipList().at(0).process_name;
  struct Case {
    const char* name;
    std::function<int(Dialogs&)> ask;
    std::vector<INT_PTR> answers;
    int expected;
    std::wstring title;  // empty: no dialog
    std::size_t buttons;
  };
  const std::wstring explorer_title = Text(Ruskel::Msg::ExplorerInUseTitle);
  const std::vector<Case> cases = {
      {"explorer in capitals, restart", [](Dialogs& d) { return d.FilesInUse(L"EXPLORER.EXE"); },
       {kRestartCommand}, 0, explorer_title, 3},
      {"explorer and another, retry", [](Dialogs& d) { return d.FilesInUse(L"notepad.exe\nExplorer.exe"); },
       {kRetryCommand}, 2, explorer_title, 3},
      {"the skip list's process", [&](Dialogs& d) { return d.FilesInUse(skipped + L" explorer.exe"); }, {}, 3, L"",
       0},
      {"blanks and line feeds", [](Dialogs& d) { return d.FilesInUse(L" \r\n\t\n "); }, {}, 3, L"", 0},
      {"another application, continue", [](Dialogs& d) { return d.FilesInUse(L"\n notepad.exe\t\n"); },
       {kContinueCommand}, 3, Text(Ruskel::Msg::FilesInUseTitle), 3},
      {"error of type 5, retry", [](Dialogs& d) { return d.Error(L"Disk busy.", MB_RETRYCANCEL); }, {kRetryCommand},
       2, Text(Ruskel::Msg::ErrorCaption), 2},
      {"error of type 0x15, ok", [](Dialogs& d) { return d.Error(L"Disk busy.", 0x15); },
       {HalbrinInstaller::kOkCommand}, 0, Text(Ruskel::Msg::ErrorCaption), 1},
      {"out of space, cancel", [](Dialogs& d) { return d.OutOfDiskSpace(L"Free 1 MB."); }, {kCancelCommand}, 1,
       Text(Ruskel::Msg::OutOfDiskSpaceTitle), 3},
      {"services, cancel", [](Dialogs& d) { return d.RequireServices(L"Start the service."); }, {kCancelCommand}, 1,
       Text(Ruskel::Msg::RequiredServicesTitle), 2},
      {"interaction kind 8, ignore", [](Dialogs& d) { return d.NeedInteraction(L"Decide", L"Go on?", 8); },
       {kIgnoreCommand}, 4, L"Decide", 2},
      {"interaction kind 8, closed", [](Dialogs& d) { return d.NeedInteraction(L"Decide", L"Go on?", 8); }, {0}, 0,
       L"Decide", 2},
      {"interaction kind 0, retry", [](Dialogs& d) { return d.NeedInteraction(L"Decide", L"Go on?", 0); },
       {kRetryCommand}, 2, L"Decide", 3},
      {"interaction kind 3", [](Dialogs& d) { return d.NeedInteraction(L"Decide", L"Go on?", 3); }, {}, 0, L"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_asked.clear();
    TestWizard wizard;
    Dialogs dialogs(wizard);
    int answer = -1;
    std::thread worker;
    wizard.step = [&](TestWizard& w) {
      g_answers = c.answers;
      const HWND window = w.GetHandle();
      worker = std::thread([&, window] {
        answer = c.ask(dialogs);
        PostMessageW(window, WM_CLOSE, 0, 0);
      });
    };
    wizard.Run();
    worker.join();
    EXPECT_EQ(answer, c.expected);
    if (c.title.empty()) {
      EXPECT_TRUE(g_asked.empty());
      continue;
    }
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].title, c.title);
    EXPECT_EQ(g_asked[0].buttons, c.buttons);
  }
  EXPECT_EQ(HalbrinInstaller::AnswerOfCommand(HalbrinInstaller::kQuitCommand), 0);
}

TEST_F(WizardTest, TheFilesInUseAndErrorTextsAreShownAsAsked) {
  TestWizard wizard;
  HalbrinInstaller::InstallationMessagesDialogs dialogs(wizard);
  HalbrinInstaller::InstallationCancelController controller(wizard);
  std::thread worker;
  wizard.step = [&](TestWizard& w) {
    g_answers = {HalbrinInstaller::kCancelCommand, HalbrinInstaller::kOkCommand, HalbrinInstaller::kOkCommand};
    const HWND window = w.GetHandle();
    worker = std::thread([&, window] {
      dialogs.FilesInUse(L"  notepad.exe\n");
      Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x00627536, L"Removal failed.");
      Common::Error::SetCause(error, Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x00624E21, L"Disk gone."));
      dialogs.FatalError(error);
      dialogs.ErrorReported(error);
      controller.EnableCancel(false);
      PostMessageW(window, WM_CLOSE, 0, 0);
    });
  };
  wizard.Run();
  worker.join();
  ASSERT_EQ(g_asked.size(), 3u);
  EXPECT_EQ(g_asked[0].message, Text(Ruskel::Msg::FilesInUseMessage) + L"\n\nnotepad.exe");
  EXPECT_EQ(g_asked[1].title, Text(Ruskel::Msg::FatalErrorTitle));
  EXPECT_EQ(g_asked[1].message, L"Removal failed.\n| Disk gone.");
  EXPECT_EQ(g_asked[2].message, L"Removal failed.\nDisk gone.");
}

// A model over an in-memory specification whose expert removes the records named installed.
class ComponentsLogic : public HalbrinInstaller::UninstallLogic {
 public:
  struct Expert : DezudororoInstaller::ComponentExpert {
    int GetInstalledState(const DezudororoInstaller::Unit&) override { return 0; }
    int GetAction(const DezudororoInstaller::Unit& unit) override {
      return installed.count(unit->GetProperty("id")) != 0 ? 8 : 0;
    }
    int GetTargetState(const DezudororoInstaller::Unit&) override { return 0; }
    std::set<std::wstring> installed;
  };

  ComponentsLogic() {
    Record({{"id", L"guiTree"}, {"adjacencyList", L"root: agent, extras; extras: viewer, shell, nameless"},
            {"groups", L""}});
    Record({{"id", L"product"}, {"settings.deleteAllSettings", L"1"}});
    Record({{"id", L"agent"}, {"displayName", L"Backup Agent"}});
    Record({{"id", L"extras"}, {"displayName", L"Extras"}});
    Record({{"id", L"viewer"}, {"displayName", L"Log Viewer"}});
    Record({{"id", L"shell"}, {"displayName", L"Shell Extension"}});
    Record({{"id", L"nameless"}});
    Record({{"id", L"outside"}, {"displayName", L"Not In The Tree"}});
    expert_->installed = {L"agent", L"viewer", L"shell", L"nameless", L"outside"};
  }
  std::shared_ptr<DezudororoInstaller::Specification> GetSpecification() const override {
    return emptied ? std::make_shared<DezudororoInstaller::MemorySpecification>() : spec_;
  }
  std::shared_ptr<DezudororoInstaller::ComponentExpert> GetComponentExpert() const override { return expert_; }
  // Then a specification without records: every read of one fails.
  bool emptied = false;

 private:
  void Record(const std::vector<std::pair<std::string, std::wstring>>& properties) {
    auto unit = std::make_shared<DezudororoInstaller::SpecificationUnitImpl>();
    for (const auto& [key, value] : properties) unit->SetProperty(key, value);
    spec_->Add(unit);
  }

  std::shared_ptr<DezudororoInstaller::MemorySpecification> spec_ =
      std::make_shared<DezudororoInstaller::MemorySpecification>();
  std::shared_ptr<Expert> expert_ = std::make_shared<Expert>();
};

TEST_F(WizardTest, TheComponentsPageListsTheTreesRemovedComponentsAndKeepsTheCleanUpChoice) {
  auto logic = std::make_shared<ComponentsLogic>();
  TestWizard wizard;
  wizard.step = [&](TestWizard& w) {
    auto* page = new HalbrinInstaller::PageUninstallComponents(w.GetPageArea(), logic);
    w.ShowPage(page);
    // The tree's order; the root, a nameless record and a record outside the tree are left out.
    EXPECT_EQ(page->GetListLabel()->GetText(), L"Backup Agent\nLog Viewer\nShell Extension\n");
    EXPECT_TRUE(page->GetRemoveSettingsBox()->IsChecked());
    page->GetRemoveSettingsBox()->SetChecked(false);
    page->GetRemoveSettingsBox()->GetBox()->RaiseCommand(HalbrinInstaller::kRemoveSettingsCommand, 0);
    EXPECT_EQ(logic->GetSpecification()->Get(L"product")->GetProperty("settings.deleteAllSettings"), L"0");
    EXPECT_TRUE(w.commands.empty());
    w.ShowPage(w.GetErrorPage());
    w.ShowPage(page);
    EXPECT_FALSE(page->GetRemoveSettingsBox()->IsChecked());
    page->GetButton(static_cast<std::int32_t>(HalbrinInstaller::kUninstallCommand))->RaiseCommand(
        HalbrinInstaller::kUninstallCommand, 0);
    EXPECT_EQ(w.commands, std::vector<std::uint32_t>{HalbrinInstaller::kUninstallCommand});
    w.Close(0);
  };
  wizard.Run();
}

TEST_F(WizardTest, AFailedWriteOfTheCleanUpChoiceReachesTheWindowsHandlerAndItsLog) {
  ruskel_test::Journal journal;
  ruskel_test::LogCapture capture(journal);
  ASSERT_TRUE(capture.ok());
  auto logic = std::make_shared<ComponentsLogic>();
  TestWizard wizard;
  bool still_up = false;
  wizard.step = [&](TestWizard& w) {
    auto* page = new HalbrinInstaller::PageUninstallComponents(w.GetPageArea(), logic);
    w.ShowPage(page);
    logic->emptied = true;
    const WTLWidgets::Object* box = page->GetRemoveSettingsBox()->GetBox();
    const LPARAM at = MAKELPARAM(box->GetX() + box->GetWidth() / 2, box->GetY() + box->GetHeight() / 2);
    SendMessageW(w.GetHandle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(w.GetHandle(), WM_LBUTTONUP, 0, at);
    still_up = IsWindow(w.GetHandle()) && w.GetWalker().Current() == page;
    w.Close(0);
  };
  wizard.Run();
  EXPECT_TRUE(still_up);
  const std::string log = testing::PrintToString(journal.Entries());
  EXPECT_NE(log.find("The handler of window message "), std::string::npos) << log;
  EXPECT_NE(log.find("A component with ID 'product' is not found in the repository."), std::string::npos) << log;
}
