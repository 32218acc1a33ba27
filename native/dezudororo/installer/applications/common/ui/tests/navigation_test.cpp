// The navigation page's layout and button operations, and the busy indicator's frames and timer, in a real
// host window with fixed text metrics; the 144-DPI cases set the process's resolution record.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "dezudororo/installer/applications/common/ui/images.h"
#include "dezudororo/installer/applications/common/ui/infinite_progress.h"
#include "dezudororo/installer/applications/common/ui/navigation_wizard_page.h"
#include "dezudororo/installer/applications/common/ui/uninstaller/interaction_dialog.h"
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "testing/override.h"
#include "widget_test_kit.h"

namespace {

using HalbrinInstaller::NavigationWizardPage;

// The process's resolution record at 144 dots per inch for one scope.
class HighDpi {
 public:
  HighDpi() : saved_(*WTLUtils::GetScreenDpi(), WTLUtils::ScreenDpi{144, 144}) {}

 private:
  native_testing::Override<WTLUtils::ScreenDpi> saved_;
};

class NavigationPageTest : public widget_test::HostFixture {
 protected:
  NavigationWizardPage* MakePage(const std::wstring& title, bool with_panel = false) {
    auto* page = new NavigationWizardPage(&root());
    page->AddButton(129, L"Back", NavigationWizardPage::kSecondaryButton);
    page->AddButton(140, L"Done", NavigationWizardPage::kPrimaryButton);
    page->BuildHeader(title);
    if (with_panel) page->BuildIssuePanel(true, L"Something needs attention.");
    page->BuildNavigationBar();
    page->Show();
    Layout();
    return page;
  }
  void Layout() {
    root().SetWidth(1000);
    root().SetHeight(1000);
    root().InvalidateLayout();
    root().Arrange();
  }
  static int Right(const WTLWidgets::Object* object) { return object->GetX() + object->GetWidth(); }
};

TEST_F(NavigationPageTest, ButtonsStandRightAlignedSixteenApart) {
  NavigationWizardPage* page = MakePage(L"Completed");
  EXPECT_EQ(page->GetTypeName(), L"::NavigationWizardPage::WizardPage");
  auto* back = page->GetButton(129);
  auto* done = page->GetButton(140);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(Right(done), page->GetX() + 512 - 16);
  EXPECT_EQ(Right(back) + 16, done->GetX());
  EXPECT_EQ(page->GetNavigationBar()->GetHeight(), 64);
  EXPECT_EQ(done->GetHeight(), 32);

  const int done_x = done->GetX();
  page->ShowButton(129, false);
  Layout();
  EXPECT_EQ(back->GetLayoutWidth(), 0);
  EXPECT_EQ(done->GetX(), done_x);
  page->ShowButton(129, true);
  page->SetButtonText(129, L"Back to the start of the wizard");
  Layout();
  EXPECT_EQ(Right(done), page->GetX() + 512 - 16);
  EXPECT_EQ(Right(back) + 16, done->GetX());
}

TEST_F(NavigationPageTest, EnableOperationsTouchTheirButtonsOnly) {
  NavigationWizardPage* page = MakePage(L"Completed");
  page->EnableBack(false);
  EXPECT_FALSE(page->GetButton(129)->IsEnabled());
  EXPECT_TRUE(page->GetButton(140)->IsEnabled());
  page->EnableButton(999, false);
  EXPECT_TRUE(page->GetButton(140)->IsEnabled());
  page->EnableButtons(true);
  EXPECT_TRUE(page->GetButton(129)->IsEnabled());
  page->SetBackEnabled(false);
  EXPECT_FALSE(page->GetButton(129)->IsEnabled());
  page->EnableButtons(false);
  EXPECT_FALSE(page->GetButton(140)->IsEnabled());
  page->SetButtonText(999, L"Nothing");
  page->ShowButton(999, false);
  EXPECT_EQ(page->GetButton(140)->GetText(), L"Done");
}

TEST_F(NavigationPageTest, ALongTitleMakesTheHeaderTallerAndTheContentShorter) {
  // 448 / 7 = 64 characters a line; six lines are 63 high, plus 2 × 8.
  NavigationWizardPage* short_page = MakePage(L"Completed");
  const int short_content = short_page->GetContentArea()->GetHeight();
  EXPECT_EQ(short_page->GetHeaderHeight(), 64 + 2);
  EXPECT_EQ(short_content, 512 - 66 - 66);
  EXPECT_EQ(short_page->GetChromeHeight(), 66 + 66);
  delete short_page;

  NavigationWizardPage* long_page = MakePage(std::wstring(6 * 64, L'w'));
  EXPECT_EQ(long_page->GetHeaderHeight(), 63 + 16 + 2);
  EXPECT_EQ(long_page->GetContentArea()->GetHeight(), short_content - (63 + 16 - 64));
  delete long_page;

  NavigationWizardPage* with_panel = MakePage(L"Completed", true);
  const int panel = with_panel->GetIssuePanel()->GetLayoutHeight(0);
  EXPECT_EQ(panel, 8 + 3 + 24 + 8);  // the icon column is taller than one line of text
  EXPECT_EQ(with_panel->GetChromeHeight(), 66 + 66 + panel);
  EXPECT_EQ(with_panel->GetContentArea()->GetHeight(), 512 - 66 - 66 - panel);
}

TEST_F(NavigationPageTest, TheBarAtHighResolution) {
  HighDpi dpi;
  NavigationWizardPage* page = MakePage(L"Completed");
  EXPECT_EQ(page->GetNavigationBar()->GetHeight(), 96);
  EXPECT_EQ(page->GetNavigationBar()->GetWidth(), 768);
  EXPECT_EQ(page->GetNavigationHeight(), 3 + 96);
}

class InfiniteProgressTest : public widget_test::HostFixture {
 protected:
  // Whether a WM_TIMER of the indicator's id reaches the host within the time; the queue is drained.
  bool TimerFires(UINT_PTR id, DWORD milliseconds) {
    bool fired = false;
    const DWORD until = GetTickCount() + milliseconds;
    while (GetTickCount() < until) {
      MSG message;
      while (PeekMessageW(&message, window(), WM_TIMER, WM_TIMER, PM_REMOVE)) {
        if (message.wParam == id) fired = true;
      }
      Sleep(10);
    }
    return fired;
  }
};

TEST_F(InfiniteProgressTest, TheTimerRunsWhileShownOnly) {
  auto* indicator = HalbrinInstaller::MakePasswordCheckIndicator(&root());
  EXPECT_EQ(indicator->GetTimerId(), 1002u);
  EXPECT_EQ(indicator->GetInterval(), 50u);
  EXPECT_FALSE(TimerFires(1002, 120));
  indicator->Show();
  EXPECT_TRUE(TimerFires(1002, 200));
  indicator->Hide();
  EXPECT_FALSE(TimerFires(1002, 150));
  indicator->Show();
  indicator->Hide();
  indicator->Show();
  EXPECT_TRUE(TimerFires(1002, 200));
  // One timer of that id: one hide stops every tick.
  indicator->Hide();
  EXPECT_FALSE(TimerFires(1002, 150));
  indicator->Show();
  root().Hide();
  EXPECT_FALSE(TimerFires(1002, 150));
}

TEST_F(InfiniteProgressTest, FramesFollowOneAnotherAndWrap) {
  const struct {
    HalbrinInstaller::InfiniteProgress* (*make)(WTLWidgets::Object*);
    std::uint32_t first;
    std::uint32_t count;
    UINT_PTR timer;
    UINT interval;
  } cases[] = {{HalbrinInstaller::MakeWaitIndicator, 1831, 72, 1000, 25},
               {HalbrinInstaller::MakePasswordCheckIndicator, 1955, 32, 1002, 50}};
  for (const auto& one : cases) {
    auto* indicator = one.make(&root());
    EXPECT_EQ(indicator->GetTimerId(), one.timer);
    EXPECT_EQ(indicator->GetInterval(), one.interval);
    WTLWidgets::Object* animation = indicator->GetAnimation();
    EXPECT_EQ(animation->GetCurrentFrame(), WTLUtils::ImageCache::GetImage(one.first));
    indicator->AnimationTick();  // hidden: no step
    EXPECT_EQ(animation->GetCurrentFrame(), WTLUtils::ImageCache::GetImage(one.first));
    indicator->Show();
    indicator->AnimationTick();
    EXPECT_EQ(animation->GetCurrentFrame(), WTLUtils::ImageCache::GetImage(one.first + 1));
    for (std::uint32_t i = 1; i < one.count; ++i) indicator->AnimationTick();
    EXPECT_EQ(animation->GetCurrentFrame(), WTLUtils::ImageCache::GetImage(one.first));
    delete indicator;
  }
}

TEST_F(InfiniteProgressTest, AFrameIsScaledToTheScreen) {
  auto* normal = HalbrinInstaller::MakePasswordCheckIndicator(&root());
  EXPECT_EQ(normal->GetAnimation()->GetFixedWidth(), 32);
  HighDpi dpi;
  auto* high = HalbrinInstaller::MakePasswordCheckIndicator(&root());
  EXPECT_EQ(high->GetAnimation()->GetFixedWidth(), 48);
  EXPECT_EQ(high->GetAnimation()->GetFixedHeight(), 48);
}

}  // namespace
