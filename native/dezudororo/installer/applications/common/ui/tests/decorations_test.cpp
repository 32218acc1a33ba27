// The window decorations and style factories with the program's decoration pictures, over a host window.
#include <gtest/gtest.h>

#include "dezudororo/installer/applications/common/ui/decorations.h"
#include "dezudororo/installer/applications/common/ui/images.h"
#include "dezudororo/installer/applications/common/ui/tests/widget_test_kit.h"
#include "dezudororo/installer/applications/common/ui/wizard_page.h"

namespace {

using HalbrinInstaller::TitleCorner;
using WTLWidgets::Object;

class Decorations : public widget_test::HostFixture {};

TEST_F(Decorations, TitleCornerWithAndWithoutLogoAndLanguageRow) {
  const HalbrinInstaller::ProgramVersion version{24, 3, 1207};
  auto* row = new WTLWidgets::ObjectHorizontalPacker(&root());
  row->Show();
  auto* plain = new TitleCorner(row, L"Uninstall", &version, false, false);
  plain->Show();
  auto* logo = new TitleCorner(row, L"Uninstall", &version, true, true);
  logo->Show();
  root().Arrange();
  EXPECT_EQ(plain->GetWidth(), 256);
  EXPECT_EQ(plain->GetTitleLabel()->GetY(), 0);
  EXPECT_EQ(plain->GetTitleLabel()->GetTopInset(), 24);
  EXPECT_EQ(logo->GetTitleLabel()->GetY(), 64);  // right below the 64-pixel logo row
  EXPECT_EQ(logo->GetTitleLabel()->GetTopInset(), 0);
  EXPECT_EQ(plain->GetVersionLabel()->GetText(), L"24.3.1207");
  EXPECT_EQ(plain->GetLanguageRow(), nullptr);
  plain->HideLanguageButton();  // nothing to hide
  plain->ShowLanguageButton();
  ASSERT_NE(logo->GetLanguageRow(), nullptr);
  EXPECT_EQ(logo->GetLanguageRow()->GetCommandId(), 139u);
  EXPECT_EQ(logo->GetHelpRow()->GetCommandId(), 177u);
  logo->HideLanguageButton();
  EXPECT_FALSE(logo->GetLanguageRow()->IsShownInTree());
  EXPECT_EQ(HalbrinInstaller::FormatVersionText(L"v{2}-{0}{1}{3}", 1, 2, 3), L"v3-12{3}");
}

TEST_F(Decorations, TitleAreaSwitchesBetweenCaptionAndContent) {
  auto* area = new HalbrinInstaller::TitleArea(&root());
  area->Show();
  Object* caption = area->GetCaption();
  EXPECT_EQ(caption->GetText(), L"An error occurred");
  EXPECT_EQ(caption->GetWidth(), 256);
  EXPECT_EQ(caption->GetLeftInset(), 24);
  EXPECT_EQ(caption->GetRightInset(), 64);
  EXPECT_LT(caption->GetBottomInset(), 512 - 24);
  EXPECT_TRUE(caption->IsShownInTree());
  EXPECT_TRUE(area->GetContentRow()->IsShownInTree());  // both at first
  area->ShowContent();
  EXPECT_FALSE(caption->IsShownInTree());
  area->ShowErrorCaption();
  EXPECT_TRUE(caption->IsShownInTree());
  EXPECT_FALSE(area->GetContentRow()->IsShownInTree());
  const int bottom = caption->GetBottomInset();
  area->UpdateTexts();
  EXPECT_EQ(caption->GetBottomInset(), bottom);
}

TEST_F(Decorations, WindowButtonsDisableOnlyTheCloseButton) {
  auto* buttons = new HalbrinInstaller::WindowButtons(&root());
  Object* close = buttons->GetCloseButton();
  Object* minimise = buttons->GetChildren()[1];
  EXPECT_EQ(close->GetCommandId(), 1u);
  EXPECT_EQ(minimise->GetCommandId(), 2u);
  buttons->SetEnabled(false);
  EXPECT_FALSE(buttons->IsEnabled());
  EXPECT_FALSE(close->IsEnabled());
  EXPECT_TRUE(minimise->IsEnabled());
  EXPECT_EQ(close->GetImage(WTLWidgets::StretchedDisabled), WTLUtils::ImageCache::GetImage(1943));
  root().Arrange();
  EXPECT_EQ(close->GetX() + close->GetWidth(), 400);  // at the right edge
}

TEST_F(Decorations, SolidBarAreaNarrowsItsChildrenOnlyWhenItScrolls) {
  for (int content : {100, 600}) {
    auto* area = new HalbrinInstaller::SolidBarScrollArea(&root());
    area->SetFixedHeight(200);
    area->SetWidth(300);
    auto* child = new WTLWidgets::ObjectVerticalPacker(area);
    child->AddSpacer(10, content, WTLWidgets::StretchNone);
    child->Show();
    area->Show();
    root().Arrange();
    EXPECT_EQ(area->GetLayoutWidth(), 292);
    EXPECT_EQ(area->NeedsScrolling(), content > 200);
    EXPECT_EQ(child->GetWidth(), content > 200 ? 292 : 300) << content;
    if (content > 200) {
      const int thumb_bottom = area->GetY() + area->GetThumbOffset() + area->GetThumbLength();
      EXPECT_TRUE(area->IsOnThumb(area->GetX() + 294, thumb_bottom + 3));
      EXPECT_FALSE(area->IsOnThumb(area->GetX() + 290, area->GetY() + 5));
    }
    delete area;
  }
}

TEST_F(Decorations, MarkupTextTakesTheNearestOpaqueBackground) {
  auto* clear = new WTLWidgets::ObjectVerticalPacker(&root());
  auto* text = HalbrinInstaller::MakeMarkupText(clear, 200, 20);
  EXPECT_EQ(text->GetBackgroundColor(), 0u);
  auto* painted = new WTLWidgets::ObjectVerticalPacker(&root());
  painted->SetBackgroundColor(0xFF112233);
  auto* inner = new WTLWidgets::ObjectVerticalPacker(painted);
  auto* on_painted = HalbrinInstaller::MakeMarkupText(inner, 200, 20);
  EXPECT_EQ(on_painted->GetBackgroundColor(), 0xFF112233u);
}

TEST_F(Decorations, FactoriesBuildThePrograms_Styles) {
  auto* primary = HalbrinInstaller::MakePrimaryButton(&root(), L"Next", 140, 96, 300, 32, 10, L"DejaVu Sans");
  EXPECT_NE(primary->GetClickKind() & WTLWidgets::DefaultButton, 0);
  EXPECT_EQ(WTLWidgets::FindDefaultButton(&root()), primary);
  auto* light = HalbrinInstaller::MakeLightButton(&root(), L"Back", 129, 96, 300, 32, 10, L"DejaVu Sans");
  EXPECT_EQ(light->GetClickKind() & WTLWidgets::DefaultButton, 0);
  auto* box = HalbrinInstaller::MakeCheckBoxRow(&root(), L"Keep settings", L"", 50);
  EXPECT_EQ(box->GetBox()->GetImage(WTLWidgets::StretchedNormal), WTLUtils::ImageCache::GetImage(2000));
  box->SetChecked(true);
  EXPECT_EQ(box->GetBox()->GetImage(WTLWidgets::StretchedDisabled), WTLUtils::ImageCache::GetImage(1999));
  auto* label = HalbrinInstaller::MakeTextLabel(&root(), L"text");
  EXPECT_FALSE(label->IsShownInTree());
  auto* link = HalbrinInstaller::MakeLinkButton(&root(), L"More", 60);
  EXPECT_EQ(link->GetClickKind(), WTLWidgets::PushText);
  EXPECT_EQ(link->GetFixedHeight(), 32);
  auto* column = new WTLWidgets::ObjectVerticalPacker(&root());
  column->SetWidth(200);
  Object* logo = HalbrinInstaller::MakeCentredImage(column, 2012);
  EXPECT_EQ(logo->GetParent()->GetLeftInset(), 80);  // (200 - 40) / 2
  const HalbrinInstaller::StyleFonts old = HalbrinInstaller::FontsFor(false);
  EXPECT_EQ(old.light_font, L"Tahoma");
  EXPECT_EQ(HalbrinInstaller::FontsFor(true).light_font, L"Segoe UI Light");
  EXPECT_EQ(HalbrinInstaller::Styles().regular_font, L"Segoe UI");  // the prefix is a later Windows
}

TEST_F(Decorations, ShadeFollowsItsOwnerGrownOnEverySide) {
  HalbrinInstaller::WindowShade shade;
  shade.Update(false);  // no owner: nothing
  EXPECT_EQ(shade.GetWindow(), nullptr);
  MoveWindow(window(), 100, 80, 400, 300, FALSE);
  shade.SetOwner(window());
  shade.Update(false);
  ASSERT_NE(shade.GetWindow(), nullptr);
  RECT rect{};
  GetWindowRect(shade.GetWindow(), &rect);
  EXPECT_EQ(rect.left, 95);
  EXPECT_EQ(rect.top, 75);
  EXPECT_EQ(rect.right, 505);
  EXPECT_EQ(rect.bottom, 385);
  const LONG ex_style = GetWindowLongW(shade.GetWindow(), GWL_EXSTYLE);
  EXPECT_EQ(ex_style & (WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT),
            WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT);
  EXPECT_FALSE(IsWindowEnabled(shade.GetWindow()));
  MoveWindow(window(), 10, 10, 400, 300, FALSE);
  shade.Update(false);
  GetWindowRect(shade.GetWindow(), &rect);
  EXPECT_EQ(rect.left, 5);
  // The pieces in the paint buffer before it is presented: corners and edges from their pictures.
  WTLWidgets::OffscreenBitmap buffer(nullptr, 410, 310);
  ASSERT_EQ(HalbrinInstaller::WindowShade::PaintPieces(buffer.GetDC(), 410, 310), Gdiplus::Ok);
  GdiFlush();
  const auto alpha = [&](int x, int y) { return buffer.Bits()[y * 410 + x] >> 24; };
  EXPECT_EQ(alpha(2, 2), 0x40u);      // 1920 top-left
  EXPECT_EQ(alpha(200, 2), 0xB0u);    // 1927 top edge
  EXPECT_EQ(alpha(407, 2), 0x60u);    // 1922 top-right
  EXPECT_EQ(alpha(2, 150), 0x50u);    // 1921 left edge
  EXPECT_EQ(alpha(407, 150), 0x70u);  // 1923 right edge
  EXPECT_EQ(alpha(200, 307), 0x90u);  // 1925 bottom edge
  EXPECT_EQ(alpha(200, 150), 0u);     // the middle stays clear
  shade.Destroy();
  EXPECT_EQ(shade.GetWindow(), nullptr);
}

TEST(WizardPage, PageBaseAnswersTheFramesQuestions) {
  HalbrinInstaller::WizardPage page(nullptr);
  EXPECT_EQ(page.GetFixedWidth(), 512);
  EXPECT_EQ(page.GetFixedHeight(), 512);
  EXPECT_EQ(page.GetTypeName(), L"::WizardPage");
  EXPECT_FALSE(page.IsSkippedOnBack());
  EXPECT_TRUE(page.AsksBeforeClose());
  EXPECT_EQ(page.GetQuitQuestion(), L"Are you sure that you want to quit the setup program?");
  page.SetBackEnabled(false);
}

}  // namespace
