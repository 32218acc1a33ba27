// Text measured by Wine's GDI+ with the prefix's fonts.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dezudororo/installer/applications/common/ui/text_measure.h"
#include "testing/override.h"

namespace {

using WTLWidgets::MeasureTextHeight;
using WTLWidgets::MeasureTextWidth;

// Starts GDI+ for each test and shuts it down afterwards, since fonts can exist only between the
// two.
class TextMeasure : public ::testing::Test {
 protected:
  void SetUp() override {
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    // The prefix has no Windows fonts (nor those of GDI+'s generic sans-serif family); Wine offers the
    // machine's own through fontconfig.
    font_ =
        std::make_unique<Gdiplus::Font>(L"DejaVu Sans", 12.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    // The constructor cannot return an error, so a font that was not found shows up only in this
    // status.
    ASSERT_EQ(font_->GetLastStatus(), Gdiplus::Ok);
  }
  void TearDown() override {
    // The font is a GDI+ object and has to go before the shutdown. The token is still 0 if the
    // startup failed, because TearDown runs even then.
    font_.reset();
    if (token_ != 0) Gdiplus::GdiplusShutdown(token_);
  }

  ULONG_PTR token_ = 0;
  std::unique_ptr<Gdiplus::Font> font_;
};

TEST_F(TextMeasure, WidthGrowsWithTheTextAndAddsOne) {
  const int empty = MeasureTextWidth(*font_, L"");
  const int word = MeasureTextWidth(*font_, L"Uninstall");
  const int twice = MeasureTextWidth(*font_, L"Uninstall Uninstall");
  // An empty text measures 0 and the one added pixel remains.
  EXPECT_EQ(empty, 1);
  EXPECT_GT(word, 30);
  // The space between the words and the rounding make an exact double impossible, hence the
  // margins.
  EXPECT_GT(twice, 2 * word - 10);
  EXPECT_LT(twice, 2 * word + 20);
}

TEST_F(TextMeasure, HeightWrapsAtTheWidthAndAddsTheDescent) {
  const std::wstring text = L"The uninstallation was successfully completed.";
  const int one_line = MeasureTextHeight(*font_, text, 2000);
  const int wrapped = MeasureTextHeight(*font_, text, MeasureTextWidth(*font_, L"successfully") + 2);
  // 12 points at 96 DPI: a line of about 16 pixels plus a descent of about 3.
  Gdiplus::FontFamily family;
  ASSERT_EQ(font_->GetFamily(&family), Gdiplus::Ok);
  // The family gives its measures in design units; dividing by the em height and multiplying by 12
  // brings them to the size of the font.
  const float descent = family.GetCellDescent(Gdiplus::FontStyleRegular) * 12.0f /
                        family.GetEmHeight(Gdiplus::FontStyleRegular);
  EXPECT_GT(descent, 1.0f);
  EXPECT_GE(one_line, 16 + static_cast<int>(descent));
  EXPECT_LT(one_line, 30);
  // The descent is added once and not for each line, so it is taken off to get the height of a
  // bare line; more than two of those means a third.
  EXPECT_GT(wrapped, 2 * (one_line - static_cast<int>(descent) - 1) - 2);  // at least three lines
}

TEST_F(TextMeasure, BoxOfTheTextLaidOutInARectangle) {
  Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
  const Gdiplus::RectF box(10, 20, 300, 60);
  const Gdiplus::RectF bounds = WTLWidgets::MeasureTextBox(*font_, L"Uninstall", box, format);
  EXPECT_NEAR(bounds.X, 10, 2);
  EXPECT_GE(bounds.Y, 20);
  // The rectangle ends at 20 + 60 = 80.
  EXPECT_LT(bounds.Y + bounds.Height, 80);
  EXPECT_NEAR(bounds.Width, MeasureTextWidth(*font_, L"Uninstall"), 6);
}

TEST(TextMetricsTable, LayoutCallsGoThroughTheTable) {
  native_testing::Override metrics(
      WTLWidgets::detail::g_text_metric_calls,
      WTLWidgets::detail::TextMetrics{
          [](const Gdiplus::Font&, const std::wstring& text, int width) {
            return static_cast<int>(text.size()) * 100 + width;
          },
          [](const Gdiplus::Font&, const std::wstring& text) { return static_cast<int>(text.size()) * 7; },
          [](const Gdiplus::Font&, const std::wstring& text, const Gdiplus::RectF& box,
             const Gdiplus::StringFormat&) {
            return Gdiplus::RectF(box.X, box.Y, text.size() * 7.0f, 10.0f);
          }});
  const Gdiplus::Font* none = nullptr;
  EXPECT_EQ(MeasureTextHeight(*none, L"abc", 5), 305);
  EXPECT_EQ(MeasureTextWidth(*none, L"abcd"), 28);
}

}  // namespace
