// The wizard's standard pages in a real host window: the completion page (kinds, restart, the marker file of
// the service manager), the error page, the two progress pages with the simulated advance (on a test clock,
// and once on real waits) and the preparing-issues page. The machine is never restarted: the shutdown call is
// replaced.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/resource/resource_api.h"
#include "common/translate.h"
#include "dezudororo/installer/applications/common/ui/infinite_progress.h"
#include "dezudororo/installer/applications/common/ui/page_completed.h"
#include "dezudororo/installer/applications/common/ui/page_error.h"
#include "dezudororo/installer/applications/common/ui/page_help.h"
#include "dezudororo/installer/applications/common/ui/page_language.h"
#include "dezudororo/installer/applications/common/ui/page_preparing_issues.h"
#include "dezudororo/installer/applications/common/ui/page_progress.h"
#include "dezudororo/installer/applications/common/ui/pages_walker.h"
#include "ruskel/message_keys.h"
#include "testing/folders.h"
#include "testing/override.h"
#include "widget_test_kit.h"
#include "winex/security.h"

namespace {

using HalbrinInstaller::PageCompleted;

// Records the dialogs it is asked to run and answers OK.
struct RecordingRunner : HalbrinInstaller::DialogRunner {
  INT_PTR RunDialog(const HalbrinInstaller::InteractionDialogPtr& dialog) override {
    titles.push_back(dialog->GetTitleBand()->GetText());
    return HalbrinInstaller::kOkCommand;
  }
  std::vector<std::wstring> titles;
};

std::vector<BOOL> g_shutdowns;  // the reboot flag of each request

class PagesTest : public widget_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    g_shutdowns.clear();
  }
  // Runs the queued messages (posted closures and deferred updates) for a while.
  static void PumpFor(DWORD milliseconds) {
    const DWORD until = GetTickCount() + milliseconds;
    do {
      Pump();
      Sleep(5);
    } while (GetTickCount() < until);
  }

  RecordingRunner runner_;
  native_testing::Override<Windows::SystemCalls> system_{
      Windows::detail::g_system_calls,
      Windows::SystemCalls{[](LPWSTR, LPWSTR, DWORD, BOOL, BOOL reboot) -> BOOL {
                             g_shutdowns.push_back(reboot);
                             return TRUE;
                           },
                           [] { return false; }, [](bool) { return false; }}};
};

TEST_F(PagesTest, CompletedTitleFollowsTheKnownKinds) {
  PageCompleted page(&root(), runner_);
  namespace M = Ruskel::Msg;
  const std::uint32_t titles[] = {M::CompletedOperation, M::CompletedModified,  M::CompletedRepaired,
                                  M::CompletedUpdate,    M::CompletedUninstall, M::CompletedInstall,
                                  M::CompletedNothing,   M::CompletedRegistered};
  EXPECT_EQ(page.GetTitleLabel()->GetText(), Common::TranslateText(M::CompletedInstall));
  for (int kind = 0; kind < 8; ++kind) {
    page.SetResultKind(kind);
    EXPECT_EQ(page.GetTitleLabel()->GetText(), Common::TranslateText(titles[kind])) << kind;
  }
  for (const int other : {8, -1}) {
    page.SetResultKind(other);
    EXPECT_EQ(page.GetResultKind(), other);
    EXPECT_EQ(page.GetTitleLabel()->GetText(), Common::TranslateText(M::CompletedRegistered));
  }
  EXPECT_EQ(Common::TranslateText(M::CompletedUninstall),
            std::wstring(L"The uninstallation was successfully completed."));

  page.SetResultKind(PageCompleted::kRegistered);
  page.SetNotRegistered();
  EXPECT_TRUE(page.GetWarningImage()->GetState() & WTLWidgets::Visible);
  EXPECT_EQ(page.GetTitleLabel()->GetText(), Common::TranslateText(M::AgentNotRegistered));
  page.SetResultKind(PageCompleted::kInstalled);
  page.SetNotRegistered();
  EXPECT_EQ(page.GetTitleLabel()->GetText(), Common::TranslateText(M::InstalledNotRegistered));
}

TEST_F(PagesTest, CompletedRestartOnlyWhenRequiredAndTicked) {
  {
    PageCompleted page(&root(), runner_);
    page.Show();
    EXPECT_FALSE(page.GetRestartRow()->IsShownInTree());
    EXPECT_FALSE(page.GetRestartText()->IsShownInTree());
    EXPECT_FALSE(page.OnCommand(HalbrinInstaller::kCloseCommand, 0));
    EXPECT_TRUE(g_shutdowns.empty());
  }
  for (const bool ticked : {false, true}) {
    g_shutdowns.clear();
    PageCompleted page(&root(), runner_);
    page.SetRestartRequired();
    page.Show();
    EXPECT_TRUE(page.GetRestartRow()->IsShownInTree());
    EXPECT_TRUE(page.GetRestartText()->IsShownInTree());
    EXPECT_TRUE(page.GetRestartRow()->IsChecked());
    page.GetRestartRow()->SetChecked(ticked);
    // Not handled either way: the wizard goes on to close.
    EXPECT_FALSE(page.GetCloseButton()->RaiseCommand(HalbrinInstaller::kCloseCommand, 0));
    EXPECT_EQ(g_shutdowns, ticked ? std::vector<BOOL>{TRUE} : std::vector<BOOL>{}) << ticked;
  }
}

TEST_F(PagesTest, TheServiceErrorsMarkerIsReportedOnce) {
  const std::wstring marker = PageCompleted::ServiceErrorsMarker();
  const std::wstring folder = widget_test::PutFileWithFolders(marker);

  PageCompleted page(&root(), runner_);
  page.CheckServiceErrors();
  EXPECT_EQ(runner_.titles, std::vector<std::wstring>{Common::TranslateText(Ruskel::Msg::ToolUpgradeFailed)});
  EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
  page.CheckServiceErrors();
  EXPECT_EQ(runner_.titles.size(), 1u);
  RemoveDirectoryW(folder.c_str());
}

TEST_F(PagesTest, ErrorPageMessageAndLogLink) {
  widget_test::CommandSink sink(&root());
  sink.Show();
  auto* page = new HalbrinInstaller::PageError(&sink);
  page->Show();
  page->SetErrorText(L"The removal failed.");
  root().InvalidateLayout();
  root().Arrange();
  const int one_line = page->GetMessage()->GetFixedHeight();
  EXPECT_GT(one_line, 0);
  EXPECT_GE(page->GetLogLink()->GetY(), page->GetMessage()->GetY() + one_line);

  std::wstring long_text;
  for (int i = 0; i < 40; ++i) long_text += L"The package could not be removed. ";
  page->SetErrorText(long_text + L"See <url='https://help.example/removal'>the help</url>.");
  root().InvalidateLayout();
  root().Arrange();
  EXPECT_GT(page->GetMessage()->GetFixedHeight(), one_line);
  EXPECT_GE(page->GetLogLink()->GetY(), page->GetMessage()->GetY() + page->GetMessage()->GetFixedHeight());
  bool has_link = false;
  for (const auto& run : page->GetMessage()->GetControl()->GetRuns()) {
    has_link = has_link || (run.address && *run.address == L"https://help.example/removal");
  }
  EXPECT_TRUE(has_link);

  WTLWidgets::Button* link = page->GetLogLink();
  Click(link->GetX() + 3, link->GetY() + 5);  // on the measured text
  EXPECT_EQ(sink.commands, std::vector<std::uint32_t>{HalbrinInstaller::kViewLogCommand});
}

TEST_F(PagesTest, ProgressBarAndStatusFollowThePercent) {
  HalbrinInstaller::PageProgress page(&root());
  page.Show();
  page.OnStage(1, L"Removing", 0);
  const struct {
    unsigned percent;
    int filled;
    int empty;
    const wchar_t* status;
  } cases[] = {{150, 168, 168, L"Removing (50%)"},
               {100, 336, 0, L"Removing (100%)"},
               {0, 0, 336, L"Removing (0%)"},
               {37, 124, 211, L"Removing (37%)"}};
  for (const auto& one : cases) {
    page.OnProgress(one.percent, L"ignored");
    EXPECT_EQ(page.GetFilledBar()->GetFixedWidth(), one.filled) << one.percent;
    EXPECT_EQ(page.GetEmptyBar()->GetFixedWidth(), one.empty) << one.percent;
    EXPECT_EQ(page.GetStatus()->GetText(), one.status);
  }
  page.SetCancellable(false);
  EXPECT_FALSE(page.GetWindowButtons()->IsEnabled());
  EXPECT_FALSE(page.GetCancelLink()->IsShownInTree());
  page.SetCancellable(true);
  EXPECT_TRUE(page.GetWindowButtons()->IsEnabled());
  EXPECT_TRUE(page.GetCancelLink()->IsShownInTree());
  // From the installer's thread: applied once the window thread runs its messages.
  std::thread([&page] { page.SetCancellable(false); }).join();
  EXPECT_TRUE(page.GetWindowButtons()->IsEnabled());
  PumpFor(50);
  EXPECT_FALSE(page.GetWindowButtons()->IsEnabled());
  EXPECT_FALSE(page.GetCancelLink()->IsShownInTree());
  EXPECT_TRUE(page.IsSkippedOnBack());
}

std::atomic<DWORD> g_clock{0};

TEST_F(PagesTest, ASimulatedStageHoldsAtEightyNineWithTheNotice) {
  g_clock = 0;
  native_testing::Override wait(HalbrinInstaller::detail::g_simulation_calls.wait,
                                [](Common::Event& stop, DWORD milliseconds) {
                                  g_clock += milliseconds;
                                  return stop.Wait(g_clock > 54000 ? 5 : 0);
                                });
  HalbrinInstaller::PageProgress page(&root());
  page.Show();
  page.OnStage(HalbrinInstaller::PageProgress::kThirdPartyStage, L"Installing the runtime",
               HalbrinInstaller::PageProgress::kSimulatedTraits);
  for (int i = 0; i < 400 && g_clock <= 54000 + 600; ++i) PumpFor(10);
  PumpFor(100);
  EXPECT_EQ(page.GetFilledBar()->GetFixedWidth(), 89 * 336 / 100);
  EXPECT_EQ(page.GetStatus()->GetText(), L"Installing the runtime");
  EXPECT_TRUE(page.GetNotice()->IsShownInTree());
  EXPECT_FALSE(page.GetCancelLink()->IsShownInTree());

  page.OnStage(1, L"Removing", 0);
  PumpFor(100);
  EXPECT_EQ(page.GetFilledBar()->GetFixedWidth(), 336);
  EXPECT_FALSE(page.GetNotice()->IsShownInTree());
  EXPECT_TRUE(page.GetCancelLink()->IsShownInTree());
}

TEST_F(PagesTest, ASimulatedStageAdvancesOnRealWaits) {
  HalbrinInstaller::PageProgress page(&root());
  page.Show();
  page.OnStage(1, L"Preparing the removal", HalbrinInstaller::PageProgress::kSimulatedTraits);
  PumpFor(900);  // steps 0 and 1 at 600 ms apart
  EXPECT_EQ(page.GetFilledBar()->GetFixedWidth(), 1 * 336 / 100);
  EXPECT_TRUE(page.GetCancelLink()->IsShownInTree());
}

TEST_F(PagesTest, ThePreparingPageSpinsWithTheCloseButtonDisabled) {
  HalbrinInstaller::PageInfiniteProgress page(&root(), L"Preparing");
  page.Show();
  EXPECT_FALSE(page.GetWindowButtons()->IsEnabled());
  EXPECT_EQ(page.GetSpinner()->GetTimerId(), 1000u);
  EXPECT_TRUE(page.IsSkippedOnBack());
}

TEST_F(PagesTest, PreparingIssuesRowsAndButtons) {
  root().SetWidth(1000);
  root().SetHeight(1000);
  auto* page = new HalbrinInstaller::PagePreparingIssues(&root());
  page->Show();
  EXPECT_TRUE(page->GetIssueList()->GetChildren().empty());
  page->SetIssues({{0, L"First"}, {0, L"Second"}, {1, L"Third"}});
  EXPECT_EQ(page->GetIssueList()->GetChildren().size(), 5u);  // three rows, two gaps
  page->SetIssues({{0, L"Only"}});
  ASSERT_EQ(page->GetIssueList()->GetChildren().size(), 1u);

  page->SetBackVisible(false);
  page->SetGenerateMstVisible(false);
  page->SetUpgradeMode(true);
  page->SetStartEnabled(false);
  root().InvalidateLayout();
  root().Arrange();
  WTLWidgets::ColorButton* start = page->GetButton(HalbrinInstaller::kStartCommand);
  EXPECT_EQ(start->GetText(), Common::TranslateText(Ruskel::Msg::ButtonUpgrade));
  EXPECT_FALSE(start->IsEnabled());
  // The gap after the start button stays with it when the button after it is hidden.
  EXPECT_EQ(start->GetX() + start->GetWidth(), page->GetX() + 512 - 16 - 16);
  EXPECT_EQ(page->GetListArea()->GetFixedHeight(), 512 - page->GetChromeHeight());
}

using widget_test::PlainPage;

TEST_F(PagesTest, BackPassesOverProgressPagesAndMayEmptyTheStack) {
  PlainPage first(&root(), false);
  PlainPage preparing(&root(), true);
  PlainPage progress(&root(), true);
  PlainPage last(&root(), false);
  HalbrinInstaller::PagesWalker walker;
  for (PlainPage* page : {&first, &preparing, &progress, &last}) walker.Show(page);
  EXPECT_EQ(walker.Current(), &last);
  EXPECT_FALSE(progress.IsShownInTree());
  EXPECT_TRUE(last.IsShownInTree());

  walker.Back(1);
  EXPECT_EQ(walker.Current(), &first);
  EXPECT_EQ(walker.Pages().size(), 1u);
  EXPECT_TRUE(first.IsShownInTree());
  EXPECT_FALSE(last.IsShownInTree());

  walker.Back(1);
  EXPECT_EQ(walker.Current(), nullptr);
  for (PlainPage* page : {&first, &preparing, &progress, &last}) EXPECT_FALSE(page->IsShownInTree());
  walker.Back(1);  // nothing to walk
  walker.Show(nullptr);
  EXPECT_EQ(walker.Current(), nullptr);

  walker.Show(&first);
  walker.Show(&last);
  walker.Clear();
  EXPECT_EQ(walker.Current(), nullptr);
  EXPECT_FALSE(last.IsShownInTree());
}

std::atomic<int> g_language_events{0};

TEST_F(PagesTest, LanguageRowsAndTheSwitchOnDone) {
  ASSERT_EQ(Common::GetAvailableLocales(), (std::vector<std::string>{"en", "ru"}));
  ASSERT_EQ(Common::GetCurrentLanguage(), "en");
  g_language_events = 0;
  const auto count = [] { ++g_language_events; };
  ResourceApi::SubscribeLanguageEvents(count);
  const int subscribed = g_language_events;  // the call made at subscription

  auto* page = new HalbrinInstaller::PageLanguage(&root());
  page->Show();
  const auto rows = page->GetListArea()->GetChildren();
  ASSERT_EQ(rows.size(), 2u);
  auto* english = static_cast<HalbrinInstaller::LanguageObject*>(rows[0]);
  auto* russian = static_cast<HalbrinInstaller::LanguageObject*>(rows[1]);
  EXPECT_EQ(english->GetTag(), "en");
  EXPECT_EQ(english->GetText(), L"English");
  // No Russian catalogue in this archive: the row falls back to the built-in name.
  EXPECT_EQ(russian->GetText(), L"English");
  EXPECT_EQ(english->GetBackgroundColor(), HalbrinInstaller::kLanguageSelected);
  EXPECT_EQ(russian->GetBackgroundColor(), HalbrinInstaller::kLanguageUnselected);

  // The marked row and Done: nothing switches, the wizard closes the page.
  EXPECT_TRUE(english->RaiseCommand(HalbrinInstaller::kLanguageRowCommand, 0));
  EXPECT_FALSE(page->IsChanged());
  EXPECT_FALSE(page->OnCommand(HalbrinInstaller::kDoneCommand, 0));

  // Another row and back again: the choice counts as changed; Done hands the language in use on.
  EXPECT_TRUE(russian->RaiseCommand(HalbrinInstaller::kLanguageRowCommand, 0));
  EXPECT_EQ(russian->GetBackgroundColor(), HalbrinInstaller::kLanguageSelected);
  EXPECT_EQ(english->GetBackgroundColor(), HalbrinInstaller::kLanguageUnselected);
  EXPECT_EQ(page->GetChosenLanguage(), "ru");
  english->RaiseCommand(HalbrinInstaller::kLanguageRowCommand, 0);
  EXPECT_TRUE(page->IsChanged());
  EXPECT_TRUE(page->OnCommand(HalbrinInstaller::kDoneCommand, 0));
  EXPECT_EQ(g_language_events, subscribed);
  EXPECT_FALSE(page->OnCommand(HalbrinInstaller::kDoneCommand, 0));
  EXPECT_FALSE(page->OnCommand(HalbrinInstaller::kBackCommand, 0));

  // A real switch reaches the subscribers.
  russian->RaiseCommand(HalbrinInstaller::kLanguageRowCommand, 0);
  EXPECT_TRUE(page->OnCommand(HalbrinInstaller::kDoneCommand, 0));
  EXPECT_EQ(g_language_events, subscribed + 1);
  ResourceApi::SwitchLanguage("en");
  ResourceApi::UnsubscribeLanguageEvents(count);
  delete page;
}

// Four options of one group, one of them hidden.
class HelpOptions : public HalbrinInstaller::OptionsProvider {
 public:
  void GetOptions(std::vector<HalbrinInstaller::OptionDescription>& options) override {
    using HalbrinInstaller::FixedText;
    const auto group = FixedText(L"Setup program parameters");
    options.push_back({.name = "quiet",
                       .description = FixedText(L"Removes without the wizard."),
                       .valueType = HalbrinInstaller::OptionValueType::None,
                       .group = "#",
                       .groupDescription = group});
    options.push_back({.name = "log-dir",
                       .description = FixedText(L"The log folder."),
                       .valueDescription = FixedText(L"path"),
                       .group = "#",
                       .groupDescription = group});
    options.push_back({.name = "secret",
                       .description = FixedText(L"Not for the help."),
                       .group = "#",
                       .groupDescription = group,
                       .hidden = true});
    options.push_back({.name = "language",
                       .description = FixedText(L"Languages:\nen - English\nru - Russian"),
                       .valueDescription = FixedText(L"code"),
                       .group = "#",
                       .groupDescription = group});
  }
};

TEST_F(PagesTest, HelpListsTheIssuesThenTheVisibleOptions) {
  HalbrinInstaller::OptionsProcessor processor(L"");
  processor.Add(std::make_shared<HelpOptions>());
  EXPECT_NE(processor.GetHelpText().find(L"secret"), std::wstring::npos);

  const std::wstring plain = HalbrinInstaller::PageHelp::MakeHelpRtf(processor, {});
  EXPECT_EQ(plain.find(L"Issues with command-line parameters"), std::wstring::npos);
  EXPECT_EQ(plain.find(L"secret"), std::wstring::npos);
  EXPECT_NE(plain.find(L"--log-dir=path"), std::wstring::npos);
  EXPECT_NE(plain.find(L"--quiet"), std::wstring::npos);
  EXPECT_EQ(plain.find(L"--quiet="), std::wstring::npos);
  EXPECT_LT(plain.find(L"Setup program parameters"), plain.find(L"--quiet"));

  const std::wstring with_issues =
      HalbrinInstaller::PageHelp::MakeHelpRtf(processor, {{2, L"Bad value."}, {2, L"Unknown option."}});
  const auto heading = with_issues.find(L"Issues with command-line parameters");
  ASSERT_NE(heading, std::wstring::npos);
  EXPECT_LT(heading, with_issues.find(L"- Bad value."));
  EXPECT_LT(with_issues.find(L"- Bad value."), with_issues.find(L"- Unknown option."));
  EXPECT_LT(with_issues.find(L"- Unknown option."), with_issues.find(L"Setup program parameters"));

  // Wine's rich edit holds the text.
  ASSERT_NE(LoadLibraryW(L"riched20.dll"), nullptr);
  HalbrinInstaller::PageHelp page(&root());
  page.Show();
  page.BuildHelp(processor, {{2, L"Bad value."}});
  ASSERT_NE(page.GetRichEdit(), nullptr);
  const HWND edit = page.GetRichEdit()->GetNativeWindow();
  ASSERT_NE(edit, nullptr);
  std::wstring shown(GetWindowTextLengthW(edit) + 1, L'\0');
  shown.resize(GetWindowTextW(edit, shown.data(), static_cast<int>(shown.size())));
  EXPECT_NE(shown.find(L"--log-dir=path"), std::wstring::npos) << native_testing::Narrow(shown);
  EXPECT_NE(shown.find(L"- Bad value."), std::wstring::npos);
  EXPECT_EQ(shown.find(L"secret"), std::wstring::npos);
}

}  // namespace
